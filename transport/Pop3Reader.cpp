#include <charconv>
#include <climits>
#include <optional>

#include "MailClient.h"
#include "ReplyReader.h"
#include "SecurityMessages.h"
#include "TextUtil.h"

namespace {

// Bytes of a LIST answer: about 50,000 mails.
constexpr std::size_t kListingLimit = 1024 * 1024;

bool IsOk(const std::string& status) { return status.starts_with("+OK"); }

// One line of a scan listing: the mail's number and size.
struct ScanLine {
  int number;
  std::uint64_t size;
};

// The decimal number opening the text after the first "+OK", blanks skipped.
std::optional<long long> StatusLineCount(const std::string& status) {
  std::string rest = GetRight(status, "+OK");
  std::size_t at = rest.find_first_not_of(" \t");
  if (at == std::string::npos || rest[at] < '0' || rest[at] > '9') return std::nullopt;
  long long count = 0;
  for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '9'; ++at) {
    count = std::min<long long>(count * 10 + (rest[at] - '0'), INT_MAX);
  }
  return count;
}

// The lines between the status line and the final "."; a line that is not
// "number size" is counted with the size unknown, taken as too large.
std::vector<ScanLine> ScanLines(const std::string& listing) {
  std::vector<ScanLine> lines;
  std::size_t at = listing.find('\n');
  while (at != std::string::npos) {
    std::size_t next = listing.find('\n', at + 1);
    if (next == std::string::npos) break;
    std::string_view line(listing.data() + at + 1, next - at - 1);
    if (line == "." || line == ".\r") break;
    ScanLine scan{static_cast<int>(lines.size()) + 1, UINT64_MAX};
    const char* end = line.data() + line.size();
    auto [afterNumber, numberError] = std::from_chars(line.data(), end, scan.number);
    if (numberError == std::errc() && afterNumber < end && *afterNumber == ' ') {
      std::from_chars(afterNumber + 1, end, scan.size);
    }
    lines.push_back(scan);
    at = next;
  }
  return lines;
}

// True when a CAPA answer lists the capability.
bool HasCapability(const std::string& answer, std::string_view capability) {
  std::size_t at = answer.find('\n');
  while (at != std::string::npos) {
    std::size_t next = answer.find('\n', at + 1);
    std::string_view line(answer.data() + at + 1,
                          (next == std::string::npos ? answer.size() : next) - at - 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == capability || line.starts_with(std::string(capability) + " ")) return true;
    at = next;
  }
  return false;
}

class Pop3Dialogue {
 public:
  Pop3Dialogue(MailSocket& socket, MailClient& client, const std::string& server)
      : socket_(socket), client_(client), server_(server), replies_(socket) {}

  bool Run(const std::string& user, const std::string& password, StringArray& mails, int deleteFlag,
           const std::string& marker) {
    if (!Command({})) return false;
    if (client_.pop3Security == MailSecurity::StartTls && !StartTls()) return false;
    if (!Command(GetString("user %s", user.c_str())) ||
        !Command(GetString("pass %s", password.c_str()))) {
      if (!status_.empty()) client_.Refuse(kMessageBoxWarning, LoginRefusedText("POP3"), true);
      return false;
    }
    TakeMails(mails, deleteFlag, marker);
    // Sent whenever the login succeeded: only QUIT makes the deletions happen.
    if (socket_.ErrorCode() != 0) return false;
    return Command("QUIT");
  }

 private:
  // CAPA, then STLS when listed (RFC 2595 4); a server without CAPA is asked
  // for STLS all the same. No TLS, no login.
  bool StartTls() {
    if (Command("CAPA")) {
      std::string answer = status_;
      if (!replies_.ReadMultiLine(answer, ReplyReader::kReplyLimit, socket_.Bounds().reply)) {
        return false;
      }
      if (!HasCapability(answer, "STLS")) return RefuseStartTls();
    } else if (status_.empty()) {
      return false;
    }
    if (!Command("STLS")) return status_.empty() ? false : RefuseStartTls();
    replies_.DiscardPending();
    return client_.StartTls(socket_, server_);
  }

  bool RefuseStartTls() {
    client_.Refuse(kMessageBoxWarning, NoStartTlsText("POP3", server_, "STLS"), false);
    return false;
  }

  // Sends the line (none for the greeting) and reads the status; true on "+OK".
  bool Command(const std::string& line) {
    status_.clear();
    if (!line.empty() && SendLine(socket_, line) < 0) return false;
    return replies_.ReadStatusLine(status_, socket_.Bounds().reply) && IsOk(status_);
  }

  // The mails of the listing, at most as many as the status line gives
  // (RFC 1939 lets it leave the count out) and never more than its lines.
  std::vector<ScanLine> List() {
    if (!Command("list")) return {};
    std::string listing = status_;
    if (!replies_.ReadMultiLine(listing, kListingLimit, socket_.Bounds().answer)) return {};
    std::vector<ScanLine> lines = ScanLines(listing);
    std::optional<long long> count = StatusLineCount(status_);
    if (count && *count < static_cast<long long>(lines.size()))
      lines.resize(static_cast<std::size_t>(*count));
    return lines;
  }

  // The server's whole answer to "retr", status line and final "." included.
  bool Retrieve(int number, std::string& mail) {
    mail.clear();
    if (!Command(GetString("retr %d", number))) return false;
    mail = status_;
    return replies_.ReadMultiLine(mail, MailClient::kMailSizeLimit + ReplyReader::kReplyLimit,
                                  socket_.Bounds().answer);
  }

  void TakeMails(StringArray& mails, int deleteFlag, const std::string& marker) {
    std::string mail;
    for (const ScanLine& scan : List()) {
      // Too large for an exchange mail: left alone, neither read nor deleted.
      if (scan.size > MailClient::kMailSizeLimit) continue;
      if (!Retrieve(scan.number, mail)) return;
      // Zero bytes are data no exchange mail holds.
      if (mail.find('\0') != std::string::npos) continue;
      if (Trim(GetHeaderValue(GetHeader(mail), "subject")) != marker) continue;
      mails.push_back(std::move(mail));
      if (deleteFlag != 0 && !Command(GetString("dele %d", scan.number))) return;
    }
  }

  MailSocket& socket_;
  MailClient& client_;
  const std::string& server_;
  ReplyReader replies_;
  std::string status_;
};

}  // namespace

int MailClient::FetchMails(const std::string& server, const std::string& user,
                           const std::string& password, StringArray& mails, int deleteFlag,
                           const std::string& subjectMarker) {
  mails.clear();
  fetchCompleted_ = false;
  RunConnection(server, pop3Port, "POP3", pop3Security, [&](MailSocket& socket) {
    fetchCompleted_ =
        Pop3Dialogue(socket, *this, server).Run(user, password, mails, deleteFlag, subjectMarker);
  });
  return static_cast<int>(mails.size());
}
