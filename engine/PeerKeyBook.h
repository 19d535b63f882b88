#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeerKeyFile.h"

// The peers' keys of one address book file, read again whenever the file has
// changed (another process may confirm a key while this one polls). Any thread.
class PeerKeyBook {
 public:
  explicit PeerKeyBook(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  std::optional<PeerKey> Find(const std::string& email);

 private:
  const std::string path_;
  std::mutex mutex_;
  // The file's bytes when it was last read: two changes within one tick of
  // the file system's clock leave the same time stamp.
  std::optional<std::string> read_;
  std::vector<PeerKey> entries_;
};
