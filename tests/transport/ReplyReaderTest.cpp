/*
 * Checks how a ReplyReader cuts a byte stream into mail replies, by letting a scripted server send
 * chosen bytes over loopback to a real MailSocket. Each test hands ReadFrom a script and a
 * callback that does the reading, then compares the strings the callback returns. Failed reads
 * become marker strings such as "(failed)", so one comparison covers both outcome and text. How
 * the bytes are split into Say steps matters, because reply borders must come from the lines and
 * not from the reads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "MailSocket.h"
#include "ReplyReader.h"
#include "ScriptedServer.h"
#include "SocketError.h"

namespace {

using namespace std::chrono_literals;
using S = ScriptedServer;

// Connects to the server and hands the reader to `read`, which returns what it read.
std::vector<std::string> ReadFrom(std::vector<S::Step> script,
                                  const std::function<std::vector<std::string>(ReplyReader&)>& read,
                                  int* errorCode = nullptr) {
  ScriptedServer server(std::move(script));
  MailSocket socket({2s, 2s, 2s});
  EXPECT_TRUE(socket.Create() && socket.Connect(kLoopback, server.Port()));
  ReplyReader reader(socket);
  std::vector<std::string> replies = read(reader);
  // The code is taken before Close, so that it shows what the reads left behind.
  if (errorCode != nullptr) *errorCode = socket.ErrorCode();
  // Close has to come before Transcript, which joins the server thread. That thread reads on until
  // the client hangs up, so with the socket still open the join would last until the server's own
  // wait runs out.
  socket.Close();
  server.Transcript();
  return replies;
}

std::vector<std::string> SmtpReplies(ReplyReader& reader, int count) {
  std::vector<std::string> replies;
  std::string reply;
  for (int i = 0; i < count; ++i) {
    // A failed read still fills its place in the list, so the result has exactly count entries and
    // lines up with the expected ones.
    replies.push_back(reader.ReadSmtpReply(reply, 2s) ? reply : "(failed)");
  }
  return replies;
}

// A dash after the code means more lines follow; a space, or nothing at all, ends the reply. So
// "250-", "250-" and "250 " lines form one reply, while a bare "250" is complete by itself.
TEST(ReplyReader, TakesSmtpRepliesByTheirLinesWhateverTheReads) {
  struct Case {
    const char* name;
    std::vector<S::Step> script;
    std::vector<std::string> replies;
  } cases[] = {
      {"a multi-line reply in pieces is one reply",
       {S::Say("250-mail.quill.test\r\n250-SI"), S::Say("ZE 1000\r\n250 HELP\r\n")},
       {"250-mail.quill.test\r\n250-SIZE 1000\r\n250 HELP\r\n"}},
      {"a reply split inside its code", {S::Say("2"), S::Say("20 ready\r\n")}, {"220 ready\r\n"}},
      {"two replies in one read are two replies",
       {S::Say("250 first\r\n354 second\r\n")},
       {"250 first\r\n", "354 second\r\n"}},
      {"a code without text ends the reply",
       {S::Say("250\r\n221 bye\r\n")},
       {"250\r\n", "221 bye\r\n"}},
      {"an unfinished reply fails", {S::Say("250-more to come\r\n"), S::Close()}, {"(failed)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = ReadFrom(c.script, [&](ReplyReader& reader) {
      return SmtpReplies(reader, static_cast<int>(c.replies.size()));
    });
    EXPECT_EQ(replies, c.replies);
  }
}

TEST(ReplyReader, AMultiLineAnswerEndsOnlyAtALineHoldingOnlyAPeriod) {
  // Courier's status line itself ends in "."; its listing comes later.
  auto replies = ReadFrom(
      {S::Say("+OK POP3 clients that break here, they violate STD53.\r\n"), S::Say("1 10\r\n"),
       S::Say("2 20\r\n.\r\n+OK next\r\n")},
      [](ReplyReader& reader) {
        std::string status;
        std::string listing;
        std::string next;
        bool ok = reader.ReadStatusLine(status, 2s);
        // The listing starts out with the status line, because ReadMultiLine adds to the text it
        // is given and the expected listing holds both.
        listing = status;
        // "+OK next" arrives in the same send as the final period, so it must stay behind for this
        // last ReadStatusLine and not end up in the listing.
        ok = ok && reader.ReadMultiLine(listing, 1000, 2s) && reader.ReadStatusLine(next, 2s);
        return std::vector<std::string>{ok ? "ok" : "failed", status, listing, next};
      });
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "ok", "+OK POP3 clients that break here, they violate STD53.\r\n",
                         "+OK POP3 clients that break here, they violate STD53.\r\n1 10\r\n2 "
                         "20\r\n.\r\n",
                         "+OK next\r\n"}));
}

TEST(ReplyReader, AReplyEndsAtItsLimitAndItsDeadline) {
  struct Case {
    const char* name;
    std::vector<S::Step> script;
    int code;
  } cases[] = {
      {"an answer without end beyond its limit",
       {S::Flood("line of an endless answer\r\n")},
       10040},
      {"one endless line", {S::Flood("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")}, 10040},
      // Each byte comes well within the read bound, the whole never within the deadline.
      {"a drip-fed answer", {S::Drip("+OK 1 message\r\n1 10\r\n.\r\n", 100ms)}, kSocketTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = 0;
    auto start = std::chrono::steady_clock::now();
    auto replies = ReadFrom(
        c.script,
        [](ReplyReader& reader) {
          std::string text;
          // The floods run into the 64 KiB limit. The drip sends 24 bytes at 100 ms each, about
          // 2.4 s in all, so the 500 ms deadline passes first.
          return std::vector<std::string>{reader.ReadMultiLine(text, 64 * 1024, 500ms) ? "ok"
                                                                                       : "failed"};
        },
        &code);
    EXPECT_EQ(replies, std::vector<std::string>{"failed"});
    EXPECT_EQ(code, c.code);
    // The time includes joining the server thread. A flood would go on for 15 s by itself, so this
    // also shows that closing the client stops it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// While it drops an answer, the reader must still know across reads whether it is at the start of
// a line. The 3000 x's are followed by a read of ".\r\n", which looks like the final line but only
// ends the long one.
TEST(ReplyReader, AnAnswerBeyondItsLimitIsReadToItsEndAndDropped) {
  const std::string lines = [] {
    std::string text;
    while (text.size() < 3000) text += "a line of a long answer\r\n";
    return text;
  }();
  struct Case {
    const char* name;
    std::vector<S::Step> script;
    const char* outcome;
    std::string next;  // the status line after the answer
  } cases[] = {
      {"an answer within the limit",
       {S::Say("+OK\r\nshort\r\n.\r\n+OK next\r\n")},
       "complete",
       "+OK next\r\n"},
      {"its final period split across reads",
       {S::Say("+OK\r\n" + lines), S::Say("."), S::Say("\r\n+OK next\r\n")},
       "too long",
       "+OK next\r\n"},
      {"a period ending a long line is not the end",
       {S::Say("+OK\r\n" + std::string(3000, 'x')), S::Say(".\r\n"),
        S::Say(lines + ".\r\n+OK next\r\n")},
       "too long",
       "+OK next\r\n"},
      {"a connection that closes first", {S::Say("+OK\r\n" + lines), S::Close()}, "broken", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = 0;
    auto replies = ReadFrom(
        c.script,
        [](ReplyReader& reader) {
          // Text already in the string has to survive each outcome, so its first four characters
          // are compared even when the answer was dropped.
          std::string text = "kept";
          std::string next;
          auto answer = reader.ReadMultiLineOrSkip(text, 1000, 2s);
          const char* outcome = answer == ReplyReader::Answer::kComplete  ? "complete"
                                : answer == ReplyReader::Answer::kTooLong ? "too long"
                                                                          : "broken";
          // After a broken answer no status line can follow, so next stays empty as the table
          // expects.
          if (answer != ReplyReader::Answer::kBroken) reader.ReadStatusLine(next, 2s);
          return std::vector<std::string>{outcome, text.substr(0, 4), next};
        },
        &code);
    EXPECT_EQ(replies, (std::vector<std::string>{c.outcome, "kept", c.next}));
    EXPECT_EQ(code, 0) << "dropping an answer is no failure of the connection";
  }
}

}  // namespace
