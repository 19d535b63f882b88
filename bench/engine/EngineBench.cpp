// A 16 MiB download between two engines through the local mail servers, with
// the transfer extension and without, against curl relaying the same chunk
// mails and acknowledgements in the same order; the same two downloads with a
// delivery delay of 1 s per mail, as a provider gives; the download time for
// each window of a list; the peak memory of quillcourier-cli downloading 16
// and 256 MiB; the CPU time of an idle `listen` with an empty mailbox and with
// 1,000 unrelated mails, with the POP3 server's CPU time and logins; the 16 MiB
// download sealed against plain. The downloads' figures are also given as
// ratios to the loopback limit of the same run (LoopbackLimit.h). With a
// reference build's quillcourier-cli, the 16 MiB download between two clients
// (`listen` serving, `get` asking) and the idle listens run for both builds side
// by side. Needs `bash scripts/mail-servers.sh start`; empties both mailboxes.
//
//   bench_engine [--idle-seconds N] [--large-mib N] [--reference-cli PATH]
//                [--windows 1,2,4,8,16] [--chunk-caps BYTES,...]
//                [--only idle|download|transfer|sealed|chunks|get]
// (transfer: the downloads and the peak memory, without the idle figures)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AddressBook.h"
#include "Base64.h"
#include "ByteBuffer.h"
#include "CliProcess.h"
#include "CurlRunner.h"
#include "DecimalText.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EventRowQueue.h"
#include "ExchangeKind.h"
#include "ExchangeMailboxes.h"
#include "LocalMailServers.h"
#include "LoopbackLimit.h"
#include "MailClient.h"
#include "MailClientTransport.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SealingTransport.h"
#include "TempFolder.h"
#include "ThreadWait.h"
#include "TransferHeaders.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void WriteRandomFile(const std::filesystem::path& path, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(size);
  std::vector<std::uint64_t> block(kMiB / 8);
  for (std::size_t written = 0; written < size; written += kMiB) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(kMiB, size - written)));
  }
}

// Holds every mail for a while before it sends it, as a provider's delivery
// takes seconds: the sender goes on at once, the mail arrives later.
class DelayedDelivery : public MailTransport {
 public:
  DelayedDelivery(MailTransport& inner, std::chrono::milliseconds delay)
      : inner_(inner),
        delay_(delay),
        sender_([this](std::stop_token ending) { SendDue(ending); }) {}
  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token) override {
    {
      std::lock_guard lock(mutex_);
      held_.push_back({Clock::now() + delay_, account, mail});
    }
    changed_.notify_all();
    return {};
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    return inner_.FetchMails(account, kinds, mails, stop);
  }

 private:
  struct Held {
    Clock::time_point due;
    MailSettings account;
    ExchangeMail mail;
  };
  void SendDue(std::stop_token ending) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, ending, [&] { return !held_.empty(); });
      if (held_.empty()) return;
      Held mail = held_.front();
      changed_.wait_until(lock, ending, mail.due, [] { return false; });
      if (ending.stop_requested()) return;
      held_.erase(held_.begin());
      lock.unlock();
      inner_.SendMail(mail.account, mail.mail, {});
      lock.lock();
    }
  }
  MailTransport& inner_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Held> held_;
  std::jthread sender_;  // last: stopped and joined before the rest goes
};

// Passes every mail on and notes, for the extension's chunks, when each was
// first sent and when its first acknowledgement was fetched.
class RoundTripRecorder : public MailTransport {
 public:
  explicit RoundTripRecorder(MailTransport& inner) : inner_(inner) {}
  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override {
    MailAttempt attempt = inner_.SendMail(account, mail, stop);
    NoteSent(mail);
    return attempt;
  }
  MailAttempt SendMails(const MailSettings& account, const std::vector<ExchangeMail>& mails,
                        std::vector<SendOutcome>& sent, std::stop_token stop) override {
    MailAttempt attempt = inner_.SendMails(account, mails, sent, stop);
    for (const ExchangeMail& mail : mails) NoteSent(mail);
    return attempt;
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    MailAttempt attempt = inner_.FetchMails(account, kinds, mails, stop);
    std::lock_guard lock(mutex_);
    for (const auto& [kind, ofKind] : mails) {
      for (const ExchangeMail& mail : ofKind) {
        std::optional<TransferAck> ack = ReadTransferAck(mail.headers);
        if (ack && ack->index) acknowledged_.emplace(*ack->index, Clock::now());
      }
    }
    return attempt;
  }
  // "median / longest round trip, chunks sent again", or nothing without the extension.
  std::string Summary() {
    std::lock_guard lock(mutex_);
    std::vector<double> trips;
    for (const auto& [index, at] : acknowledged_) {
      auto sent = sent_.find(index);
      if (sent != sent_.end()) trips.push_back(Seconds(at - sent->second) * 1000);
    }
    if (trips.empty()) return "";
    std::sort(trips.begin(), trips.end());
    char text[128];
    std::snprintf(text, sizeof text,
                  "round trip of a chunk %.0f ms median, %.0f ms longest; %d sent again",
                  trips[trips.size() / 2], trips.back(), resent_);
    return text;
  }

 private:
  void NoteSent(const ExchangeMail& mail) {
    if (std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers)) {
      std::lock_guard lock(mutex_);
      if (!sent_.emplace(place->index, Clock::now()).second) ++resent_;
    }
  }
  MailTransport& inner_;
  std::mutex mutex_;
  std::map<std::uint64_t, Clock::time_point> sent_;
  std::map<std::uint64_t, Clock::time_point> acknowledged_;
  int resent_ = 0;
};

// One side's sealing layer, with an address book that holds the peer.
struct SealingSide {
  SealingSide(MailTransport& transport, const TempFolder& folder, const std::string& own,
              const std::string& peer)
      : ownAddress(own),
        book(folder.Text() + "/address.xml"),
        sealing(transport, AddressBook::At(book), folder.Text()) {
    std::ofstream(book) << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><address><my/>"
                        << "<person><name>peer</name><email>" << peer << "</email></person>"
                        << "</address>";
  }
  // Takes the peer's key as confirmed, as after comparing the safety numbers.
  void Confirm(SealingSide& peer) {
    const PublicKey& own = sealing.Identity(ownAddress)->publicKey;
    const PublicKey& theirs = peer.sealing.Identity(peer.ownAddress)->publicKey;
    ReceivePeerKey(book, peer.ownAddress, theirs, false);
    if (ConfirmPeerKey(book, peer.ownAddress, own, ownAddress,
                       SafetyNumber(own, ownAddress, theirs, peer.ownAddress)) !=
        KeyConfirmation::Confirmed) {
      std::fprintf(stderr, "the keys could not be confirmed\n");
    }
  }
  std::string ownAddress;
  std::string book;
  SealingTransport sealing;
};

struct Transfer {
  bool extensions = true;
  bool sealed = false;
  std::uint32_t window = Engine::kDefaultWindow;
  std::chrono::milliseconds delay{0};
  std::uint64_t chunkCap = Engine::kChunkCap;
  LocalConnection connection = LocalConnection::Plain;
};

// Seconds for Alice's engine to download `size` random bytes from Bob's.
double EngineDownload(const MailAccount& aliceAccount, const MailAccount& bobAccount,
                      std::size_t size, const Transfer& transfer = {}) {
  TempFolder aliceFolder;
  TempFolder bobFolder;
  CreateExchangeFolders(aliceFolder.Text());
  CreateExchangeFolders(bobFolder.Text());
  WriteRandomFile(bobFolder.Path() / "Up" / "bench.bin", size);
  MailClientTransport client;
  DelayedDelivery delayed(client, transfer.delay);
  RoundTripRecorder transport(transfer.delay.count() > 0 ? static_cast<MailTransport&>(delayed)
                                                         : static_cast<MailTransport&>(client));
  SealingSide aliceSide(transport, aliceFolder, aliceAccount.address, bobAccount.address);
  SealingSide bobSide(transport, bobFolder, bobAccount.address, aliceAccount.address);
  if (transfer.sealed) {
    aliceSide.Confirm(bobSide);
    bobSide.Confirm(aliceSide);
  }
  MailTransport& aliceTransport =
      transfer.sealed ? static_cast<MailTransport&>(aliceSide.sealing) : transport;
  MailTransport& bobTransport =
      transfer.sealed ? static_cast<MailTransport&>(bobSide.sealing) : transport;
  SystemClock clock;
  EventRowQueue aliceRows;
  EventRowQueue bobRows;
  MailSettings bobSettings = AccountSettings(bobAccount, transfer.connection);
  bobSettings.extensions = transfer.extensions;
  MailSettings aliceSettings = AccountSettings(aliceAccount, transfer.connection);
  aliceSettings.extensions = transfer.extensions;
  Engine bob(bobFolder.Text(), bobTransport, bobRows, clock);
  bob.SetSettings(bobSettings);
  bob.SetChunkCap(transfer.chunkCap);
  bob.SetKnownPeers({aliceAccount.address});
  bob.StartPolling();
  Engine alice(aliceFolder.Text(), aliceTransport, aliceRows, clock);
  alice.SetSettings(aliceSettings);
  alice.SetTransferWindow(transfer.window);
  alice.SetPeerAddress(bobAccount.address);
  alice.SetSelectedFileName("bench.bin");
  // A download that mails of somebody else's disturbed must not hold the run.
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  ThreadWait wait([deadline] { return Clock::now() > deadline; });
  auto start = Clock::now();
  DownloadOutcome outcome = alice.Download(wait);
  double seconds = Seconds(Clock::now() - start);
  if (outcome != DownloadOutcome::Complete ||
      std::filesystem::file_size(aliceFolder.Path() / "Down" / "bench.bin") != size) {
    std::fprintf(stderr, "the engine download did not complete\n");
  }
  // Bob's poll thread is done with the end mark before the next download begins.
  bob.Stop();
  bob.WaitForPollThread();
  std::string trips = transport.Summary();
  if (!trips.empty()) std::printf("    (window %u: %s)\n", transfer.window, trips.c_str());
  return seconds;
}

// The mail text as our SMTP sender writes it.
std::string MailText(const std::string& from, const std::string& to, const std::string& subject,
                     const std::string& body, const MailHeaders& headers = {}) {
  std::string lines;
  for (const MailHeader& header : headers) lines += "\r\n" + header.name + ": " + header.value;
  return "Date:01 Jan 26 00:00:00\r\nFrom: <" + from + ">\r\nTo: <" + to +
         ">\r\nSubject: " + subject + lines + "\r\n\r\n" + body + "\r\n";
}

// curl carries one mail from one account to the other: send, then fetch and delete.
bool CurlRelay(const MailAccount& from, const MailAccount& to, const std::filesystem::path& mail) {
  if (RunCurl({std::string("smtp://") + kMailServerHost, "--mail-from", from.address, "--mail-rcpt",
               to.address, "-T", mail.string()}) != 0) {
    return false;
  }
  const std::string first = "pop3://" + to.user + ":" + to.password + "@" + kMailServerHost + "/1";
  for (auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline;) {
    if (RunCurl({first, "-o", "/dev/null", "--next", "-s", "-X", "DELE", "-I", first}) == 0) {
      return true;
    }
  }
  return false;
}

// Seconds for curl to relay the same conversation: request, each chunk and its
// acknowledgement, the end mark.
double CurlDownload(const MailAccount& alice, const MailAccount& bob, std::size_t size) {
  TempFolder folder;
  std::vector<std::filesystem::path> chunks;
  std::mt19937_64 generator(size);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  for (std::size_t at = 0, i = 0; at < size; at += kChunkSize, ++i) {
    ByteBuffer in;
    ByteBuffer out;
    std::size_t length = std::min(kChunkSize, size - at);
    in.Allocate(static_cast<std::int32_t>(length));
    std::memcpy(in.data, bytes.data() + at, length);
    Base64Encode(out, in);
    chunks.push_back(folder.Path() / ("chunk" + std::to_string(i)));
    std::ofstream(chunks.back(), std::ios::binary)
        << MailText(bob.address, alice.address, SubjectMarker(ExchangeKind::FileData),
                    BreakIntoLines(reinterpret_cast<const char*>(out.data)), ChunkMimeHeaders());
  }
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(folder.Path() / name, std::ios::binary) << text;
    return folder.Path() / name;
  };
  auto request = write("request", MailText(alice.address, bob.address,
                                           SubjectMarker(ExchangeKind::FileRequest), "bench.bin"));
  auto ack = write("ack", MailText(alice.address, bob.address,
                                   SubjectMarker(ExchangeKind::FileRecv), kFileRecvBody));
  auto end =
      write("end", MailText(bob.address, alice.address, SubjectMarker(ExchangeKind::FileData), ""));
  auto start = Clock::now();
  bool ok = CurlRelay(alice, bob, request);
  for (const auto& chunk : chunks)
    ok = ok && CurlRelay(bob, alice, chunk) && CurlRelay(alice, bob, ack);
  ok = ok && CurlRelay(bob, alice, end);
  double seconds = Seconds(Clock::now() - start);
  if (!ok) std::fprintf(stderr, "the curl relay failed\n");
  return seconds;
}

void SetUpClient(const TempFolder& folder, const MailAccount& own, const MailAccount& peer) {
  RunCli(folder.Path(),
         {"setup", "--smtp", kMailServerHost, "--pop", kMailServerHost, "--email", own.address,
          "--user", own.user},
         own.password + "\n");
  RunCli(folder.Path(), {"add-peer", peer.name, peer.address});
}

double CpuSeconds(const CliProcess& process) {
  const rusage& usage = process.Usage();
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Peak resident size of `get` (asker) and `listen` (owner) for downloads of
// each size; the seconds of each.
std::vector<double> PeakMemory(const MailAccount& alice, const MailAccount& bob,
                               const std::vector<std::size_t>& sizes) {
  std::vector<double> times;
  TempFolder aliceFolder;
  TempFolder bobFolder;
  SetUpClient(aliceFolder, alice, bob);
  SetUpClient(bobFolder, bob, alice);
  for (std::size_t size : sizes) {
    WriteRandomFile(bobFolder.Path() / "Up" / (std::to_string(size / kMiB) + "MiB.bin"), size);
  }
  CliProcess listener(bobFolder.Path(), {"listen"});
  for (std::size_t size : sizes) {
    std::string name = std::to_string(size / kMiB) + "MiB.bin";
    CliProcess get(aliceFolder.Path(), {"get", "--peer", bob.address, name});
    auto start = Clock::now();
    int status = get.Wait(std::chrono::hours(1));
    double seconds = Seconds(Clock::now() - start);
    times.push_back(seconds);
    std::printf("  get %-10s exit %d, %6.1f s, %6.2f MiB/s, peak resident %ld KiB\n", name.c_str(),
                status, seconds, static_cast<double>(size) / kMiB / seconds, get.PeakResidentKiB());
  }
  const long listenPeak = listener.PeakResidentKiB();
  listener.Signal(SIGTERM);
  listener.Wait(std::chrono::seconds(40));
  std::printf("  listen (served all of them): peak resident %ld KiB\n", listenPeak);
  return times;
}

// CPU seconds of the POP3 server so far: its master, its live processes and
// the processes it has reaped (one per login).
double DovecotCpuSeconds() {
  const char* home = std::getenv("QC_MAIL_HOME");
  std::ifstream pidFile(std::string(home != nullptr ? home : "/var/tmp/quillcourier-mail") +
                        "/dovecot/run/master.pid");
  std::string master;
  pidFile >> master;
  double ticks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Only processes: /proc/net/stat is a folder, whose reading throws.
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() < 15) continue;
    bool isMaster = entry.path().filename() == master;
    if (!isMaster && values[1] != master) continue;  // field 4: the parent
    ticks += std::stod(values[11]) + std::stod(values[12]);
    if (isMaster) ticks += std::stod(values[13]) + std::stod(values[14]);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::ifstream DovecotLog() {
  const char* home = std::getenv("QC_MAIL_HOME");
  return std::ifstream(std::string(home != nullptr ? home : "/var/tmp/quillcourier-mail") +
                       "/log/dovecot.log");
}

// The bytes of TOP and RETR replies of each of the user's sessions so far, as
// the server logs them at logout ("top=count/bytes, retr=count/bytes").
std::vector<long> Pop3SessionBytes(const std::string& user) {
  std::ifstream log = DovecotLog();
  std::vector<long> sessions;
  const std::string mark = "pop3(" + user + ")";
  for (std::string line; std::getline(log, line);) {
    std::size_t top = line.find("top=");
    std::size_t retr = line.find("retr=");
    if (line.find(mark) == std::string::npos || top == std::string::npos ||
        retr == std::string::npos) {
      continue;
    }
    long bytes = 0;
    for (std::size_t at : {top, retr}) {
      std::size_t slash = line.find('/', at);
      if (slash == std::string::npos) continue;
      std::string_view count = std::string_view(line).substr(slash + 1);
      bytes += ParseLeadingDecimal<long>(count).value_or(0);
    }
    sessions.push_back(bytes);
  }
  return sessions;
}

int Pop3Logins(const std::string& user) {
  std::ifstream log = DovecotLog();
  int logins = 0;
  const std::string mark = "Login: user=<" + user + ">";
  for (std::string line; std::getline(log, line);) logins += line.find(mark) != std::string::npos;
  return logins;
}

// Seconds until a `get` just started ends; says so when its file did not come
// whole, then ends the listener it downloaded from.
double WaitForGet(CliProcess& get, CliProcess& listener, const TempFolder& aliceFolder,
                  std::size_t size, std::chrono::seconds limit) {
  auto start = Clock::now();
  int status = get.Wait(limit);
  double seconds = Seconds(Clock::now() - start);
  std::error_code ignored;
  if (status != 0 ||
      std::filesystem::file_size(aliceFolder.Path() / "Down" / "bench.bin", ignored) != size) {
    std::fprintf(stderr, "the client download did not complete (exit %d)\n", status);
  }
  listener.Signal(SIGTERM);
  listener.Wait(std::chrono::seconds(40));
  return seconds;
}

// Seconds for a `get` of Alice's to download `size` random bytes from a
// `listen` of Bob's, both of `program` (empty: this build's).
double CliDownload(const MailAccount& alice, const MailAccount& bob, std::size_t size,
                   const std::string& program) {
  TempFolder aliceFolder;
  TempFolder bobFolder;
  SetUpClient(aliceFolder, alice, bob);
  SetUpClient(bobFolder, bob, alice);
  WriteRandomFile(bobFolder.Path() / "Up" / "bench.bin", size);
  CliProcess listener(bobFolder.Path(), {"listen"}, "", program);
  CliProcess get(aliceFolder.Path(), {"get", "--peer", bob.address, "bench.bin"}, "", program);
  return WaitForGet(get, listener, aliceFolder, size, std::chrono::hours(1));
}

// This build's clients and the reference build's downloading the same size, side by side.
void CliDownloads(const std::vector<MailAccount>& accounts, std::size_t size,
                  const std::string& referenceCli) {
  std::printf("%zu MiB download between two quillcourier-cli (listen serving, get asking):\n",
              size / kMiB);
  EmptyExchangeMailboxes(accounts);
  double ours = CliDownload(accounts[0], accounts[1], size, "");
  EmptyExchangeMailboxes(accounts);
  double reference = CliDownload(accounts[0], accounts[1], size, referenceCli);
  EmptyExchangeMailboxes(accounts);
  const double mib = static_cast<double>(size) / kMiB;
  std::printf("  this      %6.2f s  %6.2f MiB/s\n", ours, mib / ours);
  std::printf("  reference %6.2f s  %6.2f MiB/s\n", reference, mib / reference);
  std::printf("  ratio this/reference (rate) %.2f\n", reference / ours);
}

// The setup of a local account: SMTP 25 and POP3 110 in clear, or for
// LocalConnection::Imap submission with STARTTLS and IMAP over TLS.
std::vector<std::string> SetupArguments(const MailAccount& own, LocalConnection connection) {
  std::vector<std::string> args{"setup",   "--smtp",    kMailServerHost, "--pop", kMailServerHost,
                                "--email", own.address, "--user",        own.user};
  if (connection == LocalConnection::Imap) {
    args.insert(args.end(),
                {"--smtp-port", std::to_string(kSubmissionPort), "--smtp-security", "starttls",
                 "--receive", "imap", "--imap-port", std::to_string(kImapsPort), "--imap-security",
                 "tls", "--ca-file", own.caFile});
  }
  return args;
}

// Seconds of a `get` in a new process after an earlier get of the same pair:
// with the extension the peer is then known to speak it and no file list goes
// first; with both copies set to --extensions off, the plain exchange.
double RememberedGet(const MailAccount& alice, const MailAccount& bob, std::size_t size,
                     LocalConnection connection, bool extensions = true) {
  TempFolder aliceFolder;
  TempFolder bobFolder;
  for (auto [folder, own, peer] :
       {std::tuple(&aliceFolder, &alice, &bob), std::tuple(&bobFolder, &bob, &alice)}) {
    std::vector<std::string> setup = SetupArguments(*own, connection);
    if (!extensions) setup.insert(setup.end(), {"--extensions", "off"});
    RunCli(folder->Path(), setup, own->password + "\n");
    RunCli(folder->Path(), {"add-peer", peer->name, peer->address});
  }
  WriteRandomFile(bobFolder.Path() / "Up" / "first.bin", 1000);
  WriteRandomFile(bobFolder.Path() / "Up" / "bench.bin", size);
  CliProcess listener(bobFolder.Path(), {"listen"});
  if (RunCli(aliceFolder.Path(), {"get", "--peer", bob.address, "first.bin"}) != 0) {
    std::fprintf(stderr, "the first get did not complete\n");
  }
  CliProcess get(aliceFolder.Path(), {"get", "--peer", bob.address, "bench.bin"});
  return WaitForGet(get, listener, aliceFolder, size, std::chrono::minutes(10));
}

// A get between two CLI copies against the engine's download of the same size, in one run.
void GetAgainstEngine(const std::vector<MailAccount>& accounts, std::size_t size) {
  std::printf(
      "%zu MiB get in a new process from a peer seen to speak the extension, "
      "against two engines:\n",
      size / kMiB);
  struct Receiving {
    const char* name;
    LocalConnection connection;
    double goal;
  };
  for (const Receiving& receiving :
       {Receiving{"POP3 (25, 110 in clear)", LocalConnection::Plain, 1.3},
        Receiving{"IMAP (587, 993 TLS)", LocalConnection::Imap, 1.1}}) {
    EmptyExchangeMailboxes(accounts);
    double engine =
        EngineDownload(accounts[0], accounts[1], size, {.connection = receiving.connection});
    EmptyExchangeMailboxes(accounts);
    double get = RememberedGet(accounts[0], accounts[1], size, receiving.connection);
    std::printf("  %-24s get %6.2f s  engine %6.2f s  get/engine %.2f (goal <= %.1f)\n",
                receiving.name, get, engine, get / engine, receiving.goal);
    EmptyExchangeMailboxes(accounts);
    double plain = RememberedGet(accounts[0], accounts[1], size, receiving.connection, false);
    std::printf("  %-24s get --extensions off %6.2f s  on is %.2f x faster (goal >= 2.0)\n",
                receiving.name, plain, plain / get);
  }
  EmptyExchangeMailboxes(accounts);
}

// An idle `listen` of Alice's with `unrelated` mails of 20 KiB in her mailbox.
void IdleListen(const MailAccount& alice, const MailAccount& bob, int seconds, int unrelated,
                const std::string& program, const char* label) {
  CountMailboxMails(alice, true);
  MailClient raw;
  for (int i = 0; i < unrelated; ++i) {
    raw.SendMail(kMailServerHost, "news@quill.test", alice.address, "newsletter",
                 std::string(20 * 1024, 'n'));
  }
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (CountMailboxMails(alice, false) < unrelated && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  TempFolder folder;
  SetUpClient(folder, alice, bob);
  int loginsBefore = Pop3Logins(alice.user);
  std::size_t sessionsBefore = Pop3SessionBytes(alice.user).size();
  double serverBefore = DovecotCpuSeconds();
  CliProcess listener(folder.Path(), {"listen"}, "", program);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  listener.Signal(SIGTERM);
  listener.Wait(std::chrono::seconds(40));
  double server = DovecotCpuSeconds() - serverBefore;
  int logins = Pop3Logins(alice.user) - loginsBefore;
  // Every session but the first: what an idle mailbox costs once it is known.
  std::vector<long> sessions = Pop3SessionBytes(alice.user);
  double laterBytes = 0;
  std::size_t later = 0;
  for (std::size_t i = sessionsBefore + 1; i < sessions.size(); ++i, ++later) {
    laterBytes += static_cast<double>(sessions[i]);
  }
  std::printf(
      "  %-9s %4d unrelated mails: listen %.3f s of CPU (%.2f %%), POP3 server %.3f s (%.2f %%), "
      "%.2f logins/s, %.0f bytes of TOP and RETR replies per login after the first\n",
      label, unrelated, CpuSeconds(listener), 100.0 * CpuSeconds(listener) / seconds, server,
      100.0 * server / seconds, static_cast<double>(logins) / seconds,
      later > 0 ? laterBytes / static_cast<double>(later) : 0.0);
  CountMailboxMails(alice, true);
}

// This build's listen, and the reference build's when given, side by side.
void IdleListens(const MailAccount& alice, const MailAccount& bob, int seconds,
                 const std::string& referenceCli) {
  std::printf("CPU time and POP3 logins of an idle listen for %d s:\n", seconds);
  for (int unrelated : {0, 1000}) {
    IdleListen(alice, bob, seconds, unrelated, "", "this");
    if (!referenceCli.empty())
      IdleListen(alice, bob, seconds, unrelated, referenceCli, "reference");
  }
}

void SealedAgainstPlain(const std::vector<MailAccount>& accounts) {
  const std::size_t size = 16 * kMiB;
  double plain = 1e9;
  double sealed = 1e9;
  for (int run = 0; run < 2; ++run) {
    plain = std::min(plain, EngineDownload(accounts[0], accounts[1], size));
    EmptyExchangeMailboxes(accounts);
    sealed = std::min(sealed, EngineDownload(accounts[0], accounts[1], size, {.sealed = true}));
    EmptyExchangeMailboxes(accounts);
  }
  std::printf("16 MiB download, sealed against plain (best of 2 each):\n");
  std::printf("  plain     %6.2f s  %6.2f MiB/s\n", plain, 16.0 / plain);
  std::printf("  sealed    %6.2f s  %6.2f MiB/s\n", sealed, 16.0 / sealed);
  std::printf("  ratio sealed/plain %.2f (goal at least 0.95)\n", plain / sealed);
}

// The value of a numeric argument; any other text ends the benchmark.
template <typename T>
T NumberArgument(const char* option, const char* text) {
  const std::optional<T> value = ParseDecimal<T>(text);
  if (!value) {
    std::fprintf(stderr, "%s takes a number, not \"%s\"\n", option, text);
    std::exit(2);
  }
  return *value;
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 60;
  std::size_t largeMiB = 256;
  std::string referenceCli;  // another build's quillcourier-cli, measured beside this one
  std::string only;          // idle, download, transfer, sealed, chunks or get: that part alone
  std::vector<std::uint32_t> windows;
  std::vector<std::uint64_t> chunkCaps;  // owner's chunk caps to compare, in bytes
  // Anything else, --help included, only prints the usage: a run empties the test mailboxes.
  const char* usage =
      "usage: bench_engine [--idle-seconds N] [--large-mib N] [--reference-cli PATH]\n"
      "                    [--windows 1,2,4,8,16] [--chunk-caps BYTES,...]\n"
      "                    [--only idle|download|transfer|sealed|chunks|get]\n";
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc) {
      std::fputs(usage, stderr);
      return 2;
    }
    if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      idleSeconds = NumberArgument<int>(argv[i], argv[i + 1]);
    } else if (std::strcmp(argv[i], "--large-mib") == 0) {
      largeMiB = NumberArgument<std::size_t>(argv[i], argv[i + 1]);
    } else if (std::strcmp(argv[i], "--reference-cli") == 0) {
      referenceCli = argv[i + 1];
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = argv[i + 1];
    } else if (std::strcmp(argv[i], "--chunk-caps") == 0) {
      std::istringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) {
        chunkCaps.push_back(NumberArgument<std::uint64_t>(argv[i], item.c_str()));
      }
    } else if (std::strcmp(argv[i], "--windows") == 0) {
      std::istringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) {
        windows.push_back(NumberArgument<std::uint32_t>(argv[i], item.c_str()));
      }
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (!only.empty() && only != "idle" && only != "download" && only != "transfer" &&
      only != "sealed" && only != "chunks" && only != "get") {
    std::fprintf(stderr, "--only takes idle, download, transfer, sealed, chunks or get\n");
    return 2;
  }
  // Figures already printed survive a run that is cut off.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string problem = LocalMailServersProblem();
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  std::vector<MailAccount> accounts = LocalMailAccounts();
  const MailAccount& alice = accounts[0];
  const MailAccount& bob = accounts[1];
  EmptyExchangeMailboxes(accounts);
  const std::size_t size = 16 * kMiB;
  if (only == "idle") {
    IdleListens(alice, bob, idleSeconds, referenceCli);
    return 0;
  }
  if (only == "sealed") {
    SealedAgainstPlain(accounts);
    return 0;
  }
  if (only == "get") {
    GetAgainstEngine(accounts, size);
    return 0;
  }
  if (only == "download") {
    if (referenceCli.empty()) {
      std::fprintf(stderr, "--only download compares with a --reference-cli\n");
      return 2;
    }
    CliDownloads(accounts, size, referenceCli);
    return 0;
  }

  auto download = [&](const Transfer& transfer) {
    double seconds = EngineDownload(alice, bob, size, transfer);
    EmptyExchangeMailboxes(accounts);
    return seconds;
  };
  if (!chunkCaps.empty()) {
    std::printf("16 MiB with the extension by the owner's chunk cap (no delay / 1 s delay):\n");
    for (std::uint64_t cap : chunkCaps) {
      double plain = download({.chunkCap = cap});
      double delayed = download({.delay = std::chrono::seconds(1), .chunkCap = cap});
      std::printf("  cap %8llu  %6.2f s  %6.2f MiB/s  /  %6.2f s  %6.2f MiB/s\n",
                  static_cast<unsigned long long>(cap), plain, 16.0 / plain, delayed,
                  16.0 / delayed);
    }
    if (only == "chunks") return 0;
  }

  const std::size_t largeSize = largeMiB * kMiB;
  std::printf("The loopback limit: the same chunk mails (%llu bytes) with no protocol at all:\n",
              static_cast<unsigned long long>(Engine::kChunkCap));
  const double limit = LoopbackLimitSeconds(bob, alice, size, Engine::kChunkCap);
  EmptyExchangeMailboxes(accounts);
  const double largeLimit = LoopbackLimitSeconds(bob, alice, largeSize, Engine::kChunkCap);
  EmptyExchangeMailboxes(accounts);
  std::printf("  16 MiB  %6.2f s  %6.2f MiB/s\n", limit, 16.0 / limit);
  std::printf("  %zu MiB %6.2f s  %6.2f MiB/s\n", largeMiB, largeLimit,
              static_cast<double>(largeMiB) / largeLimit);
  std::printf("16 MiB download through the local servers (%zu chunk mails):\n",
              (size + kChunkSize - 1) / kChunkSize);
  double on = download({});
  double off = download({.extensions = false});
  double curl = CurlDownload(alice, bob, size);
  EmptyExchangeMailboxes(accounts);
  double curlRate = 16.0 / curl;
  std::printf("  extension on (window %u) %6.2f s  %6.2f MiB/s  %.2f x curl\n",
              Engine::kDefaultWindow, on, 16.0 / on, 16.0 / on / curlRate);
  std::printf("  extension off            %6.2f s  %6.2f MiB/s  %.2f x curl\n", off, 16.0 / off,
              16.0 / off / curlRate);
  std::printf("  curl relay               %6.2f s  %6.2f MiB/s\n", curl, curlRate);
  std::printf("  extension on / loopback limit %.2f (goal at least 0.75)\n", limit / on);

  const std::chrono::milliseconds delay(1000);
  std::printf("The same with a delivery delay of 1 s per mail:\n");
  double delayedOn = download({.delay = delay});
  double delayedOff = download({.extensions = false, .delay = delay});
  std::printf("  extension on (window %u) %6.2f s  %6.2f MiB/s\n", Engine::kDefaultWindow,
              delayedOn, 16.0 / delayedOn);
  std::printf("  extension off            %6.2f s  %6.2f MiB/s  (on is %.1f x faster)\n",
              delayedOff, 16.0 / delayedOff, delayedOff / delayedOn);

  if (!windows.empty()) {
    std::printf("16 MiB with the extension by window (no delay / 1 s delay):\n");
    for (std::uint32_t window : windows) {
      double plain = download({.window = window});
      double delayed = download({.window = window, .delay = delay});
      std::printf("  window %2u  %6.2f s  %6.2f MiB/s  /  %6.2f s  %6.2f MiB/s\n", window, plain,
                  16.0 / plain, delayed, 16.0 / delayed);
    }
  }

  SealedAgainstPlain(accounts);

  std::printf("Peak memory of quillcourier-cli:\n");
  const double largeGet = PeakMemory(alice, bob, {16 * kMiB, largeSize}).back();
  EmptyExchangeMailboxes(accounts);
  std::printf("  get %zu MiB / loopback limit %.2f (goal at least 0.90)\n", largeMiB,
              largeLimit / largeGet);
  if (!referenceCli.empty()) CliDownloads(accounts, size, referenceCli);
  GetAgainstEngine(accounts, size);
  if (only == "transfer") return 0;

  IdleListens(alice, bob, idleSeconds, referenceCli);
  return 0;
}
