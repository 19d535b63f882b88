#include "WndInfo.h"

#include <QWidget>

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
  window->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}
