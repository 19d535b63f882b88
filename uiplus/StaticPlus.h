#pragma once

#include "ControlAnchor.h"
#include "Static.h"

// The library's static control with an anchor; it keeps the look and
// behaviour of whatever it shows (a text, an icon, a group box frame).
class StaticPlus : public Static, public ControlAnchor {
 public:
  StaticPlus() = default;

 protected:
  void PreSubclassWindow() override;
};
