#pragma once

#include "WindowMessage.h"

// The messages the library's controls send to their windows (user message + n).
inline constexpr unsigned kMessageButtonMouseMove = kMessageUser + 5;  // wparam: MouseRecord*
inline constexpr unsigned kMessageButtonUp = kMessageUser + 6;         // wparam: MouseRecord*
inline constexpr unsigned kMessageButtonDown = kMessageUser + 7;       // wparam: MouseRecord*
inline constexpr unsigned kMessageListClick = kMessageUser + 9;        // wparam: control id
inline constexpr unsigned kMessageListRightClick = kMessageUser + 10;  // wparam: control id
inline constexpr unsigned kMessageEditChanged = kMessageUser + 11;     // wparam: control id
inline constexpr unsigned kMessageEditComposed = kMessageUser + 12;  // wparam: const char* reading
inline constexpr unsigned kMessageDialogInitialized = kMessageUser + 20;  // wparam: template id
