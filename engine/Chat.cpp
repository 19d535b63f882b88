#include "Engine.h"
#include "EngineTexts.h"
#include "MessageBoxService.h"
#include "TextUtil.h"

namespace {

// The own row of a line: never shown as sent when the server did not say it took it.
std::string OwnChatRow(const std::string& line, SendOutcome sent) {
  switch (sent) {
    case SendOutcome::Accepted:
      break;
    case SendOutcome::NotSent:
      return kNotSentMark + line;
    case SendOutcome::Unknown:
      return kMaybeSentMark + line;
  }
  return line;
}

}  // namespace

std::optional<SendOutcome> Engine::SendChatLine(const std::string& text) {
  std::string line = TrimRight(text);
  if (line.empty()) return std::nullopt;
  // One attempt while the user waits; its failures are shown every time,
  // since each tells of a line that did not go.
  MailSettings account = Settings();
  const OutageReport::Attempt begun = sendOutage_.Begin();
  MailAttempt attempt =
      transport_.SendMail(account, {ExchangeKind::Chat, {}, PeerAddress(), {}, line}, StopToken());
  if (attempt.ok) NoteReached(sendOutage_, begun, Service::Sending, account.smtp);
  for (const MailFailure& failure : attempt.failures) {
    if (!failure.text.empty()) PresentMessageBox(failure.boxType, failure.text);
  }
  AddEventRow(account.email, OwnChatRow(line, attempt.sent));
  return attempt.sent;
}

void Engine::ReceiveChat(const ExchangeMails& mails) {
  for (const ExchangeMail& mail : mails) AddEventRow(mail.from, mail.body);
}
