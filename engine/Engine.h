#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "Backoff.h"
#include "DownloadLock.h"
#include "DownloadedFiles.h"
#include "EngineClock.h"
#include "EventSink.h"
#include "ExchangeKind.h"
#include "FastPolling.h"
#include "FileListDates.h"
#include "GivenUpTransfers.h"
#include "LoginGate.h"
#include "MailTransport.h"
#include "OutageReport.h"
#include "OwnerMail.h"
#include "PeerSilence.h"
#include "SettingsFile.h"
#include "Text.h"
#include "TransferHeaders.h"
#include "WorkerWait.h"

class ChatHistory;
class File;
class KeyStore;
class PlacedDownload;

// How a download command ended. Only a complete download changes Down/<name>;
// what arrived of any other stays in Down/<name>.partial.
enum class DownloadOutcome {
  Refused,           // no usable peer address or file name: nothing was sent
  Complete,          // the whole file arrived and is in Down
  PeerCouldNotSend,  // the end mark came alone for a file not listed as empty
  WrongSize,         // the end mark came, but not after the size the file list gave
  Abandoned,         // the wait was given up or the engine stopped before the end mark
  Failed,            // the work file or the file in Down could not be written
  Corrupt,           // what arrived is not the owner's file: its SHA-256 differs
  NotSent,           // the request did not reach the mail server: nobody was asked
  Busy,              // another download of the start folder runs: nothing was sent
};

// How a file list command ended.
enum class FileListOutcome {
  Received,  // the peer's list arrived
  NotSent,   // the request did not reach the mail server: nobody was asked
  NoAnswer,  // asked, but the wait was given up or the engine stopped first
};

// The exchange engine: the state its threads share, the poll thread and the
// conversations of chat, file list, serving and download. The window (or the
// command-line client) owns one, feeds it the user's commands and shows what
// it reports through the event sink.
class Engine {
 public:
  static constexpr std::uint32_t kPollPeriod = 1000;
  static constexpr std::uint32_t kFlagPeriod = 100;
  static constexpr std::uint32_t kAcknowledgementLimit = 10 * 60 * 1000;
  static constexpr int kShutdownPauses = 31;
  // Chunks an asker lets the owner have unacknowledged with the transfer extension.
  static constexpr std::uint32_t kDefaultWindow = 8;
  // The most an owner keeps unacknowledged, whatever the asker offers.
  static constexpr std::uint32_t kMaxWindow = 32;
  // The most bytes of the file an owner keeps unacknowledged: what an asker
  // takes out of its mailbox at once stays within this, whatever the chunk size.
  static constexpr std::uint64_t kMaxBytesInFlight = 12 * 1024 * 1024;
  // The first pause of a wait for acknowledgements after a send; it doubles
  // up to kFlagPeriod.
  static constexpr std::uint32_t kFirstAcknowledgementPause = 10;
  // How often an owner sends the extension's end mark without its acknowledgement.
  static constexpr int kEndMarkSends = 3;
  // Chunk mails an owner sends at the same time, and the SMTP sessions they
  // go over, several mails in each when there are more mails than sessions.
  // On loopback a session of its own for each of 4 mails sent them faster
  // than 2 sessions of 2 or 1 of 4, with or without TLS.
  static constexpr std::size_t kParallelSends = 4;
  static constexpr std::size_t kSendSessions = 4;
  // The most bytes of the file in the chunk mails an owner sends at the same
  // time: each send holds its chunk and several copies of the mail's text.
  static constexpr std::uint64_t kMaxBytesSentAtOnce = 3 * 1572864;
  // The largest chunk an owner sends, whatever the asker takes (README, "Transfer extension").
  static constexpr std::uint64_t kChunkCap = 2 * 786432;

  // Paths are formed from `startFolder`: Up, Down and the chunk and work files.
  Engine(std::string startFolder, MailTransport& transport, EventSink& sink, EngineClock& clock);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Stops the poll thread and waits for it: the state must outlive it.
  ~Engine();

  // The shared values, copied in and out under one short lock.
  MailSettings Settings() const;
  // New settings are tried at once: every wait before a retry ends, its pauses
  // start again from the shortest, and their failures are told anew.
  void SetSettings(const MailSettings& settings);
  std::string PeerAddress() const;
  void SetPeerAddress(const std::string& address);
  std::string SelectedFileName() const;
  void SetSelectedFileName(const std::string& name);
  // Name, size, name, size, ... of the last accepted file list.
  StringArray FileList() const;
  // The modification times of its entries, in their order; empty when the
  // owner sent none (a plain copy).
  FileDates FileListDates() const;
  StringArray KnownPeers() const;
  void SetKnownPeers(const StringArray& addresses);
  // From now on the known peers are the email values of the address book, in
  // its order, read at each use: a peer added meanwhile (by this process or
  // another) counts at once.
  void LoadKnownPeers(KeyStore& addressBook);
  // The size that the file list gives for `name`, when it lists it.
  std::optional<std::uint64_t> ListedSize(const std::string& name) const;
  // Whether a download from `peer` needs its file list first: with the
  // extension off, or while the peer has not been seen to speak it (its
  // address book entry remembers that; without a book nothing is remembered).
  // Without the list, the end mark's size and SHA-256 check the file, and a
  // peer that answers plain is asked for the list during the download.
  bool FileListNeededFor(const std::string& peer) const;

  void AddEventRow(const std::string& address, const std::string& message);
  // Where this run's downloads landed, by transfer and by the row that told of each.
  const DownloadedFiles& Downloaded() const { return downloaded_; }

  // Requested once, never cleared: ends every wait and every operation of the engine.
  void Stop() { stop_.request_stop(); }
  bool Stopping() const { return stop_.stop_requested(); }
  std::stop_token StopToken() const { return stop_.get_token(); }
  bool PollFinished() const { return pollFinished_; }
  bool FileListReceived() const { return fileListReceived_; }
  // The pause the POP3 server asks between logins, in ms, which every login
  // of the engine keeps; 0 until a server told one.
  std::uint32_t LoginDelay() const { return loginGate_.Delay(); }

  void StartPolling();
  // Up to 31 pauses of 1000 ms until the poll thread has finished, the pause
  // it finishes in cut short; true when it has.
  bool WaitForPollThread();

  // One poll round: one mailbox session takes the mails of the four kinds,
  // then the four steps handle them in this order. False when the mailbox
  // could not be read. Rounds start the settings' poll seconds apart, and no
  // sooner than the server's LOGIN-DELAY allows.
  bool PollRound();
  void ReceiveChat(const ExchangeMails& mails);
  void ReceiveRequest(const ExchangeMails& mails);
  void ReceiveFileInfo(const ExchangeMails& mails);
  void ReceiveFileRequest(const ExchangeMails& mails);
  // Chunk mails taken while no download runs: a chunk of a transfer given up
  // without its cancel tells the owner again, an end mark ends the telling.
  void AnswerGivenUpChunks(const ExchangeMails& mails);

  // One attempt; the own row marks a line the server did not take, or whose
  // fate is unknown. Nothing when the line was empty and nothing was sent.
  std::optional<SendOutcome> SendChatLine(const std::string& text);
  // Sends the stored own line `id` again unless the server took it; nothing
  // for any other line.
  std::optional<SendOutcome> ResendChatLine(std::int64_t id);
  // Where chat lines are stored before they are shown, from now on; none
  // keeps nothing. It follows the account of the settings; set before polling starts.
  void SetHistory(ChatHistory* history);

  // The file list command's engine half: sends a Request and waits behind `wait`
  // for the answer.
  FileListOutcome RequestFileList(WorkerWait& wait);

  // The download command's engine half: asks the peer for the selected file,
  // receives it, checks it and writes it into Down, all behind `wait`.
  DownloadOutcome Download(WorkerWait& wait);
  // The same for a file the user chose earlier, as a queue of downloads runs them.
  DownloadOutcome Download(WorkerWait& wait, const std::string& peer, const std::string& name);
  // Keeps every other download of this start folder out from now until the
  // engine goes, as a command that first asks for the list needs; false when
  // another one runs.
  bool ReserveDownloads();

  // How long a serve waits for the acknowledgement of a chunk before it gives up.
  void SetAcknowledgementLimit(std::uint32_t milliseconds) { acknowledgementLimit_ = milliseconds; }
  // The window this copy offers when it asks for a file.
  void SetTransferWindow(std::uint32_t chunks) { window_ = chunks; }
  // How long the mailbox is looked at often after exchange activity; 0 for
  // never, as copies did before.
  void SetFastPollingSpan(std::uint32_t milliseconds) { fastPolling_.SetSpan(milliseconds); }
  // The largest chunk this copy sends as an owner, in place of kChunkCap.
  void SetChunkCap(std::uint64_t bytes) { chunkCap_ = bytes; }
  // The SMTP sessions an owner's chunk mails of a group go over, in place of
  // kSendSessions; fewer puts several mails in each.
  void SetSendSessions(std::size_t sessions) { sendSessions_ = sessions > 0 ? sessions : 1; }
  // The largest chunk it would send now: the cap, within what its SMTP server
  // takes by the SIZE of the latest EHLO reply. Before any (and always with
  // the plain dialogue's HELO) the cap stands alone: its mail is far below
  // what servers take, and a refusal brings the EHLO reply that tells, so
  // the asker's next request gets chunks that fit.
  std::uint64_t ChunkCap() const;

 private:
  void PollThread();
  // Sends `line` to its peer and shows it with the state the send left it in.
  SendOutcome SendStoredLine(const MailSettings& account, HistoryLine& line);
  // Each operation below ends at `stop`: the engine's stop, or an operation's
  // own linked to it. A mail dialogue that has begun ends only at the engine's.

  // Sends until the server takes the mail, pausing after each failure that
  // may pass; gives up at `stop`. A mail whose fate is unknown is never sent
  // twice. True when it was, or may have been, taken.
  bool SendMail(const ExchangeMail& mail, std::stop_token stop);
  // The same for several, in as few SMTP sessions as the server allows: only
  // the mails not taken are sent again. True when each was, or may have been, taken.
  bool SendMails(std::vector<ExchangeMail> mails, std::stop_token stop);
  bool Send(ExchangeKind kind, const std::string& to, const std::string& body, std::stop_token stop,
            const MailHeaders& headers = {});
  // One fetch; false when the mailbox could not be read. Each waits for its
  // turn at the login gate first; `stop` ends that wait, and then nothing is read.
  bool Fetch(ExchangeKind kind, ExchangeMails& mails, std::stop_token stop);
  MailAttempt FetchKinds(const std::vector<ExchangeKind>& kinds, MailsByKind& mails,
                         std::stop_token stop);
  using Service = RetryNotice::Service;
  // Shows the failures the user has not yet been told of in this outage, or
  // notes the outage's end.
  void Report(OutageReport& outage, OutageReport::Attempt begun, const MailAttempt& attempt,
              Service service, const std::string& server);
  void NoteReached(OutageReport& outage, OutageReport::Attempt begun, Service service,
                   const std::string& server);
  // The pauses of one loop that tries again after failures.
  struct Retries {
    Backoff backoff;
    std::uint32_t settingsSeen;
  };
  Retries StartRetries() const { return {Backoff{}, settingsChanges_}; }
  // After a failed try: tells the sink when the next one is and waits for it.
  // New settings end the wait and start the pauses again; false when `stop`
  // cuts it short.
  bool WaitToRetry(Retries& retries, Service service, std::stop_token stop);
  // A mail sent or taken: the mailbox is looked at often for a while, and the
  // poll thread's wait ends at once.
  void NoteActivity();
  // Requested at the next activity.
  std::stop_token NextActivity() const;
  // Up to `milliseconds`, cut short by news of the mailbox where the transport
  // can tell of them (IMAP), by `stop` always.
  void PauseForNews(std::uint32_t milliseconds, std::stop_token stop);
  bool IsKnownPeer(const std::string& address) const;
  bool IsPeer(const std::string& address) const;
  bool SpeaksExtension(const std::string& peer) const;
  void RememberExtension(const std::string& peer, bool speaks);

  FileListOutcome RequestWorker(std::stop_token stop);
  // Sends the Request for the peer's list; the answer arrives with a later poll.
  bool SendFileListRequest(const std::string& peer, std::stop_token stop);
  // Waits for the list asked for; false when `stop` came first.
  bool AwaitFileList(std::stop_token stop);

  std::string FindOfferedFile(const std::string& name) const;
  // The plain exchange: one chunk at a time, each read from the file as it
  // goes, then the end mark. True when the file changed while it was sent.
  // `showSent` gets the bytes acknowledged and the file's size.
  using ServeProgress = std::function<void(std::uint64_t sent, std::uint64_t size)>;
  bool Serve(const std::string& requester, const std::string& path, const ServeProgress& showSent);
  bool WaitForAcknowledgement(const std::string& requester);
  // With the transfer extension (OwnerTransfer); requests taken meanwhile go
  // to `requests`. True when the file changed while it was sent.
  struct ServeEnd {
    bool fileChanged = false;  // while it was sent
    bool cancelled = false;    // by the requester
  };
  ServeEnd ServeWindowed(const std::string& requester, const std::string& path,
                         const TransferOffer& offer, std::deque<ExchangeMail>& requests,
                         const ServeProgress& showSent);
  class ServingMail;
  bool SendChunk(const std::string& requester, const OwnerChunk& chunk);
  // Over at most sendSessions_ SMTP sessions at the same time, in turns;
  // false when one could not be sent.
  bool SendChunks(const std::string& requester, const std::vector<OwnerChunk>& chunks);

  // The download on the wait's thread, from the request to the rows of its end.
  DownloadOutcome DownloadFile(std::stop_token stop, const std::string& peer,
                               const std::string& name);
  struct DownloadRun {
    std::string peer;                  // asked, and the only sender taken
    std::string name;                  // asked for
    PlacedDownload* placed = nullptr;  // with the transfer extension offered
    enum class Mode { Undecided, Plain, Placed } mode = Mode::Undecided;
    std::optional<TransferEnd> end;  // the extension's end mark
    bool plainArrived = false;       // a chunk or end mark of the plain exchange came
    bool complete = false;
    bool workFileOk = false;
    bool requestSent = false;  // the FileRequest reached the mail server
    bool withoutList = false;  // begun without the list: the peer was seen to speak the extension
    bool listAsked = false;    // during the download, to check a plain answer
    std::optional<PeerSilence> silence;  // of an owner that speaks the extension
    bool quietRound = false;             // the latest round took no mail
  };
  void ReceiveDownload(std::stop_token stop, DownloadRun& run);
  // The owner has sent nothing for too long: the request again, with the part kept.
  void AskAgain(DownloadRun& run, DownloadProgress& progress, std::stop_token stop);
  enum class Round { Continue, Ended, Unreachable };
  // Ended when the round met the end mark, or could not store a chunk (workFileOk false).
  Round DownloadRound(File& workFile, DownloadRun& run, DownloadProgress& progress,
                      std::stop_token stop);
  // The first plain chunk although the extension was offered.
  void TakePlainAnswer(DownloadRun& run, std::stop_token stop);
  // A chunk mail with the extension's line: this transfer's sets Placed mode;
  // Ended at its end mark.
  Round TakePlacedMail(const ExchangeMail& mail, DownloadRun& run, DownloadProgress& progress,
                       std::stop_token stop);
  // The ended row of a download that landed at `path`, and the record of where it landed.
  void AddDownloadedRow(const std::string& peer, const std::string& name, const std::string& path);
  DownloadOutcome StorePlacedDownload(const std::string& peer, const std::string& name,
                                      DownloadRun& run, std::optional<std::uint64_t> listedSize);
  // Judges the end of the wait, puts the file in Down or keeps the part received,
  // and adds the rows that say which.
  DownloadOutcome StoreDownload(const std::string& peer, const std::string& name,
                                DownloadOutcome ended, std::optional<std::uint64_t> listedSize);
  struct DecodedFile {
    std::string path;
    std::uint64_t size;
    bool cut;  // by a stop: the start of the file
  };
  // The open work file decoded into a new file of Down, or nothing when it cannot be.
  std::optional<DecodedFile> AssembleDownload(File& workFile);

  const std::string startFolder_;
  MailTransport& transport_;
  EventSink& sink_;
  EngineClock& clock_;
  std::uint32_t acknowledgementLimit_ = kAcknowledgementLimit;
  std::atomic<std::uint32_t> window_ = kDefaultWindow;
  std::atomic<std::uint64_t> chunkCap_ = kChunkCap;
  std::atomic<std::size_t> sendSessions_ = kSendSessions;
  // The SIZE the SMTP server announced at the latest EHLO: -1 not heard yet, 0 none.
  std::atomic<std::int64_t> smtpSize_ = -1;
  LoginGate loginGate_{clock_};
  std::atomic<std::uint32_t> settingsChanges_ = 0;
  // Requested, and replaced, at every change of the settings: ends the waits
  // before retries. Under mutex_, as the count above changes.
  std::stop_source settingsChanged_;
  FastPolling fastPolling_;
  std::stop_source activity_;  // under mutex_, replaced at each activity

  mutable std::mutex mutex_;
  MailSettings settings_;
  std::string peerAddress_;
  std::string selectedFileName_;
  StringArray fileList_;
  FileDates fileDates_;
  StringArray knownPeers_;
  KeyStore* addressBook_ = nullptr;  // when set, in place of knownPeers_
  ChatHistory* history_ = nullptr;
  std::condition_variable_any fileListArrived_;

  OutageReport sendOutage_;
  OutageReport fetchOutage_;
  std::stop_source stop_;
  std::atomic<bool> pollFinished_ = true;
  std::stop_source pollEnded_;  // requested as the poll thread finishes
  std::atomic<bool> fileListReceived_ = false;
  DownloadLock downloadLock_;
  DownloadedFiles downloaded_;
  bool downloadsReserved_ = false;
  // Held by a download, and by a poll round that takes chunk mails.
  std::mutex downloadTurn_;
  GivenUpTransfers givenUp_;
  std::jthread pollThread_;  // last: joined before the state it uses goes
};
