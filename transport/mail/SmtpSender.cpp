#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <sstream>

#include "Base64.h"
#include "DecimalText.h"
#include "JapaneseText.h"
#include "MailClient.h"
#include "ReplyReader.h"
#include "SecurityMessages.h"
#include "TextUtil.h"

namespace {

// "%d %b %y %H:%M:%S" with English month names whatever the locale; just
// "Date:" when the local time cannot be had.
std::string DateLine() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return "Date:";
  return GetString("Date:%02d %s %02d %02d:%02d:%02d", local.tm_mday, kMonths[local.tm_mon],
                   local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
}

// True when every line, the final "." too, was handed to the connection. A
// line that failed ends the text there: a "." after it would have the server
// take the mail cut short.
bool SendMessageText(MailSocket& socket, const std::string& from, const std::string& to,
                     const std::string& subject, const MailHeaders& headers,
                     const std::string& body, bool convertBody) {
  std::string lines = "Subject: " + SjisToJis(subject);
  for (const MailHeader& header : headers) lines += "\r\n" + header.name + ": " + header.value;
  // The last line's own CR LF and SendLine's make the empty line ending the header.
  for (const std::string& line :
       {DateLine(), "From: <" + from + ">", "To: <" + to + ">", lines + "\r\n",
        convertBody ? StuffDots(SjisToJis(body)) : StuffDots(body), std::string(".")}) {
    if (SendLine(socket, line) < 0) return false;
  }
  return true;
}

// The code that opens the reply's last line.
std::string_view ReplyCode(const std::string& reply) {
  std::size_t last = reply.size() > 2 ? reply.rfind('\n', reply.size() - 2) : std::string::npos;
  last = last == std::string::npos ? 0 : last + 1;
  return std::string_view(reply).substr(last, 3);
}

// The keywords of an EHLO reply's lines after the first, upper case, each
// with its parameters: "AUTH PLAIN LOGIN" gives {"AUTH", "PLAIN", "LOGIN"}.
// The old "AUTH=PLAIN" form counts as "AUTH PLAIN".
std::vector<std::vector<std::string>> Extensions(const std::string& ehloReply) {
  std::vector<std::vector<std::string>> extensions;
  std::istringstream lines(ehloReply);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.size() < 4) continue;
    std::string words = line.substr(4);
    std::replace(words.begin(), words.end(), '=', ' ');
    std::transform(words.begin(), words.end(), words.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::istringstream split(words);
    std::vector<std::string> extension;
    for (std::string word; split >> word;) extension.push_back(word);
    if (!extension.empty()) extensions.push_back(std::move(extension));
  }
  return extensions;
}

class SmtpDialogue {
 public:
  SmtpDialogue(MailSocket& socket, MailClient& client, const std::string& server)
      : socket_(socket), client_(client), server_(server), replies_(socket) {}

  // The greeting and the login; false when the server takes no mail in this session.
  bool Open(const std::string& from) {
    return Expect("220", "Failed Init Hand SHAKE") && Greet(GetRight(from, "@"));
  }

  enum class Transaction {
    Accepted,     // the server took the mail
    Refused,      // it answered a step with a refusal: the session goes on
    FromRefused,  // it refused a later transaction's MAIL FROM
    Broken,       // the dialogue broke before the data's final "."
    Unknown,      // it broke after the ".": the mail may have been taken
  };
  // After the first transaction of a session a refused MAIL FROM is no
  // refusal of the mail: the server takes no more in this session.
  Transaction Send(const std::string& from, const OutgoingMail& mail, bool opensSession) {
    // The brackets are the RFC 5321 form; strict servers refuse bare addresses.
    SendLine(socket_, "MAIL FROM:<" + from + ">");
    if (!opensSession) {
      if (!Answer()) return Transaction::Broken;
      if (ReplyCode(reply_) != "250") return Transaction::FromRefused;
    } else if (!Expect("250", "BAD SEND ERROR ADDRESS")) {
      return Ended(Transaction::Refused);
    }
    SendLine(socket_, "RCPT TO:<" + mail.to + ">");
    if (!Expect("250", "BAD RECIPIENT")) return Ended(Transaction::Refused);
    SendLine(socket_, "DATA");
    if (!Expect("354", "FAILED DATA")) return Ended(Transaction::Refused);
    // Without its final "." the server cannot have taken the mail: it may be sent again.
    if (!SendMessageText(socket_, from, mail.to, mail.subject, mail.headers, mail.body,
                         mail.convertBody)) {
      return Transaction::Broken;
    }
    socket_.SetPatientReads(true, socket_.Bounds().stopGrace);
    bool taken = Expect("250", "FAILED EMAIL", socket_.Bounds().dataReply);
    socket_.SetPatientReads(false);
    // A refusal is an answer; a broken dialogue leaves the outcome open.
    if (!taken) return reply_.empty() ? Transaction::Unknown : Transaction::Refused;
    return Transaction::Accepted;
  }

  // Clears a transaction the server refused, so that the next one starts
  // afresh; false when the session cannot go on.
  bool Reset() {
    SendLine(socket_, "RSET");
    return Answer() && ReplyCode(reply_) == "250";
  }

  void Quit() {
    SendLine(socket_, "QUIT");
    Expect("221", "FAILED QUIT");
  }

 private:
  // A step without any reply ends the dialogue there.
  Transaction Ended(Transaction refused) const {
    return reply_.empty() ? Transaction::Broken : refused;
  }

  // HELO without TLS and AUTH, as the plain dialogue has always been;
  // otherwise EHLO, STARTTLS and EHLO again when asked for, then AUTH. TLS
  // that cannot be had ends the dialogue before any password is sent.
  bool Greet(const std::string& domain) {
    const MailSecurity security = client_.smtpSecurity;
    if (security == MailSecurity::None && client_.smtpPassword.empty()) {
      SendLine(socket_, "HELO " + domain);
      return Expect("250", "Failed Hello Hand SHAKE");
    }
    if (!Hello(domain)) return false;
    if (security == MailSecurity::StartTls) {
      if (!Offers("STARTTLS")) return Refuse(NoStartTlsText("SMTP", server_, "STARTTLS"), false);
      SendLine(socket_, "STARTTLS");
      if (!Answer()) return false;
      if (ReplyCode(reply_) != "220") {
        return Refuse(NoStartTlsText("SMTP", server_, "STARTTLS"), !reply_.starts_with('5'));
      }
      replies_.DiscardPending();
      if (!client_.StartTls(socket_, server_) || !Hello(domain)) return false;
    }
    return client_.smtpPassword.empty() || Authenticate();
  }

  bool Hello(const std::string& domain) {
    SendLine(socket_, "EHLO " + domain);
    if (!Expect("250", "Failed Hello Hand SHAKE")) return false;
    extensions_ = Extensions(reply_);
    const std::vector<std::string>* size = Extension("SIZE");
    // SIZE alone, or a number that does not read, sets no limit.
    std::optional<std::uint64_t> limit;
    if (size != nullptr && size->size() > 1) limit = ParseDecimal<std::uint64_t>((*size)[1]);
    client_.NoteAnnouncedSize(limit.value_or(0));
    return true;
  }

  const std::vector<std::string>* Extension(const std::string& keyword) const {
    for (const auto& extension : extensions_) {
      if (extension[0] == keyword) return &extension;
    }
    return nullptr;
  }
  bool Offers(const std::string& keyword) const { return Extension(keyword) != nullptr; }
  bool OffersAuth(const std::string& mechanism) const {
    const std::vector<std::string>* auth = Extension("AUTH");
    return auth != nullptr && std::find(auth->begin() + 1, auth->end(), mechanism) != auth->end();
  }

  // PLAIN when offered, else LOGIN (RFC 4616, and the LOGIN draft).
  bool Authenticate() {
    const std::string& user = client_.smtpUser;
    const std::string& password = client_.smtpPassword;
    if (OffersAuth("PLAIN")) {
      SendLine(socket_, "AUTH PLAIN " + Base64Text(std::string(1, '\0') + user + '\0' + password));
      return Accepted("235");
    }
    if (OffersAuth("LOGIN")) {
      SendLine(socket_, "AUTH LOGIN");
      if (!Accepted("334")) return false;
      SendLine(socket_, Base64Text(user));
      if (!Accepted("334")) return false;
      SendLine(socket_, Base64Text(password));
      return Accepted("235");
    }
    return Refuse(NoCommonAuthText(server_), false);
  }

  // The reply to an AUTH step; any other answer is a refused login.
  bool Accepted(std::string_view code) {
    if (!Answer()) return false;
    if (ReplyCode(reply_) == code) return true;
    return Refuse(LoginRefusedText("SMTP"), !reply_.starts_with('5'));
  }

  // Reads the reply to the step; a refused step records its text and ends
  // the dialogue without QUIT.
  bool Expect(std::string_view code, const char* refusal) {
    return Expect(code, refusal, socket_.Bounds().reply);
  }
  bool Expect(std::string_view code, const char* refusal, std::chrono::milliseconds bound) {
    if (!replies_.ReadSmtpReply(reply_, bound)) reply_.clear();
    if (ReplyCode(reply_) == code) return true;
    // 530: the server takes mail only after TLS and AUTH (RFC 4954 6).
    if (ReplyCode(reply_) == "530") return Refuse(AuthRequiredText(server_), false);
    // A 4xx reply, or none at all, may well pass; a 5xx one will not.
    return Refuse(refusal, !reply_.starts_with('5'));
  }

  // A reply within the bound; none is the socket's failure to tell.
  bool Answer() {
    if (replies_.ReadSmtpReply(reply_, socket_.Bounds().reply)) return true;
    reply_.clear();
    return false;
  }

  bool Refuse(const std::string& text, bool transient) {
    client_.Refuse(kMessageBoxWarning, text, transient);
    return false;
  }

  MailSocket& socket_;
  MailClient& client_;
  const std::string& server_;
  ReplyReader replies_;
  std::string reply_;
  std::vector<std::vector<std::string>> extensions_;
};

// The mails from `next` on over one connection, each outcome in `outcomes`.
// Returns where the next session has to start, as a server may take no more
// mail in a session (it refuses a later MAIL FROM, or RSET); `mails.size()`
// when nothing is left to try.
std::size_t SendOverSession(SmtpDialogue& dialogue, const std::string& from,
                            const std::vector<OutgoingMail>& mails, std::size_t next,
                            std::vector<SendOutcome>& outcomes, const std::atomic<bool>* stop) {
  const std::size_t end = mails.size();
  if (!dialogue.Open(from)) return end;
  for (std::size_t first = next; next < end; ++next) {
    if (next > first && stop != nullptr && *stop) return end;
    switch (dialogue.Send(from, mails[next], next == first)) {
      case SmtpDialogue::Transaction::Accepted:
        outcomes[next] = SendOutcome::Accepted;
        if (next + 1 == end) dialogue.Quit();
        continue;
      case SmtpDialogue::Transaction::FromRefused:
        dialogue.Quit();
        return next;
      case SmtpDialogue::Transaction::Refused:
        break;
      case SmtpDialogue::Transaction::Broken:
        return end;
      case SmtpDialogue::Transaction::Unknown:
        outcomes[next] = SendOutcome::Unknown;
        return end;
    }
    // A refused mail stays unsent; the next one follows in a clean transaction.
    if (next + 1 < end && !dialogue.Reset()) {
      dialogue.Quit();
      return next + 1;
    }
  }
  return end;
}

}  // namespace

SendOutcome MailClient::SendMail(const std::string& server, const std::string& from,
                                 const std::string& to, const std::string& subject,
                                 const std::string& body, const MailHeaders& headers) {
  return SendMails(server, from, {{to, subject, body, headers, convertBody}}).front();
}

std::vector<SendOutcome> MailClient::SendMails(const std::string& server, const std::string& from,
                                               const std::vector<OutgoingMail>& mails) {
  std::vector<SendOutcome> outcomes(mails.size(), SendOutcome::NotSent);
  std::vector<MailFailure> failures;
  announcedSize_.reset();
  for (std::size_t next = 0; next < mails.size();) {
    std::size_t after = mails.size();
    RunConnection(server, smtpPort, "SMTP", smtpSecurity, [&](MailSocket& socket) {
      SmtpDialogue dialogue(socket, *this, server);
      after = SendOverSession(dialogue, from, mails, next, outcomes, stopFlag);
    });
    failures.insert(failures.end(), failures_.begin(), failures_.end());
    next = after;
  }
  failures_ = std::move(failures);
  return outcomes;
}
