/*
 * Keeps the maps of capabilities, foreign ids and too-large counts behind one mutex, which each
 * method holds for its whole run, so calls from several threads may overlap. Results are returned
 * as copies, so no caller holds a reference into a map.
 */
#include "MailboxMemory.h"

std::optional<MailboxMemory::Capabilities> MailboxMemory::CapabilitiesOf(
    const Connection& connection) const {
  std::lock_guard lock(mutex_);
  auto found = capabilities_.find(connection);
  if (found == capabilities_.end()) return std::nullopt;
  return found->second;
}

void MailboxMemory::SetCapabilities(const Connection& connection,
                                    const Capabilities& capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_[connection] = capabilities;
}

bool MailboxMemory::IsForeign(const std::string& mailbox, const std::string& uid) const {
  std::lock_guard lock(mutex_);
  auto found = foreign_.find(mailbox);
  return found != foreign_.end() && found->second.contains(uid);
}

void MailboxMemory::RememberForeign(const std::string& mailbox, const std::string& uid) {
  std::lock_guard lock(mutex_);
  std::set<std::string>& ids = foreign_[mailbox];
  // A bound on memory, not an order: any id may go, and is merely looked at again.
  if (ids.size() >= kForeignLimit) ids.erase(ids.begin());
  ids.insert(uid);
}

std::size_t MailboxMemory::NewTooLargeWithoutIds(const std::string& mailbox, std::size_t count) {
  std::lock_guard lock(mutex_);
  // A mailbox not met before starts at 0. Counts of 3, 5, 1 and 4 in turn give 3, 2, 0 and 3.
  std::size_t& previous = tooLargeWithoutIds_[mailbox];
  std::size_t added = count > previous ? count - previous : 0;
  previous = count;
  return added;
}
