/*
 * Checks how a control keeps its place or stretches when its parent changes size. Setting an
 * anchor stores the control's distances from the chosen parent edges or centre, and MoveByAnchor
 * or SizeByAnchor later applies them to a new parent size. The order therefore matters: give
 * parent and control their sizes, set the anchor, then resize. A table runs this through real
 * resize events, while the other tests look at the stored values, ignored input, hit testing and a
 * control without a window.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>

#include "ControlAnchor.h"
#include "QtTestApplication.h"
#include "StaticPlus.h"

namespace {

struct AnchoredWidget : QWidget, ControlAnchor {
  // The anchor half works on the widget handed to AttachAnchor; without that call its setters have
  // nothing to measure.
  explicit AnchoredWidget(QWidget* parent) : QWidget(parent) { AttachAnchor(this); }
};

// A parent whose size handler applies the anchor, as a dialog's does.
class AnchorHost : public QWidget {
 public:
  std::function<void(int, int)> onSize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The handler stays empty until a test has stored its anchor, so the resize that comes with
    // the first show moves nothing.
    QWidget::resizeEvent(event);
    if (onSize) onSize(width(), height());
  }
};

enum class Kind { Move, Size };

// One resize: the control and parent as they are when the anchor is set, the new parent size, and
// the geometry to expect. flags2 is read for Kind::Size alone.
struct Case {
  const char* name;
  QRect control;
  QSize parent;
  Kind kind;
  unsigned flags1;
  unsigned flags2;
  QSize resized;
  QRect expected;
};

// The flags add up from 1 horizontal centre, 2 left, 4 right, 8 vertical centre, 16 top and 32
// bottom. "Stretch both ways" shows the sums: the right edge 26 + 476 = 502 lies 110 inside 612,
// so at width 700 it goes to 590, and the control becomes 590 - 26 = 564 wide.
const Case kCases[] = {
    {"right edge keeps its distance",
     {300, 10, 50, 20},
     {400, 300},
     Kind::Move,
     20,
     0,
     {600, 300},
     {500, 10, 50, 20}},
    {"horizontal centre",
     {150, 10, 50, 20},
     {400, 300},
     Kind::Move,
     17,
     0,
     {501, 300},
     {200, 10, 50, 20}},
    {"odd width halves round down when stored and evaluated",
     {150, 10, 50, 20},
     {401, 300},
     Kind::Move,
     17,
     0,
     {403, 300},
     {151, 10, 50, 20}},
    {"centre bottom",
     {121, 297, 58, 24},
     {306, 325},
     Kind::Move,
     33,
     0,
     {406, 425},
     {171, 397, 58, 24}},
    {"vertical centre",
     {10, 100, 30, 20},
     {200, 300},
     Kind::Move,
     8 | 2,
     0,
     {200, 401},
     {10, 150, 30, 20}},
    {"only the low byte counts",
     {300, 10, 50, 20},
     {400, 300},
     Kind::Move,
     256 + 20,
     0,
     {600, 300},
     {500, 10, 50, 20}},
    {"a zero low byte is ignored",
     {300, 10, 50, 20},
     {400, 300},
     Kind::Move,
     256,
     0,
     {600, 300},
     {300, 10, 50, 20}},
    {"no horizontal choice moves to x 0",
     {300, 10, 50, 20},
     {400, 300},
     Kind::Move,
     16,
     0,
     {600, 300},
     {0, 10, 50, 20}},
    {"two horizontal bits are invalid",
     {300, 10, 50, 20},
     {400, 300},
     Kind::Move,
     16 | 3,
     0,
     {600, 300},
     {0, 10, 50, 20}},
    {"move-only keeps its size in a smaller parent",
     {10, 10, 300, 200},
     {400, 300},
     Kind::Move,
     36,
     0,
     {100, 80},
     {-290, -210, 300, 200}},
    {"stretch both ways",
     {26, 196, 476, 318},
     {612, 650},
     Kind::Size,
     18,
     36,
     {700, 800},
     {26, 196, 564, 468}},
    {"stretch in width at the bottom",
     {24, 518, 476, 50},
     {612, 650},
     Kind::Size,
     34,
     36,
     {712, 600},
     {24, 468, 576, 50}},
    {"stretch in width at the top",
     {92, 38, 408, 46},
     {612, 650},
     Kind::Size,
     18,
     20,
     {500, 650},
     {92, 38, 296, 46}},
    {"a second byte of 0 is ignored",
     {26, 196, 476, 318},
     {612, 650},
     Kind::Size,
     18,
     0,
     {700, 800},
     {26, 196, 476, 318}},
};

TEST(ControlAnchorTest, ControlsFollowTheirAnchorsThroughARealResize) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AnchorHost host;
    host.resize(c.parent);
    // The control is declared after its parent so that it is destroyed first; the host would
    // otherwise delete a child that lives on the stack.
    AnchoredWidget control(&host);
    control.setGeometry(c.control);
    host.show();
    ASSERT_TRUE(WaitUntil([&] { return host.size() == c.parent; }));
    if (c.kind == Kind::Move) {
      control.SetMoveAnchor(c.flags1);
      host.onSize = [&](int cx, int cy) { control.MoveByAnchor(cx, cy); };
    } else {
      control.SetSizeAnchor(c.flags1, c.flags2);
      host.onSize = [&](int cx, int cy) { control.SizeByAnchor(cx, cy); };
    }
    host.resize(c.resized);
    EXPECT_TRUE(WaitUntil([&] { return control.geometry() == c.expected; }))
        << "at " << control.geometry().x() << "," << control.geometry().y() << " "
        << control.geometry().width() << "x" << control.geometry().height();
  }
}

// Half of 401 is 200, which stores 150 - 200 = -50. At 800 that gives 400 - 50 = 350, and back at
// 401 it gives 150 again: the offset is not recomputed, so rounding cannot build up.
TEST(ControlAnchorTest, OddCentreWidthReturnsToItsPlace) {
  AnchorHost host;
  host.resize(401, 300);
  AnchoredWidget control(&host);
  control.setGeometry(150, 10, 50, 20);
  host.show();
  ASSERT_TRUE(WaitUntil([&] { return host.width() == 401; }));
  control.SetMoveAnchor(ANCHOR_HCENTER | ANCHOR_TOP);
  EXPECT_EQ(control.offsetLeft, -50);
  host.onSize = [&](int cx, int cy) { control.MoveByAnchor(cx, cy); };
  host.resize(800, 300);
  ASSERT_TRUE(WaitUntil([&] { return control.x() == 350; }));
  host.resize(401, 300);
  EXPECT_TRUE(WaitUntil([&] { return control.x() == 150; }));
}

// A zero flag byte makes a setter return without storing anything, and SetSizeAnchor needs both
// bytes. The later call with 20 stores 300 - 400 = -100 from the right edge and 10 from the top.
TEST(ControlAnchorTest, IgnoredSettersKeepTheStoredBytes) {
  QWidget parent;
  parent.resize(400, 300);
  AnchoredWidget control(&parent);
  control.setGeometry(300, 10, 50, 20);
  control.SetMoveAnchor(0);
  control.SetSizeAnchor(18, 0);
  control.SetSizeAnchor(0, 36);
  EXPECT_EQ(control.topLeftAnchor, 0);
  EXPECT_EQ(control.bottomRightAnchor, 0);
  EXPECT_EQ(control.offsetLeft, 0);

  control.SetMoveAnchor(20);
  EXPECT_EQ(control.topLeftAnchor, 20);
  EXPECT_EQ(control.offsetLeft, -100);
  EXPECT_EQ(control.offsetTop, 10);
  // A move-only anchor has no second byte: sizing does nothing.
  control.SizeByAnchor(600, 300);
  EXPECT_EQ(control.geometry(), QRect(300, 10, 50, 20));
}

TEST(ControlAnchorTest, WithoutAWindowNothingHappens) {
  // Nothing was attached, so these calls must cope with a missing widget and give zero or empty
  // results.
  ControlAnchor anchor;
  anchor.SetMoveAnchor(18);
  EXPECT_EQ(anchor.topLeftAnchor, 0);
  EXPECT_EQ(anchor.HitTest(QPoint(0, 0)), 0);
  EXPECT_EQ(anchor.GetControlText(), "");
  anchor.SetControlText("x");
}

TEST(ControlAnchorTest, HitTestIncludesTopLeftAndExcludesBottomRight) {
  QWidget parent;
  parent.resize(200, 200);
  parent.move(100, 100);
  AnchoredWidget control(&parent);
  control.setGeometry(10, 20, 30, 40);
  parent.show();
  ASSERT_TRUE(WaitUntil([&] { return parent.isVisible(); }));
  // HitTest takes screen coordinates. The control is 30 by 40, so offsets 0 to 29 and 0 to 39 are
  // inside.
  QPoint topLeft = control.mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(control.HitTest(topLeft), 1);
  EXPECT_EQ(control.HitTest(topLeft + QPoint(29, 39)), 1);
  EXPECT_EQ(control.HitTest(topLeft + QPoint(30, 0)), 0);
  EXPECT_EQ(control.HitTest(topLeft + QPoint(0, 40)), 0);
  EXPECT_EQ(control.HitTest(topLeft + QPoint(-1, 0)), 0);
}

TEST(ControlAnchorTest, NegativeSizeCollapsesToNothing) {
  QWidget parent;
  parent.resize(400, 300);
  AnchoredWidget control(&parent);
  control.setGeometry(100, 100, 200, 100);
  control.SetSizeAnchor(18, 36);
  // The right edge, 300 of 400, is stored as -100 and lands at 50, left of the control's x of 100.
  // The width would be -50 and the height 20 - 100 = -80; both become 0 and the corner stays.
  control.SizeByAnchor(150, 120);
  EXPECT_EQ(control.geometry().topLeft(), QPoint(100, 100));
  EXPECT_EQ(control.size(), QSize(0, 0));
}

}  // namespace
