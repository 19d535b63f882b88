#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ChatHistory.h"
#include "DownloadQueue.h"
#include "Engine.h"
#include "EngineClock.h"
#include "EventSink.h"
#include "IdentityKey.h"
#include "KeyFile.h"
#include "KeyStore.h"
#include "MailClientTransport.h"
#include "MailTransport.h"
#include "PeerKeyActions.h"
#include "PeerKeyFile.h"
#include "SealingTransport.h"
#include "SettingsFile.h"
#include "StartFolder.h"

// What a stack is built from; each part left out is the program's own.
struct ExchangeParts {
  MailTransport* network = nullptr;  // none: the program's SMTP and POP3 client
  EngineClock* clock = nullptr;      // none: the system's
  std::string startFolder = StartFolder();
  // address.xml: the peers, their keys and the seals' memory.
  std::string addressBook = GetSettingsPath();
  // Where the key file of each own address is.
  std::string keyFolder = KeyFolder();
  // The time the history gives lines taken and sent; none: the system's.
  ChatHistory::WallClock wallClock = {};
};

// The program's exchange as both the window and the command-line client run
// it: the mail client, the sealing layer with the address book and the key
// files, the engine over them and the queue of downloads, built in one place,
// with every report of any of them going to the one sink of the program. The
// known peers are the address book's. The mail seam's layers stack up from
// the network to the engine in the order of the members.
class ExchangeStack : public PeerKeyActions {
 public:
  ExchangeStack(EventSink& reports, const ExchangeParts& parts = {});
  ExchangeStack(const ExchangeStack&) = delete;
  ExchangeStack& operator=(const ExchangeStack&) = delete;
  ~ExchangeStack() override;

  Engine& GetEngine() { return engine_; }
  DownloadQueue& Downloads() { return downloads_; }
  EngineClock& Clock() { return clock_; }
  // The conversations of the account, in the file beside the address book.
  ChatHistory& History() { return history_; }

  // Sealed once the peer's key is confirmed; each failure is shown in a message box.
  bool OfferKey(const std::string& peer) override;
  // Through the sealing layer's key folder, for the account's address.
  const IdentityKey* OwnKey(std::string* problem) override;
  // Into the stack's address book.
  std::optional<KeyConfirmation> ConfirmKey(const std::string& peer, const std::string& typedNumber,
                                            std::string* problem) override;

  // Sleeps `milliseconds`, as a window does while it serves its message boxes.
  using Pause = std::function<void(std::uint32_t milliseconds)>;
  // Cancels the downloads, waits a bounded time for the running one to keep
  // what arrived, then stops the engine and waits for its poll thread within
  // its bound; no pause given, the clock's. False when the poll thread has not
  // ended: it may still be inside a mail session.
  bool Stop(const Pause& pause = {});

 private:
  // Hands every report on to the program's sink, an event row after it is
  // kept in the history (the row of a finished download with the name its file
  // took), and the progress of a download to the queue as well.
  class Reports : public EventSink {
   public:
    // `downloads` and `engine` are built after this and only used once they report.
    Reports(EventSink& sink, ChatHistory& history, DownloadQueue& downloads, Engine& engine)
        : sink_(sink), history_(history), downloads_(downloads), engine_(engine) {}
    void AddEventRow(const EventRow& row) override;
    // The engine has stored it already.
    void AddChatLine(const HistoryLine& line) override { sink_.AddChatLine(line); }
    void ShowDownloadProgress(const DownloadProgress& progress) override;
    void ShowRetry(const RetryNotice& notice) override { sink_.ShowRetry(notice); }
    void ShowFailure(const FailureNotice& notice) override { sink_.ShowFailure(notice); }
    void ShowServing(const ServingNotice& notice) override { sink_.ShowServing(notice); }
    void ShowQueuedDownloads() override { sink_.ShowQueuedDownloads(); }

   private:
    EventSink& sink_;
    ChatHistory& history_;
    DownloadQueue& downloads_;
    Engine& engine_;
  };

  std::optional<MailClientTransport> ownNetwork_;
  std::optional<SystemClock> ownClock_;
  EngineClock& clock_;
  KeyStore& addressBook_;
  ChatHistory history_;
  Reports reports_;
  SealingTransport sealing_;
  Engine engine_;
  // Last: its thread runs downloads of the engine.
  DownloadQueue downloads_;
};
