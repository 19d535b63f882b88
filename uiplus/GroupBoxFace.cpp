/*
 * Paints the group box without the style's own frame. TitleRect and FrameRect work out their
 * shapes from the current title and font at each call, so neither can go stale, and paintEvent
 * leaves the first out of the second.
 */
#include "GroupBoxFace.h"

#include <qdrawutil.h>

#include <QPainter>
#include <QStyle>

namespace {

constexpr int kFrameLineWidth = 1;
constexpr int kTitlePadding = 2;  // background kept clear on each side of the title

}  // namespace

QRect GroupBoxFace::TitleRect() const {
  if (title().isEmpty()) return {};
  QFontMetrics metrics = fontMetrics();
  QSize text = metrics.size(Qt::TextShowMnemonic, title());
  return QRect(metrics.averageCharWidth(), 0, text.width() + 2 * kTitlePadding, metrics.height());
}

QRect GroupBoxFace::FrameRect() const {
  // A font height of 16 puts the frame's top line at 8, halfway down the title.
  int top = title().isEmpty() ? 0 : fontMetrics().height() / 2;
  return rect().adjusted(0, top, 0, 0);
}

void GroupBoxFace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect titleRect = TitleRect();
  painter.save();
  // Keeps the line out of the title's area. The clip must be lifted before the title is drawn, or
  // it would hide the text too.
  if (!titleRect.isEmpty()) painter.setClipRegion(QRegion(rect()).subtracted(titleRect));
  qDrawShadeRect(&painter, FrameRect(), palette(), true, kFrameLineWidth, 0);
  painter.restore();
  style()->drawItemText(&painter, titleRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                        isEnabled(), title(), QPalette::WindowText);
}
