/*
 * Makes the texts from the arguments and the local time zone alone. The row's time and the present
 * one both go through LocalTime, so that they can be compared as calendar days, while addresses
 * are compared without regard to case.
 */
#include "ChatRowColumns.h"

#include <ctime>

#include "SjisLiteral.h"
#include "TextUtil.h"

namespace {

std::tm LocalTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

std::string LineTimeText(std::int64_t time, std::int64_t now) {
  const std::tm shown = LocalTime(time);
  const std::tm today = LocalTime(now);
  // The day of the year alone would match across years: 24 December is tm_yday 357 in 2025 and in
  // 2026.
  const bool sameDay = shown.tm_year == today.tm_year && shown.tm_yday == today.tm_yday;
  char text[32];
  std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%Y-%m-%d %H:%M", &shown);
  return text;
}

std::string SenderText(const std::string& sender, const std::string& ownAddress,
                       const std::vector<AddressEntry>& addressBook) {
  // Comes before the address book, so a name entered there for the own address is not shown.
  if (EqualsIgnoreCase(sender, ownAddress)) return "自分"_sjis;
  for (const AddressEntry& entry : addressBook) {
    // An entry without a name is passed over; a later one for the same address can still give it.
    if (EqualsIgnoreCase(entry.email, sender) && !entry.name.empty()) return entry.name;
  }
  return sender;
}

std::string LineStateText(const HistoryLine& line) {
  if (line.kind != LineKind::Chat) return {};
  switch (line.state) {
    case LineState::Sending:
      return "送信中"_sjis;
    case LineState::Sent:
      return "送信済み"_sjis;
    case LineState::Failed:
      return "未送信"_sjis;
    case LineState::Unknown:
      return "送信不明"_sjis;
    case LineState::Received:
      return "受信"_sjis;
    case LineState::Dropped:
      return "破棄"_sjis;
  }
  return {};
}
