#include "Engine.h"

#include <algorithm>

#include "DecimalText.h"
#include "EngineTexts.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

Engine::Engine(std::string startFolder, MailTransport& transport, EventSink& sink,
               EngineClock& clock)
    : startFolder_(std::move(startFolder)), transport_(transport), sink_(sink), clock_(clock) {}

Engine::~Engine() {
  stop_ = true;
  if (pollThread_.joinable()) pollThread_.join();
}

MailSettings Engine::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Engine::SetSettings(const MailSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    if (settings_ == settings) return;
    settings_ = settings;
  }
  sendOutage_.ForgetShown();
  fetchOutage_.ForgetShown();
  ++settingsChanges_;
}

std::string Engine::PeerAddress() const {
  std::lock_guard lock(mutex_);
  return peerAddress_;
}

void Engine::SetPeerAddress(const std::string& address) {
  std::lock_guard lock(mutex_);
  peerAddress_ = address;
}

std::string Engine::SelectedFileName() const {
  std::lock_guard lock(mutex_);
  return selectedFileName_;
}

void Engine::SetSelectedFileName(const std::string& name) {
  std::lock_guard lock(mutex_);
  selectedFileName_ = name;
}

StringArray Engine::FileList() const {
  std::lock_guard lock(mutex_);
  return fileList_;
}

std::optional<std::uint64_t> Engine::ListedSize(const std::string& name) const {
  StringArray list = FileList();
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    if (list[i] != name) continue;
    return ParseDecimal<std::uint64_t>(list[i + 1]);
  }
  return std::nullopt;
}

void Engine::AddEventRow(const std::string& address, const std::string& message) {
  sink_.AddEventRow({address, message});
}

void Engine::StartPolling() {
  // Cleared before the thread exists, so that a stop right after this call waits for it.
  pollFinished_ = false;
  pollThread_ = std::thread(&Engine::PollThread, this);
}

void Engine::PollThread() {
  pollFinished_ = false;
  Retries retries = StartRetries();
  for (;;) {
    std::uint32_t t0 = clock_.TickCount();
    if (stop_) break;
    // A round that cannot read the mailbox, or that broke off, is followed by
    // ever longer pauses.
    bool reached = false;
    if (std::optional<std::string> failure =
            CatchAtThreadBoundary([&] { reached = PollRound(); })) {
      AddEventRow({}, GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    if (!reached) {
      WaitToRetry(retries, Service::Receiving, neverDone_);
      continue;
    }
    retries.backoff.Reset();
    // Read each round, so that a changed setting takes effect at once; the
    // login gate keeps the server's wish for fewer logins.
    std::uint32_t period = Settings().pollSeconds * 1000;
    std::uint32_t elapsed = clock_.TickCount() - t0;
    if (elapsed < period) Pause(period - elapsed, neverDone_);
  }
  pollFinished_ = true;
}

bool Engine::WaitForPollThread() {
  for (int pause = 0; pause < kShutdownPauses && !pollFinished_; ++pause) {
    clock_.Sleep(kPollPeriod);
  }
  if (!pollFinished_) return false;
  if (pollThread_.joinable()) pollThread_.join();
  return true;
}

bool Engine::SendMail(const ExchangeMail& mail, const std::atomic<bool>& done) {
  Retries retries = StartRetries();
  for (;;) {
    MailSettings account = Settings();
    const OutageReport::Attempt begun = sendOutage_.Begin();
    MailAttempt attempt = transport_.SendMail(account, mail, stop_);
    Report(sendOutage_, begun, attempt, Service::Sending, account.smtp);
    if (attempt.sent != SendOutcome::NotSent) return true;
    bool mayPass = std::ranges::all_of(attempt.failures, &MailFailure::transient);
    if (!mayPass || !WaitToRetry(retries, Service::Sending, done)) return false;
  }
}

bool Engine::Send(ExchangeKind kind, const std::string& to, const std::string& body,
                  const std::atomic<bool>& done, const MailHeaders& headers) {
  return SendMail({kind, {}, to, headers, body}, done);
}

bool Engine::PollRound() {
  MailsByKind mails;
  MailAttempt attempt = FetchKinds({ExchangeKind::Chat, ExchangeKind::Request,
                                    ExchangeKind::FileInfo, ExchangeKind::FileRequest},
                                   mails);
  if (!attempt.ok) return false;
  ReceiveChat(mails[ExchangeKind::Chat]);
  ReceiveRequest(mails[ExchangeKind::Request]);
  ReceiveFileInfo(mails[ExchangeKind::FileInfo]);
  ReceiveFileRequest(mails[ExchangeKind::FileRequest]);
  return true;
}

MailAttempt Engine::FetchKinds(const std::vector<ExchangeKind>& kinds, MailsByKind& mails,
                               const std::atomic<bool>* done) {
  mails.clear();
  if (!loginGate_.Enter(stop_, done != nullptr ? *done : neverDone_)) return {};
  MailSettings account = Settings();
  MailAttempt attempt;
  const OutageReport::Attempt begun = fetchOutage_.Begin();
  try {
    attempt = transport_.FetchMails(account, kinds, mails, stop_);
  } catch (...) {
    loginGate_.Leave(std::nullopt);  // the turn ends with the step that failed
    throw;
  }
  loginGate_.Leave(attempt.loginDelay);
  if (attempt.tooLargeLeft > 0) AddEventRow(account.pop, kMailLeftTooLargeText);
  // Deletions take effect only with QUIT: what a broken session read is still
  // in the mailbox and comes again, so taking it now would take it twice.
  if (!attempt.ok) mails.clear();
  Report(fetchOutage_, begun, attempt, Service::Receiving, account.pop);
  return attempt;
}

bool Engine::Fetch(ExchangeKind kind, ExchangeMails& mails, const std::atomic<bool>* done) {
  MailsByKind ofKind;
  bool reached = FetchKinds({kind}, ofKind, done).ok;
  mails = std::move(ofKind[kind]);
  return reached;
}

void Engine::Report(OutageReport& outage, OutageReport::Attempt begun, const MailAttempt& attempt,
                    Service service, const std::string& server) {
  if (attempt.ok) return NoteReached(outage, begun, service, server);
  outage.Failed(begun, attempt.failures, [&](const MailFailure& failure) {
    sink_.ShowFailure({service, server, failure});
  });
}

void Engine::NoteReached(OutageReport& outage, OutageReport::Attempt begun, Service service,
                         const std::string& server) {
  outage.Succeeded(begun, [&] {
    sink_.ShowRetry({service, server, true});
    AddEventRow(server, kReconnectedText);
  });
}

bool Engine::Pause(std::uint32_t milliseconds, const std::atomic<bool>& done) {
  for (std::uint32_t slept = 0; slept < milliseconds; slept += kFlagPeriod) {
    if (stop_ || done) return false;
    clock_.Sleep(std::min(kFlagPeriod, milliseconds - slept));
  }
  return !stop_ && !done;
}

bool Engine::WaitToRetry(Retries& retries, Service service, const std::atomic<bool>& done) {
  const std::uint32_t pause = retries.backoff.NextPause();
  MailSettings account = Settings();
  // A loop whose failure came after another loop's success has no outage to tell of.
  OutageReport& outage = service == Service::Sending ? sendOutage_ : fetchOutage_;
  outage.WhileFailing([&] {
    sink_.ShowRetry(
        {service, service == Service::Sending ? account.smtp : account.pop, false, pause});
  });
  for (std::uint32_t slept = 0; slept < pause && retries.settingsSeen == settingsChanges_;
       slept += kFlagPeriod) {
    if (stop_ || done) return false;
    clock_.Sleep(std::min(kFlagPeriod, pause - slept));
  }
  // Settings changed since the last try are worth trying at once.
  if (retries.settingsSeen != settingsChanges_) {
    retries.settingsSeen = settingsChanges_;
    retries.backoff.Reset();
  }
  return !stop_ && !done;
}

bool Engine::IsKnownPeer(const std::string& address) const {
  for (const std::string& known : KnownPeers()) {
    if (EqualsIgnoreCase(address, known)) return true;
  }
  return false;
}

bool Engine::IsPeer(const std::string& address) const {
  return EqualsIgnoreCase(address, PeerAddress());
}
