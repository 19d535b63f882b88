#pragma once

#include <string>

#include "Geometry.h"

class QWidget;

// The window's placement as the platform would report it. The normal
// rectangle is the window's geometry: its client area in the coordinates of
// its parent (the screen for a window), since the frame belongs to the
// window manager.
WindowPlacement GetWindowPlacement(const QWidget* window);

// Writes the eleven placement entries into the profile section `key`.
void SaveWndInfo(const std::string& key, QWidget* window);
// Reads them back (the current values as defaults) and moves the window to
// the stored normal rectangle unless that is empty. With nothing stored, or
// with a stored rectangle whose title bar no screen shows enough of to grab,
// the window is centred on the free part of its screen, below room for its
// title bar (a window over a parent only in the second case).
void RestoreWndInfo(const std::string& key, QWidget* window);
