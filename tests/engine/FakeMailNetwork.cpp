/*
 * Plays the mail server in memory, and the clock that goes with it. A send passes the failure
 * switches, is logged, and is turned by Deliver into the text a server would hand out; a fetch
 * picks stored mails by subject marker and parses that text back. One mutex guards mailboxes and
 * logs, and the hooks run under a lock of their own, never while that mutex is held, so a hook can
 * call the network again. The clock counts virtual time but first waits for other accounts that
 * are still working on mails.
 */
#include "FakeMailNetwork.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "TextUtil.h"
#include "WorkingThreads.h"

namespace {

// The body as a POP3 server hands it out: lines that begin with "." doubled.
std::string StuffDots(const std::string& body) {
  std::string stuffed;
  std::size_t start = 0;
  for (;;) {
    // ".a\r\nb\r\n.c" becomes "..a\r\nb\r\n..c". After a final "\r\n", `start` equals the body's
    // size, which compare() allows: it sees an empty piece and adds nothing.
    if (body.compare(start, 1, ".") == 0) stuffed += '.';
    std::size_t end = body.find("\r\n", start);
    if (end == std::string::npos) {
      stuffed.append(body, start);
      return stuffed;
    }
    stuffed.append(body, start, end + 2 - start);
    start = end + 2;
  }
}

}  // namespace

std::string FakeMailNetwork::Key(const std::string& address) {
  std::string key = address;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

MailAttempt FakeMailNetwork::SendMail(const MailSettings& account, const ExchangeMail& mail,
                                      std::stop_token) {
  WorkingThreads::Sends(account.email);
  SentMail sent = mail;
  sent.from = account.email;
  // The order matters: while the server is down, failingSends is not used up. fetch_sub returns
  // the old value, so a count of 2 fails two sends, which see 2 and 1, and the third sees 0 and
  // goes on.
  if (down || failingSends.fetch_sub(1) > 0 || (refuses && refuses(sent))) {
    ++failedAttempts_;
    return {false, SendOutcome::NotSent, {{kMessageBoxOk, kDownText, true}}};
  }
  {
    std::lock_guard lock(mutex_);
    // Logged before delivery, so whoever sees the mail in a mailbox also finds it in Sent().
    sent_.push_back(sent);
  }
  // The check above took the count below zero. It is reset before onAccept runs, as a reset after
  // it would wipe out failures which that hook sets up.
  failingSends = 0;
  CallHook(onAccept, sent);
  Deliver(sent.from, sent.to, SubjectMarker(sent.kind), BodyOnWire(sent.kind, sent.body),
          sent.headers);
  CallHook(onSend, sent);
  // Looked at after delivery: the receiver has the mail although the sender is told that the
  // outcome is unknown.
  if (unansweredSends.fetch_sub(1) > 0) {
    return {false, SendOutcome::Unknown, {{kMessageBoxOk, kDownText, true}}};
  }
  unansweredSends = 0;
  return {};
}

void FakeMailNetwork::Deliver(const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& wireBody,
                              const MailHeaders& headers) {
  std::string lines;
  // Each line brings its own leading "\r\n", so with no headers the subject is followed directly
  // by the blank line that ends the header block.
  for (const MailHeader& header : headers) lines += "\r\n" + header.name + ": " + header.value;
  std::string text = "+OK message follows\r\nReturn-Path: <" + from +
                     ">\r\nDate:01 Jan 25 00:00:00\r\n" + "From: <" + from + ">\r\nTo: <" + to +
                     ">\r\nSubject: " + subject + lines + "\r\n\r\n" + StuffDots(wireBody) +
                     "\r\n.\r\n";
  {
    std::lock_guard lock(mutex_);
    // A subject may carry further header lines after a "\r\n". Only its first line, trimmed, is
    // kept for matching, while the text holds all of it.
    mailboxes_[Key(to)].push_back({Trim(subject.substr(0, subject.find("\r\n"))), text});
  }
  changed_.notify_all();
}

void FakeMailNetwork::DeliverChunk(const std::string& from, const std::string& to,
                                   const std::string& wireBody, const MailHeaders& headers) {
  MailHeaders lines = ChunkMimeHeaders();
  lines.insert(lines.end(), headers.begin(), headers.end());
  Deliver(from, to, SubjectMarker(ExchangeKind::FileData), wireBody, lines);
}

MailAttempt FakeMailNetwork::FetchMails(const MailSettings& account,
                                        const std::vector<ExchangeKind>& kinds, MailsByKind& mails,
                                        std::stop_token) {
  WorkingThreads::Fetches(account.email);
  CallHook(onFetch);
  CallHook(onSession, account.email);
  ++sessions_;
  mails.clear();
  // Creates an empty entry for each kind asked for, so the caller finds them all even when the
  // fetch fails.
  for (ExchangeKind kind : kinds) mails[kind];
  if (down) {
    ++failedAttempts_;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return {false, SendOutcome::Accepted, {{kMessageBoxOk, kDownText, true}}};
  }
  bool empty = true;
  const bool broken = brokenFetches.fetch_sub(1) > 0;
  if (!broken) brokenFetches = 0;
  {
    std::lock_guard lock(mutex_);
    auto& mailbox = mailboxes_[Key(account.email)];
    for (ExchangeKind kind : kinds) {
      const std::string& marker = SubjectMarker(kind);
      ExchangeMails& ofKind = mails[kind];
      // Each pass rebuilds the mailbox from the mails it leaves, in their old order. A broken
      // fetch keeps the matching ones too, so they are read now and again next time.
      std::vector<StoredMail> kept;
      for (auto& mail : mailbox) {
        if (mail.subjectValue == marker) {
          ofKind.push_back(ReadFetchedMail(kind, mail.text, account.email));
        }
        if (mail.subjectValue != marker || broken) kept.push_back(std::move(mail));
      }
      mailbox = std::move(kept);
      // One log entry per kind, also when nothing was taken, and also for a broken fetch.
      fetches_.push_back({account.email, marker, static_cast<int>(ofKind.size())});
      empty = empty && ofKind.empty();
    }
  }
  changed_.notify_all();
  // An empty fetch costs a server round trip; keep spinning loops from starving others.
  if (empty) std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (broken) {
    ++failedAttempts_;
    return {false, SendOutcome::Accepted, {{kMessageBoxOk, kDownText, true}}};
  }
  if (!empty) WorkingThreads::Took(account.email);
  MailAttempt attempt;
  attempt.loginDelay = loginDelay;
  // Reported once, then cleared. Failed fetches return earlier and leave the count for the next
  // one that succeeds.
  attempt.tooLargeLeft = tooLargeLeft.exchange(0);
  return attempt;
}

std::vector<FakeMailNetwork::SentMail> FakeMailNetwork::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<FakeMailNetwork::SentMail> FakeMailNetwork::SentWith(ExchangeKind kind) const {
  std::vector<SentMail> matching;
  // Sent() locks and returns a copy. Taking mutex_ here as well would deadlock, as it is not
  // recursive.
  for (const SentMail& mail : Sent()) {
    if (mail.kind == kind) matching.push_back(mail);
  }
  return matching;
}

std::vector<FakeMailNetwork::Fetch> FakeMailNetwork::Fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

bool IsChunkMail(const ExchangeMail& mail) {
  const MailHeaders mime = ChunkMimeHeaders();
  // The size check must come first, since std::equal reads as many headers as `mime` has. Further
  // headers after the MIME lines are allowed.
  return mail.kind == ExchangeKind::FileData && mail.headers.size() >= mime.size() &&
         std::equal(mime.begin(), mime.end(), mail.headers.begin());
}

int FakeMailNetwork::Waiting(const std::string& address, const std::string& marker) const {
  std::lock_guard lock(mutex_);
  auto found = mailboxes_.find(Key(address));
  if (found == mailboxes_.end()) return 0;
  int count = 0;
  for (const auto& mail : found->second) count += mail.subjectValue == marker;
  return count;
}

bool FakeMailNetwork::WaitUntil(const std::function<bool()>& done) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // `done` runs without the lock, so it may call Sent(), Fetches() or Waiting(). A change between
  // this check and the wait goes unnoticed, and failed sends do not notify, hence the short 5 ms
  // wait.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

void FakeClock::Record(std::uint32_t milliseconds) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(milliseconds);
}

void FakeClock::Pass(std::uint32_t milliseconds) {
  WorkingThreads::AwaitOtherAccounts();
  // Takes the count that this very call reached: two threads adding 100 to 0 get 100 and 200,
  // whatever the other does meanwhile.
  std::uint32_t now = now_ += milliseconds;
  if (onSleep) {
    std::lock_guard lock(hookMutex_);
    onSleep(now);
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void FakeClock::Sleep(std::uint32_t milliseconds) {
  Record(milliseconds);
  Pass(milliseconds);
}

bool FakeClock::Sleep(std::uint32_t milliseconds, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  Record(milliseconds);
  // A sleep of 250 passes as 100, 100 and 50. A stop seen after the first step returns false with
  // the clock 100 further on, while Sleeps() still lists 250.
  for (std::uint32_t passed = 0; passed < milliseconds; passed += kStopStep) {
    if (stop.stop_requested()) return false;
    Pass(std::min(kStopStep, milliseconds - passed));
  }
  return !stop.stop_requested();
}

std::vector<std::uint32_t> FakeClock::Sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}
