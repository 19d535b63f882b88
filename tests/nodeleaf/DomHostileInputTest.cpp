/*
 * Feeds malformed, truncated, random and entity-laden XML to Dom and checks that nothing worse
 * than a refusal comes of it. LoadAndRead writes the bytes to a file in the fixture's temporary
 * folder, loads them, and then queries the handle whether or not the load succeeded; a DomError
 * with the type mismatch status is the one exception it accepts. The document cases also run under
 * StandardErrorCapture, which points the process's standard error at a file until its text is
 * asked for.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "FileBytes.h"
#include "TempFolder.h"
#include "nodeleaf/Dom.h"

namespace {

// Collects what is written to standard error while alive: the library must
// stay silent whatever it is fed.
class StandardErrorCapture {
 public:
  // Works on the descriptor, so output that bypasses the stderr stream is caught too. The flush
  // sends text buffered earlier to the old target. After dup2, STDERR_FILENO refers to the opened
  // file by itself, so fclose gives up only the spare descriptor.
  explicit StandardErrorCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    std::FILE* file = std::fopen(path.c_str(), "w");
    dup2(fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  ~StandardErrorCapture() { Restore(); }

  // Ends the capture before reading, because the flush in Restore is what brings buffered output
  // into the file.
  std::string Text() {
    Restore();
    return ReadBytes(path_);
  }

 private:
  // Acts once: saved_ becomes -1, so the destructor does nothing after Text(). A second pass would
  // close a descriptor number that may have been handed out again.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
};

class DomHostileInputTest : public testing::Test {
 protected:
  // Loads the bytes from a file; the handle is then read the way the settings
  // code reads it. Returns the Load result.
  int LoadAndRead(const std::string& bytes) {
    const std::string path = (folder_.Path() / "input.xml").string();
    WriteBytes(path, bytes);
    Dom dom;
    int result = dom.Load(path.c_str());
    for (const char* key : {"address/my/smtp", "a", "a/b", "//*", "//text()"}) {
      dom.GetCount(key);
      try {
        dom.GetText(key, 0);
        dom.GetAttribute(key, "protected", 0);
      } catch (const DomError& error) {
        EXPECT_EQ(error.Status(), DomError::kTypeMismatch);
      }
    }
    return result;
  }

  std::string SecretPath() const { return (folder_.Path() / "secret.txt").string(); }

  TempFolder folder_;
};

TEST_F(DomHostileInputTest, DocumentsWithADtdOrBrokenSyntaxFailToLoad) {
  WriteBytes(SecretPath(), "TOP-SECRET");
  const std::string secretUri = "file://" + SecretPath();

  // l1 to l9 each refer ten times to the entity before, so &l9; stands for 10^9 copies of "ha",
  // about two billion characters from less than a kilobyte.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY l0 \"ha\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><a>&l9;</a>";

  // No nesting here: 50000 references to one entity of 50000 characters come to 2.5 billion
  // characters from about 300 KB, so a limit on entity depth alone would not stop it.
  std::string quadratic = "<!DOCTYPE a [<!ENTITY big \"" + std::string(50000, 'x') + "\">]><a>";
  for (int i = 0; i < 50000; ++i) quadratic += "&big;";
  quadratic += "</a>";

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";

  struct Case {
    const char* what;
    std::string bytes;
  };
  // The NUL case passes its length, 17, because a string built from the literal alone would end at
  // the NUL, after "<a><b>x".
  const Case cases[] = {
      {"billion laughs", laughs},
      {"quadratic blow-up", quadratic},
      {"external entity to a local file",
       "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + secretUri + "\">]><a><b>&x;</b></a>"},
      {"external parameter entity",
       "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + secretUri + "\"> %p;]><a/>"},
      {"external subset", "<!DOCTYPE a SYSTEM \"" + secretUri + "\"><a/>"},
      {"entity on loopback",
       "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><a>&x;</a>"},
      {"plain doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE address>\n<address/>"},
      {"undeclared entity", "<a>&x;</a>"},
      {"nesting beyond the parser's depth", deep},
      {"bad Shift_JIS bytes",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a><b>\x81\x20\xff</b></a>"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-nothing\"?><a/>"},
      {"NUL inside", std::string("<a><b>x\0y</b></a>", 17)},
      {"control character", "<a><b>\x01</b></a>"},
      {"lone ampersand", "<a><b>&</b></a>"},
      {"attribute without quotes", "<a b=c/>"},
      {"duplicate attribute", "<a b=\"1\" b=\"2\"/>"},
      {"text outside the root", "<a/>x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture per case truncates stderr.txt, so the text compared belongs to that case
    // alone.
    StandardErrorCapture capture((folder_.Path() / "stderr.txt").string());
    EXPECT_EQ(LoadAndRead(c.bytes), 0);
    EXPECT_EQ(capture.Text(), "");
  }
}

TEST_F(DomHostileInputTest, XIncludeIsNeverProcessed) {
  WriteBytes(SecretPath(), "TOP-SECRET");
  const std::string path = (folder_.Path() / "include.xml").string();
  WriteBytes(path, "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><b><xi:include href=\"" +
                       SecretPath() + "\" parse=\"text\"/></b></a>");
  Dom dom(path.c_str());
  // An include carried out on load would have left the secret as a text node under b. The search
  // after Save covers the writing side.
  EXPECT_EQ(dom.GetCount("//text()"), 0);
  ASSERT_EQ(dom.Save(path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path).find("TOP-SECRET"), std::string::npos);
}

TEST_F(DomHostileInputTest, EveryTruncationOfAValidFileFailsToLoad) {
  // Nothing may follow the last end tag: with a trailing line break, the cut that drops only that
  // break would still be a complete document and would load.
  const std::string valid =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<address>\r\n\t<my>\r\n"
      "\t\t<smtp>\x93\xfa\x96\x7b</smtp>\r\n\t\t<pass protected=\"1\">QUJD</pass>\r\n"
      "\t</my>\r\n\t<person><name>&lt;A&amp;B&gt;</name><![CDATA[x]]><!--c--></person>\r\n"
      "</address>";
  ASSERT_EQ(LoadAndRead(valid), -1);
  for (std::size_t length = 0; length < valid.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(LoadAndRead(valid.substr(0, length)), 0);
  }
}

TEST_F(DomHostileInputTest, GarbageAndMutationsNeverCrash) {
  const std::string valid =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><address><my><smtp>s</smtp>"
      "<pass protected=\"1\">QUJD</pass></my><person><name>n</name><email>e</email>"
      "</person><!-- c --><?pi x?></address>";
  // The fixed seed makes a failing round repeatable with the same standard library; how
  // uniform_int_distribution draws its values is left to the implementation.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    std::string garbage(static_cast<std::size_t>(random() % 512), '\0');
    for (char& c : garbage) c = static_cast<char>(byte(random));
    EXPECT_EQ(LoadAndRead(garbage), 0);
  }
  // Mutated documents may or may not parse; they must only not hurt.
  for (int round = 0; round < 1000; ++round) {
    std::string mutated = valid;
    // One to four bytes are overwritten. Positions may repeat and a byte may be replaced by
    // itself, so the result can even equal the valid document.
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
      mutated[random() % mutated.size()] = static_cast<char>(byte(random));
    }
    LoadAndRead(mutated);
  }
}

}  // namespace
