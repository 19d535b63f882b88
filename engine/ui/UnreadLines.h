#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

// The peers' chat lines taken while the user was away and not seen since,
// by peer, so that they stay unread while another conversation is shown.
class UnreadLines {
 public:
  // The stored line `id` of `peer`; a line the history could not keep (id 0)
  // counts until the user is back.
  void Add(const std::string& peer, std::int64_t id);
  bool Holds(const std::string& peer, std::int64_t id) const;
  // Of every peer: what the title shows.
  std::size_t Count() const;
  void Clear();

 private:
  std::map<std::string, std::set<std::int64_t>> byPeer_;  // peers in small letters
  std::int64_t unstored_ = 0;  // each unkept line takes the next id below 0
};
