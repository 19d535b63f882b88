#pragma once

#include <cstdint>
#include <string>

// What became of a chat line; event rows are always Received.
enum class LineState {
  Sending,   // stored before the send; still so after a crash in between
  Sent,      // the server took it
  Failed,    // the server did not take it: it can be sent again
  Unknown,   // the server may have taken it
  Received,  // taken from the mailbox
  Dropped,   // the peer let us know it dropped the mail
};

enum class LineKind {
  Chat,
  Event,  // a row of the event list that tells of a download, a key or a dropped mail
};

// One stored row of the conversation with a peer. Text is program text
// (Shift_JIS); the store keeps it as UTF-8.
struct HistoryLine {
  std::int64_t id = 0;    // given by the store, rising in the order rows were stored
  std::int64_t time = 0;  // ms since 1970 UTC: when the sender says it sent it, else when taken
  std::string peer;       // the other side of the conversation
  std::string sender;     // who wrote it: the peer, the own address, or a server
  bool outgoing = false;
  LineState state = LineState::Received;
  LineKind kind = LineKind::Chat;
  std::string text;
  // An event row of a download that ended: the name the file took in Down.
  std::string file;
  bool operator==(const HistoryLine&) const = default;
};

// An own chat line the server did not say it took, which the user may send
// again; a line left as sending was cut off by a crash and may not have gone.
inline bool CanBeSentAgain(const HistoryLine& line) {
  return line.outgoing && line.kind == LineKind::Chat && line.state != LineState::Sent;
}
