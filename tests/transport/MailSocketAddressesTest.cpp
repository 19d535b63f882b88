/*
 * Tests how MailSocket gets from a host name to a connection. The name lookup is replaced through
 * SetNameLookup, so a test decides which addresses a name has and when they arrive. HeldLookup
 * blocks inside the lookup to show that the connect bound and the stop flag reach that far, while
 * ConnectAndRead hands over a fixed list and reports the outcome. ScriptedServer and
 * MisbehavingPort provide the ports that greet, refuse or never answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "MailSocket.h"
#include "ScriptedServer.h"
#include "SocketError.h"

namespace {

using namespace std::chrono_literals;
using S = ScriptedServer;

// A resolver that does not answer until the test lets it, or for 5 s.
class HeldLookup {
 public:
  // The returned function holds its own share of the state, because a connect that gives up
  // returns while the lookup still runs, and the lookup may then outlive this object.
  NameLookup Lookup() {
    return [state = state_](const std::string&) {
      std::unique_lock lock(state->mutex);
      state->entered = true;
      state->changed.notify_all();
      state->changed.wait_for(lock, 5s, [&] { return state->released; });
      return std::vector<std::string>{kLoopback};
    };
  }
  bool WaitUntilEntered() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 5s, [&] { return state_->entered; });
  }
  // True when the lookup had already given up holding: it answered before the connect ended.
  bool Release() {
    std::lock_guard lock(state_->mutex);
    bool already = state_->released;
    state_->released = true;
    state_->changed.notify_all();
    return already;
  }
  // Wakes a lookup that still waits when a failed assertion leaves the test early.
  ~HeldLookup() { Release(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(MailSocketAddresses, TheNameLookupIsInsideTheConnectBoundAndAStopReachesIt) {
  for (bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "a stop" : "the connect bound");
    // A silent port does accept connections, so the failure expected below comes from the held
    // lookup and not from the port.
    MisbehavingPort port(MisbehavingPort::Kind::kSilent);
    HeldLookup resolver;
    std::atomic<bool> stop = false;
    // The first value bounds the connect. At 10 s it is far too long to explain a quick end by the
    // stop; at 300 ms it runs out while the lookup is held.
    MailSocket socket({byStop ? 10s : 300ms, 10s, 10s});
    socket.SetStopFlag(&stop);
    socket.SetNameLookup(resolver.Lookup());
    ASSERT_TRUE(socket.Create());
    std::thread stopper([&] {
      // Waiting for the lookup to be entered first makes the stop fall into the lookup and not
      // before the connect.
      if (resolver.WaitUntilEntered() && byStop) stop = true;
    });
    bool connected = socket.Connect("mail.quill.test", port.Port());
    // The lookup is still held: the connect did not wait for it.
    bool answeredFirst = resolver.Release();
    stopper.join();
    EXPECT_FALSE(connected);
    EXPECT_FALSE(answeredFirst);
    EXPECT_EQ(socket.ErrorCode(), byStop ? kSocketInterrupted : kSocketTimedOut);
  }
}

// Connects to the name, which the lookup gives as `addresses`, and reads the greeting.
struct Outcome {
  bool connected;
  std::string greeting;
  int code;
};
Outcome ConnectAndRead(const std::vector<std::string>& addresses, std::uint16_t port,
                       MailSocket::Timeouts timeouts = {2s, 2s, 2s}) {
  MailSocket socket(timeouts);
  // Only "localhost" has addresses here; any other name gets an empty list.
  socket.SetNameLookup([addresses](const std::string& host) {
    return host == "localhost" ? addresses : std::vector<std::string>{};
  });
  Outcome outcome{socket.Create() && socket.Connect("localhost", port), {}, 0};
  if (outcome.connected) socket.ReceiveText(outcome.greeting);
  // Read last, so the code covers the connect as well as the read of the greeting.
  outcome.code = socket.ErrorCode();
  return outcome;
}

TEST(MailSocketAddresses, EachAddressOfTheNameIsTriedInTurn) {
  const std::vector<S::Step> greeting{S::Say("+OK ready\r\n")};
  {
    SCOPED_TRACE("the first address refuses");
    ScriptedServer server(greeting);
    // Nothing listens on 127.0.0.2, which is on the loopback interface as well.
    Outcome outcome = ConnectAndRead({"127.0.0.2", kLoopback}, server.Port());
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.greeting, "+OK ready\r\n");
    EXPECT_EQ(outcome.code, 0) << "the refusal of the first is forgotten";
  }
  {
    SCOPED_TRACE("every address refuses: the last one's code");
    MisbehavingPort refusing(MisbehavingPort::Kind::kRefusing);
    // Both addresses refuse on this port, so trying them in turn must end in a failure and not in
    // success by default.
    Outcome outcome = ConnectAndRead({"127.0.0.2", kLoopback}, refusing.Port());
    EXPECT_FALSE(outcome.connected);
    EXPECT_EQ(outcome.code, kSocketConnectionRefused);
  }
  {
    SCOPED_TRACE("a name without addresses");
    // No address means no connection attempt, so the port number plays no part.
    Outcome outcome = ConnectAndRead({}, 25);
    EXPECT_FALSE(outcome.connected);
    EXPECT_EQ(outcome.code, kSocketInvalidArgument);
  }
}

TEST(MailSocketAddresses, AServerIsReachedOverIpv6AsWellAsIpv4) {
  if (!HasLoopback6()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  const std::vector<S::Step> greeting{S::Say("+OK ready\r\n")};
  {
    SCOPED_TRACE("localhost as ::1 first");
    // The server listens on ::1 only, so a greeting proves that the IPv6 address was used.
    ScriptedServer server(greeting, nullptr, {kLoopback6});
    Outcome outcome = ConnectAndRead({kLoopback6, kLoopback}, server.Port());
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.greeting, "+OK ready\r\n");
  }
  {
    SCOPED_TRACE("::1 first, where nothing listens");
    ScriptedServer server(greeting);
    // One connect uses the same port number for each address, so the refusing port has to take the
    // server's number on ::1.
    MisbehavingPort refusing(MisbehavingPort::Kind::kRefusing, {kLoopback6, server.Port()});
    Outcome outcome = ConnectAndRead({kLoopback6, kLoopback}, server.Port());
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.greeting, "+OK ready\r\n");
  }
  {
    SCOPED_TRACE("an IPv4 address first that never answers keeps only its share of the bound");
    ScriptedServer server(greeting, nullptr, {kLoopback6});
    MisbehavingPort unanswering(MisbehavingPort::Kind::kUnanswering, {kLoopback, server.Port()});
    // If the first address could use up the whole 2 s, nothing would be left for ::1 and the
    // connect would time out although a server is listening there.
    Outcome outcome = ConnectAndRead({kLoopback, kLoopback6}, server.Port(), {2s, 2s, 2s});
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.greeting, "+OK ready\r\n");
  }
}

}  // namespace
