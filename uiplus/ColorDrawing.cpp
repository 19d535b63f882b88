/*
 * Converts between two channel orders and blends or paints with them: ColorRef has red in its low
 * byte, ArgbColor has blue there and alpha on top.
 */
#include "ColorDrawing.h"

#include <QColor>
#include <QPainter>

#include "RectConversion.h"

namespace {

std::uint32_t Channel(std::uint32_t value, int shift) { return (value >> shift) & 0xFF; }

}  // namespace

// Alpha 0x80 with colour 0x332211 gives 0x80112233: red and blue change places.
ArgbColor GetColor(std::uint8_t alpha, ColorRef color) {
  return static_cast<ArgbColor>(alpha) << 24 | Channel(color, 0) << 16 | Channel(color, 8) << 8 |
         Channel(color, 16);
}

ColorRef Blend(ColorRef background, ArgbColor foreground) {
  std::uint32_t alpha = Channel(foreground, 24);
  auto mix = [alpha](std::uint32_t back, std::uint32_t front) {
    // Back 100, front 200 and alpha 128 give (12700 + 25600) / 255 = 150. Alpha 0 returns the
    // background, 255 the foreground.
    return (back * (255 - alpha) + front * alpha) / 255;
  };
  std::uint32_t red = mix(Channel(background, 0), Channel(foreground, 16));
  std::uint32_t green = mix(Channel(background, 8), Channel(foreground, 8));
  std::uint32_t blue = mix(Channel(background, 16), Channel(foreground, 0));
  return red | green << 8 | blue << 16;
}

void DrawTransRect(QPainter* painter, const Point& a, const Point& b, std::uint8_t alpha,
                   ColorRef color) {
  if (painter == nullptr) return;
  Rect rect = GetRect(a, b);
  painter->save();
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  // QRect takes a width and height here, so the right and bottom edges stay unpainted. fromRgba
  // keeps the alpha, which QColor's plain QRgb constructor would drop.
  painter->fillRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
                    QColor::fromRgba(GetColor(alpha, color)));
  painter->restore();
}
