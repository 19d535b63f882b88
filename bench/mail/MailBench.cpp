// One chunk mail through the local mail servers, sent and taken by our
// clients and by curl side by side, in clear (25, 110) and as a provider's
// account is reached (587 STARTTLS with AUTH, 995 TLS); then the cost of a
// poll that finds nothing, in clear and over TLS. Needs
// `bash scripts/mail-servers.sh start`; empties bob's mailbox.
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

// Takes a copy, so the caller's order stays. `values` must not be empty. An odd count gives the
// true middle, index 3 of 7; an even one gives the upper of the two middle values.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Time(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return Milliseconds(Clock::now() - start);
}

// Returns silently when the bound passes, so the caller can't tell a full count from a timeout.
void WaitForMailCount(const MailAccount& account, int count) {
  auto deadline = Clock::now() + kDeliveryBound;
  while (CountMailboxMails(account, false) < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
}

// How both sides reach the servers.
struct Way {
  bool tls;
  unsigned smtpPort() const { return tls ? kSubmissionPort : 25; }
  unsigned popPort() const { return tls ? kPop3sPort : 110; }
};

// In clear the client gets no user or password, so those are set with STARTTLS alone, together
// with the CA file for checking the server.
MailClient Sender(Way way, const MailAccount& from) {
  MailClient client;
  client.smtpPort = static_cast<std::uint16_t>(way.smtpPort());
  if (way.tls) {
    client.smtpSecurity = MailSecurity::StartTls;
    client.smtpUser = from.user;
    client.smtpPassword = from.password;
    client.caFile = from.caFile;
  }
  return client;
}

// The POP3 user and password are not set here: callers hand them to FetchMails.
MailClient Fetcher(Way way, const MailAccount& to) {
  MailClient client;
  client.pop3Port = static_cast<std::uint16_t>(way.popPort());
  if (way.tls) {
    client.pop3Security = MailSecurity::Tls;
    client.caFile = to.caFile;
  }
  return client;
}

// Times everything from setting up the sending client to the poll that brings the mail in. The
// pauses between polls count too, and a mail that never comes costs the full 30 s bound after
// sending.
double OurRoundTrip(Way way, const MailAccount& from, const MailAccount& to,
                    const std::string& marker, const std::string& body) {
  return Time([&] {
    MailClient client = Sender(way, from);
    client.convertBody = false;
    // The extra header lines travel at the end of the subject argument; CurlRoundTrip puts the
    // same text behind its Subject.
    client.SendMail(kMailServerHost, from.address, to.address, marker + kChunkHeaderLines, body);
    StringArray mails;
    for (auto deadline = Clock::now() + kDeliveryBound; Clock::now() < deadline;) {
      if (Fetcher(way, to).FetchMails(kMailServerHost, to.user, to.password, mails, 1, marker) >
          0) {
        return;
      }
      std::this_thread::sleep_for(kPollPause);
    }
    std::fprintf(stderr, "our mail never arrived\n");
  });
}

// The message file and the argument lists are made before the clock starts, so the result covers
// running curl and the pauses between polls.
double CurlRoundTrip(Way way, const MailAccount& from, const MailAccount& to,
                     const std::string& marker, const std::string& body) {
  char path[] = "/tmp/quillcourier-bench-XXXXXX";
  int fd = mkstemp(path);
  std::string message = "Date:01 Jan 26 00:00:00\r\nFrom: <" + from.address + ">\r\nTo: <" +
                        to.address + ">\r\nSubject: " + marker + kChunkHeaderLines + "\r\n\r\n" +
                        body + "\r\n";
  // A short write is kept as a flag and reported inside the timed work, where nothing is then
  // sent.
  bool written = write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  close(fd);
  const std::string host = std::string(kMailServerHost) + ":";
  // The /1 names the first mail in the mailbox, whatever its subject. The mailbox must therefore
  // be empty before the round trip, or curl would take and delete some other mail.
  const std::string mailbox = std::string(way.tls ? "pop3s://" : "pop3://") + to.user + ":" +
                              to.password + "@" + host + std::to_string(way.popPort()) + "/1";
  std::vector<std::string> send = {"smtp://" + host + std::to_string(way.smtpPort()),
                                   "--mail-from",
                                   from.address,
                                   "--mail-rcpt",
                                   to.address,
                                   "-T",
                                   path};
  // The same checks as ours: TLS required, the certificate verified by the test CA.
  std::vector<std::string> tls;
  if (way.tls) tls = {"--ssl-reqd", "--cacert", from.caFile};
  if (way.tls) {
    send.insert(send.end(), tls.begin(), tls.end());
    send.insert(send.end(), {"--user", from.user + ":" + from.password});
  }
  std::vector<std::string> take = {mailbox, "-o", "/dev/null"};
  // The TLS options go in twice, because --next starts a new set of options and forgets those
  // given before it.
  take.insert(take.end(), tls.begin(), tls.end());
  take.insert(take.end(), {"--next", "-s", "-X", "DELE", "-I", mailbox});
  take.insert(take.end(), tls.begin(), tls.end());
  double ms = Time([&] {
    if (!written || RunCurl(send) != 0) {
      std::fprintf(stderr, "curl could not send\n");
      return;
    }
    // One curl per poll: RETR 1 and, on the same connection, DELE 1.
    for (auto deadline = Clock::now() + kDeliveryBound; Clock::now() < deadline;) {
      // A non-zero exit, as when no mail has come yet, leads to another try after the pause.
      if (RunCurl(take) == 0) {
        return;
      }
      std::this_thread::sleep_for(kPollPause);
    }
    std::fprintf(stderr, "curl's mail never arrived\n");
  });
  unlink(path);
  return ms;
}

// Gives the median time of one fetch whose marker matches no mail in the mailbox.
double IdleFetch(Way way, const MailAccount& account, int calls) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    times.push_back(Time([&] {
      StringArray mails;
      // A new client for each call, as in the polls of OurRoundTrip.
      Fetcher(way, account)
          .FetchMails(kMailServerHost, account.user, account.password, mails, 1,
                      "/////Quillcourier Chat Subject/////");
    }));
  }
  return Median(times);
}

void RoundTrips(Way way, const MailAccount& alice, const MailAccount& bob) {
  std::string body = ChunkText();
  std::vector<double> ours;
  std::vector<double> curl;
  // The two clients take turns within a round, with the same marker and body, so a slow spell of
  // the machine tends to weigh on both. Our mail has to be gone before curl's turn, as curl takes
  // mail number 1.
  for (int round = 0; round < kRounds; ++round) {
    std::string marker = GetString("/////Quillcourier bench chunk %d/////", round);
    ours.push_back(OurRoundTrip(way, alice, bob, marker, body));
    curl.push_back(CurlRoundTrip(way, alice, bob, marker, body));
  }
  double oursMedian = Median(ours);
  double curlMedian = Median(curl);
  std::printf("Chunk mail round trip (1,048,576 base64 characters), %s, median of %d rounds\n",
              way.tls ? "587 STARTTLS + AUTH, POP3 995 TLS" : "SMTP 25, POP3 110 in clear",
              kRounds);
  std::printf("  %-44s %8.1f ms\n", "SendMail + FetchMails", oursMedian);
  std::printf(
      "  %-44s %8.1f ms\n",
      way.tls ? "curl --ssl-reqd SMTP + pop3s RETR/DELE" : "curl SMTP send + POP3 RETR/DELE",
      curlMedian);
  // Below 1 means that our client was the faster: 40 ms against curl's 50 gives 0.80.
  std::printf("  %-44s %8.2f\n", "ratio ours / curl", oursMedian / curlMedian);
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
  // Mails left from an earlier run would be taken for curl's own, so the mailbox is emptied before
  // the first round.
  CountMailboxMails(bob, true);

  RoundTrips(Way{false}, alice, bob);
  RoundTrips(Way{true}, alice, bob);

  // Clears anything a round that timed out may have left, so that the next figures are truly for
  // an empty mailbox.
  CountMailboxMails(bob, true);
  double empty = IdleFetch(Way{false}, bob, 21);
  double emptyTls = IdleFetch(Way{true}, bob, 21);
  std::string unrelated;
  while (unrelated.size() < 20 * 1024) unrelated += std::string(74, 'u') + "\r\n";
  // Lines of 76 bytes overshoot: 270 of them make 20,520 bytes, cut here to exactly 20,480.
  unrelated.resize(20 * 1024);
  for (int i = 0; i < 200; ++i) {
    MailClient().SendMail(kMailServerHost, alice.address, bob.address, GetString("unrelated %d", i),
                          unrelated);
  }
  // A sent mail may not be in the mailbox yet, so the fetches wait until all 200 are counted or
  // the bound passes.
  WaitForMailCount(bob, 200);
  // These fetches match none of the 200 mails, so the clear and the TLS figures are both taken
  // over the same full mailbox.
  double full = IdleFetch(Way{false}, bob, 5);
  double fullTls = IdleFetch(Way{true}, bob, 5);
  CountMailboxMails(bob, true);
  std::printf("One FetchMails that finds no mail of its kind: POP3 110 in clear, 995 TLS\n");
  std::printf("  %-44s %8.1f ms %8.1f ms\n", "empty mailbox (median of 21)", empty, emptyTls);
  std::printf("  %-44s %8.1f ms %8.1f ms\n", "200 unrelated 20 KiB mails (median of 5)", full,
              fullTls);
  return 0;
}
