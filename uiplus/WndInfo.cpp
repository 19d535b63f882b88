#include "WndInfo.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "AppProfile.h"
#include "DialogControl.h"

namespace {

// The entries in profile order, each with its place in the record.
struct Entry {
  const char* name;
  std::int32_t& (*field)(WindowPlacement&);
};

template <typename T>
std::int32_t& AsInt(T& value) {
  return reinterpret_cast<std::int32_t&>(value);
}

const Entry kEntries[] = {
    {"length", [](WindowPlacement& p) -> std::int32_t& { return AsInt(p.length); }},
    {"flags", [](WindowPlacement& p) -> std::int32_t& { return AsInt(p.flags); }},
    {"showCmd", [](WindowPlacement& p) -> std::int32_t& { return AsInt(p.showCmd); }},
    {"ptMinPosition.x", [](WindowPlacement& p) -> std::int32_t& { return p.ptMinPosition.x; }},
    {"ptMinPosition.y", [](WindowPlacement& p) -> std::int32_t& { return p.ptMinPosition.y; }},
    {"ptMaxPosition.x", [](WindowPlacement& p) -> std::int32_t& { return p.ptMaxPosition.x; }},
    {"ptMaxPosition.y", [](WindowPlacement& p) -> std::int32_t& { return p.ptMaxPosition.y; }},
    {"rcNormalPosition.left",
     [](WindowPlacement& p) -> std::int32_t& { return p.rcNormalPosition.left; }},
    {"rcNormalPosition.top",
     [](WindowPlacement& p) -> std::int32_t& { return p.rcNormalPosition.top; }},
    {"rcNormalPosition.right",
     [](WindowPlacement& p) -> std::int32_t& { return p.rcNormalPosition.right; }},
    {"rcNormalPosition.bottom",
     [](WindowPlacement& p) -> std::int32_t& { return p.rcNormalPosition.bottom; }},
};

// Room above the client area for the frame's title bar, which the window
// manager adds only once the window is shown.
constexpr int kTitleBarRoom = 32;

QRect FirstPlacement(QSize size, const QRect& available) {
  QRect placed(QPoint(), size);
  placed.moveCenter(available.center());
  placed.moveTop(std::max(placed.top(), available.top() + kTitleBarRoom));
  return placed;
}

// The least of the title bar that must lie on a screen for the user to grab it.
constexpr int kGrabWidth = 16;
constexpr int kGrabHeight = 8;

bool TitleBarCanBeGrabbed(const QRect& client) {
  const QRect titleBar(client.left(), client.top() - kTitleBarRoom, client.width(), kTitleBarRoom);
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect onScreen = titleBar.intersected(screen->availableGeometry());
    if (onScreen.width() >= kGrabWidth && onScreen.height() >= kGrabHeight) return true;
  }
  return false;
}

}  // namespace

WindowPlacement GetWindowPlacement(const QWidget* window) {
  WindowPlacement placement;
  bool restoredFromState = window->isMinimized() || window->isMaximized() || window->isFullScreen();
  QRect normal =
      restoredFromState && window->isWindow() ? window->normalGeometry() : window->geometry();
  if (window->isMinimized()) placement.showCmd = 2;
  if (window->isMaximized()) placement.showCmd = 3;
  placement.rcNormalPosition = {normal.left(), normal.top(), normal.left() + normal.width(),
                                normal.top() + normal.height()};
  return placement;
}

void SaveWndInfo(const std::string& key, QWidget* window) {
  if (!HasLiveWindow(window)) return;
  WindowPlacement placement = GetWindowPlacement(window);
  AppProfile profile;
  for (const Entry& entry : kEntries) profile.WriteInt(key, entry.name, entry.field(placement));
}

void RestoreWndInfo(const std::string& key, QWidget* window) {
  if (!HasLiveWindow(window)) return;
  WindowPlacement placement = GetWindowPlacement(window);
  {
    AppProfile profile;
    for (const Entry& entry : kEntries) {
      std::int32_t& field = entry.field(placement);
      field = profile.GetInt(key, entry.name, field);
    }
  }
  const Rect& r = placement.rcNormalPosition;
  if (r.right <= r.left || r.bottom <= r.top) return;
  const QRect stored(r.left, r.top, r.right - r.left, r.bottom - r.top);
  const QScreen* screen = window->screen();
  if (stored == window->geometry()) {
    // Nothing stored: a window of its own opens in the middle of the free part
    // of the screen, its title bar on it however tall the window is.
    if (window->parentWidget() == nullptr && screen != nullptr) {
      window->setGeometry(FirstPlacement(window->size(), screen->availableGeometry()));
    }
  } else if (window->isWindow() && screen != nullptr && !TitleBarCanBeGrabbed(stored)) {
    // Stored on a screen that is gone, or by a version that let the title bar
    // slip off: it comes back where a first placement would put it.
    window->setGeometry(FirstPlacement(stored.size(), screen->availableGeometry()));
  } else {
    window->setGeometry(stored);
  }
}
