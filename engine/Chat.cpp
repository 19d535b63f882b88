#include "ChatHistory.h"
#include "Engine.h"
#include "MessageBoxService.h"
#include "TextUtil.h"

namespace {

// Never shown as sent when the server did not say it took it.
LineState StateAfter(SendOutcome sent) {
  switch (sent) {
    case SendOutcome::Accepted:
      return LineState::Sent;
    case SendOutcome::NotSent:
      return LineState::Failed;
    case SendOutcome::Unknown:
      break;
  }
  return LineState::Unknown;
}

}  // namespace

std::optional<SendOutcome> Engine::SendChatLine(const std::string& text) {
  std::string typed = TrimRight(text);
  if (typed.empty()) return std::nullopt;
  const MailSettings account = Settings();
  HistoryLine line;
  line.peer = PeerAddress();
  line.sender = account.email;
  line.outgoing = true;
  line.state = LineState::Sending;
  line.text = std::move(typed);
  // Stored before it goes: a line lost in a crash during the send stays as sending.
  if (history_) {
    line.time = history_->Now();
    line.id = history_->Add(line).value_or(0);
  }
  return SendStoredLine(account, line);
}

std::optional<SendOutcome> Engine::ResendChatLine(std::int64_t id) {
  std::optional<HistoryLine> line;
  if (history_) line = history_->Find(id);
  if (!line || !CanBeSentAgain(*line)) return std::nullopt;
  return SendStoredLine(Settings(), *line);
}

SendOutcome Engine::SendStoredLine(const MailSettings& account, HistoryLine& line) {
  // One attempt while the user waits; its failures are shown every time,
  // since each tells of a line that did not go.
  const OutageReport::Attempt begun = sendOutage_.Begin();
  MailAttempt attempt =
      transport_.SendMail(account, {ExchangeKind::Chat, {}, line.peer, {}, line.text}, StopToken());
  if (attempt.ok) NoteReached(sendOutage_, begun, Service::Sending, account.smtp);
  if (attempt.sent != SendOutcome::NotSent) NoteActivity();
  for (const MailFailure& failure : attempt.failures) {
    if (!failure.text.empty()) PresentMessageBox(failure.boxType, failure.text);
  }
  line.state = StateAfter(attempt.sent);
  if (history_ && line.id != 0) history_->SetState(line.id, line.state);
  sink_.AddChatLine(line);
  return attempt.sent;
}

void Engine::ReceiveChat(const ExchangeMails& mails) {
  const MailSettings account = Settings();
  for (const ExchangeMail& mail : mails) {
    HistoryLine line;
    line.peer = mail.from;
    line.sender = mail.from;
    line.text = mail.body;
    // Stored before it is shown: what the user saw is never lost.
    if (history_) {
      line.time = mail.sent.value_or(history_->Now());
      line.id = history_->Add(line).value_or(0);
    }
    sink_.AddChatLine(line);
  }
}
