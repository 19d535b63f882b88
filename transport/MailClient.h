#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "MailSocket.h"
#include "Text.h"

// One SMTP send or one POP3 fetch-by-subject per call; nothing survives
// between calls.
class MailClient {
 public:
  // Convert the body from Shift_JIS to ISO-2022-JP before sending.
  bool convertBody = true;
  // The program always uses 25 and 110; tests point these at their servers.
  std::uint16_t smtpPort = 25;
  std::uint16_t pop3Port = 110;
  // The bounds of every connection's waits; tests shorten them.
  MailSocket::Timeouts socketTimeouts;

  void SendMail(const std::string& server, const std::string& from, const std::string& to,
                const std::string& subject, const std::string& body);

  // Takes every mail whose trimmed Subject equals `subjectMarker`, deleting
  // it when `deleteFlag` is non-zero; returns the number of mails taken.
  int FetchMails(const std::string& server, const std::string& user, const std::string& password,
                 StringArray& mails, int deleteFlag, const std::string& subjectMarker);

 private:
  // Create, Connect, the dialogue when both succeed, the socket error check, Close.
  void RunConnection(const std::string& server, std::uint16_t port,
                     const std::function<void(MailSocket&)>& dialogue) const;
};

// Sends the line followed by CR LF; the SendText result.
int SendLine(MailSocket& socket, const std::string& line);

// Reads one reply with exactly one ReceiveText; true when `code` occurs anywhere in it.
bool ReplyHolds(MailSocket& socket, std::string_view code);

std::string GetHeader(const std::string& mail);
std::string GetBody(const std::string& mail);
std::string GetFrom(const std::string& mail);
std::string GetHeaderValue(const std::string& text, const std::string& name);
