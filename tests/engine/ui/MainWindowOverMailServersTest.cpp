/*
 * Takes the main window through one whole exchange with a second engine: the peer's address is
 * typed, a chat line arrives, a listed file is chosen and then downloaded. The steps build on each
 * other, so a failed ASSERT leaves the body early, while the checks after Run still execute.
 */
#include <QTest>

#include "MainWindowFixture.h"
#include "MainWindowOverMailServers.h"
#include "QtTestApplication.h"
#include "StartFolder.h"

namespace {

TEST_F(MainWindowOverMailServersTest, ChatFileListAndDownloadReachTheWindow) {
  const std::string name = Sjis("夏の写真・海辺.bin");
  // One byte more than 768 KiB (768 * 1024 = 786432), so the content does not end on a
  // power-of-two boundary.
  const std::string bytes = RandomBytes(786433, 20);
  WriteFileBytes(bob.Up(name), bytes);
  bob.engine->StartPolling();
  Run([&] {
    QTest::keyClicks(Edit(1004).Editor(), QString::fromStdString(kBob));
    ASSERT_EQ(window->GetEngine().PeerAddress(), kBob);

    const std::string line = Sjis("こんにちは、アリスさん。資料を置きました。");
    bob.engine->SendChatLine(line);
    ASSERT_TRUE(WaitUntil([&] { return Shows({kBob, line}); }, kDeliveryLimit));

    EXPECT_EQ(ChooseFirstListedFile(), (StringArray{name, "786433"}));
    ASSERT_EQ(Edit(1006).GetControlText(), name);

    Click(1007);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Shows({kBob, name + Sjis("のダウンロード終了")});
        },
        kDeliveryLimit));
    EXPECT_TRUE(ReadFileBytes(StartFolder() + "/Down/" + name) == bytes);
    ASSERT_EQ(window->Downloads().Items().size(), 1u);
    EXPECT_EQ(window->Downloads().Items()[0].state, QueuedDownload::State::Complete);
  });
  EXPECT_FALSE(window->HasWindow());
  EXPECT_TRUE(boxes.Texts().empty());
}

}  // namespace
