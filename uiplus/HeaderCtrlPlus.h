#pragma once

#include "HeaderCtrl.h"

// The library's column header: a handle on the header window of its list,
// let go (never destroyed) when the object goes.
class HeaderCtrlPlus : public HeaderCtrl {
 public:
  HeaderCtrlPlus() = default;
  ~HeaderCtrlPlus() override { Detach(); }
};
