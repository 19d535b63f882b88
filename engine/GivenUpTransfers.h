#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Transfers of the extension this copy gave up whose cancel did not go out
// (the SMTP server was out of reach): while chunks of one still come, the
// owner is told again, up to kCancelSends more times. One is forgotten when
// its end mark comes, or after kMemory, by when the owner has given up waiting
// for acknowledgements.
class GivenUpTransfers {
 public:
  static constexpr int kCancelSends = 3;
  static constexpr std::uint32_t kMemory = 10 * 60 * 1000;
  static constexpr std::size_t kMostKept = 16;

  void Add(const std::string& peer, const std::string& id, std::uint32_t now);
  // A chunk of `peer`'s transfer `id` came: true when the cancel is to be sent again.
  bool ChunkCame(const std::string& peer, const std::string& id, std::uint32_t now);
  // The cancel went out: with kCancelSends gone, chunks are no longer answered.
  void CancelSent(const std::string& peer, const std::string& id);
  // The transfer's end mark came: nothing more of it follows.
  void Ended(const std::string& peer, const std::string& id);
  bool Empty(std::uint32_t now);

 private:
  struct GivenUp {
    std::string peer;
    std::string id;
    std::uint32_t since;
    int sends;  // of the cancel again
  };
  void Forget(std::uint32_t now);
  GivenUp* Find(const std::string& peer, const std::string& id);

  std::mutex mutex_;
  std::vector<GivenUp> transfers_;
};
