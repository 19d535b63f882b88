/*
 * Runs ImapReader against real mail servers instead of a script. A mail goes in through
 * MailClient, is taken from bob's mailbox over IMAP, and the mailbox folder on disk then shows
 * what was removed and what was left alone. Each test makes its own subject, sends, opens a reader
 * for that subject, and lets TakeUntil switch between taking and waiting until the mail has come
 * or the time is up.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ImapReader.h"
#include "LocalAccountsTest.h"
#include "LocalMailServers.h"
#include "MailClient.h"
#include "MailText.h"
#include "MessageBoxRecorder.h"
#include "TextUtil.h"

namespace {

using namespace std::chrono_literals;
using Wake = ImapReader::Wake;

// Looked at only between waits, so a wait already begun can run past it.
constexpr auto kDeliveryBound = 30s;

class ImapOverMailServers : public LocalAccountsTest {
 protected:
  // The process number keeps runs apart and the counter the mails of one run, so a mail left over
  // in the mailbox never matches a new marker.
  static std::string Subject(const std::string& what) {
    static int counter = 0;
    return "/////QC imap " + what + " " + std::to_string(getpid()) + "-" +
           std::to_string(++counter) + "/////";
  }

  void Send(const std::string& subject) {
    MailClient client;
    client.showFailures = false;
    // A fatal failure here leaves only this helper; the test goes on and then fails for want of
    // the mail.
    ASSERT_EQ(client.SendMail(kMailServerHost, alice_.address, bob_.address, subject, "hello"),
              SendOutcome::Accepted);
  }

  std::unique_ptr<ImapReader> Reader(unsigned port, MailSecurity security,
                                     const std::string& marker) {
    auto reader = std::make_unique<ImapReader>(
        ImapReader::Account{kMailServerHost, static_cast<std::uint16_t>(port), security, bob_.user,
                            bob_.password, bob_.caFile});
    reader->ownMarkers = {marker};
    // Short against kDeliveryBound: the renewal ends a quiet wait, and only then can TakeUntil
    // look at its deadline.
    reader->idleRenewal = 10s;
    return reader;
  }

  // The Maildir files of bob's that hold the text, by name.
  std::vector<std::string> FilesHolding(const std::string& text) {
    std::vector<std::string> names;
    // Maildir keeps fresh mail in "new" and moves it to "cur" once a client has met it, so a mail
    // that stays may be in either.
    for (const char* folder : {"new", "cur"}) {
      std::filesystem::path path = MailboxFolder(bob_.user) / folder;
      // A mailbox without this folder simply holds no such mail; the iterator would throw.
      if (!std::filesystem::exists(path)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        if (content.str().find(text) != std::string::npos) {
          names.push_back(entry.path().filename().string());
        }
      }
    }
    return names;
  }

  // Takes until `count` mails of the marker came, waiting for news between takes.
  StringArray TakeUntil(ImapReader& reader, const std::string& marker, std::size_t count) {
    StringArray taken;
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryBound;
    while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::vector<StringArray> mails;
      // One list comes back for each marker asked for, so the only marker's mails are in mails[0].
      EXPECT_TRUE(reader.TakeMails({marker}, mails));
      taken.insert(taken.end(), mails[0].begin(), mails[0].end());
      // Waits only while mails are still due, and gives up when the session is lost, as nothing
      // here opens it again.
      if (taken.size() < count && reader.WaitForMail() == Wake::kLost) break;
    }
    return taken;
  }

  MessageBoxRecorder boxes_;
};

TEST_F(ImapOverMailServers, TakesAMailOurSmtpClientSentAndLeavesAForeignOneUnseen) {
  struct Way {
    unsigned port;
    MailSecurity security;
  };
  for (Way way : {Way{kImapPort, MailSecurity::StartTls}, Way{kImapsPort, MailSecurity::Tls},
                  Way{kImapPort, MailSecurity::None}}) {
    SCOPED_TRACE(way.port);
    const std::string marker = Subject("kind");
    const std::string foreign = Subject("a friend's mail");
    Send(foreign);
    Send(marker);
    auto owned = Reader(way.port, way.security, marker);
    ImapReader& reader = *owned;
    ASSERT_TRUE(reader.Open()) << (reader.Failures().empty() ? "" : reader.Failures()[0].text);
    StringArray mails = TakeUntil(reader, marker, 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(Trim(GetHeaderValue(GetHeader(mails[0]), "subject")), marker);
    // The body comes without a closing line break, just as it was handed to SendMail.
    EXPECT_EQ(GetBody(mails[0]), "hello");
    EXPECT_EQ(GetFrom(mails[0]), alice_.address);
    reader.Close();
    EXPECT_TRUE(FilesHolding(marker).empty()) << "the taken mail is removed";
    std::vector<std::string> left = FilesHolding(foreign);
    ASSERT_EQ(left.size(), 1u) << "the foreign mail stays";
    // Maildir writes flags behind ":2," in the file name, and S means seen. Reading the headers
    // must not have set it.
    EXPECT_EQ(left[0].find(":2,S"), std::string::npos) << "and is not marked as seen";
    StringArray cleanup;
    MailClient().FetchMails(kMailServerHost, bob_.user, bob_.password, cleanup, 1, foreign);
  }
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(ImapOverMailServers, IdleTellsOfANewMailOverTheOneLogin) {
  const std::string marker = Subject("idle");
  auto owned = Reader(kImapsPort, MailSecurity::Tls, marker);
  ImapReader& reader = *owned;
  ASSERT_TRUE(reader.Open());
  ASSERT_TRUE(reader.Idles());
  std::vector<StringArray> mails;
  // This take finds nothing, so the mail sent next can only be noticed through the wait.
  EXPECT_TRUE(reader.TakeMails({marker}, mails));
  EXPECT_TRUE(mails[0].empty());
  Send(marker);
  EXPECT_EQ(TakeUntil(reader, marker, 1).size(), 1u);
  // Taking and waiting share one session; a reader that logged in anew for each look would count
  // more.
  EXPECT_EQ(reader.Logins(), 1u);
  reader.Close();
}

}  // namespace
