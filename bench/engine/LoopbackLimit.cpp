/*
 * Times the passage of one file's worth of chunk mails between two mailboxes. A sender thread
 * builds and sends them in batches, while the calling thread fetches and collects the chunk
 * indexes read from their headers. The taking loop ends once it has as many different indexes as
 * there are chunks, a batch fails to go out, or five minutes have passed. A failed send reaches
 * the taking loop through an atomic flag.
 */
#include "LoopbackLimit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChunkMail.h"
#include "ExchangeKind.h"
#include "ExchangeMailboxes.h"
#include "MailClientTransport.h"
#include "TransferHeaders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Chunk mails per SMTP session of the sending thread.
constexpr std::size_t kBatch = 8;

// Seeded with the chunk size, so runs with the same size send the same bytes.
std::string RandomChunk(std::size_t chunk) {
  std::mt19937_64 generator(chunk);
  std::string bytes(chunk, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

}  // namespace

double LoopbackLimitSeconds(const MailAccount& owner, const MailAccount& asker, std::size_t size,
                            std::size_t chunk) {
  // Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3. `chunk` must not be zero; a `size`
  // of zero gives no chunks and both loops are skipped.
  const std::uint64_t chunks = (size + chunk - 1) / chunk;
  const std::string random = RandomChunk(chunk);
  const MailSettings ownerSettings = AccountSettings(owner);
  const MailSettings askerSettings = AccountSettings(asker);
  // Each side its own, as in two processes.
  MailClientTransport sending;
  MailClientTransport taking;
  std::atomic<bool> failed = false;
  const auto start = Clock::now();
  std::jthread sender([&](std::stop_token stop) {
    for (std::uint64_t next = 0; next < chunks && !stop.stop_requested();) {
      std::vector<ExchangeMail> batch;
      for (; batch.size() < kBatch && next < chunks; ++next) {
        const std::uint64_t offset = next * chunk;
        // The last chunk may be shorter: with 10 bytes in chunks of 4, index 2 starts at 8 and has
        // 2 bytes.
        const std::size_t length = std::min<std::size_t>(chunk, size - offset);
        batch.push_back(ChunkMail(asker.address, {{"probe", next, offset, length, size, 0, chunk},
                                                  random.substr(0, length)}));
      }
      std::vector<SendOutcome> sent;
      if (!sending.SendMails(ownerSettings, batch, sent, stop).ok) failed = true;
    }
  });
  // A set, so that a chunk fetched twice counts once.
  std::set<std::uint64_t> taken;
  const auto deadline = start + std::chrono::minutes(5);
  while (taken.size() < chunks && !failed && Clock::now() < deadline) {
    MailsByKind mails;
    taking.FetchMails(askerSettings, {ExchangeKind::FileData}, mails, {});
    for (const ExchangeMail& mail : mails[ExchangeKind::FileData]) {
      if (std::optional<ChunkPlace> place = ReadChunkPlace(mail.headers))
        taken.insert(place->index);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (taken.size() < chunks) {
    std::fprintf(stderr, "the probe took %zu of %llu chunk mails\n", taken.size(),
                 static_cast<unsigned long long>(chunks));
  }
  // Returning destroys the jthread, which asks the sender to stop and joins it; the time was taken
  // before, so that wait is not in it.
  return seconds;
}
