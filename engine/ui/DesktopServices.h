#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

// What the window asks of the desktop: its handler for a file or folder, and
// the file dialog that picks files to offer. Tests put calls of their own in
// their place; an empty call restores the desktop's.
using OpenOnDesktopCall = std::function<bool(const std::string& utf8Path)>;
void SetOpenOnDesktopCall(OpenOnDesktopCall call);
// Opens the file or folder at the Shift_JIS path with the desktop's handler.
bool OpenOnDesktop(const std::string& path);

using PickFilesCall = std::function<std::vector<std::string>(QWidget* parent)>;
void SetPickFilesCall(PickFilesCall call);
// The files the user picks (UTF-8 paths); none when the dialog is cancelled.
std::vector<std::string> PickFilesToOffer(QWidget* parent);
