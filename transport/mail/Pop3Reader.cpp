#include <algorithm>
#include <climits>
#include <map>
#include <optional>

#include "DecimalText.h"
#include "MailClient.h"
#include "MailboxMemory.h"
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
  // Opening with a digit, it fails only by its size.
  std::string_view digits = std::string_view(rest).substr(at);
  return std::min<long long>(ParseLeadingDecimal<long long>(digits).value_or(INT_MAX), INT_MAX);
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
    std::string_view rest = line;
    if (std::optional<int> number = ParseLeadingDecimal<int>(rest)) {
      scan.number = *number;
      if (rest.starts_with(' ')) {
        rest.remove_prefix(1);
        scan.size = ParseLeadingDecimal<std::uint64_t>(rest).value_or(scan.size);
      }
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

  bool Run(const std::string& user, const std::string& password, const StringArray& markers,
           std::vector<StringArray>& mails, int deleteFlag) {
    if (!Command({})) return false;
    if (client_.pop3Security == MailSecurity::StartTls && !StartTls()) return false;
    if (!Command(GetString("user %s", user.c_str()))) return RefuseLogin();
    loginSent_ = true;
    if (!Command(GetString("pass %s", password.c_str()))) return RefuseLogin();
    TakeMails(markers, mails, deleteFlag);
    // Sent whenever the login succeeded: only QUIT makes the deletions happen.
    if (socket_.ErrorCode() != 0) return false;
    return Command("QUIT");
  }

  // The password went out: a login the server counts, refused or not.
  bool LoginSent() const { return loginSent_; }
  // Mails left in the mailbox as too large to read that no earlier session reported.
  std::size_t TooLargeLeft() const { return tooLargeLeft_; }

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

  bool RefuseLogin() {
    if (!status_.empty()) client_.Refuse(kMessageBoxWarning, LoginRefusedText("POP3"), true);
    return false;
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

  // The server's whole answer to "retr", status line and final "." included;
  // a mail beyond the cap is read to its end and dropped.
  ReplyReader::Answer Retrieve(int number, std::string& mail) {
    mail.clear();
    if (!Command(GetString("retr %d", number))) return ReplyReader::Answer::kBroken;
    mail = status_;
    return replies_.ReadMultiLineOrSkip(mail, MailClient::kMailSizeLimit + ReplyReader::kReplyLimit,
                                        socket_.Bounds().answer);
  }

  // The answer's lines after its status line, up to the final ".".
  std::vector<std::string_view> AnswerLines(const std::string& answer) {
    std::vector<std::string_view> lines;
    std::size_t at = answer.find('\n');
    while (at != std::string::npos) {
      std::size_t next = answer.find('\n', at + 1);
      if (next == std::string::npos) break;
      std::string_view line(answer.data() + at + 1, next - at - 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line == ".") break;
      lines.push_back(line);
      at = next;
    }
    return lines;
  }

  // A multi-line answer to `command`, status line included; empty on "-ERR".
  std::string Answer(const std::string& command, std::size_t limit) {
    if (!Command(command)) return {};
    std::string answer = status_;
    if (!replies_.ReadMultiLine(answer, limit, socket_.Bounds().answer)) return {};
    return answer;
  }

  // Asked once per connection setting and kept; a server without CAPA offers
  // nothing more than RFC 1939 requires.
  MailboxMemory::Capabilities Capabilities(MailboxMemory& memory,
                                           const MailboxMemory::Connection& connection) {
    if (auto known = memory.CapabilitiesOf(connection)) return *known;
    MailboxMemory::Capabilities capabilities;
    std::string answer = Answer("CAPA", ReplyReader::kReplyLimit);
    if (socket_.ErrorCode() != 0) return capabilities;
    for (std::string_view line : AnswerLines(answer)) {
      std::size_t blank = std::min(line.find(' '), line.size());
      std::string_view name = line.substr(0, blank);
      if (EqualsIgnoreCase(name, "TOP")) capabilities.top = true;
      if (EqualsIgnoreCase(name, "UIDL")) capabilities.uidl = true;
      if (EqualsIgnoreCase(name, "LOGIN-DELAY")) {
        std::string_view value = line.substr(std::min(blank + 1, line.size()));
        const long long seconds = ParseLeadingDecimal<long long>(value).value_or(0);
        capabilities.loginDelay = std::chrono::seconds(std::clamp(seconds, 0LL, 24LL * 3600));
      }
    }
    memory.SetCapabilities(connection, capabilities);
    return capabilities;
  }

  // Each mail's unique id by its number.
  std::map<int, std::string> UniqueIds() {
    std::map<int, std::string> ids;
    const std::string answer = Answer("UIDL", kListingLimit * 2);
    for (std::string_view line : AnswerLines(answer)) {
      std::optional<int> number = ParseLeadingDecimal<int>(line);
      if (number && line.starts_with(' ')) ids[*number] = std::string(line.substr(1));
    }
    return ids;
  }

  // The index of the marker the mail's trimmed Subject equals, or -1.
  static int KindOf(const std::string& text, const StringArray& markers) {
    if (text.find('\0') != std::string::npos) return -1;  // zero bytes: no exchange mail
    std::string subject = Trim(GetHeaderValue(GetHeader(text), "subject"));
    auto found = std::ranges::find(markers, subject);
    return found == markers.end() ? -1 : static_cast<int>(found - markers.begin());
  }

  void TakeMails(const StringArray& markers, std::vector<StringArray>& mails, int deleteFlag) {
    MailboxMemory* memory = client_.mailboxMemory;
    const std::string mailbox = client_.MailboxName();
    MailboxMemory::Capabilities capabilities;
    if (memory != nullptr) capabilities = Capabilities(*memory, client_.Connection());
    std::vector<ScanLine> scans = List();
    std::map<int, std::string> ids;
    if (capabilities.uidl && !scans.empty()) ids = UniqueIds();
    auto foreign = [&](int number, const std::string& text) {
      if (KindOf(text, client_.ownMarkers) >= 0) return;
      auto id = ids.find(number);
      if (id != ids.end()) memory->RememberForeign(mailbox, id->second);
    };
    // Passed over for good where its id can be kept; without one each session
    // meets it again, and the memory tells whether it is new.
    std::size_t tooLargeWithoutIds = 0;
    auto tooLarge = [&](int number) {
      auto id = ids.find(number);
      if (id != ids.end()) {
        memory->RememberForeign(mailbox, id->second);
        ++tooLargeLeft_;
      } else {
        ++tooLargeWithoutIds;
      }
    };
    std::size_t held = 0;
    std::string mail;
    for (const ScanLine& scan : scans) {
      // Too large for an exchange mail: left alone, neither read nor deleted.
      if (scan.size > MailClient::kMailSizeLimit) continue;
      auto id = ids.find(scan.number);
      if (id != ids.end() && memory->IsForeign(mailbox, id->second)) continue;
      // Headers first: only exchange mails are retrieved whole.
      if (capabilities.top) {
        std::string header;
        ReplyReader::Answer read = ReplyReader::Answer::kBroken;
        if (Command(GetString("TOP %d 0", scan.number))) {
          header = status_;
          read = replies_.ReadMultiLineOrSkip(header, ReplyReader::kReplyLimit,
                                              socket_.Bounds().answer);
        }
        if (socket_.ErrorCode() != 0) break;
        if (read == ReplyReader::Answer::kTooLong) {
          tooLarge(scan.number);
          continue;
        }
        // Without its empty line the header may be cut short: the whole mail tells.
        if (read == ReplyReader::Answer::kComplete &&
            header.find("\r\n\r\n") != std::string::npos && KindOf(header, markers) < 0) {
          foreign(scan.number, header);
          continue;
        }
      }
      // What does not fit in the session's memory waits for the next session.
      if (held + scan.size > MailClient::kSessionMailLimit) break;
      ReplyReader::Answer read = Retrieve(scan.number, mail);
      if (read == ReplyReader::Answer::kTooLong) {
        tooLarge(scan.number);
        continue;
      }
      if (read != ReplyReader::Answer::kComplete) break;
      int kind = KindOf(mail, markers);
      if (kind < 0) {
        foreign(scan.number, mail);
        continue;
      }
      held += mail.size();
      mails[static_cast<std::size_t>(kind)].push_back(std::move(mail));
      if (deleteFlag != 0 && !Command(GetString("dele %d", scan.number))) break;
    }
    tooLargeLeft_ += memory != nullptr ? memory->NewTooLargeWithoutIds(mailbox, tooLargeWithoutIds)
                                       : tooLargeWithoutIds;
  }
  MailSocket& socket_;
  MailClient& client_;
  const std::string& server_;
  ReplyReader replies_;
  std::string status_;
  bool loginSent_ = false;
  std::size_t tooLargeLeft_ = 0;
};

}  // namespace

int MailClient::FetchMails(const std::string& server, const std::string& user,
                           const std::string& password, StringArray& mails, int deleteFlag,
                           const std::string& subjectMarker) {
  std::vector<StringArray> ofKinds;
  FetchMailsOfKinds(server, user, password, {subjectMarker}, ofKinds, deleteFlag);
  mails = std::move(ofKinds[0]);
  return static_cast<int>(mails.size());
}

int MailClient::FetchMailsOfKinds(const std::string& server, const std::string& user,
                                  const std::string& password, const StringArray& markers,
                                  std::vector<StringArray>& mails, int deleteFlag) {
  mails.assign(markers.size(), {});
  fetchCompleted_ = false;
  loginSent_ = false;
  tooLargeLeft_ = 0;
  mailboxName_ = user + "@" + server;
  connection_ = {user, server, pop3Port, pop3Security};
  RunConnection(server, pop3Port, "POP3", pop3Security, [&](MailSocket& socket) {
    Pop3Dialogue dialogue(socket, *this, server);
    fetchCompleted_ = dialogue.Run(user, password, markers, mails, deleteFlag);
    loginSent_ = dialogue.LoginSent();
    tooLargeLeft_ = dialogue.TooLargeLeft();
  });
  std::size_t count = 0;
  for (const StringArray& ofKind : mails) count += ofKind.size();
  return static_cast<int>(count);
}
