/*
 * Attaches the anchor before the base class does its own step.
 */
#include "StaticPlus.h"

void StaticPlus::PreSubclassWindow() {
  AttachAnchor(this);
  Static::PreSubclassWindow();
}
