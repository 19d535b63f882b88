#include "PeerKeyBook.h"

#include <fstream>
#include <iterator>

#include "CodePage.h"

std::optional<PeerKey> PeerKeyBook::Find(const std::string& email) {
  std::lock_guard lock(mutex_);
  std::ifstream file(SjisToUtf8(path_), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be read keeps what was read last: a peer's key must
  // not vanish with a passing failure.
  if (file.good() || file.eof()) {
    if (bytes != read_) {
      entries_ = LoadPeerKeys(path_);
      read_ = std::move(bytes);
    }
  }
  return FindPeerKey(entries_, email);
}
