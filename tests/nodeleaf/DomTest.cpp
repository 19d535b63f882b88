/*
 * Exercises Dom on real files: loading, reading by path and index, changing, and saving. Load
 * reports -1 for success and 0 for failure, while Save and the changing calls report 1 and 0. Most
 * tests write kBook to the fixture's temporary folder, load it, act on it, and then look at the
 * result through Dom, through the raw bytes on disk, or both. Tests of refused changes compare
 * what Save writes before and after the call. The last test runs Save in child processes under a
 * file size limit, to see what an interrupted write leaves behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "FileBytes.h"
#include "TempFolder.h"
#include "nodeleaf/Dom.h"

namespace fs = std::filesystem;

namespace {

// The tests write out counts and positions from this text, so an edit here has to be followed
// there. Three persons make 0 to 2 the valid indexes and 3 the first one out of range. pop, user
// and email are three ways to be empty: a tag pair, an empty-element tag and blank text. mixed
// starts with an element and data holds CDATA.
const char kBook[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<address>
  <my>
    <smtp>smtp.example.com</smtp>
    <pop></pop>
    <email>   </email>
    <user/>
    <pass protected="1">c2VjcmV0</pass>
  </my>
  <person><name>Alice</name><email>alice@example.com</email></person>
  <person><name>Bob</name><email>bob@example.com</email></person>
  <person><name>Carol</name><email>carol@example.com</email></person>
  <note>a &lt; b &amp; c</note>
  <mixed><inner>x</inner>tail</mixed>
  <data><![CDATA[<raw> & ]]></data>
</address>
)";

class DomTest : public testing::Test {
 protected:
  std::string PathOf(const char* name) const { return (folder_.Path() / name).string(); }

  std::string Write(const char* name, const std::string& bytes) const {
    std::string path = PathOf(name);
    WriteBytes(path, bytes);
    return path;
  }

  // The document as Save writes it, to show that a refused change left it alone.
  std::string Serialised(Dom& dom) const {
    // The snapshot has its own file name, so taking it leaves the loaded file alone. The next call
    // overwrites it, which is why the bytes are returned.
    std::string path = PathOf("snapshot.xml");
    EXPECT_EQ(dom.Save(path.c_str()), 1);
    return ReadBytes(path);
  }

  TempFolder folder_;
};

TEST_F(DomTest, LoadReportsMinusOneOnlyForAParsedFile) {
  // Gives the "folder" case a path that exists but cannot be read as a file.
  fs::create_directory(folder_.Path() / "folder");
  struct Case {
    const char* what;
    const char* name;
    const char* content;  // null: not written
    int expected;
  };
  const Case cases[] = {
      {"well-formed", "good.xml", "<a><b>1</b></a>", -1},
      {"missing file", "missing.xml", nullptr, 0},
      {"folder", "folder", nullptr, 0},
      {"empty file", "empty.xml", "", 0},
      {"unclosed element", "open.xml", "<a><b>1</b>", 0},
      {"two roots", "roots.xml", "<a/><b/>", 0},
      {"undeclared entity", "entity.xml", "<a>&nbsp;</a>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.content != nullptr ? Write(c.name, c.content) : PathOf(c.name);
    Dom dom;
    EXPECT_EQ(dom.Load(path.c_str()), c.expected);
    // The unclosed document does contain a complete b, so a count of 0 there shows that no partly
    // parsed tree is kept after a failure.
    EXPECT_EQ(dom.GetCount("a/b"), c.expected == -1 ? 1 : 0);
  }
}

TEST_F(DomTest, AFailedLoadLeavesAnEmptyDocumentThatRefusesEverything) {
  const std::string good = Write("good.xml", kBook);
  Dom dom(good.c_str());
  // Makes sure the handle really held the book, so that the empty answers below come from the
  // failed load.
  ASSERT_EQ(dom.GetCount("address/person"), 3);

  EXPECT_EQ(dom.Load(PathOf("missing.xml").c_str()), 0);
  EXPECT_EQ(dom.GetCount("address/person"), 0);
  EXPECT_EQ(dom.GetText("address/my/smtp", 0), "");
  EXPECT_EQ(dom.GetAttribute("address/my/pass", "protected", 0), "");
  EXPECT_EQ(dom.SetText("x", "address/my/smtp", 0), 0);
  EXPECT_EQ(dom.SetAttribute("1", "address/my/pass", "protected", 0), 0);
  EXPECT_EQ(dom.AddNode("address", "person", 0), 0);
  // Saving the emptied document over the good file would destroy it, so the call has to be refused
  // and the bytes have to stay equal to kBook.
  EXPECT_EQ(dom.Save(good.c_str()), 0);
  EXPECT_EQ(ReadBytes(good), kBook);
}

TEST_F(DomTest, SaveOfAFailedLoadLeavesTheFileAsItWas) {
  // The end tag of address is missing, so the load in the constructor fails. The constructor gives
  // no result; the refused Save is how the failure shows here.
  const std::string broken = "<?xml version=\"1.0\"?>\r\n<address><my><smtp>x</smtp></my>";
  const std::string path = Write("address.xml", broken);
  Dom dom(path.c_str());
  EXPECT_EQ(dom.Save(path.c_str()), 0);
  EXPECT_EQ(ReadBytes(path), broken);

  // A document that was never loaded has no root element either, and Save creates no file for it.
  // AnEmptyDocumentCanBeBuiltAndSaved shows the same start succeeding once a root has been added.
  Dom fresh;
  EXPECT_EQ(fresh.Save(PathOf("new.xml").c_str()), 0);
  EXPECT_FALSE(fs::exists(PathOf("new.xml")));
}

TEST_F(DomTest, GetTextReadsTheFirstChildOfTheSelectedNode) {
  Dom dom(Write("book.xml", kBook).c_str());
  struct Case {
    const char* path;
    int index;
    const char* expected;
  };
  // An index outside the selection, a path that matches nothing, a malformed path and an
  // expression that yields a number all read as "", just like an element without content. A caller
  // that must tell these apart needs GetCount as well.
  const Case cases[] = {
      {"address/my/smtp", 0, "smtp.example.com"},
      {"address/person/name", 0, "Alice"},
      {"address/person/name", 2, "Carol"},  // index runs across the whole selection
      {"address/person/name", 3, ""},       // equal to the count
      {"address/person/name", -1, ""},
      {"address/my/pop", 0, ""},    // start tag directly followed by end tag
      {"address/my/user", 0, ""},   // empty-element tag
      {"address/my/email", 0, ""},  // white space only: not kept
      {"address/my/missing", 0, ""},
      {"address/note", 0, "a < b & c"},
      {"address/data", 0, "<raw> & "},
      {"address/my/pass/@protected", 0, "1"},
      {"address/mixed/text()", 0, ""},  // a text node has no first child
      {"address/[", 0, ""},             // not accepted by the selection
      {"count(address/person)", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " #" + std::to_string(c.index));
    EXPECT_EQ(dom.GetText(c.path, c.index), c.expected);
  }
}

TEST_F(DomTest, GetCountCountsTheWholeSelection) {
  Dom dom(Write("book.xml", kBook).c_str());
  struct Case {
    const char* path;
    int expected;
  };
  // Paths start at the document node, whose only element child is address, so "person" alone finds
  // nothing. The 5 under address/my are smtp, pop, email, user and pass; the line breaks and
  // indents between them are not kept as text, hence 0 for address/my/text().
  const Case cases[] = {
      {"address/person", 3}, {"address/person/email", 3},
      {"address/my/*", 5},   {"address/nobody", 0},
      {"person", 0},         {"address/[", 0},
      {"count(//*)", 0},     {"address/my/text()", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dom.GetCount(c.path), c.expected);
  }
}

TEST_F(DomTest, AValueThatIsAnElementRaisesTheConversionStatus) {
  Dom dom(Write("book.xml", kBook).c_str());
  // Caught by hand rather than with EXPECT_THROW, because the status and the message are checked
  // too.
  try {
    dom.GetText("address/my", 0);
    FAIL() << "no exception";
  } catch (const DomError& error) {
    EXPECT_EQ(error.Status(), DomError::kTypeMismatch);
    EXPECT_STREQ(error.what(), "Nodeleaf error 0x80020005");
  }
  // The first child decides: mixed does hold the text "tail", but the inner element comes before
  // it.
  EXPECT_THROW(dom.GetText("address/mixed", 0), DomError);
}

TEST_F(DomTest, SetTextStoresTheValueOfTheFirstChild) {
  struct Case {
    const char* what;
    const char* path;
    int index;
    const char* value;
    int expected;
  };
  // The three empty forms have no child to replace, so SetText has to create the text there. For
  // the attribute path the selected node is the attribute itself, and its value plays the part of
  // the first child.
  const Case cases[] = {
      {"replaces text", "address/my/smtp", 0, "mail.example.org", 1},
      {"start and end tag", "address/my/pop", 0, "p", 1},
      {"empty-element tag", "address/my/user", 0, "u", 1},
      {"blank text was dropped", "address/my/email", 0, "e", 1},
      {"markup characters", "address/person/name", 1, "<b> & \"q\" 'a' ]]>", 1},
      {"empty value", "address/person/name", 2, "", 1},
      {"cdata", "address/data", 0, "plain", 1},
      {"attribute", "address/my/pass/@protected", 0, "0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, since the case saves its change over the file.
    const std::string path = Write("book.xml", kBook);
    Dom dom(path.c_str());
    ASSERT_EQ(dom.SetText(c.value, c.path, c.index), c.expected);
    // Read back twice, from the changed tree and again after a save and a new load, so that a
    // value damaged only by escaping or parsing is noticed as well.
    EXPECT_EQ(dom.GetText(c.path, c.index), c.value);
    ASSERT_EQ(dom.Save(path.c_str()), 1);
    Dom reloaded;
    ASSERT_EQ(reloaded.Load(path.c_str()), -1);
    EXPECT_EQ(reloaded.GetText(c.path, c.index), c.value);
  }
}

TEST_F(DomTest, RefusedSetTextLeavesTheDocumentAsItWas) {
  struct Case {
    const char* what;
    const char* path;
    int index;
    const char* value;
  };
  // The z after \x01 also ends the escape: a hex escape takes in as many hex digits as follow, so
  // a letter from a to f there would become part of the number.
  const Case cases[] = {
      {"first child is an element", "address/my", 0, "x"},
      {"mixed content starting with an element", "address/mixed", 0, "x"},
      {"missing element", "address/my/nothing", 0, "x"},
      {"index equal to the count", "address/person/name", 3, "x"},
      {"negative index", "address/person/name", -1, "x"},
      {"control character XML cannot carry", "address/my/pop", 0, "a\x01z"},
      {"text node has no children", "address/mixed/text()", 0, "x"},
      {"document node", "/", 0, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dom dom(Write("book.xml", kBook).c_str());
    // Taken from the same handle before the call, so differences between the formatting of kBook
    // and that of Save do not matter.
    const std::string before = Serialised(dom);
    EXPECT_EQ(dom.SetText(c.value, c.path, c.index), 0);
    EXPECT_EQ(Serialised(dom), before);
  }
}

TEST_F(DomTest, MarkupInValuesIsEscapedOnDisk) {
  const std::string path = Write("book.xml", kBook);
  Dom dom(path.c_str());
  ASSERT_EQ(dom.SetText("a<b&c", "address/my/smtp", 0), 1);
  ASSERT_EQ(dom.SetAttribute("x\"<&'y", "address/my/smtp", "note", 0), 1);
  ASSERT_EQ(dom.Save(path.c_str()), 1);
  const std::string bytes = ReadBytes(path);
  // The note element cannot satisfy this search by accident: its text has blanks around the
  // escaped characters.
  EXPECT_NE(bytes.find("a&lt;b&amp;c"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("a<b"), std::string::npos);

  Dom reloaded(path.c_str());
  EXPECT_EQ(reloaded.GetText("address/my/smtp", 0), "a<b&c");
  // The attribute is checked after a reload and not in the bytes, since a value with both kinds of
  // quotes can be written correctly in more than one way.
  EXPECT_EQ(reloaded.GetAttribute("address/my/smtp", "note", 0), "x\"<&'y");
}

TEST_F(DomTest, AddNodeAppendsAnEmptyElementUnderAnExistingParent) {
  Dom dom(Write("book.xml", kBook).c_str());
  EXPECT_EQ(dom.AddNode("address", "person", 0), 1);
  ASSERT_EQ(dom.GetCount("address/person"), 4);
  // Selects the last child element of the root and keeps it only if it is a person, so 1 means
  // that the new element was appended and not put among the older persons.
  EXPECT_EQ(dom.GetCount("address/*[last()][self::person]"), 1);  // last child of the root
  // Positions in a path count from 1 while the index argument counts from 0, so person[4] here is
  // the person with index 3 below.
  EXPECT_EQ(dom.GetCount("address/person[4]/node()"), 0);         // and empty

  EXPECT_EQ(dom.AddNode("address/person", "name", 3), 1);
  // Each of the three older persons has one name, which makes the new name the fourth in the whole
  // selection, index 3.
  EXPECT_EQ(dom.SetText("Dave", "address/person/name", 3), 1);
  EXPECT_EQ(dom.GetText("address/person[4]/name", 0), "Dave");
}

TEST_F(DomTest, RefusedAddNodeAddsNothing) {
  struct Case {
    const char* what;
    const char* path;
    const char* name;
    int index;
  };
  // The path has to name an existing parent; missing steps are not created on the way. "/" is
  // refused here because the document already has its root, whereas on an empty document the same
  // call succeeds.
  const Case cases[] = {
      {"no such parent", "address/person/name/first", "x", 0},
      {"parent index out of range", "address/person", "x", 3},
      {"second document element", "/", "other", 0},
      {"attribute as parent", "address/my/pass/@protected", "x", 0},
      {"text as parent", "address/mixed/text()", "x", 0},
      {"name with a blank", "address", "a b", 0},
      {"name starting with a digit", "address", "1a", 0},
      {"empty name", "address", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dom dom(Write("book.xml", kBook).c_str());
    const std::string before = Serialised(dom);
    EXPECT_EQ(dom.AddNode(c.path, c.name, c.index), 0);
    EXPECT_EQ(Serialised(dom), before);
  }
}

TEST_F(DomTest, RemoveElementTakesTheSelectedElementWithWhatItHolds) {
  Dom dom(Write("book.xml", kBook).c_str());
  // Index 1 is Bob. Carol then moves up to second place, which the path person[2] confirms below.
  EXPECT_EQ(dom.RemoveElement("address/person", 1), 1);
  ASSERT_EQ(dom.GetCount("address/person"), 2);
  EXPECT_EQ(dom.GetText("address/person[2]/name", 0), "Carol");
  EXPECT_EQ(dom.GetCount("address/person/email[. = 'bob@example.com']"), 0);
  const std::string path = PathOf("saved.xml");
  ASSERT_EQ(dom.Save(path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path).find("Bob"), std::string::npos);
  EXPECT_EQ(Dom(path.c_str()).GetCount("address/person"), 2);
}

TEST_F(DomTest, RefusedRemoveElementRemovesNothing) {
  struct Case {
    const char* what;
    const char* path;
    int index;
  };
  // The root is refused although it is an element: removing it would leave a document without a
  // root, which could not be written as well-formed XML.
  const Case cases[] = {
      {"no such element", "address/nobody", 0},       {"index out of range", "address/person", 3},
      {"negative index", "address/person", -1},       {"the root", "address", 0},
      {"attribute", "address/my/pass/@protected", 0}, {"text", "address/mixed/text()", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dom dom(Write("book.xml", kBook).c_str());
    const std::string before = Serialised(dom);
    EXPECT_EQ(dom.RemoveElement(c.path, c.index), 0);
    EXPECT_EQ(Serialised(dom), before);
  }
}

TEST_F(DomTest, AnEmptyDocumentCanBeBuiltAndSaved) {
  Dom dom;
  // "/" selects the document node, which is there even without a root element. That gives AddNode
  // a parent for the first element.
  EXPECT_EQ(dom.GetCount("/"), 1);
  ASSERT_EQ(dom.AddNode("/", "address", 0), 1);
  ASSERT_EQ(dom.AddNode("address", "my", 0), 1);
  ASSERT_EQ(dom.SetText("v", "address/my", 0), 1);
  const std::string path = PathOf("built.xml");
  ASSERT_EQ(dom.Save(path.c_str()), 1);
  const std::string bytes = ReadBytes(path);
  // rfind with start position 0 can match only at the beginning, so this asks whether the file
  // starts with the declaration. A document built from nothing is written as UTF-8.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;
  EXPECT_EQ(Dom(path.c_str()).GetText("address/my", 0), "v");
}

TEST_F(DomTest, AttributesAreCreatedReplacedAndReadBack) {
  Dom dom(Write("book.xml", kBook).c_str());
  // A missing attribute and one with an empty value both read as "", as the protected attribute
  // shows further down.
  EXPECT_EQ(dom.GetAttribute("address/my/smtp", "port", 0), "");
  EXPECT_EQ(dom.SetAttribute("25", "address/my/smtp", "port", 0), 1);
  EXPECT_EQ(dom.GetAttribute("address/my/smtp", "port", 0), "25");
  EXPECT_EQ(dom.SetAttribute("587", "address/my/smtp", "port", 0), 1);
  EXPECT_EQ(dom.GetAttribute("address/my/smtp", "port", 0), "587");
  // Shows that the second SetAttribute replaced the value and did not add another attribute.
  EXPECT_EQ(dom.GetCount("address/my/smtp/@*"), 1);

  EXPECT_EQ(dom.GetAttribute("address/my/pass", "protected", 0), "1");
  EXPECT_EQ(dom.SetAttribute("", "address/my/pass", "protected", 0), 1);
  EXPECT_EQ(dom.GetAttribute("address/my/pass", "protected", 0), "");
  EXPECT_EQ(dom.SetAttribute("1", "address/my/pass", "protected", 0), 1);
  EXPECT_EQ(dom.GetAttribute("address/my/pass", "protected", 0), "1");

  // The index picks the element, not the attribute: only the second person gets the tag, and the
  // first still reads as "".
  EXPECT_EQ(dom.SetAttribute("b", "address/person", "tag", 1), 1);
  EXPECT_EQ(dom.GetAttribute("address/person", "tag", 0), "");
  EXPECT_EQ(dom.GetAttribute("address/person", "tag", 1), "b");
}

TEST_F(DomTest, RefusedSetAttributeLeavesTheDocumentAsItWas) {
  struct Case {
    const char* what;
    const char* value;
    const char* path;
    const char* name;
    int index;
  };
  // The last two cases differ in what could go wrong: a new attribute must not be left behind
  // empty, and an existing one must keep its old value "1".
  const Case cases[] = {
      {"missing element", "1", "address/nobody", "a", 0},
      {"index out of range", "1", "address/person", "a", 3},
      {"invalid name", "1", "address/my", "a b", 0},
      {"attribute of a text node", "1", "address/mixed/text()", "a", 0},
      {"new attribute, unwritable value", "\x02", "address/my", "a", 0},
      {"existing attribute, unwritable value", "\x02", "address/my/pass", "protected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dom dom(Write("book.xml", kBook).c_str());
    const std::string before = Serialised(dom);
    EXPECT_EQ(dom.SetAttribute(c.value, c.path, c.name, c.index), 0);
    EXPECT_EQ(Serialised(dom), before);
  }
}

TEST_F(DomTest, CopiesShareOneDocument) {
  const std::string path = Write("book.xml", kBook);
  Dom original(path.c_str());
  {
    // Both handles in this block are gone before original is read again, so the shared document
    // has to outlive the handles that changed it.
    Dom copy(original);
    ASSERT_EQ(copy.SetText("changed", "address/my/smtp", 0), 1);
    Dom assigned;
    assigned = copy;
    ASSERT_EQ(assigned.AddNode("address", "person", 0), 1);
  }
  EXPECT_EQ(original.GetText("address/my/smtp", 0), "changed");
  EXPECT_EQ(original.GetCount("address/person"), 4);

  // Assigning a handle to itself must not let go of the shared document before taking it again.
  Dom& self = original;
  original = self;
  EXPECT_EQ(original.GetCount("address/person"), 4);

  // Load through one handle replaces the content every handle sees.
  Dom other(original);
  // A failed load empties the shared document too, so original loses its persons although it was
  // not the handle used.
  EXPECT_EQ(other.Load(PathOf("missing.xml").c_str()), 0);
  EXPECT_EQ(original.GetCount("address/person"), 0);
}

TEST_F(DomTest, ShiftJisFileIsReadAndSavedInShiftJis) {
  // 日本語, 表 (trail byte 0x5C), ① (NEC row), 髙 (IBM row), ～ (0x81 0x60), "\" and "~".
  const std::string value = "\x93\xfa\x96\x7b\x8c\xea \x95\x5c \x87\x40 \xfb\xfc \x81\x60 \\~";
  const std::string path = Write("sjis.xml",
                                 "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
                                 "<address>\r\n\t<my>\r\n\t\t<user>" +
                                     value + "</user>\r\n\t</my>\r\n</address>\r\n");
  Dom dom(path.c_str());
  ASSERT_EQ(dom.GetText("address/my/user", 0), value);

  const std::string name = "\x90\x56\x8b\x4b";                  // 新規
  ASSERT_EQ(dom.AddNode("address", "\x96\xbc\x91\x4f", 0), 1);  // element named 名前
  // Paths are given in Shift_JIS as well, so a name added through AddNode can be found again with
  // the same bytes.
  ASSERT_EQ(dom.SetText(name.c_str(), "address/\x96\xbc\x91\x4f", 0), 1);
  ASSERT_EQ(dom.Save(path.c_str()), 1);

  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", 0), 0u) << bytes;
  EXPECT_NE(bytes.find(value), std::string::npos);
  EXPECT_NE(bytes.find("<\x96\xbc\x91\x4f>" + name + "</\x96\xbc\x91\x4f>"), std::string::npos);
  EXPECT_EQ(bytes.find("\xe6\x97\xa5"), std::string::npos);  // no UTF-8 日

  Dom reloaded(path.c_str());
  EXPECT_EQ(reloaded.GetText("address/my/user", 0), value);
  EXPECT_EQ(reloaded.GetText("address/\x96\xbc\x91\x4f", 0), name);
}

TEST_F(DomTest, FileWithoutDeclarationIsUtf8) {
  // 日本 and a Hangul syllable, which Shift_JIS cannot hold.
  const std::string path =
      Write("utf8.xml", "<a><b>\xe6\x97\xa5\xe6\x9c\xac</b><c>\xed\x95\x9c</c></a>");
  Dom dom(path.c_str());
  // The file holds UTF-8, but Dom hands text out in Shift_JIS: e6 97 a5 e6 9c ac comes back as 93
  // fa 96 7b.
  EXPECT_EQ(dom.GetText("a/b", 0), "\x93\xfa\x96\x7b");
  // The question mark exists only in the returned text. The tree keeps the real character, and the
  // last check finds its UTF-8 bytes in the saved file.
  EXPECT_EQ(dom.GetText("a/c", 0), "?");
  ASSERT_EQ(dom.SetText("\x8c\xea", "a/b", 0), 1);  // 語
  ASSERT_EQ(dom.Save(path.c_str()), 1);
  const std::string bytes = ReadBytes(path);
  EXPECT_NE(bytes.find("encoding=\"UTF-8\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<b>\xe8\xaa\x9e</b>"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\xed\x95\x9c"), std::string::npos);  // untouched values keep their text
}

// The parser reads UTF-7 as declared, but written in it no parser takes the file back.
TEST_F(DomTest, AFileInAnEncodingThatCannotBeReadBackIsSavedInUtf8) {
  const std::string path =
      Write("utf7.xml", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\r\n<a><b>x</b></a>\r\n");
  Dom dom(path.c_str());
  // Shows that the text was decoded on load, so the change to UTF-8 belongs to Save alone.
  ASSERT_EQ(dom.GetText("a/b", 0), "x");
  ASSERT_EQ(dom.Save(path.c_str()), 1);
  EXPECT_NE(ReadBytes(path).find("encoding=\"UTF-8\""), std::string::npos) << ReadBytes(path);
  Dom reloaded;
  ASSERT_EQ(reloaded.Load(path.c_str()), -1);
  EXPECT_EQ(reloaded.GetText("a/b", 0), "x");
}

TEST_F(DomTest, WhiteSpaceOnlyTextIsDroppedOnLoad) {
  // Only text made up entirely of white space goes; the blanks around x in c stay. In d the line
  // breaks on both sides of e are dropped, which leaves one node.
  Dom dom(Write("blank.xml", "<a>\r\n\t<b> \t </b>\n <c> x </c>\n <d>\n<e/>\n</d></a>").c_str());
  EXPECT_EQ(dom.GetCount("a/text()"), 0);
  EXPECT_EQ(dom.GetCount("a/b/node()"), 0);
  EXPECT_EQ(dom.GetText("a/c", 0), " x ");
  EXPECT_EQ(dom.GetCount("a/d/node()"), 1);
  EXPECT_EQ(dom.SetText("v", "a/b", 0), 1);
}

TEST_F(DomTest, SaveReplacesTheFileAndKeepsItsMode) {
  const std::string path = Write("book.xml", kBook);
  // With the common umask 022 a newly created file would get 0644, so 0640 shows whether the mode
  // was carried over.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  Dom dom(path.c_str());
  ASSERT_EQ(dom.SetText("new", "address/my/smtp", 0), 1);
  ASSERT_EQ(dom.Save(path.c_str()), 1);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Dom(path.c_str()).GetText("address/my/smtp", 0), "new");
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
}

TEST_F(DomTest, SaveThatCannotWriteReportsZeroAndChangesNothing) {
  const std::string path = Write("book.xml", kBook);
  Dom dom(path.c_str());
  ASSERT_EQ(dom.SetText("new", "address/my/smtp", 0), 1);
  EXPECT_EQ(dom.Save(PathOf("no/such/folder/book.xml").c_str()), 0);

  fs::create_directory(folder_.Path() / "folder");
  EXPECT_EQ(dom.Save(PathOf("folder").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "folder"));

  // The two entries are book.xml and the folder, so neither refused Save left a file of its own
  // here.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 2);
}

// Runs Save in a child process that may write at most `limit` bytes to any
// file; returns the child's wait status.
int SaveUnderFileSizeLimit(Dom& dom, const std::string& path, rlim_t limit, bool survive) {
  // A child is needed because the limit holds for the whole process, and a lowered hard limit
  // cannot normally be raised again. The child works on its own copy of the memory, so the
  // parent's dom stays as it was.
  pid_t child = fork();
  if (child == 0) {
    // The default action of SIGXFSZ ends the process. When it is ignored, the write fails with an
    // error instead and Save gets to report it.
    if (survive) std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    // _exit skips the exit handlers and stream flushing inherited from the test process, which
    // could otherwise repeat its output. Exit status 0 means Save returned 1.
    _exit(dom.Save(path.c_str()) == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(DomTest, SaveKilledHalfWayLeavesTheOldFileIntact) {
  const std::string path = Write("address.xml", kBook);
  Dom dom(path.c_str());
  // The 64 KiB value takes the output far beyond the 4096 bytes allowed below; kBook alone would
  // fit and the child would finish normally.
  ASSERT_EQ(dom.SetText(std::string(64 * 1024, 'x').c_str(), "address/my/smtp", 0), 1);

  // The kernel kills the writer at the limit, as a crash in mid-write would.
  int status = SaveUnderFileSizeLimit(dom, path, 4096, false);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  // The old bytes can survive a kill in mid-write only if the new ones are not written over them
  // in place.
  EXPECT_EQ(ReadBytes(path), kBook);
  EXPECT_EQ(Dom(path.c_str()).GetText("address/my/smtp", 0), "smtp.example.com");

  // A write that fails (a full disk) is reported and leaves nothing behind.
  for (const auto& entry : fs::directory_iterator(folder_.Path())) {
    // A killed child cannot clean up after itself. Whatever it left is removed here, so that the
    // final count of 1 speaks for the second run alone.
    if (entry.path() != path) fs::remove(entry.path());
  }
  status = SaveUnderFileSizeLimit(dom, path, 4096, true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadBytes(path), kBook);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
}

}  // namespace
