// One chunk mail through the local mail servers, sent and taken by our
// clients and by curl side by side; then the cost of a poll that finds
// nothing. Needs `bash scripts/mail-servers.sh start`; empties bob's mailbox.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CurlRunner.h"
#include "LocalMailServers.h"
#include "MailClient.h"
#include "TextUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 7;
constexpr auto kPollPause = 2ms;  // the same for both clients
constexpr auto kDeliveryBound = 30s;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Time(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return Milliseconds(Clock::now() - start);
}

void WaitForMailCount(const MailAccount& account, int count) {
  auto deadline = Clock::now() + kDeliveryBound;
  while (CountMailboxMails(account, false) < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
}

double OurRoundTrip(const MailAccount& from, const MailAccount& to, const std::string& marker,
                    const std::string& body) {
  return Time([&] {
    MailClient client;
    client.convertBody = false;
    client.SendMail(kMailServerHost, from.address, to.address, marker + kChunkHeaderLines, body);
    StringArray mails;
    for (auto deadline = Clock::now() + kDeliveryBound; Clock::now() < deadline;) {
      if (MailClient().FetchMails(kMailServerHost, to.user, to.password, mails, 1, marker) > 0) {
        return;
      }
      std::this_thread::sleep_for(kPollPause);
    }
    std::fprintf(stderr, "our mail never arrived\n");
  });
}

double CurlRoundTrip(const MailAccount& from, const MailAccount& to, const std::string& marker,
                     const std::string& body) {
  char path[] = "/tmp/quillcourier-bench-XXXXXX";
  int fd = mkstemp(path);
  std::string message = "Date:01 Jan 26 00:00:00\r\nFrom: <" + from.address + ">\r\nTo: <" +
                        to.address + ">\r\nSubject: " + marker + kChunkHeaderLines + "\r\n\r\n" +
                        body + "\r\n";
  bool written = write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  close(fd);
  const std::string mailbox =
      "pop3://" + to.user + ":" + to.password + "@" + kMailServerHost + "/1";
  double ms = Time([&] {
    if (!written || RunCurl({"smtp://" + std::string(kMailServerHost), "--mail-from", from.address,
                             "--mail-rcpt", to.address, "-T", path}) != 0) {
      std::fprintf(stderr, "curl could not send\n");
      return;
    }
    // One curl per poll: RETR 1 and, on the same connection, DELE 1.
    for (auto deadline = Clock::now() + kDeliveryBound; Clock::now() < deadline;) {
      if (RunCurl({mailbox, "-o", "/dev/null", "--next", "-s", "-X", "DELE", "-I", mailbox}) == 0) {
        return;
      }
      std::this_thread::sleep_for(kPollPause);
    }
    std::fprintf(stderr, "curl's mail never arrived\n");
  });
  unlink(path);
  return ms;
}

double IdleFetch(const MailAccount& account, int calls) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    times.push_back(Time([&] {
      StringArray mails;
      MailClient().FetchMails(kMailServerHost, account.user, account.password, mails, 1,
                              "/////Quillcourier Chat Subject/////");
    }));
  }
  return Median(times);
}

}  // namespace

int main() {
  std::string problem = LocalMailServersProblem();
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  auto accounts = LocalMailAccounts();
  const MailAccount& alice = accounts[0];
  const MailAccount& bob = accounts[1];
  CountMailboxMails(bob, true);

  std::string body = ChunkText();
  std::vector<double> ours;
  std::vector<double> curl;
  for (int round = 0; round < kRounds; ++round) {
    std::string marker = GetString("/////Quillcourier bench chunk %d/////", round);
    ours.push_back(OurRoundTrip(alice, bob, marker, body));
    curl.push_back(CurlRoundTrip(alice, bob, marker, body));
  }
  double oursMedian = Median(ours);
  double curlMedian = Median(curl);
  std::printf("Chunk mail round trip (1,048,576 base64 characters), median of %d rounds\n",
              kRounds);
  std::printf("  %-44s %8.1f ms\n", "SendMail + FetchMails", oursMedian);
  std::printf("  %-44s %8.1f ms\n", "curl SMTP send + POP3 RETR/DELE", curlMedian);
  std::printf("  %-44s %8.2f\n", "ratio ours / curl", oursMedian / curlMedian);

  CountMailboxMails(bob, true);
  double empty = IdleFetch(bob, 21);
  std::string unrelated;
  while (unrelated.size() < 20 * 1024) unrelated += std::string(74, 'u') + "\r\n";
  unrelated.resize(20 * 1024);
  for (int i = 0; i < 200; ++i) {
    MailClient().SendMail(kMailServerHost, alice.address, bob.address, GetString("unrelated %d", i),
                          unrelated);
  }
  WaitForMailCount(bob, 200);
  double full = IdleFetch(bob, 5);
  CountMailboxMails(bob, true);
  std::printf("One FetchMails that finds no mail of its kind\n");
  std::printf("  %-44s %8.1f ms\n", "empty mailbox (median of 21)", empty);
  std::printf("  %-44s %8.1f ms\n", "200 unrelated 20 KiB mails (median of 5)", full);
  return 0;
}
