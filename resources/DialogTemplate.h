#pragma once

#include <cstdint>
#include <span>

#include "ResourceStyles.h"

// Dialog templates as data. Texts are UTF-8; the window library converts them
// where they meet Qt. Positions and sizes are in dialog units.

inline constexpr int kIdStatic = -1;  // a control the program never addresses

enum class ControlKind {
  PushButton,
  DefaultPushButton,
  GroupBox,
  StaticText,
  Icon,  // text holds the icon resource id in decimal
  Edit,
  ListView,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, cx, cy;
  std::uint32_t style;
};

struct DialogTemplate {
  unsigned id;
  const char* caption;
  int cx, cy;  // client area
  const char* fontName;
  int pointSize;
  std::uint32_t style;
  unsigned menuId;  // 0: no menu
  std::span<const ControlTemplate> controls;
};

// nullptr for an unknown id.
const DialogTemplate* FindDialogTemplate(unsigned id);

// Every template, in id order.
std::span<const DialogTemplate> AllDialogTemplates();
