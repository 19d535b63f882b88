#pragma once

#include <functional>

// Starts `work` at once on a new thread of normal priority and default stack
// size; the thread ends when `work` returns. Workers never touch widgets.
void BeginWorkerThread(std::function<void()> work);
