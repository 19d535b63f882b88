/*
 * Turns whatever the work throws into text; an exception not derived from std::exception gets a
 * fixed description.
 */
#include "ThreadBoundary.h"

#include <exception>

std::optional<std::string> CatchAtThreadBoundary(const std::function<void()>& work) noexcept {
  try {
    work();
    return std::nullopt;
  } catch (const std::exception& exception) {
    return std::string(exception.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}
