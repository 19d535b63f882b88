/*
 * Compares the dialog, menu, string and icon tables with values written out here, so a deliberate
 * change to a table has to be repeated in these tests. Lookups by id must find the listed entries
 * and give null, or an empty list for icons, when the id is unknown. Dialog, menu and string texts
 * also pass through ExpectShiftJisClean.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <set>

#include "CodePage.h"
#include "DialogTemplate.h"
#include "IconResource.h"
#include "MenuTemplate.h"
#include "StringResource.h"

namespace {

// Every text must survive the program's code page unchanged.
void ExpectShiftJisClean(const char* utf8) {
  // A character the code page lacks cannot come back as itself, so the comparison fails and shows
  // the text.
  std::string text(utf8);
  EXPECT_EQ(SjisToUtf8(Utf8ToSjis(text)), text);
}

TEST(ResourcesTest, TemplatesHaveUniqueIdsAndShiftJisTexts) {
  std::set<unsigned> ids;
  for (const DialogTemplate& t : AllDialogTemplates()) {
    SCOPED_TRACE(t.id);
    EXPECT_TRUE(ids.insert(t.id).second);
    // Compares addresses: the lookup has to return the very entry that AllDialogTemplates lists,
    // not a copy.
    EXPECT_EQ(FindDialogTemplate(t.id), &t);
    ExpectShiftJisClean(t.caption);
    std::set<int> controls;
    for (const ControlTemplate& c : t.controls) {
      ExpectShiftJisClean(c.text);
      // kIdStatic may occur several times in a dialog. Other ids must be unique within it, but may
      // return in another dialog, as the set starts empty for each template.
      if (c.id != kIdStatic) {
        EXPECT_TRUE(controls.insert(c.id).second) << c.id;
      }
    }
    if (t.menuId != 0) {
      EXPECT_NE(FindMenuTemplate(t.menuId), nullptr);
    }
  }
  EXPECT_EQ(ids, (std::set<unsigned>{100, 102, 130, 131, 132, 133, 134, 32000}));
  EXPECT_EQ(FindDialogTemplate(1), nullptr);
}

TEST(ResourcesTest, TemplatesKeepTheirTables) {
  struct Case {
    unsigned id;
    int cx, cy;
    std::size_t controls;
    int pointSize;
  };
  const Case cases[] = {{100, 235, 55, 4, 11},   {102, 306, 325, 15, 11}, {130, 202, 135, 8, 11},
                        {131, 186, 90, 5, 11},   {132, 250, 178, 12, 11}, {133, 238, 129, 3, 11},
                        {134, 300, 348, 35, 11}, {32000, 271, 89, 2, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const DialogTemplate* t = FindDialogTemplate(c.id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cx, c.cx);
    EXPECT_EQ(t->cy, c.cy);
    EXPECT_EQ(t->controls.size(), c.controls);
    EXPECT_EQ(t->pointSize, c.pointSize);
  }
  const DialogTemplate* main = FindDialogTemplate(102);
  // Controls are picked by position, so reordering a template breaks these checks even if no
  // control changes.
  const ControlTemplate& chat = main->controls[12];
  EXPECT_EQ(chat.id, 1001);
  // Comparing with the full mask demands both flags; a test against 0 would pass with either one.
  EXPECT_EQ(chat.style & (kEditMultiLine | kEditWantReturn), kEditMultiLine | kEditWantReturn);
  EXPECT_NE(FindDialogTemplate(132)->controls[9].style & kEditPassword, 0u);
  EXPECT_NE(FindDialogTemplate(134)->controls[12].style & kEditPassword, 0u);
  EXPECT_NE(FindDialogTemplate(130)->controls[2].style & kListSingleSelection, 0u);
  EXPECT_NE(main->controls[7].style & kListSingleSelection, 0u);
  EXPECT_EQ(FindDialogTemplate(133)->controls[2].style & kListSingleSelection, 0u);
}

TEST(ResourcesTest, MenuAndStringTexts) {
  const MenuTemplate* menu = FindMenuTemplate(129);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->popups.size(), 3u);
  std::vector<unsigned> commands;
  for (const auto& popup : menu->popups) {
    ExpectShiftJisClean(popup.text);
    for (const auto& item : popup.items) {
      ExpectShiftJisClean(item.text);
      commands.push_back(item.commandId);
    }
  }
  // The ids are in menu order, popup after popup, not sorted.
  EXPECT_EQ(commands, (std::vector<unsigned>{230, 236, 237, 238, 231, 233, 232, 234, 235}));
  for (unsigned id : {101u, 103u}) {
    ASSERT_NE(FindStringResource(id), nullptr);
    ExpectShiftJisClean(FindStringResource(id));
  }
  EXPECT_EQ(FindStringResource(102), nullptr);
}

TEST(ResourcesTest, IconHasASmallAndALargeImage) {
  int argc = 1;
  char name[] = "resources_tests";
  char* argv[] = {name, nullptr};
  // Qt keeps references to argc and argv, so both must outlive app.
  QGuiApplication app(argc, argv);
  std::vector<int> sizes;
  for (const IconImage& image : FindIconImages(kIdApplicationIcon)) {
    QImage loaded(image.path);
    ASSERT_FALSE(loaded.isNull()) << image.path;
    EXPECT_EQ(loaded.size(), QSize(image.size, image.size));
    EXPECT_TRUE(loaded.hasAlphaChannel());
    sizes.push_back(image.size);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32}));
  EXPECT_TRUE(FindIconImages(1).empty());
}

}  // namespace
