/*
 * Checks the small conversion helpers at their edge values: corner order and rounding of
 * rectangles, packing and blending of colours, decimal parsing, dialog unit rounding and string
 * lookup. The tests compare return values directly, apart from the translucent rectangle, which is
 * painted into an image in memory and read back pixel by pixel. They share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <limits>

#include "CheckedConversion.h"
#include "ColorDrawing.h"
#include "DialogUnits.h"
#include "RectConversion.h"
#include "SjisLiteral.h"
#include "StringTable.h"

namespace {

bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(RectConversionTest, GetRectOrdersTheCorners) {
  EXPECT_TRUE(GetRect({10, 20}, {3, 4}) == (Rect{3, 4, 10, 20}));
  EXPECT_TRUE(GetRect({3, 4}, {10, 20}) == (Rect{3, 4, 10, 20}));
  EXPECT_TRUE(GetRect({5, 4}, {5, 9}) == (Rect{5, 4, 5, 9}));
}

TEST(RectConversionTest, FloatRectanglesOnTheirEdges) {
  RectF r = GetRectF({4.5f, 1}, {1.5f, 3});
  EXPECT_FLOAT_EQ(r.X, 1.5f);
  EXPECT_FLOAT_EQ(r.Width, 3.0f);
  EXPECT_FLOAT_EQ(r.Height, 2.0f);
  // Comparisons with NaN are false, so the ordering settles on the second argument's 2; the width
  // is worked out from a NaN and becomes one itself.
  float nan = std::numeric_limits<float>::quiet_NaN();
  RectF unordered = GetRectF({nan, 1}, {2, 5});
  EXPECT_FLOAT_EQ(unordered.X, 2.0f);  // b's value
  EXPECT_TRUE(std::isnan(unordered.Width));

  // Fractions are cut toward zero, not floored: -0.5 and 0.7 both give 0, the right edge -0.5 +
  // 1.0 = 0.5 gives 0, and the bottom 0.7 - 1.9 = -1.2 gives -1.
  Rect truncated = RectFToRect({-0.5f, 0.7f, 1.0f, -1.9f});
  EXPECT_TRUE(truncated == (Rect{0, 0, 0, -1}));
  // Right from the sum in double precision: 16777216 + 1 is not a float.
  EXPECT_EQ(RectFToRect({16777216.0f, 0, 1.0f, 0}).right, 16777217);

  // 16777216 is 2^24, and up to there a float holds every whole number, so the way to RectF and
  // back loses nothing.
  const Rect cases[] = {{0, 0, 0, 0}, {-8, 40, 292, 240}, {-16777216, 5, 16777216, 6}};
  for (const Rect& c : cases) EXPECT_TRUE(RectFToRect(RectToRectF(c)) == c);
}

TEST(ColorTest, GetColorMovesTheChannelsAndPutsAlphaOnTop) {
  // Alpha 0x80 lands in bits 24-31, red 0x11 in 16-23, green 0x22 in 8-15 and blue 0x33 in 0-7.
  EXPECT_EQ(GetColor(0x80, MakeColorRef(0x11, 0x22, 0x33)), 0x80112233u);
  EXPECT_EQ(GetColor(0, 0xFFFFFFu), 0x00FFFFFFu);
  EXPECT_EQ(GetColor(255, MakeColorRef(0, 0, 0xFF)), 0xFF0000FFu);
  EXPECT_EQ(GetColor(1, 0xFF000000u),
            0x01000000u);  // bits 24-31 of the reference are not a channel
}

TEST(ColorTest, BlendOnItsEdges) {
  const ColorRef white = MakeColorRef(255, 255, 255);
  // At alpha 128 over white, red stays 255 while green and blue drop to 255 * (255 - 128) / 255 =
  // 127. Alpha 0 must give back exactly the background and 255 exactly the source.
  EXPECT_EQ(Blend(white, GetColor(128, MakeColorRef(255, 0, 0))), MakeColorRef(255, 127, 127));
  EXPECT_EQ(Blend(MakeColorRef(1, 2, 3), GetColor(0, MakeColorRef(200, 100, 50))),
            MakeColorRef(1, 2, 3));
  EXPECT_EQ(Blend(MakeColorRef(1, 2, 3), GetColor(255, MakeColorRef(200, 100, 50))),
            MakeColorRef(200, 100, 50));
  EXPECT_EQ(Blend(MakeColorRef(0, 0, 0), 0xFFFFFFFFu) >> 24, 0u);
}

TEST(ColorTest, TranslucentRectangleIsCompositedSourceOver) {
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    // The corners come in reverse order, so they have to be sorted first; the filled pixels are x
    // 5 to 14 and y 2 to 11.
    DrawTransRect(&painter, {15, 12}, {5, 2}, 128, MakeColorRef(255, 0, 0));
  }
  QColor inside = image.pixelColor(5, 2);
  EXPECT_EQ(inside.red(), 255);
  // One step of tolerance leaves room for rounding in Qt's compositing.
  EXPECT_NEAR(inside.green(), 127, 1);
  EXPECT_NEAR(inside.blue(), 127, 1);
  EXPECT_EQ(image.pixelColor(15, 12), QColor(Qt::white));  // right and bottom exclusive
  EXPECT_EQ(image.pixelColor(4, 2), QColor(Qt::white));
  DrawTransRect(nullptr, {0, 0}, {1, 1}, 255, 0);
}

TEST(CheckedConversionTest, OnlyWholeDecimalsInRange) {
  EXPECT_EQ(ParseInt32("-8"), -8);
  EXPECT_EQ(ParseInt32("+40"), 40);
  EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
  EXPECT_EQ(ParseInt32("-2147483648"), -2147483647 - 1);
  // The whole text must be at most one sign followed by decimal digits; 2147483648 is well formed
  // but one past the largest value.
  for (const char* bad : {"", "2147483648", "12a", " 1", "0x10", "+-1", "-", "+"}) {
    EXPECT_FALSE(ParseInt32(bad).has_value()) << bad;
  }
  EXPECT_EQ(NarrowToInt32(-5), -5);
  EXPECT_FALSE(NarrowToInt32(1LL << 31).has_value());
}

TEST(DialogUnitsTest, PlatformRoundingOfDialogUnits) {
  // 11 * 96 / 72 is 14.67 and rounds to 15; -9 / 2 is -4.5, and a half goes away from zero, to -5.
  EXPECT_EQ(MulDiv(11, 96, 72), 15);
  EXPECT_EQ(MulDiv(-3, 3, 2), -5);
  DialogUnits units(6, 12);
  EXPECT_EQ(units.X(3), 5);  // 4.5 rounds up
  // The size is the distance between rounded edges: 1.5 becomes 2 and the far edge is 3, which
  // leaves 1, where a width of 1.5 converted alone would give 2.
  EXPECT_EQ(units.ToPixels(1, 1, 1, 1), QRect(2, 2, 1, 1));
}

TEST(StringTableTest, TextsComeInShiftJis) {
  // The _sjis literals turn the source text into Shift-JIS bytes, so the encoding is checked along
  // with the wording.
  EXPECT_EQ(LoadStringResource(101), "バージョン情報 Quillcourier(&A)..."_sjis);
  EXPECT_EQ(LoadStringResource(103), "Windows ソケットの初期化に失敗しました。"_sjis);
  EXPECT_EQ(LoadStringResource(102), "");
}

}  // namespace
