#pragma once

#include <functional>
#include <optional>
#include <string>

// Runs the work of a thread, or of one step of its loop: an exception thrown
// in it ends here rather than the process, and comes back described, for the
// failed operation's message. Nothing when the work returned.
std::optional<std::string> CatchAtThreadBoundary(const std::function<void()>& work) noexcept;
