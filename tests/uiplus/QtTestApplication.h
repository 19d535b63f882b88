#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRect>
#include <functional>
#include <ostream>

inline void PrintTo(const QRect& rect, std::ostream* out) {
  *out << "(" << rect.x() << ", " << rect.y() << ") " << rect.width() << "x" << rect.height();
}

// Processes events until `condition` holds or `milliseconds` have passed;
// the last value of the condition.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 2000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
