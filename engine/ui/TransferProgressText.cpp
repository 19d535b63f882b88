/*
 * Turns byte counts and elapsed time into one or two lines of text. The first line gives the
 * amount, with a percentage taken from DownloadPermille when the size is known. The second gives
 * either the notice of a silent peer or the rate, followed by the time left while bytes are still
 * missing. Nothing is kept between calls, so the rate is an average over the whole run.
 */
#include "TransferProgressText.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "ByteCountText.h"
#include "SjisLiteral.h"
#include "TextUtil.h"

namespace {

// 16777216 -> "16,777,216"
std::string GroupDigits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits from it to the end are a multiple of three: for
    // the 8 digits of 16777216 that is at i = 2 and i = 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string DurationText(std::uint64_t seconds) {
  const std::string& hoursMinutes = "約 %" PRIu64 " 時間 %" PRIu64 " 分"_sjis;
  const std::string& minutesSeconds = "約 %" PRIu64 " 分 %" PRIu64 " 秒"_sjis;
  const std::string& secondsOnly = "約 %" PRIu64 " 秒"_sjis;
  // Shows two units at most and cuts off the rest: 3725 seconds give 1 hour 2 minutes, 125 seconds
  // give 2 minutes 5 seconds.
  if (seconds >= 3600) return GetString(hoursMinutes.c_str(), seconds / 3600, seconds % 3600 / 60);
  if (seconds >= 60) return GetString(minutesSeconds.c_str(), seconds / 60, seconds % 60);
  return GetString(secondsOnly.c_str(), seconds);
}

}  // namespace

std::optional<int> DownloadPermille(const DownloadProgress& progress) {
  if (!progress.expected) return std::nullopt;
  // An empty file counts as done, which also keeps zero out of the division below. A count beyond
  // the listed size stays at 1000.
  if (*progress.expected == 0 || progress.received >= *progress.expected) return 1000;
  return static_cast<int>(static_cast<double>(progress.received) * 1000 /
                          static_cast<double>(*progress.expected));
}

std::string TransferProgressText(TransferDirection direction, const DownloadProgress& progress,
                                 std::chrono::milliseconds sinceStart,
                                 std::uint64_t receivedAtStart) {
  const std::string& received = "受信"_sjis;
  const std::string& sent = "送信"_sjis;
  const std::string& ofSize = "%s %s / %s バイト (%d%%)"_sjis;
  const std::string& bytesOnly = "%s %s バイト"_sjis;
  const std::string& rate = "速度 %s/秒"_sjis;
  const std::string& left = "　残り %s"_sjis;
  const std::string& silent = "相手から応答がありません。続きを改めて要求しています。"_sjis;

  const char* verb = direction == TransferDirection::Receiving ? received.c_str() : sent.c_str();
  std::string text;
  if (std::optional<int> permille = DownloadPermille(progress)) {
    // The division cuts off, so 999 thousandths show as 99% and 100% appears only at the full
    // size.
    text = GetString(ofSize.c_str(), verb, GroupDigits(progress.received).c_str(),
                     GroupDigits(*progress.expected).c_str(), *permille / 10);
  } else {
    text = GetString(bytesOnly.c_str(), verb, GroupDigits(progress.received).c_str());
  }
  // A rate and a time left would tell of a pace that has stopped.
  if (progress.peerSilent) return text + '\n' + silent;
  // Past this point both the bytes of this run and the elapsed time are above zero, so neither the
  // rate nor the time left divides by zero.
  if (progress.received <= receivedAtStart || sinceStart.count() <= 0) return text;

  // With 1,000,000 bytes from an earlier run and 3,000,000 now, 4000 ms give 500,000 bytes per
  // second; a size of 4,000,000 then leaves 2 seconds.
  double bytesPerSecond = static_cast<double>(progress.received - receivedAtStart) * 1000 /
                          static_cast<double>(sinceStart.count());
  text += '\n' + GetString(rate.c_str(), ByteCountText(bytesPerSecond).c_str());
  if (progress.expected && *progress.expected > progress.received) {
    double remaining = static_cast<double>(*progress.expected - progress.received);
    // Rounded up, so that an unfinished transfer never shows 0 seconds left.
    auto seconds = static_cast<std::uint64_t>(std::max(1.0, std::ceil(remaining / bytesPerSecond)));
    text += GetString(left.c_str(), DurationText(seconds).c_str());
  }
  return text;
}
