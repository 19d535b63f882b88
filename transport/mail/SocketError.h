#pragma once

#include <string>

// Windows Sockets error codes as the mail dialogues record and show them.
inline constexpr int kSocketInterrupted = 10004;      // the dialogue was stopped
inline constexpr int kSocketInvalidArgument = 10022;  // also a failed name resolution
inline constexpr int kSocketTimedOut = 10060;
inline constexpr int kSocketConnectionRefused = 10061;
inline constexpr int kSocketSystemCallFailure = 10107;  // an error without a counterpart

// The code of the same BSD name as the operating system's error number.
int SocketErrorFromErrno(int errorNumber);

// The Japanese text for the code, Shift_JIS; empty for a code without one.
std::string SocketErrorText(int code);

// Shows the Japanese text for the code in a plain message box (OK only) and
// returns when it is closed; a code without a text shows nothing.
void ShowSocketError(int code);
