#pragma once

#include <functional>
#include <string>

// Every message box of the program goes through one presenter, so that the
// window library can show it on the GUI thread and tests can record it.
// Boxes may be asked for from any thread; the call blocks until answered.

inline constexpr unsigned kMessageBoxOk = 0;             // OK button only
inline constexpr unsigned kMessageBoxOkCancel = 0x0001;  // OK and Cancel buttons
inline constexpr unsigned kMessageBoxQuestion = 0x0020;  // question icon
inline constexpr unsigned kMessageBoxWarning = 0x1030;   // warning icon, system-modal, OK
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

inline constexpr const char* kApplicationName = "Quillcourier";

// Shows a box of `type` with the Shift_JIS `text`, titled with the
// application name; returns the id of the button pressed.
using MessageBoxPresenter = std::function<int(unsigned type, const std::string& sjisText)>;

// Installs the presenter; an empty one restores the default, which writes the
// text as UTF-8 to standard error and answers OK (headless programs).
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

int PresentMessageBox(unsigned type, const std::string& sjisText);
