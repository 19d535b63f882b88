#pragma once

#include <span>

// Menu resources; texts are UTF-8 with "&" before the access key.

struct MenuItemTemplate {
  unsigned commandId;
  const char* text;
};

struct PopupMenuTemplate {
  const char* text;
  std::span<const MenuItemTemplate> items;
};

struct MenuTemplate {
  unsigned id;
  std::span<const PopupMenuTemplate> popups;
};

// nullptr for an unknown id.
const MenuTemplate* FindMenuTemplate(unsigned id);
