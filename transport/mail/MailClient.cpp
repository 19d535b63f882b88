/*
 * Runs one connection from making its socket to reporting what went wrong, around a dialogue
 * passed in as a callback. Steps of the dialogue add refusals through Refuse; the TLS and socket
 * errors are read from the socket afterwards and so come last in the list.
 */
#include "MailClient.h"

#include "CodePage.h"
#include "SecurityMessages.h"
#include "SocketError.h"

void MailClient::Refuse(unsigned boxType, const std::string& text, bool transient) {
  failures_.push_back({boxType, text, transient});
}

bool MailClient::StartTls(MailSocket& socket, const std::string& server) const {
  return socket.StartTls(server, SjisToUtf8(caFile));
}

void MailClient::RunConnection(const std::string& server, std::uint16_t port,
                               std::string_view protocol, MailSecurity security,
                               const std::function<void(MailSocket&)>& dialogue) {
  // Each connection starts with an empty list, so a caller running several must keep the earlier
  // failures itself.
  failures_.clear();
  {
    // The block destroys the socket before any message box appears, so its errors are read inside.
    std::unique_ptr<MailSocket> made =
        makeSocket ? makeSocket(socketTimeouts) : std::make_unique<MailSocket>(socketTimeouts);
    MailSocket& socket = *made;
    socket.SetStopFlag(stopFlag);
    // With any security but Tls the dialogue begins in clear.
    if (socket.Create() && socket.Connect(server, port) &&
        (security != MailSecurity::Tls || StartTls(socket, server))) {
      dialogue(socket);
    }
    const TlsProblem& tls = socket.TlsFailure();
    if (tls.kind != TlsProblem::Kind::None) {
      // Only a session that broke after it stood may do better next time.
      failures_.push_back({kMessageBoxWarning, TlsFailureText(protocol, server, caFile, tls),
                           tls.kind == TlsProblem::Kind::Broken});
    }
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
  // One SendText call carries the line and its line end together.
  std::string text;
  text.reserve(line.size() + 2);
  text += line;
  text += "\r\n";
  return socket.SendText(text);
}
