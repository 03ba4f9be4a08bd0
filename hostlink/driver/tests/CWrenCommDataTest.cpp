#include "hostlink/driver/CWrenCommData.h"

#include "foundation/core/ByteWriter.h"
#include "hostlink/driver/tests/RecordingSink.h"
#include "hostlink/wire/HostCommand.h"
#include "testsupport/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class CWrenCommDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.SetCommandSink(&m_sink);
        ASSERT_EQ(m_window.Initialize(0), 1);
    }
    void Deliver(int type, const std::string& bytes)
    {
        ASSERT_EQ(m_window.SendData(type, bytes.data(), static_cast<int>(bytes.size())), 1);
        QCoreApplication::processEvents();
        m_window.GetDataFromList();
    }

    RecordingSink m_sink;
    CWrenCommData m_window;
};

} // namespace

TEST_F(CWrenCommDataTest, HostCommandsReachTheirHandlers)
{
    Deliver(0, BuildHostCommand(kCmdQuit));
    Deliver(0, BuildHostCommand(kCmdShowWindow));
    Deliver(0, BuildHostCommand(kCmdHideWindow));
    Deliver(0, BuildTextCommand(kCmdResetMarket, "SH"));
    Deliver(0, BuildTextCommand(kCmdPriorMarket, "SZ"));
    Deliver(0, BuildHostInfoCommand(66, "", "", "70416", "WrenTrader"));
    Deliver(0, BuildUserPassCommand(kCmdUserPass2, "alice", "pw"));
    Deliver(0, BuildHostCommand(kCmdQueryStarted));
    Deliver(0, BuildAppSubNameKeyCommand("TW", 0));
    Deliver(0, BuildTradeDataCommand(93000, "SH600000"));
    Deliver(0, BuildReSendCommand(7, std::string(30, '\0')));
    Deliver(0, BuildInfoMineCommand("SH600000", -1, 5));
    EXPECT_EQ(m_sink.calls,
              (std::vector<std::string>{"quit", "show 1", "show 0", "reset SH", "prior SZ", "wtinfo 66",
                                        "user alice pw", "started?", "key TW", "trade SH600000 93000",
                                        "resend 7 30", "infomine SH600000 -1 5"}));
}

TEST_F(CWrenCommDataTest, CommandsThatDoNothingAndForeignSendersAreIgnored)
{
    Deliver(0, BuildHostCommand(kCmdNothing));
    Deliver(0, BuildHostCommand(kCmdNothing2));
    Deliver(0, BuildAppSubNameKeyCommand("TW", 1)); // non-zero int32 at byte 8
    Deliver(0, BuildHostCommand(4711));
    Deliver(5, BuildHostCommand(kCmdQuit)); // from slot 5
    Deliver(2, BuildHostCommand(kCmdQuit));
    EXPECT_TRUE(m_sink.calls.empty());
}

// What the link received goes to the window's handlers at once, waiting in
// no second queue: a host command is handled on the spot, another slot's
// message is not; before the window is initialised (or after), nothing is.
TEST_F(CWrenCommDataTest, AMessageFromTheLinkIsHandledAtOnce)
{
    const std::string quit = BuildHostCommand(kCmdQuit);
    const std::string show = BuildHostCommand(kCmdShowWindow);
    m_window.TakeFromLink(2, quit.data(), static_cast<int>(quit.size()));
    m_window.TakeFromLink(0, show.data(), static_cast<int>(show.size()));
    EXPECT_EQ(m_sink.calls, std::vector<std::string>{"show 1"});
    m_window.Uninitialize();
    m_window.TakeFromLink(0, quit.data(), static_cast<int>(quit.size()));
    EXPECT_EQ(m_sink.calls, std::vector<std::string>{"show 1"});
}

TEST_F(CWrenCommDataTest, ShortCommandsAreDroppedBeforeAnyHandler)
{
    Deliver(0, BuildUserPassCommand(kCmdUserPass, "u", "p").substr(0, 50));
    Deliver(0, BuildInfoMineCommand("SH", 1, 2).substr(0, 20));
    Deliver(0, std::string("\x65", 1));
    EXPECT_TRUE(m_sink.calls.empty());
}

// A host-information record short of its 180 bytes still reaches the
// handler, zero-filled, and the error log says that it was short.
TEST_F(CWrenCommDataTest, AShortHostInformationReachesItsHandlerWithANote)
{
    testing::internal::CaptureStderr();
    Deliver(0, BuildHostInfoCommand(66, "", "", "1", "x").substr(0, 100));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_sink.calls, std::vector<std::string>{"wtinfo 66"});
    EXPECT_NE(log.find("short of 184"), std::string::npos) << log;
}

TEST_F(CWrenCommDataTest, StorageErrorNoticeAsksForTheNodeInfoOnlyForItsCodes)
{
    auto notice = [](std::int32_t code, std::uint16_t count) {
        ByteWriter writer;
        writer.I32(1).I32(code).U16(count);
        for (std::uint16_t i = 0; i < 9; ++i)
            writer.U16(static_cast<std::uint16_t>(100 + i));
        return writer.Take();
    };
    const int store = CWrenCommData::kStorageNoticeItem;
    Deliver(store, notice(402, 3));
    EXPECT_EQ(m_sink.calls, std::vector<std::string>{"nodeinfo"});
    Deliver(store, notice(405, 3));
    Deliver(store, notice(401, 10));              // a path longer than a notice holds
    Deliver(store, notice(404, 3).substr(0, 12)); // cut short
    EXPECT_EQ(m_sink.calls.size(), 1u);
}

// A peer that put its process id into slot 1 once had its messages taken for
// the store's notices (item type 1), and every notice asks for the data file
// to be deleted. Notices travel on a path of their own.
TEST_F(CWrenCommDataTest, NoPeerCanPassItsMessagesOffAsStorageNotices)
{
    ByteWriter writer;
    writer.I32(1).I32(402).U16(1).U16(4).Zeros(16);
    const std::string notice = writer.Take();
    for (int slot = 1; slot < 32; ++slot)
        Deliver(slot, notice);
    EXPECT_TRUE(m_sink.calls.empty());
    ASSERT_EQ(m_window.PostStorageNotice(notice), 1);
    QCoreApplication::processEvents();
    m_window.GetDataFromList();
    EXPECT_EQ(m_sink.calls, std::vector<std::string>{"nodeinfo"});
}

TEST_F(CWrenCommDataTest, EndsTheDriverWhenTheHostIsGone)
{
    CWrenCommData window;
    RecordingSink sink;
    window.SetCommandSink(&sink);
    bool hostAlive = true;
    window.SetHostAliveCheck([&] { return hostAlive; });
    ASSERT_EQ(window.Initialize(20), 1);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(sink.calls.empty());
    hostAlive = false;
    ASSERT_TRUE(WaitFor([&] { return !sink.calls.empty(); }));
    EXPECT_EQ(sink.calls[0], "quit");
    window.Uninitialize();
}
