#include "MailClient.h"

#include "SocketError.h"
#include "TextUtil.h"

void MailClient::RunConnection(const std::string& server, std::uint16_t port,
                               const std::function<void(MailSocket&)>& dialogue) const {
  MailSocket socket(socketTimeouts);
  if (socket.Create() && socket.Connect(server, port)) dialogue(socket);
  if (socket.ErrorCode() > 0) ShowSocketError(socket.ErrorCode());
  socket.Close();
}

int SendLine(MailSocket& socket, const std::string& line) {
  std::string text;
  text.reserve(line.size() + 2);
  text += line;
  text += "\r\n";
  return socket.SendText(text);
}

bool ReplyHolds(MailSocket& socket, std::string_view code) {
  std::string reply;
  socket.ReceiveText(reply);
  return FindSjis(reply, code) != std::string::npos;
}
