/*
 * Tests MailSocket and the error texts that go with it. ScriptedReads replaces the single read
 * below ReceiveText, so its handling of full, short, empty and failed reads is checked without a
 * network. The connection tests use loopback ports to check complete sends, a closing peer and the
 * three things that end a wait: the time bounds and the deadline, which leave kSocketTimedOut, and
 * the stop flag, which leaves kSocketInterrupted. The SocketError tests cover the way from errno
 * to a code and from a code to a message box.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "CodePage.h"
#include "MailSocket.h"
#include "MessageBoxRecorder.h"
#include "MessageBoxService.h"
#include "ScriptedServer.h"
#include "SocketError.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFull = MailSocket::kReadSize;

// Hands ReceiveText scripted read results instead of the network's.
class ScriptedReads : public MailSocket {
 public:
  struct Read {
    long result;  // bytes delivered, 0 for a closed peer, -1 for a failure
    std::string bytes;
  };
  // The result is taken from the string's size, so zero bytes inside count; such a string must be
  // built with an explicit length.
  static Read Bytes(std::string bytes) { return {static_cast<long>(bytes.size()), bytes}; }
  static Read Closed() { return {0, {}}; }
  static Read Failed() { return {-1, {}}; }

  explicit ScriptedReads(std::vector<Read> reads) : reads_(std::move(reads)) {}
  std::vector<std::size_t> requested;  // the size asked for by each read

 protected:
  // Notes the size asked for and then plays the next scripted result. The copy does not check the
  // size, so a scripted read must not be longer than kFull.
  long ReadOnce(char* buffer, std::size_t size) override {
    requested.push_back(size);
    // Past the end of the script a read fails instead of reading out of range, and the extra
    // request still shows in requested.
    if (next_ == reads_.size()) return -1;
    const Read& read = reads_[next_++];
    std::memcpy(buffer, read.bytes.data(), read.bytes.size());
    return read.result;
  }

 private:
  std::vector<Read> reads_;
  std::size_t next_ = 0;
};

std::string Filled(std::size_t size, char c) { return std::string(size, c); }

TEST(MailSocketReceive, AppendsWhatOneReadBringsZeroBytesIncluded) {
  using R = ScriptedReads;
  struct Case {
    const char* name;
    std::vector<R::Read> reads;
    // What ReceiveText must add to the text the caller already had.
    std::string appended;
  } cases[] = {
      {"a full read is appended whole, and no other read follows",
       {R::Bytes(Filled(kFull, 'a')), R::Bytes("tail")},
       Filled(kFull, 'a')},
      {"a shorter read ends the call though more is on its way",
       {R::Bytes("abc"), R::Bytes("def")},
       "abc"},
      {"zero bytes are data", {R::Bytes(std::string("ab\0cd", 5))}, std::string("ab\0cd", 5)},
      {"a closed peer appends nothing", {R::Closed()}, ""},
      {"a failed read appends nothing", {R::Failed()}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReads socket(c.reads);
    // The text starts non-empty to show that ReceiveText appends, and that it returns the total
    // length: "abc" read onto "pre" gives 6, not 3.
    std::string text = "pre";
    std::size_t length = socket.ReceiveText(text);
    EXPECT_TRUE(text == "pre" + c.appended) << "got " << text.size() << " bytes";
    EXPECT_EQ(length, text.size());
    // Exactly one read of kFull bytes per call. A second one could block although data has already
    // been delivered.
    EXPECT_EQ(socket.requested, std::vector<std::size_t>(1, kFull));
  }
}

// Short bounds for the tests that let a wait run out, so that each costs only a fraction of a
// second.
MailSocket::Timeouts Quick() { return {200ms, 200ms, 200ms}; }

TEST(MailSocketConnection, AStopOrTheDeadlineEndsAWaitLongBeforeItsBound) {
  MisbehavingPort port(MisbehavingPort::Kind::kSilent);
  {
    SCOPED_TRACE("a stop");
    std::atomic<bool> stop = false;
    // With bounds of 10 s, an end within 2 s cannot come from a timeout.
    MailSocket socket({10s, 10s, 10s});
    socket.SetStopFlag(&stop);
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect(kLoopback, port.Port()));
    std::thread stopper([&] {
      // Gives the read time to start waiting, so that the flag is raised during the wait and not
      // before it.
      std::this_thread::sleep_for(200ms);
      stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    std::string text;
    socket.ReceiveText(text);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(socket.ErrorCode(), kSocketInterrupted);
  }
  {
    SCOPED_TRACE("the deadline");
    MailSocket socket({10s, 10s, 10s});
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect(kLoopback, port.Port()));
    auto start = std::chrono::steady_clock::now();
    // The deadline is a point in time and not a duration. It is set after the connect, so only the
    // read runs into it.
    socket.SetDeadline(start + 200ms);
    std::string text;
    socket.ReceiveText(text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(socket.ErrorCode(), kSocketTimedOut);
  }
}

// A socket whose descriptor the test may look at.
class WatchedSocket : public MailSocket {
 public:
  using MailSocket::Descriptor;
  using MailSocket::MailSocket;
};

// A peer that floods never lets a read wait: the stop and the deadline end
// the reads all the same, however much is waiting.
TEST(MailSocketConnection, AStopOrTheDeadlineEndsReadsWhileThePeerFloods) {
  for (bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "a stop" : "the deadline");
    ScriptedServer server({ScriptedServer::Flood("* OK more\r\n")});
    std::atomic<bool> stop = false;
    WatchedSocket socket({10s, 10s, 10s});
    socket.SetStopFlag(&stop);
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect(kLoopback, server.Port()));
    pollfd waiting{socket.Descriptor(), POLLIN, 0};
    // Without bytes waiting, an empty result would prove nothing. With them, it shows that the
    // stop and the deadline are looked at before data is read.
    ASSERT_EQ(poll(&waiting, 1, 10'000), 1) << "the flood's bytes wait to be read";
    if (byStop) {
      stop = true;
    } else {
      socket.SetDeadline(MailSocket::Clock::now());
    }
    std::string text;
    // The text was empty and stays so: the length returned is 0 although the flood has data ready.
    EXPECT_EQ(socket.ReceiveText(text), 0u);
    EXPECT_EQ(socket.ErrorCode(), byStop ? kSocketInterrupted : kSocketTimedOut);
    socket.Close();
  }
}

TEST(MailSocketConnection, SendsAllAndReceivesUntilThePeerCloses) {
  // 8 << 20 is 8,388,608 bytes, more than a socket usually takes at once, so SendText has to carry
  // on after partial sends. The END tells the server that the whole text has come.
  std::string big(8 << 20, 'x');
  big += "END";
  ScriptedServer server({ScriptedServer::Hear("END"), ScriptedServer::Say("+OK thanks\r\n"),
                         ScriptedServer::Close()});
  MailSocket socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port()));
  EXPECT_EQ(socket.SendText(big), static_cast<long>(big.size()));
  std::string reply;
  socket.ReceiveText(reply);
  EXPECT_EQ(reply, "+OK thanks\r\n");
  EXPECT_EQ(socket.ReceiveText(reply), reply.size());  // closed: unchanged
  EXPECT_EQ(reply, "+OK thanks\r\n");
  // A peer that closes in good order is not an error, so the code remains 0.
  EXPECT_EQ(socket.ErrorCode(), 0);
  socket.Close();
  EXPECT_TRUE(server.Transcript() == big);
  EXPECT_TRUE(server.Completed()) << server.Problem();
}

TEST(MailSocketConnection, EveryWaitIsBounded) {
  using Kind = MisbehavingPort::Kind;
  // Each case connects where it has to and then starts one operation that cannot finish. The
  // connect is part of the condition, so a failed connect does not pass for a timed out read or
  // send.
  struct Case {
    const char* name;
    Kind port;
    // True when the operation ended as a failure.
    std::function<bool(MailSocket&, std::uint16_t)> run;
  } cases[] = {
      {"a connect nobody answers", Kind::kUnanswering,
       [](MailSocket& socket, std::uint16_t port) { return !socket.Connect(kLoopback, port); }},
      {"a read from a silent server", Kind::kSilent,
       [](MailSocket& socket, std::uint16_t port) {
         std::string text = "kept";
         // 4 is the length of "kept": a read that times out leaves the caller's text as it was.
         return socket.Connect(kLoopback, port) && socket.ReceiveText(text) == 4;
       }},
      // More than the buffers of both ends can hold.
      {"a send to a server that never reads", Kind::kSilent,
       [](MailSocket& socket, std::uint16_t port) {
         return socket.Connect(kLoopback, port) &&
                socket.SendText(std::string(64 << 20, 'x')) == -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MisbehavingPort port(c.port);
    MailSocket socket(Quick());
    ASSERT_TRUE(socket.Create());
    EXPECT_TRUE(c.run(socket, port.Port()));
    // Checks the cause as well, since an operation could also fail at once for some other reason.
    EXPECT_EQ(socket.ErrorCode(), kSocketTimedOut);
  }
}

TEST(MailSocketConnection, ConnectFailuresRecordTheirCodes) {
  MisbehavingPort refusing(MisbehavingPort::Kind::kRefusing);
  MailSocket refused;
  ASSERT_TRUE(refused.Create());
  EXPECT_FALSE(refused.Connect(kLoopback, refusing.Port()));
  EXPECT_EQ(refused.ErrorCode(), kSocketConnectionRefused);

  // A label longer than 63 characters cannot be asked of any name server,
  // so the resolution fails here without a query leaving the machine.
  MailSocket unresolved;
  ASSERT_TRUE(unresolved.Create());
  // The host name is refused during resolution, so port 25 is never contacted.
  EXPECT_FALSE(unresolved.Connect(std::string(70, 'a') + ".invalid", 25));
  EXPECT_EQ(unresolved.ErrorCode(), kSocketInvalidArgument);
}

// The codes are 10000 plus the number an error has on BSD, whatever its number is here:
// ECONNREFUSED is 111 on Linux and 61 on BSD, so it becomes 10061. EPIPE shares the code of
// ECONNRESET, since both mean that the peer is gone.
TEST(SocketError, MapsErrorNumbersByTheirBsdNames) {
  struct Case {
    int errorNumber;
    int code;
  } cases[] = {
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {EADDRINUSE, 10048},
      {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTSOCK, 10038},
      {EAFNOSUPPORT, 10047},
      // 35 is EWOULDBLOCK's number on BSD but EDEADLK's on Linux.
      {EDEADLK, kSocketSystemCallFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorNumber);
    EXPECT_EQ(SocketErrorFromErrno(c.errorNumber), c.code);
  }
}

TEST(SocketError, ShowsEachTextOfTheTableInShiftJis) {
  struct Case {
    int code;
    const char* utf8;
  } cases[] = {
      {10014, "引数 nSockAddrLen が不正です。"},
      {10022,
       "lCommand のコマンドが不正か、lpArgument に lCommand "
       "のコマンドに適切ではない引数を指定しています。あるいは、コマンドが指定したソケットの型に対"
       "して適切ではありません。"},
      {10024, "利用できるファイル ディスクリプタがありません。"},
      {10035, "ソケットが非ブロッキングになっていて、接続が完了できません。 "},
      {10036, "実行中の Windows ソケット呼び出しがブロッキングされています。"},
      {10038, "ディスクリプタがソケットではありません。"},
      {10039, "宛先アドレスが必要です。"},
      {10041, "ソケットに指定したポートの型が正しくありません。"},
      {10043, "指定したポートはサポートしていません。"},
      {10044, "指定したソケットの型は、このアドレス ファミリではサポートしていません。 "},
      {10047, "指定したアドレス ファミリは、このソケットではサポートしていません。"},
      {10048, "指定したアドレスは使用中です。"},
      {10049, "指定したアドレスは、ローカル マシンからは利用できません。"},
      {10050,
       "Windows ソケットのインプリメントが、ネットワーク サブシステムの異常を検出しました。"},
      {10051, "現時点で、ホストからネットワークに到達できません。"},
      {10055, "利用できるバッファ領域がありません。ソケットは接続できません。"},
      {10056, "ソケットは既に接続されています。"},
      {10060, "接続を試みましたが、タイムアウトで接続を確立できませんでした。"},
      {10061,
       "接続を試みましたが、サーバーは接続を受け付けていません。サーバーが止まっているか、ポート番"
       "号が違います。"},
      {10093, "この API を使う前に AfxSocketInit の呼び出しが正常終了していることが必要です。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A new recorder for each code, so that exactly one entry can be demanded.
    MessageBoxRecorder boxes;
    ShowSocketError(c.code);
    auto entries = boxes.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, kMessageBoxOk);
    // The box holds Shift_JIS. It is converted back so that the table above can stay readable as
    // UTF-8.
    EXPECT_EQ(SjisToUtf8(entries[0].text), c.utf8);
  }

  MessageBoxRecorder boxes;
  ShowSocketError(10061);
  // Compares one text byte for byte, without SjisToUtf8. A fault shared by both directions of the
  // conversion would not show in the loop above.
  const unsigned char refused[] = {
      0x90, 0xda, 0x91, 0xb1, 0x82, 0xf0, 0x8e, 0x8e, 0x82, 0xdd, 0x82, 0xdc, 0x82, 0xb5, 0x82,
      0xbd, 0x82, 0xaa, 0x81, 0x41, 0x83, 0x54, 0x81, 0x5b, 0x83, 0x6f, 0x81, 0x5b, 0x82, 0xcd,
      0x90, 0xda, 0x91, 0xb1, 0x82, 0xf0, 0x8e, 0xf3, 0x82, 0xaf, 0x95, 0x74, 0x82, 0xaf, 0x82,
      0xc4, 0x82, 0xa2, 0x82, 0xdc, 0x82, 0xb9, 0x82, 0xf1, 0x81, 0x42, 0x83, 0x54, 0x81, 0x5b,
      0x83, 0x6f, 0x81, 0x5b, 0x82, 0xaa, 0x8e, 0x7e, 0x82, 0xdc, 0x82, 0xc1, 0x82, 0xc4, 0x82,
      0xa2, 0x82, 0xe9, 0x82, 0xa9, 0x81, 0x41, 0x83, 0x7c, 0x81, 0x5b, 0x83, 0x67, 0x94, 0xd4,
      0x8d, 0x86, 0x82, 0xaa, 0x88, 0xe1, 0x82, 0xa2, 0x82, 0xdc, 0x82, 0xb7, 0x81, 0x42};
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{std::string(std::begin(refused), std::end(refused))});
}

TEST(SocketError, CodesWithoutATextShowNothing) {
  MessageBoxRecorder boxes;
  // 10054 is what SocketErrorFromErrno gives for a reset connection, so a reset by the peer brings
  // up no box.
  for (int code : {0, -1, 10054, 10053, kSocketSystemCallFailure}) ShowSocketError(code);
  EXPECT_TRUE(boxes.Entries().empty());
}

}  // namespace
