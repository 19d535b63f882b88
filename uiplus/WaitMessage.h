#pragma once

#include <vector>

class QObject;

// Runs the thread's event loop until a message of `messages` is posted
// (PostWindowMessage) to `window`, or to any receiver when `window` is
// nullptr: 1, and the message is consumed. 0 when the application's loops
// are told to end. Every other event is processed as usual, message boxes
// asked for by other threads included.
int WaitMessage(QObject* window, const std::vector<unsigned>& messages);
