/*
 * Keeps a set of ids for each peer, so a stored line added twice counts once.
 */
#include "UnreadLines.h"

#include "TextUtil.h"

void UnreadLines::Add(const std::string& peer, std::int64_t id) {
  // Unkept lines become -1, -2 and so on, so each counts by itself without meeting a stored id.
  byPeer_[LowerAscii(peer)].insert(id > 0 ? id : --unstored_);
}

bool UnreadLines::Holds(const std::string& peer, std::int64_t id) const {
  const auto found = byPeer_.find(LowerAscii(peer));
  // Unkept lines share id 0 with their callers and cannot be told apart, so the answer for them is
  // no.
  return id > 0 && found != byPeer_.end() && found->second.contains(id);
}

std::size_t UnreadLines::Count() const {
  std::size_t count = 0;
  for (const auto& [peer, ids] : byPeer_) count += ids.size();
  return count;
}

void UnreadLines::Clear() { byPeer_.clear(); }
