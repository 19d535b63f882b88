#include "Engine.h"
#include "JapaneseText.h"
#include "MailClient.h"
#include "TextUtil.h"

void Engine::SendChatLine(const std::string& text) {
  std::string line = TrimRight(text);
  if (line.empty()) return;
  Send(ExchangeKind::Chat, PeerAddress(), line);
  AddEventRow(Settings().email, line);
}

void Engine::ReceiveChat() {
  StringArray mails;
  Fetch(ExchangeKind::Chat, mails);
  for (const std::string& mail : mails) {
    AddEventRow(GetFrom(mail), JisToSjis(GetBody(mail)));
  }
}
