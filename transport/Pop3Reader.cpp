#include <climits>

#include "MailClient.h"
#include "TextUtil.h"

namespace {

constexpr std::string_view kMailEnd = "\r\n.\r\n";

bool IsErrorStatus(const std::string& reply) { return !reply.empty() && reply[0] == '-'; }

// Reads more and appends while `complete` does not hold. An error status
// line never brings the end marker, and a read that brings nothing means the
// connection has closed, failed or stayed silent for the read bound.
template <typename Complete>
void GatherReply(MailSocket& socket, std::string& reply, Complete complete) {
  while (!reply.empty() && !IsErrorStatus(reply) && !complete(reply)) {
    std::size_t before = reply.size();
    if (static_cast<std::size_t>(socket.ReceiveText(reply)) == before) return;
  }
}

// The decimal number opening the text after the first "+OK", blanks skipped;
// -1 when the status line holds no number.
int StatusLineCount(const std::string& reply) {
  std::string rest = GetRight(reply, "+OK");
  std::size_t at = rest.find_first_not_of(" \t");
  if (at == std::string::npos || rest[at] < '0' || rest[at] > '9') return -1;
  long long count = 0;
  for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '9'; ++at) {
    count = std::min<long long>(count * 10 + (rest[at] - '0'), INT_MAX);
  }
  return static_cast<int>(count);
}

// The scan listing lines between the status line and the final ".".
int ScanListingCount(const std::string& listing) {
  std::size_t at = listing.find("\r\n");
  int count = 0;
  while (at != std::string::npos) {
    std::size_t next = listing.find("\r\n", at + 2);
    if (next == std::string::npos) break;
    if (listing.compare(at + 2, next - at - 2, ".") == 0) return count;
    ++count;
    at = next;
  }
  return 0;  // no final ".": the listing is incomplete
}

// RFC 1939 leaves the count out of the LIST status line (Courier's says
// "+OK POP3 clients that break here, they violate STD53."); then the scan
// listing lines are counted instead.
int ReadMailCount(MailSocket& socket) {
  std::string listing;
  socket.ReceiveText(listing);
  bool accepted = FindSjis(listing, "+OK") != std::string::npos;
  int count = StatusLineCount(listing);
  GatherReply(socket, listing, [](const std::string& text) { return text.ends_with(".\r\n"); });
  if (!accepted) return 0;
  return count >= 0 ? count : ScanListingCount(listing);
}

// The server's whole answer to "retr"; false when it did not complete.
bool RetrieveMail(MailSocket& socket, int number, std::string& mail) {
  mail.clear();
  SendLine(socket, GetString("retr %d", number));
  socket.ReceiveText(mail);
  // Each round looks only at what is new, plus the end marker's length less one.
  std::size_t searched = 0;
  GatherReply(socket, mail, [&searched](const std::string& text) {
    std::size_t from = searched >= kMailEnd.size() - 1 ? searched - (kMailEnd.size() - 1) : 0;
    searched = text.size();
    return text.find(kMailEnd, from) != std::string::npos;
  });
  return !IsErrorStatus(mail) && mail.find(kMailEnd) != std::string::npos;
}

void TakeMails(MailSocket& socket, StringArray& mails, int deleteFlag, const std::string& marker) {
  SendLine(socket, "list");
  int count = ReadMailCount(socket);
  std::string mail;
  for (int number = 1; number <= count; ++number) {
    if (!RetrieveMail(socket, number, mail)) return;
    if (Trim(GetHeaderValue(GetHeader(mail), "subject")) != marker) continue;
    mails.push_back(std::move(mail));
    if (deleteFlag != 0) {
      SendLine(socket, GetString("dele %d", number));
      if (!ReplyHolds(socket, "+OK")) return;
    }
  }
}

void RunPop3Dialogue(MailSocket& socket, const std::string& user, const std::string& password,
                     StringArray& mails, int deleteFlag, const std::string& marker) {
  if (!ReplyHolds(socket, "+OK")) return;
  SendLine(socket, GetString("user %s", user.c_str()));
  if (!ReplyHolds(socket, "+OK")) return;
  SendLine(socket, GetString("pass %s", password.c_str()));
  if (!ReplyHolds(socket, "+OK")) return;
  TakeMails(socket, mails, deleteFlag, marker);
  // Sent whenever the login succeeded: only QUIT makes the deletions happen.
  SendLine(socket, "QUIT");
  std::string reply;
  socket.ReceiveText(reply);
}

}  // namespace

int MailClient::FetchMails(const std::string& server, const std::string& user,
                           const std::string& password, StringArray& mails, int deleteFlag,
                           const std::string& subjectMarker) {
  mails.clear();
  RunConnection(server, pop3Port, [&](MailSocket& socket) {
    RunPop3Dialogue(socket, user, password, mails, deleteFlag, subjectMarker);
  });
  return static_cast<int>(mails.size());
}
