/*
 * Records the current folder on the first call, from whichever thread, and keeps it.
 */
#include "StartFolder.h"

#include <mutex>

#include "PathUtil.h"

namespace {
std::once_flag recorded;
std::string folder;
}  // namespace

void RecordStartFolder() {
  std::call_once(recorded, [] { folder = GetCurrentPath(); });
}

const std::string& StartFolder() {
  RecordStartFolder();
  return folder;
}
