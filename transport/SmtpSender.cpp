#include <ctime>

#include "JapaneseText.h"
#include "MailClient.h"
#include "TextUtil.h"
#include "UIMessageBox.h"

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

// Each step sends its line and needs its code in the one read that follows;
// a refused step shows its text and ends the dialogue without QUIT.
void RunSmtpDialogue(MailSocket& socket, const std::string& from, const std::string& to,
                     const std::string& subject, const std::string& body, bool convertBody) {
  if (!ReplyHolds(socket, "220")) return UIWarningBox("Failed Init Hand SHAKE");
  SendLine(socket, "HELO " + GetRight(from, "@"));
  if (!ReplyHolds(socket, "250")) return UIWarningBox("Failed Hello Hand SHAKE");
  // The brackets are the RFC 5321 form; strict servers refuse bare addresses.
  SendLine(socket, "MAIL FROM:<" + from + ">");
  if (!ReplyHolds(socket, "250")) return UIWarningBox("BAD SEND ERROR ADDRESS");
  SendLine(socket, "RCPT TO:<" + to + ">");
  if (!ReplyHolds(socket, "250")) return UIWarningBox("BAD RECIPIENT");
  SendLine(socket, "DATA");
  if (!ReplyHolds(socket, "354")) return UIWarningBox("FAILED DATA");
  SendMessageText(socket, from, to, subject, body, convertBody);
  if (!ReplyHolds(socket, "250")) return UIWarningBox("FAILED EMAIL");
  SendLine(socket, "QUIT");
  if (!ReplyHolds(socket, "221")) return UIWarningBox("FAILED QUIT");
}

}  // namespace

void MailClient::SendMail(const std::string& server, const std::string& from, const std::string& to,
                          const std::string& subject, const std::string& body) {
  RunConnection(server, smtpPort, [&](MailSocket& socket) {
    RunSmtpDialogue(socket, from, to, subject, body, convertBody);
  });
}
