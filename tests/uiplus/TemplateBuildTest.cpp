/*
 * Builds the dialog templates as live dialogs and compares the widgets with the template data:
 * kind, id, text, place and visibility. Further tests look at single dialogs for group box frames,
 * fonts, the menu, password masking and fixed size. Most expected rectangles go through the
 * dialog's own Units(), so they check placement, while the pixel numbers given for template 102
 * pin the conversion itself. The bodies run in TestDialog's modal loop and must reach EndDialog; a
 * failed ASSERT returns early and leaves the closing to the time limit.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include "Button.h"
#include "Dialog.h"
#include "DialogTemplate.h"
#include "Edit.h"
#include "GroupBoxFace.h"
#include "ListCtrl.h"
#include "MenuTemplate.h"
#include "QtTestApplication.h"
#include "Static.h"
#include "TestDialog.h"

namespace {

// A button holds its text itself, a Static shows it through the group box or label behind Face(),
// and an Edit gives bytes that are read as UTF-8. A widget of another kind yields an empty text,
// which its template entry must then have too.
QString ControlText(QWidget* widget) {
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  if (auto* face = dynamic_cast<Static*>(widget)) {
    if (auto* box = qobject_cast<QGroupBox*>(face->Face())) return box->title();
    if (auto* label = qobject_cast<QLabel*>(face->Face())) return label->text();
  }
  if (auto* edit = dynamic_cast<Edit*>(widget))
    return QString::fromStdString(edit->GetWindowText());
  return {};
}

// Several kinds share one class, so the face behind a Static tells a group box from a label.
// Static text and icons are both labels and are not told apart here.
bool IsOfKind(QWidget* widget, ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
      // A push button with the focus is the default for the moment.
      return dynamic_cast<Button*>(widget) != nullptr;
    case ControlKind::DefaultPushButton:
      return dynamic_cast<Button*>(widget) != nullptr && static_cast<Button*>(widget)->isDefault();
    case ControlKind::GroupBox:
      return dynamic_cast<Static*>(widget) != nullptr &&
             qobject_cast<QGroupBox*>(static_cast<Static*>(widget)->Face()) != nullptr;
    case ControlKind::StaticText:
    case ControlKind::Icon:
      return dynamic_cast<Static*>(widget) != nullptr &&
             qobject_cast<QLabel*>(static_cast<Static*>(widget)->Face()) != nullptr;
    case ControlKind::Edit:
      return dynamic_cast<Edit*>(widget) != nullptr;
    case ControlKind::ListView:
      return dynamic_cast<ListCtrl*>(widget) != nullptr;
  }
  return false;
}

TEST(TemplateBuildTest, EveryTemplateBuildsItsControlsAtTheConvertedPositions) {
  for (const DialogTemplate& t : AllDialogTemplates()) {
    SCOPED_TRACE(t.id);
    TestDialog dialog(t.id);
    dialog.RunWith([&](TestDialog& d) {
      const DialogUnits& units = d.Units();
      EXPECT_EQ(d.windowTitle(), QString::fromUtf8(t.caption));
      EXPECT_EQ(d.ClientArea()->size(), QSize(units.X(t.cx), units.Y(t.cy)));
      int index = 0;
      // Controls are matched to template entries by position, which relies on children() listing
      // them in the order they were created. Children that are not library controls are skipped
      // without advancing the index.
      for (QObject* child : d.ClientArea()->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || dynamic_cast<DialogControl*>(widget) == nullptr) continue;
        // Stops before reading past the template's list when there are too many controls; too few
        // are caught by the count after the loop.
        ASSERT_LT(index, static_cast<int>(t.controls.size()));
        const ControlTemplate& c = t.controls[index++];
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(IsOfKind(widget, c.kind));
        EXPECT_EQ(GetDlgCtrlID(widget), c.id);
        QRect expected = units.ToPixels(c.x, c.y, c.cx, c.cy);
        // An icon keeps its converted position, but its size is fixed at kIconSize whatever the
        // template says.
        if (c.kind == ControlKind::Icon) expected.setSize({kIconSize, kIconSize});
        EXPECT_EQ(widget->geometry(), expected);
        if (c.kind == ControlKind::Icon) {
          auto* label = qobject_cast<QLabel*>(static_cast<Static*>(widget)->Face());
          EXPECT_FALSE(label->pixmap().isNull());
        } else {
          EXPECT_EQ(ControlText(widget), QString::fromUtf8(c.text));
        }
        EXPECT_TRUE(widget->isVisible());
      }
      EXPECT_EQ(index, static_cast<int>(t.controls.size()));
      d.EndDialog(kIdOk);
    });
  }
}

// A one-line editor once kept its own height, centred in a rectangle twice as tall.
TEST(TemplateBuildTest, EditorsFillTheRectangleTheirTemplateGives) {
  for (const DialogTemplate& t : AllDialogTemplates()) {
    SCOPED_TRACE(t.id);
    TestDialog dialog(t.id);
    dialog.RunWith([&](TestDialog& d) {
      for (const ControlTemplate& c : t.controls) {
        if (c.kind != ControlKind::Edit) continue;
        SCOPED_TRACE(c.id);
        auto* edit = dynamic_cast<Edit*>(d.GetDlgItem(c.id));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->size(), d.Units().ToPixels(c.x, c.y, c.cx, c.cy).size());
        // The inner editor's geometry is relative to the control, so equality with rect() means
        // that it covers the control from corner to corner with no margin.
        EXPECT_EQ(edit->Editor()->geometry(), edit->rect());
      }
      d.EndDialog(kIdOk);
    });
  }
}

// Works on template data in dialog units. Shared edges count as inside: a control at x 10 with
// width 20 fits a group that spans 10 to 30.
bool Inside(const ControlTemplate& inner, const ControlTemplate& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
         inner.y + inner.cy <= outer.y + outer.cy;
}

// Qt draws a group box's frame below its title, where the template puts the
// first controls inside; the templates expect the frame line through the title.
TEST(TemplateBuildTest, GroupBoxTitlesSitOnTheFrameLineAndTheControlsInsideKeepClear) {
  TestDialog dialog(102);
  const DialogTemplate& t = *FindDialogTemplate(102);
  dialog.RunWith([&](TestDialog& d) {
    for (const ControlTemplate& group : t.controls) {
      if (group.kind != ControlKind::GroupBox) continue;
      SCOPED_TRACE(group.text);
      auto* face =
          dynamic_cast<GroupBoxFace*>(static_cast<Static*>(d.GetDlgItem(group.id))->Face());
      ASSERT_NE(face, nullptr);
      QRect frame = face->FrameRect();
      QRect title = face->TitleRect();
      // One pixel of tolerance covers the rounding of the title's centre.
      EXPECT_NEAR(frame.top(), title.center().y(), 1);
      // The line is drawn where the frame says, and left out behind the title.
      QImage image = face->grab().toImage();
      QRgb line = face->palette().color(QPalette::Dark).rgb();
      // Sampled four pixels past the title, beyond the gap left for it.
      EXPECT_EQ(image.pixel(title.right() + 4, frame.top()), line);
      EXPECT_NE(image.pixel(title.center().x(), frame.top()), line);

      // The frame is given in the face's coordinates but the controls' geometry in those of the
      // client area, so it is mapped over first. Shrinking it by two pixels makes a control that
      // touches the line fail.
      QRect inner(face->mapTo(d.ClientArea(), frame.topLeft()), frame.size());
      inner.adjust(2, 2, -2, -2);
      for (const ControlTemplate& c : t.controls) {
        // Inside() is true for a group compared with itself, so the group has to be left out by
        // its id.
        if (c.id == group.id || !Inside(c, group)) continue;
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(inner.contains(d.GetDlgItem(c.id)->geometry()));
      }
    }
    d.EndDialog(kIdOk);
  });
}

TEST(TemplateBuildTest, MainWindowTemplateUsesTheMinchoFontAtTwoPixelsPerUnit) {
  TestDialog dialog(102);
  dialog.RunWith([](TestDialog& d) {
    EXPECT_EQ(QFontInfo(d.font()).family(), "IPAMincho");
    // A base of 8 by 16 gives 8 / 4 = 2 and 16 / 8 = 2 pixels per unit, so the rectangle of
    // control 1003 stands for 8, 19, 37, 23 in dialog units.
    EXPECT_EQ(d.Units().BaseWidth(), 8);
    EXPECT_EQ(d.Units().BaseHeight(), 16);
    EXPECT_EQ(d.GetDlgItem(1003)->geometry(), QRect(16, 38, 74, 46));
    EXPECT_EQ(d.ClientArea()->size(), QSize(612, 650));
    // The chat input takes Enter; the other edits are one line.
    auto* chat = dynamic_cast<Edit*>(d.GetDlgItem(1001));
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->IsMultiLine());
    EXPECT_FALSE(dynamic_cast<Edit*>(d.GetDlgItem(1004))->IsMultiLine());
    // Menu 129 sits above the client area.
    ASSERT_NE(d.GetMenu(), nullptr);
    QStringList titles;
    // Goes one level down, so the list holds the items popup by popup, with their & markers, and
    // not the titles of the popups themselves.
    for (QAction* popup : d.GetMenu()->actions()) {
      for (QAction* item : popup->menu()->actions()) titles << item->text();
    }
    EXPECT_EQ(
        titles,
        (QStringList{
            QString::fromUtf8("送信ファイル選択(&S)"), QString::fromUtf8("ファイルを提供(&O)..."),
            QString::fromUtf8("提供中のファイル(&L)"), QString::fromUtf8("Downフォルダを開く(&D)"),
            QString::fromUtf8("終了(&X)"), QString::fromUtf8("初期設定(&F)"),
            QString::fromUtf8("宛先登録(&R)"), QString::fromUtf8("接続設定(&C)"),
            QString::fromUtf8("バージョン情報 Quillcourier(&A)...")}));
    EXPECT_GE(d.ClientArea()->y(), d.GetMenu()->height());
    EXPECT_TRUE(d.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
    d.EndDialog(kIdOk);
  });
}

TEST(TemplateBuildTest, PasswordFieldIsMaskedAndFixedDialogsDoNotResize) {
  TestDialog settings(132);
  settings.RunWith([](TestDialog& d) {
    // The cast gives null if the field has any other kind of editor, and the assertion stops the
    // body there.
    auto* password = qobject_cast<QLineEdit*>(dynamic_cast<Edit*>(d.GetDlgItem(1014))->Editor());
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // A second field of the same dialog as a counter-check: masking must not spread to ordinary
    // editors.
    auto* smtp = qobject_cast<QLineEdit*>(dynamic_cast<Edit*>(d.GetDlgItem(1013))->Editor());
    EXPECT_EQ(smtp->echoMode(), QLineEdit::Normal);
    d.EndDialog(kIdOk);
  });
  TestDialog wait(32000);
  wait.RunWith([](TestDialog& d) {
    // Qt fixes a window's size by equal minimum and maximum sizes.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(QFontInfo(d.font()).family(), "IPAGothic");
    d.EndDialog(kIdOk);
  });
}

}  // namespace
