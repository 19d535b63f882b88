// A 16 MiB download between two engines through the local mail servers, against
// curl relaying the same chunk mails and acknowledgements in the same order, and
// sealed against plain; the peak memory of quillcourier-cli downloading 16 and
// 256 MiB; the CPU time of an idle `listen` with an empty mailbox and with 1,000 unrelated mails,
// with the POP3 server's CPU time and logins. Needs `bash scripts/mail-servers.sh start`; empties
// both mailboxes.
//
//   bench_engine [--idle-seconds N] [--large-mib N] [--reference-cli PATH] [--only idle|sealed]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteBuffer.h"
#include "CliProcess.h"
#include "CurlRunner.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EventRowQueue.h"
#include "ExchangeKind.h"
#include "ExchangeMailboxes.h"
#include "LocalMailServers.h"
#include "MailClient.h"
#include "MailClientTransport.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SealingTransport.h"
#include "TempFolder.h"
#include "ThreadWait.h"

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

// One side's sealing layer, with an address book that holds the peer.
struct SealingSide {
  SealingSide(MailTransport& transport, const TempFolder& folder, const std::string& peer)
      : book(folder.Text() + "/address.xml"),
        sealing(transport, book, folder.Text() + "/identity.key") {
    std::ofstream(book) << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><address><my/>"
                        << "<person><name>peer</name><email>" << peer << "</email></person>"
                        << "</address>";
  }
  // Takes the peer's key as confirmed, as after comparing the safety numbers.
  void Confirm(SealingSide& peer, const std::string& peerAddress) {
    const PublicKey& own = sealing.Identity()->publicKey;
    const PublicKey& theirs = peer.sealing.Identity()->publicKey;
    ReceivePeerKey(book, peerAddress, theirs);
    if (ConfirmPeerKey(book, peerAddress, own, SafetyNumber(own, theirs)) !=
        KeyConfirmation::Confirmed) {
      std::fprintf(stderr, "the keys could not be confirmed\n");
    }
  }
  std::string book;
  SealingTransport sealing;
};

// Seconds for Alice's engine to download `size` random bytes from Bob's, the
// exchanges sealed or in plain.
double EngineDownload(const MailAccount& aliceAccount, const MailAccount& bobAccount,
                      std::size_t size, bool sealed = false) {
  TempFolder aliceFolder;
  TempFolder bobFolder;
  CreateExchangeFolders(aliceFolder.Text());
  CreateExchangeFolders(bobFolder.Text());
  WriteRandomFile(bobFolder.Path() / "Up" / "bench.bin", size);
  MailClientTransport plain;
  SealingSide aliceSide(plain, aliceFolder, bobAccount.address);
  SealingSide bobSide(plain, bobFolder, aliceAccount.address);
  if (sealed) {
    aliceSide.Confirm(bobSide, bobAccount.address);
    bobSide.Confirm(aliceSide, aliceAccount.address);
  }
  MailTransport& aliceTransport = sealed ? static_cast<MailTransport&>(aliceSide.sealing) : plain;
  MailTransport& transport = sealed ? static_cast<MailTransport&>(bobSide.sealing) : plain;
  SystemClock clock;
  EventRowQueue aliceRows;
  EventRowQueue bobRows;
  Engine bob(bobFolder.Text(), transport, bobRows, clock);
  bob.SetSettings(AccountSettings(bobAccount));
  bob.SetKnownPeers({aliceAccount.address});
  bob.StartPolling();
  Engine alice(aliceFolder.Text(), aliceTransport, aliceRows, clock);
  alice.SetSettings(AccountSettings(aliceAccount));
  alice.SetPeerAddress(bobAccount.address);
  alice.SetSelectedFileName("bench.bin");
  ThreadWait wait;
  auto start = Clock::now();
  DownloadOutcome outcome = alice.Download(wait);
  double seconds = Seconds(Clock::now() - start);
  if (outcome != DownloadOutcome::Complete ||
      std::filesystem::file_size(aliceFolder.Path() / "Down" / "bench.bin") != size) {
    std::fprintf(stderr, "the engine download did not complete\n");
  }
  return seconds;
}

// The mail text as our SMTP sender writes it.
std::string MailText(const std::string& from, const std::string& to, const std::string& subject,
                     const std::string& body) {
  return "Date:01 Jan 26 00:00:00\r\nFrom: <" + from + ">\r\nTo: <" + to +
         ">\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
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
        << MailText(bob.address, alice.address, ChunkSubject(),
                    BreakIntoLines(reinterpret_cast<const char*>(out.data)));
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

long PeakKiB(const CliProcess& process) { return process.Usage().ru_maxrss; }

double CpuSeconds(const CliProcess& process) {
  const rusage& usage = process.Usage();
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Peak resident size of `get` (asker) and `listen` (owner) for downloads of each size.
void PeakMemory(const MailAccount& alice, const MailAccount& bob,
                const std::vector<std::size_t>& sizes) {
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
    std::printf("  get %-10s exit %d, %6.1f s, %6.2f MiB/s, peak resident %ld KiB\n", name.c_str(),
                status, seconds, static_cast<double>(size) / kMiB / seconds, PeakKiB(get));
  }
  listener.Signal(SIGTERM);
  listener.Wait(std::chrono::seconds(40));
  std::printf("  listen (served all of them): peak resident %ld KiB\n", PeakKiB(listener));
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

int Pop3Logins(const std::string& user) {
  const char* home = std::getenv("QC_MAIL_HOME");
  std::ifstream log(std::string(home != nullptr ? home : "/var/tmp/quillcourier-mail") +
                    "/log/dovecot.log");
  int logins = 0;
  const std::string mark = "Login: user=<" + user + ">";
  for (std::string line; std::getline(log, line);) logins += line.find(mark) != std::string::npos;
  return logins;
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
  double serverBefore = DovecotCpuSeconds();
  CliProcess listener(folder.Path(), {"listen"}, "", program);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  listener.Signal(SIGTERM);
  listener.Wait(std::chrono::seconds(40));
  double server = DovecotCpuSeconds() - serverBefore;
  int logins = Pop3Logins(alice.user) - loginsBefore;
  std::printf(
      "  %-9s %4d unrelated mails: listen %.3f s of CPU (%.2f %%), POP3 server %.3f s (%.2f %%), "
      "%.2f logins/s\n",
      label, unrelated, CpuSeconds(listener), 100.0 * CpuSeconds(listener) / seconds, server,
      100.0 * server / seconds, static_cast<double>(logins) / seconds);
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

// The 16 MiB download sealed and in plain, taking turns so that both meet the
// same state of the servers; the better of two runs each.
void SealedAgainstPlain(const std::vector<MailAccount>& accounts) {
  const std::size_t size = 16 * kMiB;
  double plain = 1e9;
  double sealed = 1e9;
  for (int run = 0; run < 2; ++run) {
    plain = std::min(plain, EngineDownload(accounts[0], accounts[1], size, false));
    EmptyExchangeMailboxes(accounts);
    sealed = std::min(sealed, EngineDownload(accounts[0], accounts[1], size, true));
    EmptyExchangeMailboxes(accounts);
  }
  std::printf("16 MiB download, sealed against plain (best of 2 each):\n");
  std::printf("  plain     %6.2f s  %6.2f MiB/s\n", plain, 16.0 / plain);
  std::printf("  sealed    %6.2f s  %6.2f MiB/s\n", sealed, 16.0 / sealed);
  std::printf("  ratio sealed/plain %.2f (goal at least 0.95)\n", plain / sealed);
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 60;
  std::size_t largeMiB = 256;
  std::string referenceCli;  // another build's quillcourier-cli, measured beside this one
  bool idleOnly = false;
  bool sealedOnly = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--large-mib") == 0) largeMiB = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--reference-cli") == 0) referenceCli = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) {
      idleOnly = std::strcmp(argv[i + 1], "idle") == 0;
      sealedOnly = std::strcmp(argv[i + 1], "sealed") == 0;
    }
  }
  std::string problem = LocalMailServersProblem();
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  std::vector<MailAccount> accounts = LocalMailAccounts();
  const MailAccount& alice = accounts[0];
  const MailAccount& bob = accounts[1];
  EmptyExchangeMailboxes(accounts);
  if (idleOnly) {
    IdleListens(alice, bob, idleSeconds, referenceCli);
    return 0;
  }
  if (sealedOnly) {
    SealedAgainstPlain(accounts);
    return 0;
  }

  const std::size_t size = 16 * kMiB;
  std::printf("16 MiB download through the local servers (%zu chunk mails):\n",
              (size + kChunkSize - 1) / kChunkSize);
  double ours = EngineDownload(alice, bob, size);
  EmptyExchangeMailboxes(accounts);
  double curl = CurlDownload(alice, bob, size);
  EmptyExchangeMailboxes(accounts);
  double oursRate = 16.0 / ours;
  double curlRate = 16.0 / curl;
  std::printf("  engines   %6.2f s  %6.2f MiB/s\n", ours, oursRate);
  std::printf("  curl      %6.2f s  %6.2f MiB/s\n", curl, curlRate);
  std::printf("  ratio ours/curl %.2f\n", oursRate / curlRate);
  SealedAgainstPlain(accounts);

  std::printf("Peak memory of quillcourier-cli:\n");
  PeakMemory(alice, bob, {16 * kMiB, largeMiB * kMiB});
  EmptyExchangeMailboxes(accounts);

  IdleListens(alice, bob, idleSeconds, referenceCli);
  return 0;
}
