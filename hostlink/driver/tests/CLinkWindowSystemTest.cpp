// The link's peers as the desktop's windows: what the host's window collector
// finds, and a window message that reaches the peer as a link message.
#include "hostlink/driver/CLinkWindowSystem.h"

#include "hostlink/link/COptex.h"
#include "hostlink/link/CProcComm.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/wire/HostMessages.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "testsupport/WaitFor.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One end of the link, used for both the host and the driver; it keeps the sender's slot beside
// the bytes, so a test can check who a message came from as well as what it says.
class Peer final : public CProcComm
{
public:
    // Stopped here, while the received list and the OnReceive override still exist; by the time
    // the base destructor runs, both are gone.
    ~Peer() override { Stop(); }
    int Post(int slot, std::string_view bytes)
    {
        return PostToSendThread(HostMessage::Copy(bytes, HostPost::Other(), slot));
    }
    std::vector<std::pair<int, std::string>> received;

protected:
    void OnReceive(const char* data, int len, int fromSlot) override
    {
        received.emplace_back(fromSlot, std::string(data, static_cast<std::size_t>(len)));
    }
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
};

class CLinkWindowSystemTest : public testing::Test
{
protected:
    // Both ends run in this process, so slots 0 and 1 carry the same process id. Each must see the
    // other before a test starts, as connecting is not immediate.
    void SetUp() override
    {
        const int pid = platform::Process::CurrentId();
        host.SetHostProcessId(pid);
        driver.SetHostProcessId(pid);
        ASSERT_EQ(host.Start(0, m_mem, m_optex), 1);
        ASSERT_EQ(driver.Start(1, m_mem, m_optex), 1);
        ASSERT_TRUE(WaitFor([&] { return host.IsPeerConnected(1) && driver.IsPeerConnected(0); }));
    }
    void TearDown() override
    {
        host.Stop();
        driver.Stop();
        platform::SharedSection::Unlink(m_mem);
        COptex::Unlink(m_optex);
        for (int i = 0; i < PeerTable::kSlots; ++i)
            platform::NamedEvent::Unlink(SlotEventName(m_mem, m_optex, i));
    }
    // A slot of the table as another process would write it.
    void WriteSlot(int slot, const PeerSlot& value)
    {
        // Opened by name and written under the table's lock, so no peer that takes the lock reads
        // a half-written slot. No slot event is set afterwards, so a test that looks at once
        // relies on the table itself and not on a notification.
        platform::SharedSection section;
        ASSERT_TRUE(section.Open(m_mem, PeerTable::kSize));
        COptex lock(m_optex.c_str());
        ASSERT_TRUE(lock.Enter());
        PeerTable::WriteSlot(std::span<std::uint8_t, PeerTable::kSize>(
                                 static_cast<std::uint8_t*>(section.Data()), PeerTable::kSize),
                             slot, value);
        lock.Leave();
    }

    std::string m_mem = "TestWindowsMem" + std::to_string(platform::Process::CurrentId());
    std::string m_optex = "TestWindowsOptex" + std::to_string(platform::Process::CurrentId());
    Peer host;
    Peer driver;
    // Declared after the driver, which it refers to. Its messages leave through the driver, so the
    // host sees them come from slot 1.
    CLinkWindowSystem windows{driver,
                              [this](int slot, std::string_view bytes) { return driver.Post(slot, bytes); }};
};

} // namespace

TEST_F(CLinkWindowSystemTest, TheHostsWindowsAreTheReceiveWindowsOfItsSlots)
{
    WriteSlot(5, {1, 999999, 0x00ABCDEF});
    // Same process as slot 5 but window 0, so the count below is 1 and not 2.
    WriteSlot(6, {1, 999999, 0}); // gone: no window
    CMainWindowIterator others(999999);
    EXPECT_EQ(others.Run(windows), 1u);
    EXPECT_EQ(others.First(), 0x00ABCDEFu);
    EXPECT_EQ(others.Next(), 0u);
    EXPECT_EQ(windows.ProcessOf(0x00ABCDEF), 999999u);
    EXPECT_TRUE(windows.IsVisible(0x00ABCDEF));
    // One below the window in slot 5: only an exact handle matches.
    EXPECT_FALSE(windows.IsVisible(0x00ABCDEE));
    EXPECT_EQ(windows.ProcessOf(0x00ABCDEE), 0u);

    // This process holds slots 0 and 1: both windows, in slot order.
    CMainWindowIterator own(static_cast<std::uint32_t>(platform::Process::CurrentId()));
    EXPECT_EQ(own.Run(windows), 2u);
    EXPECT_EQ(own.First(), host.ReceiveWindow());
    EXPECT_EQ(own.Next(), driver.ReceiveWindow());
}

TEST_F(CLinkWindowSystemTest, AWindowMessageReachesItsSlotAsFourBytes)
{
    EXPECT_TRUE(windows.PostMessage(host.ReceiveWindow(), kHostCloseRequest));
    ASSERT_TRUE(WaitFor([&] { return !host.received.empty(); }));
    EXPECT_EQ(host.received[0].first, 1);
    // 3027 is 0x0BD3, lowest byte first: d3 0b 00 00. The length is given because the string would
    // otherwise end at the first zero byte.
    EXPECT_EQ(host.received[0].second, std::string("\xd3\x0b\x00\x00", 4));
    EXPECT_EQ(host.received[0].second, HostFourByteMessage(3027));

    // A window that no slot holds (any more) gets nothing.
    EXPECT_FALSE(windows.PostMessage(0x7777, kHostCloseRequest));
    // Kept before the stop, so that the closed window can still be asked for.
    const std::uint32_t gone = host.ReceiveWindow();
    host.Stop();
    ASSERT_TRUE(WaitFor([&] { return !windows.IsVisible(gone); }));
    EXPECT_FALSE(windows.PostMessage(gone, kHostCloseRequest));
}
