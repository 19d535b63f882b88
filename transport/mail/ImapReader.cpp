/*
 * Takes the program's own mails out of an IMAP inbox and waits for new ones, over one connection.
 * Open connects, logs in and selects INBOX; TakeMails and WaitForMail then work on that session
 * until an error drops socket_, after which Open is needed again. Each response passes through
 * Read, whose Note keeps exists_, newMail_, bye_ and the capabilities current whichever command is
 * running. mailbox_ outlives the connection, so a new session on the same mailbox goes on after
 * lastUid and still deletes what was taken before.
 */
#include "ImapReader.h"

#include <algorithm>

#include "CodePage.h"
#include "MailClient.h"
#include "MailText.h"
#include "ReplyReader.h"
#include "SecurityMessages.h"
#include "SocketError.h"
#include "TextUtil.h"

namespace {

constexpr int kReplyTooLong = 10040;  // WSAEMSGSIZE
// Bytes of one response carrying a mail: the mail and its FETCH around it.
constexpr std::size_t kMailResponseLimit = MailClient::kMailSizeLimit + ReplyReader::kReplyLimit;

// A quoted string (RFC 3501 4.3); the caller keeps CR, LF and NUL out.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // The text a"b\c becomes "a\"b\\c"; a bare quote inside would end the string early.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The UIDs 4, 7 and 9 give "4,7,9". IMAP has no empty set, so callers pass at least one UID.
std::string UidSet(const std::vector<std::uint32_t>& uids) {
  std::string set;
  for (std::uint32_t uid : uids) set += (set.empty() ? "" : ",") + std::to_string(uid);
  return set;
}

// The trimmed Subject of a mail or a header.
std::string SubjectOf(const std::string& text) {
  // The added CRLF puts a line break before the first header field too, as the later ones have.
  return Trim(GetHeaderValue("\r\n" + GetHeader(text), "subject"));
}

// A mail as the POP3 reader hands it over.
std::string Pop3Shaped(const std::string& mail) {
  std::string shaped = "+OK\r\n" + StuffDots(mail);
  // The closing dot needs a line of its own: "Hi" becomes "+OK\r\nHi\r\n.\r\n".
  if (!shaped.ends_with("\r\n")) shaped += "\r\n";
  return shaped + ".\r\n";
}

// The string of the FETCH item whose name begins with `prefix` ("BODY[").
const ImapValue* SectionItem(const ImapValue& list, std::string_view prefix) {
  // The items of a FETCH alternate between name and value, hence the steps of two; a name without
  // a value at the end is passed over.
  for (std::size_t i = 0; i + 1 < list.items.size(); i += 2) {
    const ImapValue& key = list.items[i];
    if (key.kind == ImapValue::Kind::kAtom &&
        EqualsIgnoreCase(std::string_view(key.text).substr(0, prefix.size()), prefix) &&
        list.items[i + 1].kind == ImapValue::Kind::kString) {
      return &list.items[i + 1];
    }
  }
  return nullptr;
}

std::optional<std::uint32_t> NumberItem(const ImapValue& list, std::string_view name) {
  const ImapValue* value = ImapItem(list, name);
  if (value == nullptr || value->kind != ImapValue::Kind::kAtom) return std::nullopt;
  return ImapNumber(value->text);
}

}  // namespace

// Hangs up without the LOGOUT that Close sends, so destruction does not wait for an answer.
ImapReader::~ImapReader() {
  if (socket_ != nullptr) socket_->Close();
}

void ImapReader::Refuse(const std::string& text, bool transient) {
  failures_.push_back({kMessageBoxWarning, text, transient});
}

// Records why the session failed, then drops it. The result is false in every case, so that
// callers can return it directly. An interruption (kSocketInterrupted) is no failure and adds no
// entry.
bool ImapReader::Fail() {
  if (socket_ == nullptr) return false;
  const TlsProblem& tls = socket_->TlsFailure();
  if (tls.kind != TlsProblem::Kind::None) {
    failures_.push_back({kMessageBoxWarning,
                         TlsFailureText("IMAP", account.server, account.caFile, tls),
                         tls.kind == TlsProblem::Kind::Broken});
  }
  const int code = socket_->ErrorCode();
  if (code > 0 && code != kSocketInterrupted) {
    failures_.push_back({kMessageBoxOk, SocketErrorText(code), true});
  }
  socket_->Close();
  socket_.reset();
  buffer_.Clear();
  return false;
}

bool ImapReader::Send(const std::string& line) { return SendLine(*socket_, line) >= 0; }

// Replaces the whole list and stores it in lower case, which is why lookups elsewhere ask for
// "starttls" or "uidplus".
void ImapReader::NoteCapabilities(const std::vector<ImapValue>& values) {
  capabilities_.clear();
  for (const ImapValue& value : values) capabilities_.insert(LowerAscii(value.text));
  capabilitiesKnown_ = true;
}

void ImapReader::Note(const ImapResponse& response) {
  // A tagged answer may give the capabilities as its code, too.
  if (IsImapStatus(response.name) && EqualsIgnoreCase(GetLeft(response.code, " "), "CAPABILITY")) {
    // The code is an untagged response without its star: "CAPABILITY IMAP4rev1 IDLE" is parsed as
    // "* CAPABILITY IMAP4rev1 IDLE".
    if (auto parsed = ParseImapResponse("* " + response.code + "\r\n")) {
      NoteCapabilities(parsed->values);
    }
  }
  if (response.tag != "*") return;
  if (response.name == "EXISTS" && response.number) {
    // Only growth is news, so expunged mails must be counted down: from 5, one EXPUNGE gives 4,
    // and a following EXISTS of 5 then means a new mail.
    if (*response.number > exists_) newMail_ = true;
    exists_ = *response.number;
  } else if (response.name == "EXPUNGE") {
    if (exists_ > 0) --exists_;
  } else if (response.name == "BYE") {
    bye_ = true;
  } else if (response.name == "CAPABILITY") {
    NoteCapabilities(response.values);
  }
}

// Gives the next whole response, receiving more only while buffer_ does not hold one. False when
// the socket gives nothing more, the response exceeds `limit` or it cannot be parsed.
bool ImapReader::Read(ImapResponse& response, std::size_t limit,
                      MailSocket::Clock::time_point deadline) {
  socket_->SetDeadline(deadline);
  std::string text;
  ImapResponseBuffer::Take take;
  while ((take = buffer_.TakeResponse(text, limit)) == ImapResponseBuffer::Take::kMore) {
    std::string read;
    if (socket_->ReceiveText(read) == 0) break;
    buffer_.Append(read);
  }
  // The deadline belongs to this response only and must not cut short a later wait.
  socket_->SetDeadline(MailSocket::Clock::time_point::max());
  // Kept as the socket's own error, so that Fail reports it like any other.
  if (take == ImapResponseBuffer::Take::kTooLong) socket_->Fail(kReplyTooLong);
  if (take != ImapResponseBuffer::Take::kWhole) return false;
  std::optional<ImapResponse> parsed = ParseImapResponse(text);
  if (!parsed) return false;
  response = std::move(*parsed);
  // Noted before the caller sees it, because Command and Await check bye_ and newMail_ right after
  // reading.
  Note(response);
  return true;
}

bool ImapReader::ReadReply(ImapResponse& response) {
  return Read(response, ReplyReader::kReplyLimit,
              MailSocket::Clock::now() + socket_->Bounds().reply);
}

// Sends one command and reads up to the response with its tag. kNo is a tagged answer other than
// OK, and the session can go on; after kBroken it cannot. `untagged` gets the data as it arrives,
// before the outcome is known. `answers` stretches the time allowed: 10 mails get ten times the
// bound of one.
ImapReader::Status ImapReader::Command(const std::string& command, const Untagged& untagged,
                                       std::size_t limit, unsigned answers) {
  const std::string tag = "q" + std::to_string(++tag_);
  if (!Send(tag + " " + command)) return Status::kBroken;
  // The whole answer has its bound, however many responses it is made of.
  const MailSocket::Clock::time_point deadline =
      MailSocket::Clock::now() + socket_->Bounds().answer * std::max(answers, 1u);
  ImapResponse response;
  for (;;) {
    if (!Read(response, limit, deadline)) return Status::kBroken;
    if (response.tag == tag) return response.name == "OK" ? Status::kOk : Status::kNo;
    // LOGOUT ends here as well, since its BYE comes before the tagged answer; Close ignores the
    // result.
    if (bye_) return Status::kBroken;
    if (response.tag == "*" && untagged) untagged(response);
  }
}

bool ImapReader::Connect() {
  socket_ = makeSocket ? makeSocket(socketTimeouts) : std::make_unique<MailSocket>(socketTimeouts);
  socket_->SetStopFlag(stopFlag);
  // State of the previous connection must not reach this one; mailbox_ is left for Select to
  // judge.
  buffer_.Clear();
  capabilities_.clear();
  capabilitiesKnown_ = false;
  exists_ = 0;
  bye_ = false;
  tag_ = 0;
  return socket_->Create() && socket_->Connect(account.server, account.port) &&
         (account.security != MailSecurity::Tls ||
          socket_->StartTls(account.server, SjisToUtf8(account.caFile)));
}

// False for a BYE, with which a server turns the client away.
bool ImapReader::Greeting(bool& preauthenticated) {
  ImapResponse greeting;
  if (!ReadReply(greeting)) return false;
  preauthenticated = greeting.name == "PREAUTH";
  return greeting.tag == "*" && (greeting.name == "OK" || preauthenticated);
}

// Sends nothing when a greeting or an earlier answer already carried the list.
bool ImapReader::KnowCapabilities() {
  return capabilitiesKnown_ || Command("CAPABILITY") == Status::kOk;
}

// No STARTTLS, no login: the password never travels in clear unasked.
bool ImapReader::StartTls() {
  if (!KnowCapabilities()) return false;
  if (!capabilities_.contains("starttls")) {
    Refuse(NoStartTlsText("IMAP", account.server, "STARTTLS"), false);
    return false;
  }
  Status status = Command("STARTTLS");
  if (status == Status::kNo) Refuse(NoStartTlsText("IMAP", account.server, "STARTTLS"), false);
  if (status != Status::kOk) return false;
  // Bytes received in clear behind the OK must not be read later as if they had come through TLS.
  buffer_.Clear();
  // What the server offered in clear may have been altered on the way.
  capabilities_.clear();
  capabilitiesKnown_ = false;
  return socket_->StartTls(account.server, SjisToUtf8(account.caFile));
}

bool ImapReader::Login() {
  if (!KnowCapabilities()) return false;
  const std::string& user = account.user;
  const std::string& password = account.password;
  auto unquotable = [](const std::string& text) {
    // The length is given because the NUL would otherwise end the set.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  };
  // A CR or LF would end the command line in the middle, and a quoted string cannot carry them or
  // a NUL.
  if (capabilities_.contains("logindisabled") || unquotable(user) || unquotable(password)) {
    Refuse(LoginRefusedText("IMAP"), false);
    return false;
  }
  // Reset before the command, not after: if the answer to LOGIN brings a new list, Note sets the
  // flag again and no CAPABILITY is needed.
  capabilitiesKnown_ = false;
  ++logins_;
  Status status = Command("LOGIN " + Quoted(user) + " " + Quoted(password));
  if (status == Status::kNo) Refuse(LoginRefusedText("IMAP"), true);
  // The capabilities after a login may differ from those before it.
  return status == Status::kOk && KnowCapabilities();
}

bool ImapReader::Select() {
  std::uint32_t uidValidity = 0;
  Status status = Command("SELECT INBOX", [&](const ImapResponse& response) {
    if (response.name == "OK" && EqualsIgnoreCase(GetLeft(response.code, " "), "UIDVALIDITY")) {
      // A missing or unreadable value counts as 0, which never matches below, so mailbox_ starts
      // afresh.
      uidValidity = ImapNumber(GetRight(response.code, " ")).value_or(0);
    }
  });
  if (status != Status::kOk) return false;
  // Another UIDVALIDITY: the UIDs known so far name other mails, or none.
  const std::string name = account.user + "@" + account.server;
  if (uidValidity != mailbox_.uidValidity || uidValidity == 0 || name != mailbox_.name) {
    mailbox_ = {};
    mailbox_.name = name;
    mailbox_.uidValidity = uidValidity;
  }
  // Mail may have come while there was no connection, so a look is due whatever EXISTS said.
  newMail_ = true;
  return true;
}

bool ImapReader::Open() {
  failures_.clear();
  // Must come before Connect, which resets the bye_ that tells whether a LOGOUT can still be sent.
  Close();
  bool preauthenticated = false;
  if (!Connect() || !Greeting(preauthenticated)) return Fail();
  if (account.security == MailSecurity::StartTls) {
    // A session that is logged in already cannot start TLS any more.
    if (preauthenticated) {
      Refuse(NoStartTlsText("IMAP", account.server, "STARTTLS"), false);
      return Fail();
    }
    if (!StartTls()) return Fail();
  }
  // A preauthenticated session skips the login but still needs its capabilities, which RemoveTaken
  // consults.
  if ((!preauthenticated && !Login()) || !KnowCapabilities() || !Select()) return Fail();
  return true;
}

void ImapReader::Close() {
  if (socket_ == nullptr) return;
  socket_->SetStopFlag(stopFlag);
  // After a BYE or a socket error no answer can be expected.
  if (!bye_ && socket_->ErrorCode() == 0) Command("LOGOUT");
  socket_->Close();
  socket_.reset();
  buffer_.Clear();
}

bool ImapReader::LookAtNewMails() {
  // Cleared before asking, so that an EXISTS arriving during the commands below sets it again and
  // is not lost.
  newMail_ = false;
  // NOOP makes the server look at the mailbox now (Dovecot answers a FETCH
  // from what it last saw, seconds old). Asked also of a mailbox that looked
  // empty: a caller that never waits for news learns of new mail so.
  if (Command("NOOP") == Status::kBroken) return false;
  struct Header {
    std::uint32_t uid;
    std::uint64_t size;
    std::string subject;
  };
  std::vector<Header> headers;
  const std::uint32_t after = mailbox_.lastUid;
  // Headers are only collected here and used after the OK. On a NO, lastUid stays and the next
  // look asks for the same range. PEEK leaves the mails unread.
  Status status = Command(
      "UID FETCH " + std::to_string(after + 1) +
          ":* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])",
      [&](const ImapResponse& response) {
        if (response.name != "FETCH" || response.values.empty()) return;
        const ImapValue& items = response.values[0];
        std::optional<std::uint32_t> uid = NumberItem(items, "UID");
        std::optional<std::uint32_t> size = NumberItem(items, "RFC822.SIZE");
        const ImapValue* header = SectionItem(items, "BODY[HEADER");
        // "n:*" names the last mail even when its UID is below n.
        if (!uid || *uid <= after || header == nullptr) return;
        // A mail without a stated size gets the largest value and so counts as too large.
        headers.push_back({*uid, size ? *size : UINT64_MAX, SubjectOf(header->text + "\r\n")});
      },
      ReplyReader::kReplyLimit);
  if (status == Status::kBroken) return false;
  if (status != Status::kOk) return true;
  for (const Header& header : headers) {
    // Moves past mails of others too, so that none is looked at twice: after UID 40 the next look
    // asks for "41:*".
    mailbox_.lastUid = std::max(mailbox_.lastUid, header.uid);
    if (std::ranges::find(ownMarkers, header.subject) == ownMarkers.end()) continue;
    // Too large for an exchange mail: left alone, neither read nor deleted.
    if (header.size > MailClient::kMailSizeLimit) {
      ++tooLargeLeft_;
      continue;
    }
    mailbox_.waiting[header.uid] = {header.subject, header.size};
  }
  return true;
}

// Hands each mail to the list in `mails` that has the index of its marker. After a break, mails
// already received stay there.
bool ImapReader::FetchBodies(const std::vector<std::uint32_t>& uids, const StringArray& markers,
                             std::vector<StringArray>& mails) {
  Status status = Command(
      "UID FETCH " + UidSet(uids) + " (UID BODY.PEEK[])",
      [&](const ImapResponse& response) {
        if (response.name != "FETCH" || response.values.empty()) return;
        const ImapValue& items = response.values[0];
        std::optional<std::uint32_t> uid = NumberItem(items, "UID");
        const ImapValue* body = SectionItem(items, "BODY[]");
        if (!uid || body == nullptr || !mailbox_.waiting.contains(*uid)) return;
        // Erased before the checks, so a repeated response for the same UID is ignored. A mail
        // that fails them stays on the server, as only UIDs in `taken` are deleted.
        mailbox_.waiting.erase(*uid);
        // The whole mail must say what its header said.
        if (body->text.find('\0') != std::string::npos) return;
        auto kind = std::ranges::find(markers, SubjectOf(body->text));
        if (kind == markers.end()) return;
        mails[static_cast<std::size_t>(kind - markers.begin())].push_back(Pop3Shaped(body->text));
        mailbox_.taken.insert(*uid);
      },
      kMailResponseLimit, static_cast<unsigned>(uids.size()));
  if (status == Status::kBroken) return false;
  // What was asked for and not handed out is gone: another client took it.
  for (std::uint32_t uid : uids) mailbox_.waiting.erase(uid);
  return true;
}

// Deletes what was handed out. `taken` is emptied only after a successful expunge, so a NO or
// marks set by others merely postpone the work to a later call. False means a broken connection
// and nothing else.
bool ImapReader::RemoveTaken() {
  if (mailbox_.taken.empty()) return true;
  const std::vector<std::uint32_t> taken(mailbox_.taken.begin(), mailbox_.taken.end());
  const std::string set = UidSet(taken);
  Status status = Command("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)");
  if (status != Status::kOk) return status != Status::kBroken;
  if (capabilities_.contains("uidplus")) {
    status = Command("UID EXPUNGE " + set);
  } else {
    // EXPUNGE removes every mail marked \Deleted: only while those are ours.
    bool othersDeleted = false;
    status = Command("UID SEARCH DELETED", [&](const ImapResponse& response) {
      if (response.name != "SEARCH") return;
      for (const ImapValue& value : response.values) {
        std::optional<std::uint32_t> uid = ImapNumber(value.text);
        // A value that is not a number counts as foreign too: in doubt, no EXPUNGE is sent.
        if (!uid || !mailbox_.taken.contains(*uid)) othersDeleted = true;
      }
    });
    if (status != Status::kOk) return status != Status::kBroken;
    if (othersDeleted) return true;
    status = Command("EXPUNGE");
  }
  if (status == Status::kOk) mailbox_.taken.clear();
  return status != Status::kBroken;
}

bool ImapReader::TakeMails(const StringArray& markers, std::vector<StringArray>& mails) {
  failures_.clear();
  tooLargeLeft_ = 0;
  // One list for each marker, in the same order, even when no mail comes.
  mails.assign(markers.size(), {});
  if (socket_ == nullptr) return false;
  socket_->SetStopFlag(stopFlag);
  // First finishes deletions left over from an earlier call or connection, then looks for new
  // mail.
  if (!RemoveTaken() || !LookAtNewMails()) return Fail();
  // Bodies of the kinds asked for, oldest first, within the memory of a session.
  std::vector<std::uint32_t> uids;
  std::size_t held = 0;
  for (const auto& [uid, waiting] : mailbox_.waiting) {
    if (std::ranges::find(markers, waiting.marker) == markers.end()) continue;
    // Stops instead of skipping, so no smaller, newer mail overtakes an older one; the rest stay
    // in `waiting` for the next call.
    if (held + waiting.size > MailClient::kSessionMailLimit) break;
    held += waiting.size;
    uids.push_back(uid);
    if (uids.size() == kMailsPerFetch) {
      if (!FetchBodies(uids, markers, mails)) return Fail();
      uids.clear();
    }
  }
  if (!uids.empty() && !FetchBodies(uids, markers, mails)) return Fail();
  if (!RemoveTaken()) return Fail();
  return true;
}

ImapReader::Wake ImapReader::Ended() {
  // Asked before Fail, which drops the socket and its error code with it.
  const bool stopped = socket_ != nullptr && socket_->ErrorCode() == kSocketInterrupted;
  Fail();
  return stopped ? Wake::kStopped : Wake::kLost;
}

// Reads whatever the server sends unasked until news, `until` or the end of the session.
ImapReader::Wake ImapReader::Await(MailSocket::Clock::time_point until) {
  for (;;) {
    if (newMail_) return Wake::kNewMail;
    // Bytes already in buffer_ would not wake a wait on the socket, so they are read first.
    if (!buffer_.HoldsBytes() && !socket_->WaitForInput(until, wakeFd)) {
      return socket_->ErrorCode() == 0 ? Wake::kQuiet : Ended();
    }
    ImapResponse response;
    if (!ReadReply(response) || bye_) return Ended();
  }
}

ImapReader::Wake ImapReader::Idle() {
  const std::string tag = "q" + std::to_string(++tag_);
  if (!Send(tag + " IDLE")) return Ended();
  ImapResponse response;
  // Untagged responses may come before the "+"; Read has noted them, so they need no handling
  // here.
  do {
    if (!ReadReply(response) || bye_) return Ended();
    if (response.tag == tag) {
      // Refused after all: news come by NOOP from now on.
      capabilities_.erase("idle");
      return Poll();
    }
  } while (response.tag != "+");
  Wake wake = Await(MailSocket::Clock::now() + idleRenewal);
  if (wake == Wake::kStopped || wake == Wake::kLost) return wake;
  // An idling server accepts nothing but DONE, so IDLE is ended even when news came, before any
  // other command can follow.
  if (!Send("DONE")) return Ended();
  do {
    if (!ReadReply(response) || bye_) return Ended();
  } while (response.tag != tag);
  // newMail_ is asked rather than `wake`, as an EXISTS may still arrive between DONE and the
  // tagged answer.
  return newMail_ ? Wake::kNewMail : Wake::kQuiet;
}

// For servers without IDLE: listens for pollPeriod, then has NOOP bring out what the server did
// not report by itself.
ImapReader::Wake ImapReader::Poll() {
  Wake wake = Await(MailSocket::Clock::now() + pollPeriod);
  if (wake == Wake::kStopped || wake == Wake::kLost) return wake;
  if (Command("NOOP") == Status::kBroken) return Ended();
  return newMail_ ? Wake::kNewMail : Wake::kQuiet;
}

ImapReader::Wake ImapReader::WaitForMail() {
  failures_.clear();
  if (socket_ == nullptr) return Wake::kLost;
  socket_->SetStopFlag(stopFlag);
  // Stays set until TakeMails looks at the mailbox; calling this again without it returns at once.
  if (newMail_) return Wake::kNewMail;
  return Idles() ? Idle() : Poll();
}
