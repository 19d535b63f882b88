#include <ctime>

#include "JapaneseText.h"
#include "MailClient.h"
#include "ReplyReader.h"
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

// Doubles the period that begins the text and each line after a CR LF, so
// that no body line can end the mail data.
std::string StuffDots(const std::string& body) {
  std::string stuffed;
  stuffed.reserve(body.size() + 16);
  if (!body.empty() && body[0] == '.') stuffed += '.';
  std::size_t start = 0;
  for (std::size_t at; (at = body.find("\r\n.", start)) != std::string::npos; start = at + 2) {
    stuffed.append(body, start, at + 2 - start);
    stuffed += '.';
  }
  stuffed.append(body, start, std::string::npos);
  return stuffed;
}

void SendMessageText(MailSocket& socket, const std::string& from, const std::string& to,
                     const std::string& subject, const std::string& body, bool convertBody) {
  SendLine(socket, DateLine());
  SendLine(socket, "From: <" + from + ">");
  SendLine(socket, "To: <" + to + ">");
  // The subject's own CR LF and SendLine's make the empty line ending the header.
  SendLine(socket, "Subject: " + SjisToJis(subject) + "\r\n");
  SendLine(socket, convertBody ? StuffDots(SjisToJis(body)) : StuffDots(body));
  SendLine(socket, ".");
}

// The code that opens the reply's last line.
std::string_view ReplyCode(const std::string& reply) {
  std::size_t last = reply.size() > 2 ? reply.rfind('\n', reply.size() - 2) : std::string::npos;
  last = last == std::string::npos ? 0 : last + 1;
  return std::string_view(reply).substr(last, 3);
}

class SmtpDialogue {
 public:
  SmtpDialogue(MailSocket& socket, MailClient& client)
      : socket_(socket), client_(client), replies_(socket) {}

  SendOutcome Run(const std::string& from, const std::string& to, const std::string& subject,
                  const std::string& body, bool convertBody) {
    if (!Expect("220", "Failed Init Hand SHAKE")) return SendOutcome::NotSent;
    SendLine(socket_, "HELO " + GetRight(from, "@"));
    if (!Expect("250", "Failed Hello Hand SHAKE")) return SendOutcome::NotSent;
    // The brackets are the RFC 5321 form; strict servers refuse bare addresses.
    SendLine(socket_, "MAIL FROM:<" + from + ">");
    if (!Expect("250", "BAD SEND ERROR ADDRESS")) return SendOutcome::NotSent;
    SendLine(socket_, "RCPT TO:<" + to + ">");
    if (!Expect("250", "BAD RECIPIENT")) return SendOutcome::NotSent;
    SendLine(socket_, "DATA");
    if (!Expect("354", "FAILED DATA")) return SendOutcome::NotSent;
    SendMessageText(socket_, from, to, subject, body, convertBody);
    socket_.SetPatientReads(true, socket_.Bounds().stopGrace);
    bool taken = Expect("250", "FAILED EMAIL", socket_.Bounds().dataReply);
    socket_.SetPatientReads(false);
    // A refusal is an answer; a broken dialogue leaves the outcome open.
    if (!taken) return reply_.empty() ? SendOutcome::Unknown : SendOutcome::NotSent;
    SendLine(socket_, "QUIT");
    Expect("221", "FAILED QUIT");
    return SendOutcome::Accepted;
  }

 private:
  // Reads the reply to the step; a refused step records its text and ends
  // the dialogue without QUIT.
  bool Expect(std::string_view code, const char* refusal) {
    return Expect(code, refusal, socket_.Bounds().reply);
  }
  bool Expect(std::string_view code, const char* refusal, std::chrono::milliseconds bound) {
    if (!replies_.ReadSmtpReply(reply_, bound)) reply_.clear();
    if (ReplyCode(reply_) == code) return true;
    // A 4xx reply, or none at all, may well pass; a 5xx one will not.
    client_.Refuse(kMessageBoxWarning, refusal, !reply_.starts_with('5'));
    return false;
  }

  MailSocket& socket_;
  MailClient& client_;
  ReplyReader replies_;
  std::string reply_;
};

}  // namespace

SendOutcome MailClient::SendMail(const std::string& server, const std::string& from,
                                 const std::string& to, const std::string& subject,
                                 const std::string& body) {
  SendOutcome outcome = SendOutcome::NotSent;
  RunConnection(server, smtpPort, [&](MailSocket& socket) {
    outcome = SmtpDialogue(socket, *this).Run(from, to, subject, body, convertBody);
  });
  return outcome;
}
