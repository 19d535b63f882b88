/*
 * Wires the exchange into one object: the engine works over the sealing layer, which works over
 * the network, and the download queue calls Engine::Download. Their reports pass through the inner
 * Reports, which stores event rows and gives progress to the queue before the program's sink sees
 * either. Stop ends the downloads first, then the engine.
 */
#include "ExchangeStack.h"

#include "AddressBook.h"
#include "MessageBoxService.h"

namespace {

// The fallback is built inside the stack's own optional, so the reference lasts as long as the
// stack; a network passed in stays the caller's and must outlive it.
MailTransport& NetworkOf(const ExchangeParts& parts, std::optional<MailClientTransport>& own) {
  if (parts.network != nullptr) return *parts.network;
  return own.emplace();
}

EngineClock& ClockOf(const ExchangeParts& parts, std::optional<SystemClock>& own) {
  if (parts.clock != nullptr) return *parts.clock;
  return own.emplace();
}

}  // namespace

ExchangeStack::ExchangeStack(EventSink& reports, const ExchangeParts& parts)
    : clock_(ClockOf(parts, ownClock_)),
      addressBook_(AddressBook::At(parts.addressBook)),
      history_(parts.addressBook, parts.wallClock),
      reports_(reports, history_, downloads_, engine_),
      sealing_(NetworkOf(parts, ownNetwork_), addressBook_, parts.keyFolder),
      engine_(parts.startFolder, sealing_, reports_, clock_),
      downloads_([this](const std::string& peer, const std::string& name,
                        WorkerWait& wait) { return engine_.Download(wait, peer, name); },
                 clock_, [this] { reports_.ShowQueuedDownloads(); }) {
  sealing_.SetReports(&reports_);
  engine_.LoadKnownPeers(addressBook_);
  engine_.SetHistory(&history_);
}

// Members go in reverse order of declaration, so the queue is gone before the engine that its
// callback uses.
ExchangeStack::~ExchangeStack() = default;

void ExchangeStack::Reports::AddEventRow(const EventRow& row) {
  // So that the row opens its file after a restart too.
  const std::optional<std::string> landed = engine_.Downloaded().OfRow(row);
  // A path ending in Down/a.2.txt is stored as a.2.txt; without a slash, npos + 1 wraps to 0 and
  // keeps the whole path. Rows of no finished download get an empty name.
  history_.AddEvent(row, landed ? landed->substr(landed->rfind('/') + 1) : std::string());
  sink_.AddEventRow(row);
}

void ExchangeStack::Reports::ShowDownloadProgress(const DownloadProgress& progress) {
  downloads_.ShowProgress(progress);
  sink_.ShowDownloadProgress(progress);
}

bool ExchangeStack::OfferKey(const std::string& peer) {
  MailAttempt attempt = sealing_.OfferKey(engine_.Settings(), peer, engine_.StopToken());
  for (const MailFailure& failure : attempt.failures) {
    // Failures are shown even when the attempt succeeded in the end.
    if (!failure.text.empty()) PresentMessageBox(failure.boxType, failure.text);
  }
  return attempt.ok;
}

const IdentityKey* ExchangeStack::OwnKey(std::string* problem) {
  return sealing_.Identity(engine_.Settings().email, problem);
}

std::optional<KeyConfirmation> ExchangeStack::ConfirmKey(const std::string& peer,
                                                         const std::string& typedNumber,
                                                         std::string* problem) {
  const IdentityKey* own = OwnKey(problem);
  if (own == nullptr) return std::nullopt;
  return ConfirmPeerKey(addressBook_, peer, own->publicKey, engine_.Settings().email, typedNumber);
}

bool ExchangeStack::Stop(const Pause& pause) {
  const Pause wait =
      pause ? pause : [this](std::uint32_t milliseconds) { clock_.Sleep(milliseconds); };
  // What arrived of a cancelled download goes into its .partial file before the
  // stop, which would cut the decoding short.
  downloads_.CancelAll();
  // Short pauses, within the engine's 31 s for each.
  constexpr int kEndPauses = Engine::kShutdownPauses * Engine::kPollPeriod / Engine::kFlagPeriod;
  // When the pauses run out the stop goes on, even with a download still busy.
  for (int i = 0; i < kEndPauses && downloads_.Busy(); ++i) wait(Engine::kFlagPeriod);
  engine_.Stop();
  // The engine's own wait ends as soon as the poll thread does.
  if (!pause) return engine_.WaitForPollThread();
  // Polling through the caller's pause lets a window go on serving its message boxes; the engine's
  // own wait follows only once the poll has finished.
  for (int i = 0; i < kEndPauses && !engine_.PollFinished(); ++i) pause(Engine::kFlagPeriod);
  return engine_.PollFinished() && engine_.WaitForPollThread();
}
