/*
 * Runs one mail dialogue on a fresh socket and gathers its failures, both refusals noted through
 * Refuse and the socket's own error. The list is cleared at the start, so it describes the latest
 * connection only.
 */
#include "MailClient.h"

#include "SocketError.h"

void MailClient::Refuse(unsigned boxType, const std::string& text, bool transient) {
  failures_.push_back({boxType, text, transient});
}

void MailClient::RunConnection(const std::string& server, std::uint16_t port,
                               const std::function<void(MailSocket&)>& dialogue) {
  failures_.clear();
  {
    // The block ends the socket's life, and with it the connection, before any message box waits
    // for the user.
    MailSocket socket(socketTimeouts);
    socket.SetStopFlag(stopFlag);
    if (socket.Create() && socket.Connect(server, port)) dialogue(socket);
    // A stop is the caller's own doing, not a failure to tell anyone of.
    if (socket.ErrorCode() > 0 && socket.ErrorCode() != kSocketInterrupted) {
      failures_.push_back({kMessageBoxOk, SocketErrorText(socket.ErrorCode()), true});
    }
  }
  if (!showFailures) return;
  for (const MailFailure& failure : failures_) {
    if (!failure.text.empty()) PresentMessageBox(failure.boxType, failure.text);
  }
}

long SendLine(MailSocket& socket, const std::string& line) {
  std::string text;
  text.reserve(line.size() + 2);
  text += line;
  text += "\r\n";
  return socket.SendText(text);
}
