/*
 * Converts template measures to pixels from the metrics of the dialog font.
 */
#include "DialogUnits.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

namespace {

constexpr int kDefaultDpi = 96;

int ScreenDpi() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : kDefaultDpi;
}

}  // namespace

// Works in 64 bits so the product can't overflow, and rounds the magnitude: -7 * 1 / 2 gives (7 +
// 1) / 2 = 4, hence -4. c must not be zero.
int MulDiv(int a, int b, int c) {
  long long product = static_cast<long long>(a) * b;
  long long half = std::llabs(c) / 2;
  bool negative = (product < 0) != (c < 0);
  long long magnitude = (std::llabs(product) + half) / std::llabs(c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  // The platform's average: the extent of the 52 Latin letters, rounded.
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Halves with rounding up: an extent of 338 gives 13, then 14 / 2 = 7.
  baseWidth_ = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  baseHeight_ = metrics.height();
}

int DialogUnits::X(int units) const { return MulDiv(units, baseWidth_, 4); }

int DialogUnits::Y(int units) const { return MulDiv(units, baseHeight_, 8); }

QRect DialogUnits::ToPixels(int x, int y, int cx, int cy) const {
  int left = X(x);
  int top = Y(y);
  // Neighbours share an edge this way. With base width 6, x 1 and cx 1 span pixels 2 to 3, a width
  // of 1, while X(1) alone is 2.
  return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

QFont DialogFont(const char* utf8Name, int pointSize) {
  QFont font(QString::fromUtf8(utf8Name));
  // At 96 dpi, 9 points become 12 pixels.
  font.setPixelSize(MulDiv(pointSize, ScreenDpi(), 72));
  return font;
}

void InstallFontSubstitutions() {
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ 明朝"), "IPAMincho");
  QFont::insertSubstitution("MS Shell Dlg", "IPAGothic");
}
