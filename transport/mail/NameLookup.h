#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The numeric addresses (IPv4 or IPv6) of a host name, in the order to try
// them; empty when it has none. It may block: it runs on a helper thread.
using NameLookup = std::function<std::vector<std::string>(const std::string& host)>;

// The system's resolver, every address family, in its order of preference.
std::vector<std::string> SystemNameLookup(const std::string& host);

enum class LookupEnd { kDone, kStopped, kTimedOut };

// Runs the lookup on a helper thread and waits for it until `deadline`,
// asking `stopping` at least every `slice`; a lookup given up ends on its own
// and is dropped. At most kMaxLookupsAtOnce run at a time: beyond them
// (a resolver that never answers) a lookup times out at once.
inline constexpr int kMaxLookupsAtOnce = 16;
LookupEnd LookUpWithin(const NameLookup& lookup, const std::string& host,
                       std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds slice, const std::function<bool()>& stopping,
                       std::vector<std::string>& addresses);
