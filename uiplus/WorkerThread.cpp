/*
 * Detaches the thread, so its end cannot be waited for.
 */
#include "WorkerThread.h"

#include <thread>

void BeginWorkerThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }
