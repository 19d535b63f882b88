#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "FakeMailNetwork.h"

// A transport that tells of news, as IMAP's does: every wait ends at its
// period here, which passes at once on the fake clock.
class NewsTellingTransport : public MailTransport {
 public:
  NewsTellingTransport(FakeMailNetwork& network, FakeClock& clock)
      : network_(network), clock_(clock) {}
  MailAttempt SendMail(const MailSettings& account, const ExchangeMail& mail,
                       std::stop_token stop) override {
    return network_.SendMail(account, mail, std::move(stop));
  }
  MailAttempt FetchMails(const MailSettings& account, const std::vector<ExchangeKind>& kinds,
                         MailsByKind& mails, std::stop_token stop) override {
    return network_.FetchMails(account, kinds, mails, std::move(stop));
  }
  bool WaitForNews(const MailSettings&, std::uint32_t milliseconds, std::stop_token) override {
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(milliseconds);
      count = waits_.size();
    }
    clock_.Advance(milliseconds);
    if (onWait) onWait(count);
    return true;
  }
  // Called after each wait with the number of waits so far; set before use.
  std::function<void(std::size_t waits)> onWait;
  std::vector<std::uint32_t> Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  FakeMailNetwork& network_;
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> waits_;
};
