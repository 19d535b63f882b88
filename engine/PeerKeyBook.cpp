#include "PeerKeyBook.h"

#include "CodePage.h"

std::optional<PeerKey> PeerKeyBook::Find(const std::string& email) {
  std::lock_guard lock(mutex_);
  const std::filesystem::path file(SjisToUtf8(path_));
  std::error_code timeError;
  std::error_code sizeError;
  Stamp now{std::filesystem::last_write_time(file, timeError),
            std::filesystem::file_size(file, sizeError)};
  // A file that cannot be looked at keeps what was read last: a peer's
  // key must not vanish with a passing failure.
  if (!timeError && !sizeError && stamp_ != now) {
    entries_ = LoadPeerKeys(path_);
    stamp_ = now;
  }
  return FindPeerKey(entries_, email);
}
