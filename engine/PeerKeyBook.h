#pragma once

#include <filesystem>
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
  struct Stamp {
    std::filesystem::file_time_type written{};
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };

  const std::string path_;
  std::mutex mutex_;
  std::optional<Stamp> stamp_;
  std::vector<PeerKey> entries_;
};
