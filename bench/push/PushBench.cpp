// How soon a copy learns of new mail, side by side over the local mail
// servers: chat latency from the send to the line shown on the listening
// side, which reads by IMAP, by POP3 with the fast looks after activity, and
// by POP3 as copies did before (a look per second); then an idle IMAP copy's
// logins and CPU, its own and the Dovecot imap processes', over a mailbox
// without and with 1,000 unrelated mails. Needs
// `bash scripts/mail-servers.sh start`; empties bob's mailbox.
#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine.h"
#include "EngineFolders.h"
#include "ExchangeMailboxes.h"
#include "LocalMailServers.h"
#include "MailClient.h"
#include "MailClientTransport.h"
#include "TextUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLines = 20;
constexpr int kQuietLines = 5;
constexpr auto kLineBound = 10s;
constexpr auto kIdle = 60s;
constexpr int kUnrelatedMails = 1000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts the peer's lines as they are shown.
class Listener : public EventSink {
 public:
  void AddEventRow(const EventRow&) override {}
  void AddChatLine(const HistoryLine& line) override {
    if (line.outgoing) return;
    std::lock_guard lock(mutex_);
    ++shown_;
    changed_.notify_all();
  }
  bool WaitForLines(int count, Clock::duration bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return shown_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int shown_ = 0;
};

std::string NewStartFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qc-push-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a start folder");
  CreateExchangeFolders(pattern);
  return pattern;
}

// One copy of the program in a start folder of its own.
struct Copy {
  Copy(const MailAccount& account, LocalConnection connection, const MailAccount& peer)
      : folder(NewStartFolder()), engine(folder, transport, sink, clock) {
    engine.SetSettings(AccountSettings(account, connection));
    engine.SetKnownPeers({peer.address});
    engine.SetPeerAddress(peer.address);
  }
  ~Copy() {
    engine.Stop();
    engine.WaitForPollThread();
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  MailClientTransport transport;
  SystemClock clock;
  Listener sink;
  Engine engine;
};

struct Latencies {
  double first = 0;  // after a quiet spell
  double median = 0;
  double min = 0;
  double max = 0;
  int lost = 0;
};

// A lively conversation: 0.5 to 1.5 s between a line shown and the next,
// spread so that the sends do not keep step with the listener's looks.
std::chrono::milliseconds Lively(int line) {
  return std::chrono::milliseconds(500 + line * 377 % 1000);
}
// 5.5 to 6.5 s: longer than the fast looks last after the line shown.
std::chrono::milliseconds Quiet(int line) {
  return std::chrono::milliseconds(5500 + line * 377 % 1000);
}

Latencies ChatLatency(const MailAccount& alice, const MailAccount& bob, LocalConnection bobReads,
                      bool fastLooks, int lines,
                      const std::function<std::chrono::milliseconds(int)>& pause) {
  EmptyExchangeMailboxes({alice, bob});
  Copy sender(alice, LocalConnection::Plain, bob);
  Copy listener(bob, bobReads, alice);
  if (!fastLooks) listener.engine.SetFastPollingSpan(0);
  listener.engine.StartPolling();
  // Logged in, mailbox looked at, no activity yet; the first send falls between two looks.
  std::this_thread::sleep_for(2450ms);
  std::vector<double> times;
  Latencies result;
  for (int i = 0; i < lines; ++i) {
    const Clock::time_point sent = Clock::now();
    sender.engine.SendChatLine(GetString("line %d", i));
    if (!listener.sink.WaitForLines(i + 1 - result.lost, kLineBound)) {
      ++result.lost;
      continue;
    }
    times.push_back(Seconds(Clock::now() - sent));
    std::this_thread::sleep_for(pause(i));
  }
  if (times.empty()) return result;
  result.first = times.front();
  std::sort(times.begin(), times.end());
  result.median = times[times.size() / 2];
  result.min = times.front();
  result.max = times.back();
  return result;
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds so far of every Dovecot imap process, by pid.
std::map<int, double> ImapServerCpu() {
  std::map<int, double> cpu;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (!std::getline(comm, command) || command != "imap") continue;
    std::ifstream statFile(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    cpu[std::stoi(name)] = (utime + stime) / tick;
  }
  return cpu;
}

double CpuSince(const std::map<int, double>& before, const std::map<int, double>& after) {
  double spent = 0;
  for (const auto& [pid, seconds] : after) {
    auto was = before.find(pid);
    spent += seconds - (was == before.end() ? 0 : was->second);
  }
  return spent;
}

struct IdleCost {
  double firstLook = 0;  // seconds until the first look had ended
  std::size_t logins = 0;
  double clientCpu = 0;
  double serverCpu = 0;
};

IdleCost Idle(const MailAccount& bob, const MailAccount& alice) {
  IdleCost cost;
  Copy idle(bob, LocalConnection::Imap, alice);
  const Clock::time_point start = Clock::now();
  idle.engine.StartPolling();
  // The first look reads the header of every mail once.
  while (idle.transport.ImapLogins() == 0 && Clock::now() - start < 30s) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(1500ms);
  cost.firstLook = Seconds(Clock::now() - start);
  const double ownBefore = OwnCpuSeconds();
  const std::map<int, double> serverBefore = ImapServerCpu();
  std::this_thread::sleep_for(kIdle);
  cost.clientCpu = OwnCpuSeconds() - ownBefore;
  cost.serverCpu = CpuSince(serverBefore, ImapServerCpu());
  cost.logins = idle.transport.ImapLogins();
  return cost;
}

void FillWithUnrelatedMails(const MailAccount& alice, const MailAccount& bob) {
  for (int i = 0; i < kUnrelatedMails; ++i) {
    MailClient().SendMail(kMailServerHost, alice.address, bob.address, GetString("unrelated %d", i),
                          "a mail of the user's own\r\n");
  }
  const Clock::time_point deadline = Clock::now() + 60s;
  while (CountMailboxMails(bob, false) < kUnrelatedMails && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
}

void PrintLatency(const char* name, const Latencies& l) {
  std::printf("  %-44s %7.3f %7.3f %7.3f %7.3f %6d\n", name, l.first, l.min, l.median, l.max,
              l.lost);
}

}  // namespace

int main() {
  if (std::string problem = LocalMailServersProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const std::vector<MailAccount> accounts = LocalMailAccounts();
  const MailAccount& alice = accounts.at(0);
  const MailAccount& bob = accounts.at(1);
  CountMailboxMails(bob, true);

  const Latencies imap = ChatLatency(alice, bob, LocalConnection::Imap, true, kLines, Lively);
  const Latencies pop3 = ChatLatency(alice, bob, LocalConnection::Plain, true, kLines, Lively);
  const Latencies before = ChatLatency(alice, bob, LocalConnection::Plain, false, kLines, Lively);
  const Latencies imapQuiet =
      ChatLatency(alice, bob, LocalConnection::Imap, true, kQuietLines, Quiet);
  const Latencies pop3Quiet =
      ChatLatency(alice, bob, LocalConnection::Plain, true, kQuietLines, Quiet);
  std::printf("Chat latency, send to shown on the listening side (s)\n");
  std::printf("  %-44s %7s %7s %7s %7s %6s\n", "listener reads by", "first", "min", "median", "max",
              "lost");
  std::printf(" %d lines 0.5 to 1.5 s apart\n", kLines);
  PrintLatency("IMAP 993 TLS (IDLE, fast NOOPs)", imap);
  PrintLatency("POP3 110, fast looks", pop3);
  PrintLatency("POP3 110, a look per second (as before)", before);
  std::printf(" %d lines 5.5 to 6.5 s apart, each after a quiet spell\n", kQuietLines);
  PrintLatency("IMAP 993 TLS (IDLE)", imapQuiet);
  PrintLatency("POP3 110, a look per second", pop3Quiet);

  CountMailboxMails(bob, true);
  const IdleCost empty = Idle(bob, alice);
  FillWithUnrelatedMails(alice, bob);
  const int unrelated = CountMailboxMails(bob, false);
  const IdleCost full = Idle(bob, alice);
  CountMailboxMails(bob, true);
  std::printf("An idle IMAP copy for %lld s (poll period 1 s)\n",
              static_cast<long long>(kIdle / 1s));
  std::printf("  %-34s %7s %7s %11s %11s\n", "mailbox", "logins", "first", "client CPU",
              "server CPU");
  std::printf("  %-34s %7zu %6.2fs %10.3fs %10.3fs\n", "empty", empty.logins, empty.firstLook,
              empty.clientCpu, empty.serverCpu);
  std::printf("  %-34s %7zu %6.2fs %10.3fs %10.3fs\n",
              GetString("%d unrelated mails", unrelated).c_str(), full.logins, full.firstLook,
              full.clientCpu, full.serverCpu);
  const double ratio = (full.clientCpu + full.serverCpu) / (empty.clientCpu + empty.serverCpu);
  std::printf("  client and server CPU, full against empty: %.2fx\n", ratio);
  return 0;
}
