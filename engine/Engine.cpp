/*
 * Runs the loop that polls the mailbox and hands the mails on by kind, and the sending and
 * retrying that share its settings and outage reports. A failed poll round is followed by a retry
 * pause, a good one by the rest of the polling period. The mutex guards the settings, the peer,
 * the file list and two stop sources that cut pauses short, one for changed settings and one for
 * mail activity. Each source is swapped for a new one under the lock and stopped after it, so
 * nothing woken by the stop runs with the mutex held.
 */
#include "Engine.h"

#include <algorithm>
#include <utility>

#include "ChatHistory.h"
#include "DecimalText.h"
#include "EngineTexts.h"
#include "LinkedStop.h"
#include "TextUtil.h"
#include "ThreadBoundary.h"

Engine::Engine(std::string startFolder, MailTransport& transport, EventSink& sink,
               EngineClock& clock)
    : startFolder_(std::move(startFolder)), transport_(transport), sink_(sink), clock_(clock) {}

Engine::~Engine() {
  // The stop has to come before the join, which would otherwise wait for a loop that goes on
  // polling.
  stop_.request_stop();
  if (pollThread_.joinable()) pollThread_.join();
}

MailSettings Engine::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Engine::SetSettings(const MailSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    // Saving the same settings again ends here, so it neither wakes a waiting retry nor touches
    // the outage reports.
    if (settings_ == settings) return;
    settings_ = settings;
  }
  if (history_) history_->SetAccount(settings.email);
  sendOutage_.ForgetShown();
  fetchOutage_.ForgetShown();
  std::stop_source changed;
  {
    std::lock_guard lock(mutex_);
    // The count and the stop source change under one lock, because WaitToRetry reads them as a
    // pair.
    ++settingsChanges_;
    changed = std::exchange(settingsChanged_, std::stop_source());
  }
  changed.request_stop();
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

FileDates Engine::FileListDates() const {
  std::lock_guard lock(mutex_);
  return fileDates_;
}

std::optional<std::uint64_t> Engine::ListedSize(const std::string& name) const {
  StringArray list = FileList();
  // Names and sizes alternate: in {a, 10, b, 20} the size of b is at index 3. A last name without
  // a size is not looked at.
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    if (list[i] != name) continue;
    return ParseDecimal<std::uint64_t>(list[i + 1]);
  }
  return std::nullopt;
}

void Engine::SetHistory(ChatHistory* history) {
  history_ = history;
  // The history gets the current account at once; later changes reach it through SetSettings.
  if (history_) history_->SetAccount(Settings().email);
}

void Engine::AddEventRow(const std::string& address, const std::string& message) {
  sink_.AddEventRow({address, message});
}

void Engine::StartPolling() {
  // Cleared before the thread exists, so that a stop right after this call waits for it.
  pollFinished_ = false;
  pollThread_ = std::jthread([this] { PollThread(); });
}

void Engine::PollThread() {
  pollFinished_ = false;
  Retries retries = StartRetries();
  for (;;) {
    std::uint32_t t0 = clock_.TickCount();
    if (Stopping()) break;
    // A round that cannot read the mailbox, or that broke off, is followed by
    // ever longer pauses.
    bool reached = false;
    if (std::optional<std::string> failure =
            CatchAtThreadBoundary([&] { reached = PollRound(); })) {
      AddEventRow({}, GetString(kUnexpectedErrorFormat.c_str(), failure->c_str()));
    }
    if (!reached) {
      WaitToRetry(retries, Service::Receiving, StopToken());
      continue;
    }
    retries.backoff.Reset();
    // Read each round, so that a changed setting takes effect at once; the
    // login gate keeps the server's wish for fewer logins.
    const LinkedStop wake(StopToken(), NextActivity());
    std::uint32_t period = fastPolling_.Period(clock_.TickCount(), Settings().pollSeconds * 1000);
    // The round's own time counts towards the period: with a period of 5,000 ms and a round of
    // 1,200 the pause is 3,800, and a round longer than the period gets none. The unsigned
    // difference stays right when the tick count wraps past 0.
    std::uint32_t elapsed = clock_.TickCount() - t0;
    if (elapsed < period) PauseForNews(period - elapsed, wake.Token());
  }
  pollFinished_ = true;
  // Cuts short the sleep in WaitForPollThread. The flag is set first, so that the woken waiter
  // finds it set.
  pollEnded_.request_stop();
}

bool Engine::WaitForPollThread() {
  // Waits for at most kShutdownPauses sleeps. On false the thread is still running and not joined,
  // which leaves the join to the destructor.
  for (int pause = 0; pause < kShutdownPauses && !pollFinished_; ++pause) {
    clock_.Sleep(kPollPeriod, pollEnded_.get_token());
  }
  if (!pollFinished_) return false;
  if (pollThread_.joinable()) pollThread_.join();
  return true;
}

bool Engine::SendMail(const ExchangeMail& mail, std::stop_token stop) {
  return SendMails({mail}, std::move(stop));
}

bool Engine::SendMails(std::vector<ExchangeMail> mails, std::stop_token stop) {
  Retries retries = StartRetries();
  for (;;) {
    // Read anew for each try, so that settings changed during the pause are used.
    MailSettings account = Settings();
    const OutageReport::Attempt begun = sendOutage_.Begin();
    std::vector<SendOutcome> sent;
    // The caller's stop is not handed to the session; it only ends the pause between tries.
    MailAttempt attempt = transport_.SendMails(account, mails, sent, StopToken());
    if (attempt.announcedSize) smtpSize_ = static_cast<std::int64_t>(*attempt.announcedSize);
    Report(sendOutage_, begun, attempt, Service::Sending, account.smtp);
    std::vector<ExchangeMail> notSent;
    for (std::size_t i = 0; i < mails.size(); ++i) {
      // A mail without an entry in the outcomes counts as not sent. One whose outcome is unknown
      // is not tried again, as it may have arrived: of three mails with accepted, unknown and no
      // entry, only the third stays.
      if (i >= sent.size() || sent[i] == SendOutcome::NotSent)
        notSent.push_back(std::move(mails[i]));
    }
    if (notSent.size() < mails.size()) NoteActivity();
    if (notSent.empty()) return true;
    mails = std::move(notSent);
    // One failure that is not transient ends the tries. An attempt that lists no failures passes
    // this test and is tried again.
    bool mayPass = std::ranges::all_of(attempt.failures, &MailFailure::transient);
    if (!mayPass || !WaitToRetry(retries, Service::Sending, stop)) return false;
  }
}

bool Engine::Send(ExchangeKind kind, const std::string& to, const std::string& body,
                  std::stop_token stop, const MailHeaders& headers) {
  return SendMail({kind, {}, to, headers, body}, std::move(stop));
}

bool Engine::PollRound() {
  std::vector<ExchangeKind> kinds{ExchangeKind::Chat, ExchangeKind::Request, ExchangeKind::FileInfo,
                                  ExchangeKind::FileRequest};
  // Chunk mails are a download's, of this process or another in the start folder.
  std::unique_lock turn(downloadTurn_, std::defer_lock);
  DownloadLock folder;
  // The tests run from cheapest to dearest, and the folder lock is tried only with the turn in
  // hand. Neither lock is waited for, so polling the other kinds goes on while a download holds
  // them.
  const bool takesChunks =
      !givenUp_.Empty(clock_.TickCount()) && turn.try_lock() && folder.Take(startFolder_);
  if (takesChunks) kinds.push_back(ExchangeKind::FileData);
  MailsByKind mails;
  MailAttempt attempt = FetchKinds(kinds, mails, StopToken());
  // Given back before the mails are handled, so that answering them does not keep the folder from
  // a download.
  if (takesChunks) {
    folder.Release();
    turn.unlock();
  }
  if (!attempt.ok) return false;
  if (takesChunks) AnswerGivenUpChunks(mails[ExchangeKind::FileData]);
  ReceiveChat(mails[ExchangeKind::Chat]);
  ReceiveRequest(mails[ExchangeKind::Request]);
  ReceiveFileInfo(mails[ExchangeKind::FileInfo]);
  ReceiveFileRequest(mails[ExchangeKind::FileRequest]);
  return true;
}

MailAttempt Engine::FetchKinds(const std::vector<ExchangeKind>& kinds, MailsByKind& mails,
                               std::stop_token stop) {
  mails.clear();
  // Each turn entered must be left once: the catch block does it when the fetch throws, the call
  // after it in the other case.
  if (!loginGate_.Enter(std::move(stop))) return {};
  // Read after the wait at the gate, so that settings changed during it are used.
  MailSettings account = Settings();
  MailAttempt attempt;
  const OutageReport::Attempt begun = fetchOutage_.Begin();
  try {
    attempt = transport_.FetchMails(account, kinds, mails, StopToken());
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
  if (std::ranges::any_of(mails, [](const auto& ofKind) { return !ofKind.second.empty(); }))
    NoteActivity();
  return attempt;
}

void Engine::NoteActivity() {
  // Noted before the stop, so that the poll loop it wakes already counts this activity in its next
  // period.
  fastPolling_.Note(clock_.TickCount());
  std::stop_source came;
  {
    std::lock_guard lock(mutex_);
    came = std::exchange(activity_, std::stop_source());
  }
  came.request_stop();
}

std::stop_token Engine::NextActivity() const {
  std::lock_guard lock(mutex_);
  return activity_.get_token();
}

void Engine::PauseForNews(std::uint32_t milliseconds, std::stop_token stop) {
  // When the transport's wait returns false, the full time is slept instead; the same stop ends
  // either.
  if (!transport_.WaitForNews(Settings(), milliseconds, stop)) clock_.Sleep(milliseconds, stop);
}

bool Engine::Fetch(ExchangeKind kind, ExchangeMails& mails, std::stop_token stop) {
  MailsByKind ofKind;
  bool reached = FetchKinds({kind}, ofKind, std::move(stop)).ok;
  // Also right after a failed fetch: FetchKinds has emptied the map by then, so the caller gets an
  // empty list.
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

bool Engine::WaitToRetry(Retries& retries, Service service, std::stop_token stop) {
  const std::uint32_t pause = retries.backoff.NextPause();
  MailSettings account;
  std::stop_token changed;
  bool unchanged = false;
  {
    // Read together under one lock, so that a change of settings either shows in the count, and
    // the sleep is skipped, or stops the token and ends the sleep.
    std::lock_guard lock(mutex_);
    account = settings_;
    changed = settingsChanged_.get_token();
    unchanged = retries.settingsSeen == settingsChanges_;
  }
  // A loop whose failure came after another loop's success has no outage to tell of.
  OutageReport& outage = service == Service::Sending ? sendOutage_ : fetchOutage_;
  outage.WhileFailing([&] {
    sink_.ShowRetry(
        {service, service == Service::Sending ? account.smtp : account.pop, false, pause});
  });
  if (unchanged) {
    const LinkedStop wake(stop, std::move(changed));
    clock_.Sleep(pause, wake.Token());
  }
  // Settings changed since the last try are worth trying at once.
  if (retries.settingsSeen != settingsChanges_) {
    // Remembering the count makes one change of settings skip or cut short one pause only; the
    // next failure waits again, from the first pause.
    retries.settingsSeen = settingsChanges_;
    retries.backoff.Reset();
  }
  // False tells the caller to give up; a pause ended by changed settings alone returns true.
  return !stop.stop_requested();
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
