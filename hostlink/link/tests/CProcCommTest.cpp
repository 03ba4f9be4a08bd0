#include "hostlink/link/CProcComm.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/core/Clock.h"
#include "foundation/core/StringUtil.h"
#include "foundation/thread/CWndThread.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkDrain.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/CLinkPoster.h"
#include "hostlink/link/CMessageShells.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/CPeerOutbox.h"
#include "hostlink/link/CSendTable.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/LinkMessage.h"
#include "hostlink/link/tests/StuckPeer.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"
#include "hostlink/wire/PeerLoss.h"
#include "platform/HeapMemory.h"
#include "platform/MessageWindow.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "platform/tests/HeldOnItsWayOut.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitFor.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ReceivedMessage
{
    int fromSlot;
    std::string bytes;
};

// A participant that records what the link reports, and that watches for the
// link to clear when a test asks its sender to (clears).
class TestLink final : public CProcComm, public ILinkClearWatcher
{
public:
    ~TestLink() override { Stop(); }

    int Post(int target, const std::string& bytes, HostPost post = HostPost::Other())
    {
        HostMessage message = HostMessage::Copy(bytes, post, target);
        return PostToSendThread(std::span<HostMessage>(&message, 1));
    }
    int PostOwned(int target, std::string& bytes, HostPost post = HostPost::Other())
    {
        HostMessage message = HostMessage::Own(std::move(bytes), post, target);
        const int queued = PostToSendThread(std::span<HostMessage>(&message, 1));
        bytes = std::move(message.owned);
        return queued;
    }
    // Posts the messages together, each with its word (kOther when `posts`
    // names none); each string is left as the post leaves its buffer.
    int PostAll(int target, std::vector<std::string>& messages, std::vector<HostPost> posts = {})
    {
        std::vector<HostMessage> together;
        for (std::size_t i = 0; i < messages.size(); ++i)
            together.push_back(HostMessage::Own(std::move(messages[i]),
                                                i < posts.size() ? posts[i] : HostPost::Other(), target));
        const int queued = PostToSendThread(together);
        for (std::size_t i = 0; i < messages.size(); ++i)
            messages[i] = std::move(together[i].owned);
        return queued;
    }

    std::vector<ReceivedMessage> received;
    std::vector<std::pair<int, unsigned>> lost; // OnPeerLost: slot, what it lost
    std::vector<int> connected;
    std::vector<int> disconnected;
    int started = 0;
    int stopped = 0;
    int clears = 0; // OnLinkClear, as a watcher of the link's sender

protected:
    void OnReceive(const char* data, int len, int fromSlot) override
    {
        received.push_back({fromSlot, std::string(data, static_cast<std::size_t>(len))});
    }
    void OnPeerConnect(int slot) override { connected.push_back(slot); }
    void OnPeerDisconnect(int slot) override { disconnected.push_back(slot); }
    void OnStarted() override { ++started; }
    void OnStopped() override { ++stopped; }
    void OnPeerLost(int slot, unsigned what) override { lost.emplace_back(slot, what); }
    void OnLinkClear() override { ++clears; }
};

// A quote record (a market's snapshot frame) and a code table of `bytes`.
std::string QuoteFrame(std::size_t bytes, char fill)
{
    return HostFrame::Head(kHostFrameSnapshot, 0, 1) + std::string(bytes - HostFrame::kHeadSize, fill);
}
// The word of a stock's own quote record: a newer one of the stock replaces it.
HostPost StockRecordPost(int stock)
{
    return HostPost::Quote(
        HostQuote::Stock(QuoteStream{kHostFrameSnapshot, kHostSubTypeSnapshot, 18515, true}, stock));
}
std::string CodeTableFrame(std::size_t bytes)
{
    return HostFrame::Head(kHostFrameRecords, 1, 1) + std::string(bytes - HostFrame::kHeadSize, 'c');
}
// The word of a market's frame: the whole market's (its basic snapshot's
// first piece), replacing every older frame of its stream.
HostPost MarketFramePost()
{
    return HostPost::Quote(
        HostQuote::Whole(QuoteStream{kHostFrameSnapshot, kHostSubTypeSnapshot, 18515, false}));
}

// Holds the table's lock on a thread of its own until released, as a peer
// that hangs holding it would.
class TableLockHolder
{
public:
    explicit TableLockHolder(const std::string& optexName)
        : m_thread([this, optexName] {
              COptex lock(optexName.c_str());
              const bool entered = lock.IsValid() && lock.Enter();
              std::unique_lock guard(m_mutex);
              m_held = entered;
              m_answered = true;
              m_changed.notify_all();
              m_changed.wait(guard, [this] { return m_release; });
              if (entered)
                  lock.Leave();
          })
    {}
    ~TableLockHolder() { Release(); }
    TableLockHolder(const TableLockHolder&) = delete;
    TableLockHolder& operator=(const TableLockHolder&) = delete;

    // True once the lock is held (false when it could not be had).
    bool Held()
    {
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return m_answered; });
        return m_held;
    }
    void Release()
    {
        {
            std::lock_guard guard(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_answered = false;
    bool m_held = false;
    bool m_release = false;
    std::thread m_thread; // last: it starts once the members above exist
};

class CProcCommTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        host.Stop();
        driver.Stop();
        platform::SharedSection::Unlink(m_memName);
        COptex::Unlink(m_optexName);
        for (int i = 0; i < PeerTable::kSlots; ++i)
            platform::NamedEvent::Unlink(SlotEventName(m_memName, m_optexName, i));
    }

    int StartHost() { return host.Start(0, m_memName, m_optexName); }
    int StartDriver() { return driver.Start(1, m_memName, m_optexName); }
    void StartBoth()
    {
        host.SetHostProcessId(platform::Process::CurrentId());
        driver.SetHostProcessId(platform::Process::CurrentId());
        ASSERT_EQ(StartHost(), 1);
        ASSERT_EQ(StartDriver(), 1);
        ASSERT_TRUE(WaitFor([&] { return host.started && driver.started; }));
        ASSERT_TRUE(WaitFor([&] {
            if (m_hostScansHeld)
                host.ScanPeers(false); // what a slot's event did not find yet
            return host.IsPeerConnected(1) && driver.IsPeerConnected(0);
        }));
    }
    // The host scans its table only when a test asks it to (or a slot's event
    // says a peer registered), never by its timer: what the link tells of its
    // peers otherwise is seen alone. Before the start.
    void HoldTheHostsScans()
    {
        host.SetScanPeriod(0);
        m_hostScansHeld = true;
    }

    // Slot 2 names a peer that stops reading: the host's sends to it stall
    // (its connection keeps the system's send buffer, which the tests'
    // messages overflow).
    void StallSlotTwo(StuckPeer& stuck) { StallSlot(2, stuck); }
    // Both started, then slot 2 stalled, its sends timing out after 100 ms.
    void StallSlotTwoAfterStart(StuckPeer& stuck)
    {
        StartBoth();
        ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
        host.SetSendTimeout(100);
    }
    // The same, slot 2 left the host's only peer (as a driver's host is).
    void StallTheOnlyPeer(StuckPeer& stuck)
    {
        ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
        driver.Stop();
    }
    // Six mebibytes posted to slot 2, which stopped reading and is the only
    // peer that reads the markets' frames, wait for it for the time
    // (the fixture's clock): the link is congested then.
    void CongestTheOnlyPeer()
    {
        const std::string mebibyte(1 << 20, 'o');
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(host.Post(2, mebibyte), 1);
        ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages == 6; }, 20000));
        clock.Advance(link_congestion::kCongestedAfterMs);
        ASSERT_TRUE(WaitFor([&] { return host.Sender().Congested(); }));
    }
    // Three mebibytes posted to slot 2, which `stuck` stalled, until each waits
    // for it: the bytes that wait.
    std::int64_t WaitThreeMebibytesForSlotTwo()
    {
        const std::string mebibyte(1 << 20, 'w');
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(host.Post(2, mebibyte), 1);
        EXPECT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
        return host.Counts().waitingBytes;
    }
    // Once every message posted waits for the stalled peer, it is given up on
    // the link's clock: it keeps only the message it stopped in.
    void GiveUpTheStalledPeerOnceAllWaits()
    {
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
        clock.Advance(link_send::kStallGiveUpMs);
        ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages == 1; }));
    }
    // Both started, then `count` peers in slots 2 on stalled (each message
    // kept as its first byte), their sends timing out after 100 ms.
    void StallPeersAfterStart(int count, std::vector<std::unique_ptr<StuckPeer>>& peers)
    {
        host.SetClock(&clock);
        StartBoth();
        for (int i = 0; i < count; ++i) {
            peers.push_back(std::make_unique<StuckPeer>());
            peers.back()->keepWhole = false;
            ASSERT_NO_FATAL_FAILURE(StallSlot(2 + i, *peers.back()));
        }
        host.SetSendTimeout(100);
    }
    void StallSlot(int slot, StuckPeer& stuck)
    {
        host.SetSendBuffer(0);
        ASSERT_NO_FATAL_FAILURE(NameInSlot(slot, stuck));
        stuck.Hold();
    }
    // `peer` started, reading, and named in `slot` of the table.
    void NameInSlot(int slot, StuckPeer& peer)
    {
        ASSERT_EQ(peer.Start(-1), 1);
        ASSERT_TRUE(WaitFor([&] { return peer.handle != 0; }));
        WriteSlot(slot, {1, static_cast<std::uint32_t>(platform::Process::CurrentId()), peer.handle.load()});
    }
    // Both started on the fixture's clock, and `reader` reading in slot 2
    // beside the driver, without asking to be made whole.
    void StartBothWithAReaderInSlotTwo(StuckPeer& reader)
    {
        host.SetClock(&clock);
        StartBoth();
        reader.keepWhole = false;
        ASSERT_NO_FATAL_FAILURE(NameInSlot(2, reader));
    }
    // The host's send thread, at its next message, waits for the table's lock
    // that `holder` holds, for as long as it holds it: the host's clock (the
    // fixture's, set before the start) moves past the period after which the
    // send table is read again, and the wait for the lock has no bound a test
    // could reach. What is posted meanwhile stays queued however slow the machine.
    void HoldUpTheHostsSendThread(TableLockHolder& holder)
    {
        ASSERT_TRUE(holder.Held());
        host.SetLockTimeout(std::numeric_limits<int>::max());
        clock.Advance(CSendTable::kScanPeriodMs);
    }
    // The host's send queue bounded to 100 messages and 1 MB. Tests hold up
    // its send thread then (HoldUpTheHostsSendThread): what is posted stays
    // queued however slow the machine, so the bounds alone decide what is
    // taken, and it reaches the driver once the holder lets go.
    void StartBehindASmallQueue()
    {
        host.SetClock(&clock);
        StartBoth();
        host.SetQueueLimits(1 << 20, kSmallQueueItems);
    }
    static constexpr int kSmallQueueItems = 100;
    // Writes a slot of the table as another participant would.
    void WriteSlot(int slot, const PeerSlot& value)
    {
        platform::SharedSection section;
        ASSERT_TRUE(section.Open(m_memName, PeerTable::kSize));
        COptex lock(m_optexName.c_str());
        ASSERT_TRUE(lock.Enter());
        PeerTable::WriteSlot(std::span<std::uint8_t, PeerTable::kSize>(
                                 static_cast<std::uint8_t*>(section.Data()), PeerTable::kSize),
                             slot, value);
        lock.Leave();
    }
    PeerTable ReadTable()
    {
        platform::SharedSection section;
        EXPECT_TRUE(section.Open(m_memName, PeerTable::kSize));
        return PeerTable::FromBytes(std::span<const std::uint8_t, PeerTable::kSize>(
            static_cast<const std::uint8_t*>(section.Data()), PeerTable::kSize));
    }

    // A link of its own, named apart from any host's.
    std::string m_memName = "TestShareMem" + std::to_string(platform::Process::CurrentId());
    std::string m_optexName = "TestOptexName" + std::to_string(platform::Process::CurrentId());
    // The links' clock when a test sets it: it outlives them, whose threads
    // read it until TearDown stops them.
    CFakeClock clock;
    TestLink host;
    TestLink driver;
    bool m_hostScansHeld = false;
};

} // namespace

TEST_F(CProcCommTest, SecondStartAndBadSlotsAreRefused)
{
    TestLink other;
    EXPECT_EQ(other.Start(32, m_memName, m_optexName), 0);
    EXPECT_EQ(other.Start(-1, m_memName, m_optexName), 0);
    EXPECT_EQ(other.Start(2, "", m_optexName), 0);
    EXPECT_EQ(other.Start(2, "bad/name", m_optexName), 0);
    EXPECT_FALSE(other.IsStarted());
    ASSERT_EQ(StartHost(), 1);
    EXPECT_EQ(StartHost(), 0);
    EXPECT_EQ(host.OwnSlot(), 0);
}

TEST_F(CProcCommTest, PeersMeetAndExchangeMessagesBothWays)
{
    StartBoth();
    EXPECT_EQ(host.connected, std::vector<int>{1});
    EXPECT_EQ(driver.Post(0, "to the host"), 1);
    EXPECT_EQ(host.Post(1, "to the driver"), 1);
    ASSERT_TRUE(WaitFor([&] { return host.received.size() == 1 && driver.received.size() == 1; }));
    EXPECT_EQ(host.received[0].fromSlot, 1);
    EXPECT_EQ(host.received[0].bytes, "to the host");
    EXPECT_EQ(driver.received[0].fromSlot, 0);
    EXPECT_EQ(driver.received[0].bytes, "to the driver");
}

TEST_F(CProcCommTest, BroadcastSkipsTheOwnSlotButADirectSendReachesIt)
{
    StartBoth();
    host.Post(-1, "everyone");
    host.Post(0, "myself");
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1 && host.received.size() == 1; }));
    Pump(50);
    EXPECT_EQ(driver.received.size(), 1u);
    EXPECT_EQ(driver.received[0].bytes, "everyone");
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0].bytes, "myself");
}

TEST_F(CProcCommTest, EmptyMessageNeverReachesOnReceive)
{
    StartBoth();
    driver.Post(0, "");
    driver.Post(0, "after");
    ASSERT_TRUE(WaitFor([&] { return !host.received.empty(); }));
    Pump(20);
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0].bytes, "after");
}

TEST_F(CProcCommTest, FiveMegabyteMessageArrivesIntact)
{
    StartBoth();
    std::string big(5 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 13));
    driver.Post(0, big);
    ASSERT_TRUE(WaitFor([&] { return !host.received.empty(); }, 5000));
    EXPECT_TRUE(host.received[0].bytes == big);
}

// Received messages reach the main thread in the buffers the window read them
// into, which then serve later messages of other sizes: big, small and empty
// messages in a burst arrive whole and in order (an empty one is not handed on).
TEST_F(CProcCommTest, ReceivedBuffersServeLaterMessagesOfOtherSizes)
{
    StartBoth();
    std::vector<std::string> sent;
    const std::size_t sizes[] = {3 << 20, 10, 0, 400000, 1, 2 << 20, 754, 0, 300000, 5};
    for (int round = 0; round < 3; ++round)
        for (std::size_t size : sizes) {
            std::string message(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                message[i] = static_cast<char>(i * 13 + (i >> 11) + round + size);
            driver.Post(0, message);
            if (size > 0)
                sent.push_back(std::move(message));
        }
    ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size(); }, 30000));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(host.received[i].fromSlot, 1);
        EXPECT_TRUE(host.received[i].bytes == sent[i]) << "message " << i;
    }
}

TEST_F(CProcCommTest, StopLeavesProcessIdWithWindowZeroAndPeersSeeItGo)
{
    StartBoth();
    driver.Stop();
    EXPECT_EQ(driver.stopped, 1);
    PeerTable table = ReadTable();
    EXPECT_EQ(table.peers[1].processId, static_cast<std::uint32_t>(platform::Process::CurrentId()));
    EXPECT_EQ(table.peers[1].window, 0u);
    EXPECT_NEAR(table.peers[1].time, SystemClock().NowSeconds(), 2);
    ASSERT_TRUE(WaitFor([&] { return !host.disconnected.empty(); }));
    EXPECT_EQ(host.disconnected, std::vector<int>{1});
    // Registering again (a new window) is reported as a connect once more.
    ASSERT_EQ(StartDriver(), 1);
    ASSERT_TRUE(WaitFor([&] { return host.connected.size() == 2; }));
    EXPECT_EQ(host.connected, (std::vector<int>{1, 1}));
}

TEST_F(CProcCommTest, ScanFindsAPeerWhoseWindowWentAwayWithoutUnregistering)
{
    ASSERT_EQ(StartHost(), 1);
    ASSERT_TRUE(WaitFor([&] { return host.started == 1; }));
    auto window = std::make_unique<platform::MessageWindow>();
    ASSERT_TRUE(window->Create(
        [](const platform::PeerCredentials&, std::int32_t, std::string_view, std::string_view) {}));
    WriteSlot(3, {static_cast<std::int32_t>(SystemClock().NowSeconds()),
                  static_cast<std::uint32_t>(platform::Process::CurrentId()), window->Handle()});
    host.ScanPeers(false);
    EXPECT_EQ(host.connected, std::vector<int>{3});
    window.reset(); // the peer vanished; its slot still names its window
    host.ScanPeers(false);
    EXPECT_EQ(host.disconnected, std::vector<int>{3});
    EXPECT_FALSE(host.IsPeerConnected(3));
}

// The peers a sender may name: those the scans found connected, with the
// process and window of their slot; one whose window went is no longer among them.
TEST_F(CProcCommTest, ConnectedPeersAreTheSlotsTheScanFoundAlive)
{
    StartBoth();
    const auto self = static_cast<std::uint32_t>(platform::Process::CurrentId());
    auto window = std::make_unique<platform::MessageWindow>();
    ASSERT_TRUE(window->Create(
        [](const platform::PeerCredentials&, std::int32_t, std::string_view, std::string_view) {}));
    const PeerSlot third{static_cast<std::int32_t>(SystemClock().NowSeconds()), self, window->Handle()};
    WriteSlot(3, third);
    WriteSlot(4, {third.time, self, 0}); // registered without a window: not connected
    driver.ScanPeers(false);
    const PeerTable peers = driver.ConnectedPeers();
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        SCOPED_TRACE(slot);
        PeerSlot expected;
        if (slot == 0)
            expected = ReadTable().peers[0];
        else if (slot == 3)
            expected = third;
        EXPECT_EQ(peers.peers[static_cast<std::size_t>(slot)], expected) << "the own slot 1 stays empty";
    }
    EXPECT_EQ(peers.peers[0].window, host.ReceiveWindow());
    window.reset();
    driver.ScanPeers(false);
    EXPECT_EQ(driver.ConnectedPeers().peers[3], PeerSlot{});
}

TEST_F(CProcCommTest, MessageClaimingASlotItDoesNotOwnIsRefused)
{
    StartBoth();
    platform::MessageSender forger;
    // This process owns slots 0 and 1 only: claims of 5 and of 40 are refused.
    std::atomic<int> sent{0};
    std::thread thread([&] {
        if (forger.Send(host.ReceiveWindow(), 0, 5, "forged", 1000) ==
            platform::MessageSender::Result::Delivered)
            ++sent;
        if (forger.Send(host.ReceiveWindow(), 0, 40, "forged", 1000) ==
            platform::MessageSender::Result::Delivered)
            ++sent;
    });
    ASSERT_TRUE(WaitFor([&] { return sent == 2; }));
    thread.join();
    Pump(30);
    EXPECT_TRUE(host.received.empty());
}

TEST_F(CProcCommTest, OnlyTheHostsProcessIsAcceptedAsSlotZero)
{
    // The driver's host is another process; this process in slot 0 is a stranger.
    driver.SetHostProcessId(platform::Process::ParentId());
    ASSERT_EQ(StartHost(), 1);
    ASSERT_EQ(StartDriver(), 1);
    ASSERT_TRUE(WaitFor([&] { return host.started && driver.started; }));
    host.Post(1, "command from a false host");
    driver.Post(0, "password for the host");
    driver.Post(-1, "broadcast");
    Pump(300);
    EXPECT_TRUE(driver.received.empty());
    EXPECT_TRUE(host.received.empty());
}

// Another process of the same user writes itself into slot 0. The host the
// driver was started for keeps slot 0 both ways: its commands are taken, and
// what goes to slot 0 reaches the host's window, not the forger's.
TEST_F(CProcCommTest, TheRealHostWinsOverAForgedSlotZero)
{
    StartBoth();
    const auto stranger = static_cast<std::uint32_t>(platform::Process::ParentId());
    WriteSlot(0, PeerSlot{12345, stranger, 0x1234abcd});
    ASSERT_TRUE(WaitFor([&] {
        driver.ScanPeers(false);
        return driver.disconnected.size() == 1;
    })) << "the driver saw slot 0 change";
    ASSERT_EQ(host.Post(1, "command of the host"), 1);
    ASSERT_EQ(driver.Post(0, "answer for the host"), 1);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1 && host.received.size() == 1; }))
        << driver.received.size() << " " << host.received.size();
    EXPECT_EQ(driver.received[0].fromSlot, 0);
    EXPECT_EQ(driver.received[0].bytes, "command of the host");
    EXPECT_EQ(host.received[0].fromSlot, 1);
    EXPECT_EQ(host.received[0].bytes, "answer for the host");
}

TEST_F(CProcCommTest, PeerThatStopsReadingDoesNotHoldUpTheOthers)
{
    StartBoth();
    host.SetClock(&clock);
    host.SetSendTimeout(150);
    host.SetSendBuffer(0); // the system's, which the messages below overflow
    StuckPeer stuck;
    ASSERT_EQ(stuck.Start(-1), 1);
    ASSERT_TRUE(WaitFor([&] { return stuck.handle != 0; }));
    WriteSlot(2, {static_cast<std::int32_t>(SystemClock().NowSeconds()),
                  static_cast<std::uint32_t>(platform::Process::CurrentId()), stuck.handle.load()});
    stuck.Hold();

    for (int i = 0; i < 20; ++i)
        host.Post(-1, std::string(70000, static_cast<char>('a' + i)));
    // A message to the driver alone, queued behind them: once it arrives,
    // every broadcast before it has been dealt with for every slot.
    host.Post(1, "sync");
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 21; }, 20000));
    // The driver got every message before the stuck peer's time-out passed on
    // the link's clock: the send thread never waited it out (counted, not
    // timed, so that a busy machine cannot make the test fail). The stuck
    // peer's messages wait for it.
    EXPECT_EQ(host.Counts().stalledSends, 0);
    EXPECT_EQ(driver.received[19].bytes[0], 'a' + 19);
    EXPECT_GT(host.Counts().waitingMessages, 0);
    // Once it took nothing for the time-out, it is stalled, and told once.
    clock.Advance(150);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().stalledSends == 1; }, 20000));

    // However long it stays stalled, later messages wait behind the others
    // without another time-out.
    clock.Advance(10000);
    for (int i = 0; i < 5; ++i) // more than the stuck peer's socket takes
        host.Post(-1, std::string(70000, 'z'));
    host.Post(-1, "last");
    host.Post(1, "sync");
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 28; }, 20000));
    EXPECT_EQ(host.Counts().stalledSends, 1);
}

// Messages queued while the send thread is busy go out together, several per
// write, each whole and in order, to a single peer and to every peer alike.
TEST_F(CProcCommTest, QueuedMessagesGoOutTogetherWholeAndInOrder)
{
    host.SetClock(&clock);
    StartBoth();
    // The send thread waits for the table's lock while the rest is queued.
    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    const std::int64_t before = host.Counts().socketWrites;
    std::vector<std::string> sent;
    for (int i = 0; i < 2000; ++i) {
        std::string message(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26));
        message += std::to_string(i);
        sent.push_back(message);
        const int target = i / 100 % 2 == 0 ? 1 : -1; // runs of 100 for slot 1 and for every peer
        ASSERT_EQ(host.Post(target, message), 1);
    }
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == sent.size(); }, 30000));
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(driver.received[i].bytes, sent[i]) << "message " << i;
    EXPECT_EQ(driver.received.back().fromSlot, 0);
    // The allowance of unacknowledged messages bounds a write: at least 2000 / 64.
    EXPECT_LT(host.Counts().socketWrites - before, 2000 / 8);
}

// The queue's bound counts each message whole: its value (kValueBytes) and
// what it keeps beside its bytes (a frame's entries of many stocks, an
// answer's request), not only its buffer. 50,000 tiny messages, posted while
// the send thread is held up, stop at the bound in bytes long before the
// bound in messages, and every kind stays within the bytes it counts.
TEST_F(CProcCommTest, TheQueuesBoundCountsEachMessagesValueAndWhatItKeeps)
{
    constexpr std::int64_t kBound = 1 << 20;
    constexpr int kPosts = link_queue::kMaxQueuedItems;
    std::vector<QuoteEntry> stocks(20000);
    for (std::size_t i = 0; i < stocks.size(); ++i)
        stocks[i] = {static_cast<std::int32_t>(i), static_cast<std::uint32_t>(i)};
    const std::string request(400, 'r');
    struct Case
    {
        const char* what;
        std::size_t bytes;
        HostPost post;
        std::int64_t heldAtLeast; // what one message holds besides its bytes
    };
    const QuoteStream stream{302, 0, 18515, false};
    constexpr auto kValue = static_cast<std::int64_t>(link_values::kValueBytes);
    const Case cases[] = {
        {"a tiny message", 16, HostPost{}, kValue},
        {"a stock's record", 16, HostPost::Quote(HostQuote::Stock(stream, 600000)), kValue},
        {"a record of 20,000 stocks", 16, HostPost::Quote(HostQuote::Stocks(stream, stocks)),
         kValue + static_cast<std::int64_t>(stocks.size() * sizeof(QuoteEntry))},
        {"an answer", 16, HostPost::Answer(request), kValue + 96},
    };
    host.SetClock(&clock);
    StartBoth();
    host.SetQueueLimits(kBound, kPosts);
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        auto holder = std::make_unique<TableLockHolder>(m_optexName);
        ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(*holder));
        const std::string message(c.bytes, 'm');
        int taken = 0;
        for (int i = 0; i < kPosts && host.Post(1, message, c.post) == 1; ++i)
            ++taken;
        EXPECT_GT(taken, 0) << c.what;
        EXPECT_LE(taken, kBound / (static_cast<std::int64_t>(c.bytes) + c.heldAtLeast)) << c.what;
        EXPECT_LE(host.Counts().peakBytes, kBound) << c.what;
        // The next case starts from an empty queue: what was taken goes out.
        holder.reset();
        ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }, 30000)) << c.what;
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("send queue full"), std::string::npos);
}

TEST_F(CProcCommTest, SendQueueIsBounded)
{
    ASSERT_NO_FATAL_FAILURE(StartBehindASmallQueue());
    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    testing::internal::CaptureStderr();
    std::vector<std::string> taken;
    for (int i = 0; i < 500; ++i) {
        std::string message = std::to_string(i) + std::string(1000, 'q');
        if (host.Post(1, message))
            taken.push_back(std::move(message));
    }
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kSmallQueueItems));
    EXPECT_EQ(host.Counts().droppedMessages, static_cast<std::int64_t>(500 - taken.size()));
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == taken.size(); }));
    testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(driver.received[i].bytes, taken[i]) << i;
}

// A message larger than the whole queue could never be admitted however far
// the link drains: it is refused at once, on any path (queued behind others,
// or to an idle link that would write it at once), with a line that says
// why, and no peer is owed it, for making a peer whole would post it again,
// refused again, for ever. Larger is judged by what the queue would count of
// it (its value and buffer, CLinkMessage::Held), so that one within its
// value's bytes of the bound is refused so too, not taken for a full queue
// and owed for ever; one that holds exactly the bound goes.
TEST_F(CProcCommTest, AMessageLargerThanTheWholeQueueIsRefusedOnceAndOwedToNoPeer)
{
    ASSERT_NO_FATAL_FAILURE(StartBehindASmallQueue());
    constexpr std::size_t kQueue = 1 << 20; // StartBehindASmallQueue's bound
    struct Case
    {
        std::size_t bytes;
        HostPost post;
        bool idle; // posted to an idle link (else behind a held-up send thread)
        bool taken;
    };
    constexpr std::size_t kValue = link_values::kValueBytes;
    const Case cases[] = {
        {kQueue + 1, HostPost::State(), false, false},
        {kQueue + 1, HostPost::Quote(), false, false},
        {kQueue + 1, HostPost::State(), true, false},
        {3 * kQueue, HostPost::Answer("a list"), true, false},
        {kQueue - kValue + 1, HostPost::State(), false, false},
        {kQueue - kValue + 1, HostPost::State(), true, false},
        {kQueue - kValue, HostPost::State(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, idle " << c.idle);
        driver.received.clear();
        testing::internal::CaptureStderr();
        const std::int64_t dropped = host.Counts().droppedMessages;
        const std::string big = CodeTableFrame(c.bytes);
        if (c.idle) {
            EXPECT_EQ(host.Post(1, big, c.post), c.taken ? 1 : 0);
        } else {
            TableLockHolder holder(m_optexName);
            ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
            ASSERT_EQ(host.Post(1, std::string(1000, 'a')), 1);
            EXPECT_EQ(host.Post(1, big, c.post), c.taken ? 1 : 0);
            holder.Release();
            host.SetLockTimeout(COptex::kEnterTimeoutMs);
        }
        // What follows goes, and the link reports no loss for what was refused.
        ASSERT_EQ(host.Post(1, std::string(1000, 'z')), 1);
        const std::size_t arrive = (c.idle ? 1u : 2u) + (c.taken ? 1u : 0u);
        ASSERT_TRUE(WaitFor([&] { return driver.received.size() == arrive; }, 20000));
        EXPECT_EQ(driver.received.back().bytes, std::string(1000, 'z'));
        EXPECT_EQ(host.Counts().droppedMessages, dropped + (c.taken ? 0 : 1));
        const std::string log = testing::internal::GetCapturedStderr();
        if (!c.taken) {
            EXPECT_NE(
                log.find(" of " + std::to_string(c.bytes) +
                         " bytes to slot 1 dropped: it is larger than the whole send queue (1048576 bytes)"),
                std::string::npos)
                << log;
            EXPECT_EQ(log.find("send queue full"), std::string::npos) << log;
        }
    }
    EXPECT_TRUE(host.lost.empty()) << "nothing that can never fit is owed";
}

TEST_F(CProcCommTest, BuffersKeptPastTheirOwnBoundGiveTheQueueItsRoomBackForALargeState)
{
    host.SetClock(&clock);
    StartBoth();
    // A burst of records queued at once, then taken by the reader: their
    // buffers, more than the kept buffers' own bound, all come back for
    // the next burst.
    constexpr int kRecords = 7000;
    const std::string record(754, 'r');
    {
        TableLockHolder holder(m_optexName);
        ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
        for (int i = 0; i < kRecords; ++i)
            ASSERT_EQ(host.Post(1, record), 1);
        holder.Release();
        host.SetLockTimeout(COptex::kEnterTimeoutMs);
    }
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == kRecords; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().keptBuffers == kRecords; }));
    EXPECT_GT(host.Counts().keptBufferBytes, link_kept::kKeptBytes);
    EXPECT_LE(host.Counts().keptBufferBytes, link_kept::kKeptBytes + link_kept::kKeptLentBytes);

    // A state that needs the room they were lent, into the queue behind a
    // held-up send thread: taken, and delivered after what came before it.
    const std::string state = CodeTableFrame(link_queue::kMaxQueuedBytes - (256 << 10));
    {
        TableLockHolder holder(m_optexName);
        ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
        ASSERT_EQ(host.Post(1, std::string(1000, 'a')), 1);
        EXPECT_EQ(host.Post(1, state, HostPost::State()), 1);
        EXPECT_LE(host.Counts().keptBufferBytes, link_kept::kKeptBytes);
        holder.Release();
        host.SetLockTimeout(COptex::kEnterTimeoutMs);
    }
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == kRecords + 2; }, 20000));
    EXPECT_EQ(driver.received.back().bytes.size(), state.size());
    EXPECT_EQ(host.Counts().droppedMessages, 0);
}

TEST_F(CProcCommTest, PeerFirstSeenBySendingIsStillReportedByTheScan)
{
    ASSERT_EQ(StartHost(), 1);
    ASSERT_TRUE(WaitFor([&] { return host.started == 1; }));
    std::vector<std::string> got;
    platform::MessageWindow window;
    ASSERT_TRUE(window.Create([&](const platform::PeerCredentials&, std::int32_t, std::string_view m,
                                  std::string_view) { got.emplace_back(m); }));
    WriteSlot(4, {static_cast<std::int32_t>(SystemClock().NowSeconds()),
                  static_cast<std::uint32_t>(platform::Process::CurrentId()), window.Handle()});
    host.Post(-1, "hello"); // the send reads the table before any scan
    ASSERT_TRUE(WaitFor([&] { return got.size() == 1; }));
    host.ScanPeers(false);
    EXPECT_EQ(host.connected, std::vector<int>{4});
}

// A participant that stops marks its slot left (window 0) while its last
// message may still be on its way to a peer. That message, arriving after the
// mark, is not taken, and it is no error: nothing goes to the error lines.
// Another process claiming that slot is still refused with its error line.
TEST_F(CProcCommTest, AMessageArrivingAfterItsSenderLeftItsSlotIsNoError)
{
    StartBoth();
    driver.Stop(); // slot 1: this process, window 0
    ASSERT_TRUE(WaitFor([&] { return host.disconnected == std::vector<int>{1}; })) << "the host saw it leave";
    const std::uint32_t window = host.ReceiveWindow();
    auto sendAsSlotOne = [window] {
        platform::MessageSender late;
        if (late.Send(window, 0, 1, "last words", 30000) != platform::MessageSender::Result::Delivered)
            return 2;
        // Refused: the window closed the connection once it judged the claim.
        return late.Flush(window, 30000) == platform::MessageSender::Result::Failed ? 0 : 1;
    };

    testing::internal::CaptureStderr();
    const int own = sendAsSlotOne();
    const std::string ownLog = testing::internal::GetCapturedStderr();
    EXPECT_EQ(own, 0);
    EXPECT_EQ(ownLog.find("refused"), std::string::npos) << ownLog;
    EXPECT_NE(ownLog.find("after the process left slot 1"), std::string::npos) << ownLog;

    testing::internal::CaptureStderr();
    auto other = platform::Process::Fork(sendAsSlotOne);
    const bool ended = other && other->WaitForExit(60000);
    const std::string otherLog = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(other->ExitStatus(), 0);
    EXPECT_NE(otherLog.find("from process " + std::to_string(other->Pid()) +
                            " claiming slot 1 refused: not that slot's owner"),
              std::string::npos)
        << otherLog;
    Pump(30);
    EXPECT_TRUE(host.received.empty());
}

// A claim is judged as soon as the envelope's head is in: a process that does
// not own the slot it claims cannot make the window hold its message.
TEST_F(CProcCommTest, AClaimedSlotIsRefusedBeforeTheMessageIsTaken)
{
    StartBoth();
    std::atomic<bool> finished{false};
    platform::MessageSender::Result result{};
    std::thread thread([&] {
        platform::MessageSender forger;
        result = forger.Send(host.ReceiveWindow(), 0, 5, std::string(8 << 20, 'f'), 5000);
        if (result == platform::MessageSender::Result::Delivered)
            result = forger.Flush(host.ReceiveWindow(), 5000);
        finished = true;
    });
    const bool done = WaitFor([&] { return finished.load(); }, 15000);
    thread.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(result, platform::MessageSender::Result::Failed) << "the window closed the connection";
    Pump(30);
    EXPECT_TRUE(host.received.empty());
}

// The host removes the link's objects when it ends; a driver that stops after
// that once made all 32 slot events again and left them behind.
TEST_F(CProcCommTest, StopAfterTheHostRemovedTheObjectsLeavesNoneBehind)
{
    StartBoth();
    host.Stop();
    platform::SharedSection::Unlink(m_memName);
    COptex::Unlink(m_optexName);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(m_memName, m_optexName, i));
    driver.Stop();
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        platform::NamedEvent probe;
        EXPECT_FALSE(probe.OpenExisting(SlotEventName(m_memName, m_optexName, i))) << "slot " << i;
    }
}

// A peer that holds the table's lock and hangs once held the user-interface
// thread in the lock for good: the scan, the registration and the host check
// all stopped. The wait is bounded.
TEST_F(CProcCommTest, AHungLockHolderDoesNotHoldUpTheLink)
{
    StartBoth();
    host.SetLockTimeout(100);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        COptex lock(m_optexName.c_str());
        if (!lock.Enter())
            return;
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.Leave();
    });
    while (!held)
        std::this_thread::yield();
    auto scan = std::async(std::launch::async, [&] {
        host.ScanPeers(false);
        return host.RegisterSelf();
    });
    const bool returned = scan.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release = true;
    holder.join();
    ASSERT_TRUE(returned) << "the scan waited for the hung holder";
    EXPECT_FALSE(scan.get()) << "the registration could not be written and says so";
    EXPECT_TRUE(host.RegisterSelf()) << "once the lock is free it works again";
}

// Every message not delivered to a peer is accounted for in the log with its
// reason: the first at once, the rest of the run in one line.
TEST_F(CProcCommTest, EveryDroppedMessageIsLoggedWithItsReason)
{
    StartBoth();
    // Slot 3 names a window of this process under another process's id: a
    // window that listens, not the peer's.
    platform::MessageWindow window;
    ASSERT_TRUE(window.Create(
        [](const platform::PeerCredentials&, std::int32_t, std::string_view, std::string_view) {}));
    const auto other = static_cast<std::uint32_t>(platform::Process::ParentId());
    WriteSlot(3, {static_cast<std::int32_t>(SystemClock().NowSeconds()), other, window.Handle()});
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        host.Post(3, "to nobody");
    host.Post(1, "to the driver");
    WaitFor([&] { return driver.received.size() == 1; });
    host.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string reason =
        FormatString("window %08x belongs to another process or user", window.Handle());
    EXPECT_NE(
        log.find("message of 9 bytes to slot 3 (process " + std::to_string(other) + ") dropped: " + reason),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("5 messages to slot 3 dropped in all: " + reason), std::string::npos) << log;
}

// A peer whose window closes without a word (the kernel closes a killed
// peer's socket) is gone from the first write that finds it closed: it is
// reported gone then, and it is forgotten, so that nothing sent to it after,
// to every peer or by name, is dropped as a loss, counted or made good, and
// one line tells of it.
TEST_F(CProcCommTest, APeerWhoseWindowClosesIsForgottenAtOnceAndNothingSentToItIsALoss)
{
    HoldTheHostsScans(); // the write that finds it gone tells of it, not a scan
    StartBoth();
    StuckPeer reader;
    reader.keepWhole = false;
    ASSERT_NO_FATAL_FAILURE(NameInSlot(3, reader));
    host.ScanPeers(false);
    ASSERT_EQ(host.connected, (std::vector<int>{1, 3}));
    ASSERT_EQ(host.Post(-1, QuoteFrame(1000, 'a'), MarketFramePost()), 1);
    ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == 1; }));

    reader.Vanish();
    const std::uint32_t window = reader.handle.load();
    ASSERT_TRUE(WaitFor([&] { return !platform::MessageWindow::Exists(window); }));
    testing::internal::CaptureStderr();
    constexpr int kRounds = 10;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(host.Post(-1, QuoteFrame(1000, 'b'), MarketFramePost()), 1);
        ASSERT_EQ(host.Post(3, QuoteFrame(1000, 'c'), StockRecordPost(i)), 1);
        ASSERT_EQ(host.Post(3, CodeTableFrame(1000), HostPost::State()), 1);
    }
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1 + kRounds; }));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    // Told by the write that found it gone (peersGone), once.
    ASSERT_TRUE(WaitFor([&] { return host.disconnected == std::vector<int>{3}; }));
    Pump(50);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.Counts().peersGone, 1);
    EXPECT_EQ(host.Counts().lostMessages, 0);
    EXPECT_EQ(host.Counts().droppedMessages, 0);
    EXPECT_TRUE(host.lost.empty());
    EXPECT_FALSE(host.IsPeerConnected(3));
    const std::string gone =
        "slot 3 (process " + std::to_string(platform::Process::CurrentId()) + ") is gone";
    EXPECT_NE(log.find(gone), std::string::npos) << log;
    EXPECT_EQ(log.find(gone), log.rfind(gone)) << "one line: " << log;
    EXPECT_EQ(log.find("to slot 3 (process"), std::string::npos) << log;
    host.ScanPeers(false);
    EXPECT_EQ(host.connected, (std::vector<int>{1, 3})) << "a gone peer never comes back";
}

// A peer that stands still and then ends (killed while it stood still): what
// waits for it is dropped and owed to nobody once a retry finds its window
// closed, it is no longer congested, and it is never made good.
TEST_F(CProcCommTest, AStalledPeerThatEndsIsForgottenWithWhatWaitedForItAndNeverMadeGood)
{
    host.SetClock(&clock);
    HoldTheHostsScans(); // the retry that finds it gone tells of it, not a scan
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
    host.ScanPeers(false);
    ASSERT_TRUE(host.IsPeerConnected(2));
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(host.Post(-1, QuoteFrame(100000, static_cast<char>('a' + i)), MarketFramePost()), 1);
    ASSERT_EQ(host.Post(2, CodeTableFrame(50000), HostPost::State()), 1);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == kFrames; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages > 0; }));

    stuck.Vanish();
    ASSERT_TRUE(WaitFor([&] { return host.Counts().peersGone == 1; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    EXPECT_EQ(host.Counts().waitingMessages, 0);
    EXPECT_EQ(host.Counts().waitingBytes, 0);
    EXPECT_FALSE(host.PeerCongested(2));
    EXPECT_FALSE(host.Sender().Congested());
    // What comes after goes to the driver alone, nothing of it lost.
    ASSERT_EQ(host.Post(-1, QuoteFrame(1000, 'z'), MarketFramePost()), 1);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == kFrames + 1; }));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0 && !host.disconnected.empty(); }));
    clock.Advance(link_send::kStallGiveUpMs);
    Pump(100);
    EXPECT_EQ(host.Counts().lostMessages, 0);
    EXPECT_TRUE(host.lost.empty());
    EXPECT_EQ(host.disconnected, std::vector<int>{2});
}

// A peer found gone takes away the mark of its own make-good, never that of
// the peer that took its slot since and is being made whole: that one still
// gets no market frame for every peer until its make-good ends.
TEST_F(CProcCommTest, APeerFoundGoneLeavesAloneTheMakeGoodOfThePeerThatTookItsSlot)
{
    host.SetClock(&clock);
    HoldTheHostsScans();
    StuckPeer left;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(left));
    host.ScanPeers(false);
    ASSERT_GT(WaitThreeMebibytesForSlotTwo(), 0);
    // Another peer takes the slot; the scan tells of it and its make-good begins.
    StuckPeer joined;
    ASSERT_EQ(joined.Start(-1), 1);
    ASSERT_TRUE(WaitFor([&] { return joined.handle != 0; }));
    WriteSlot(2, {2, static_cast<std::uint32_t>(platform::Process::CurrentId()), joined.handle.load()});
    host.ScanPeers(false);
    ASSERT_TRUE(host.IsPeerConnected(2));
    host.Sender().MakingWhole(2, true);
    // The retry of what waited for the peer that left finds its window gone.
    left.Vanish();
    ASSERT_TRUE(WaitFor([&] { return host.Counts().peersGone == 1; }, 20000));
    ASSERT_EQ(host.Post(-1, QuoteFrame(1000, 'm'), MarketFramePost()), 1);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1; }));
    ASSERT_EQ(host.Post(2, "sync"), 1);
    ASSERT_TRUE(WaitFor([&] { return joined.ReceivedCount() > 0 && joined.Received().back() == "sync"; }));
    EXPECT_EQ(joined.Received(), std::vector<std::string>{"sync"}) << "the market's frame is its make-good's";
    EXPECT_TRUE(host.lost.empty());
    EXPECT_TRUE(host.disconnected.empty()) << "the slot's peer is connected";
    host.Sender().MakingWhole(2, false);
}

// What waited for a peer that left its slot is owed to nobody: the peer that
// takes the slot joins the link (and is made whole so), and is never made
// good for what the one before it did not read.
TEST_F(CProcCommTest, APeerThatTakesTheSlotOfOneThatLeftWithMessagesWaitingIsNotMadeGoodForThem)
{
    host.SetClock(&clock);
    StuckPeer left;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(left));
    const std::string mebibyte(1 << 20, 'w');
    ASSERT_EQ(host.Post(2, mebibyte, MarketFramePost()), 1);
    ASSERT_EQ(host.Post(2, CodeTableFrame(1 << 20), HostPost::State()), 1);
    ASSERT_EQ(host.Post(-1, QuoteFrame(1 << 20, 'q'), MarketFramePost()), 1);
    ASSERT_TRUE(
        WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    ASSERT_GT(host.Counts().waitingMessages, 1);
    StuckPeer joined;
    ASSERT_EQ(joined.Start(-1), 1);
    ASSERT_TRUE(WaitFor([&] { return joined.handle != 0; }));
    testing::internal::CaptureStderr();
    WriteSlot(2, {2, static_cast<std::uint32_t>(platform::Process::CurrentId()), joined.handle.load()});
    host.ScanPeers(false);
    ASSERT_EQ(host.Post(2, "hello"), 1);
    ASSERT_TRUE(WaitFor([&] { return joined.ReceivedCount() == 1; }, 20000));
    ASSERT_EQ(host.Post(1, "sync"), 1); // a report of a loss would be told before it arrives
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 2; }, 20000));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(host.lost.empty());
    EXPECT_EQ(host.Counts().lostMessages, 0);
    EXPECT_EQ(host.Counts().waitingMessages, 0);
    EXPECT_EQ(joined.Received(), std::vector<std::string>{"hello"});
    EXPECT_NE(log.find("waited for the peer that left it are dropped, owed to nobody"), std::string::npos)
        << log;
}

// A loss told for a peer whose process is on its way out is owed to nobody,
// as one whose process has ended: a killed peer's sockets close, and the
// writes to it fail, a moment before its process has ended. The process
// here is held at its exit for as long as the test runs, so its make-good
// never begins whatever the machine's pace; a peer that runs beside it is
// made good.
TEST_F(CProcCommTest, ALossOfAPeerWhoseProcessIsOnItsWayOutIsOwedToNobody)
{
    HeldOnItsWayOut ending;
    if (!ending.Held())
        GTEST_SKIP() << ending.Why();
    auto running = platform::Process::Spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(running);
    StartBoth();
    // Windows of this process named for the two: the link refuses to write
    // to a window of another process than its slot's, and drops with a loss.
    StuckPeer three, four;
    ASSERT_EQ(three.Start(-1), 1);
    ASSERT_EQ(four.Start(-1), 1);
    ASSERT_TRUE(WaitFor([&] { return three.handle != 0 && four.handle != 0; }));
    WriteSlot(3, {3, static_cast<std::uint32_t>(ending.Pid()), three.handle.load()});
    WriteSlot(4, {4, static_cast<std::uint32_t>(running->Pid()), four.handle.load()});
    host.ScanPeers(false);
    testing::internal::CaptureStderr();
    ASSERT_EQ(host.Post(3, CodeTableFrame(1000), HostPost::State()), 1);
    ASSERT_EQ(host.Post(4, CodeTableFrame(1000), HostPost::State()), 1);
    ASSERT_TRUE(WaitFor([&] { return !host.lost.empty(); }, 20000));
    ASSERT_EQ(host.Post(1, "sync"), 1); // a report still to come would be told before it arrives
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1; }, 20000));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.lost, (std::vector<std::pair<int, unsigned>>{{4, link_loss::kLostStates}}));
    running->Kill();
}

// A peer being made whole alone takes its make-good's next message at its
// own pace, whatever the other peers do: with every other peer congested
// (so that the services hold their records back) it still takes a piece
// while the link's queue does.
TEST_F(CProcCommTest, APeerMadeWholeTakesItsPiecesWhileEveryOtherPeerIsCongested)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallTheOnlyPeer(stuck));
    StuckPeer reader;
    reader.keepWhole = false;
    ASSERT_NO_FATAL_FAILURE(NameInSlot(3, reader));
    host.ScanPeers(false);
    host.Sender().MakingWhole(3, true);
    ASSERT_NO_FATAL_FAILURE(CongestTheOnlyPeer());
    EXPECT_FALSE(host.Sender().TakesPiece()) << "the services' records wait";
    EXPECT_TRUE(host.Sender().PeerTakes(3, link_promise::kPieceBytes)) << "the peer made whole reads";
    EXPECT_FALSE(host.Sender().PeerTakes(2, link_promise::kPieceBytes)) << "the stalled peer does not";
    host.Sender().MakingWhole(3, false);
    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 6; }, 20000));
}

// The sender reads the table only when it may have changed. A peer that comes
// back under a new window is still found at once: through the slot events it
// sets when it registers, or, when its old window is simply gone, through the
// failed delivery, which reads the table again before the message is dropped.
TEST_F(CProcCommTest, MessagesFollowAPeerThatRegisteredAgain)
{
    StartBoth();
    const auto self = static_cast<std::uint32_t>(platform::Process::CurrentId());
    const auto now = static_cast<std::int32_t>(SystemClock().NowSeconds());
    std::vector<std::string> got;
    auto listen = [&](const char* name) {
        auto window = std::make_unique<platform::MessageWindow>();
        EXPECT_TRUE(window->Create(
            [&got, name](const platform::PeerCredentials&, std::int32_t, std::string_view m,
                         std::string_view) { got.push_back(std::string(name) + ":" + std::string(m)); }));
        return window;
    };
    auto first = listen("first");
    WriteSlot(4, {now, self, first->Handle()});
    host.Post(4, "one");
    ASSERT_TRUE(WaitFor([&] { return got.size() == 1; }));

    // Gone without a word: the delivery fails and the table is read again.
    first.reset();
    auto second = listen("second");
    WriteSlot(4, {now, self, second->Handle()});
    host.Post(-1, "two");
    ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }));

    // Registered again while the old window still listens, and said so.
    auto third = listen("third");
    WriteSlot(4, {now, self, third->Handle()});
    platform::NamedEvent event;
    ASSERT_TRUE(event.OpenExisting(SlotEventName(m_memName, m_optexName, 0)));
    event.Set();
    ASSERT_TRUE(WaitFor([&] {
        host.Post(4, "three");
        Pump(5);
        return !got.empty() && got.back() == "third:three";
    }));
    EXPECT_EQ(got[0], "first:one");
    EXPECT_EQ(got[1], "second:two");
    EXPECT_EQ(host.Counts().stalledSends, 0);
}

TEST_F(CProcCommTest, OwnedMessagesArriveIntactAndTheirMemoryComesBack)
{
    StartBoth();
    std::string buffer;
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        buffer.assign(static_cast<std::size_t>(700 + i), static_cast<char>('a' + i % 26));
        buffer[0] = static_cast<char>(i);
        sent.push_back(buffer);
        ASSERT_EQ(driver.PostOwned(0, buffer), 1);
        EXPECT_TRUE(buffer.empty()); // taken, not copied
    }
    ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size(); }));
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(host.received[i].bytes, sent[i]) << i;
    // The send thread hands a message's buffer back after the peer has it, so
    // the count of kept buffers is read once it can no longer change: two
    // more messages posted at once (at least two buffers then exist), and once
    // they arrived (their batch is handed back before the send thread takes
    // the next message), one too large to be kept, whose memory is freed
    // instead of handed back. Once it arrived, every buffer but its own is back.
    std::vector<std::string> two(2, std::string(700, 't'));
    sent.insert(sent.end(), two.begin(), two.end());
    ASSERT_EQ(driver.PostAll(0, two), 2);
    ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size(); }));
    std::vector<std::string> tooLarge(1, std::string(link_kept::kKeptItemBytes + 1, 'f'));
    ASSERT_EQ(driver.PostAll(0, tooLarge), 1);
    ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size() + 1; }));
    ASSERT_GT(driver.Counts().keptBuffers, 0u);
    EXPECT_LE(driver.Counts().keptBuffers, link_kept::kKeptItems);

    // One message at a time: the sender gets back the memory of earlier
    // messages, so a long stream (of messages no longer than those) runs on
    // the buffers kept and needs no fresh memory.
    const std::size_t keptBefore = driver.Counts().keptBuffers;
    std::vector<const char*> memory;
    for (int i = 0; i < 500; ++i) {
        buffer.append(700, 'x');
        const std::size_t before = host.received.size();
        const std::size_t kept = driver.Counts().keptBuffers;
        ASSERT_EQ(driver.PostOwned(0, buffer), 1);
        if (std::find(memory.begin(), memory.end(), buffer.data()) == memory.end())
            memory.push_back(buffer.data());
        EXPECT_GE(buffer.capacity(), 700u) << i; // memory of an earlier message
        ASSERT_TRUE(WaitFor([&] { return host.received.size() == before + 1; }));
        ASSERT_EQ(host.received.back().bytes, std::string(700, 'x'));
        // Sent and handed back: the next message takes kept memory again.
        ASSERT_TRUE(WaitFor([&] { return driver.Counts().keptBuffers == kept; }));
    }
    EXPECT_LE(memory.size(), keptBefore + 1); // those kept and the caller's own
    EXPECT_LE(driver.Counts().keptBuffers, link_kept::kKeptItems);
}

// Messages posted together, among single ones and more of them than one
// post queues at once, arrive in order, taken without a copy.
TEST_F(CProcCommTest, MessagesPostedTogetherArriveInOrderAmongSingleOnes)
{
    StartBoth();
    std::vector<std::string> sent;
    auto next = [&](std::size_t length) {
        std::string message(length, static_cast<char>('a' + sent.size() % 26));
        message[0] = static_cast<char>(sent.size());
        sent.push_back(message);
        return message;
    };
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{10}, link_post::kMaxBatch + 7, std::size_t{3}}) {
        std::string single = next(50);
        ASSERT_EQ(driver.PostOwned(0, single), 1);
        std::vector<std::string> together;
        for (std::size_t i = 0; i < count; ++i)
            together.push_back(next(100 + 37 * i));
        ASSERT_EQ(driver.PostAll(0, together), static_cast<int>(count));
        for (const auto& message : together)
            EXPECT_TRUE(message.empty()); // taken, not copied
    }
    ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size(); }));
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(host.received[i].bytes, sent[i]) << i;
    EXPECT_EQ(driver.Counts().droppedMessages, 0);

    // Sent and handed back: the next messages come back to the caller with
    // the memory of earlier ones (50 bytes or more, more than their own).
    // They are shorter than any message before (a kept buffer goes back to a
    // poster only when it holds the message), so any ten of the kept buffers,
    // in whatever order the send thread gave them back, serve them.
    ASSERT_TRUE(WaitFor([&] { return driver.Counts().keptBuffers >= 10; }));
    std::vector<std::string> again(10, std::string(40, 'z'));
    ASSERT_EQ(driver.PostAll(0, again), 10);
    for (const auto& message : again) {
        EXPECT_TRUE(message.empty());
        EXPECT_GE(message.capacity(), 50u);
    }
}

// A post of many that the queue has no room for goes one by one: what fits
// is queued in order, the rest is dropped, counted and left with the caller.
TEST_F(CProcCommTest, MessagesPostedTogetherStillMeetTheQueueBounds)
{
    ASSERT_NO_FATAL_FAILURE(StartBehindASmallQueue());
    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    testing::internal::CaptureStderr();
    std::vector<std::string> taken;
    int dropped = 0;
    // Rounds of 7, so that one round meets the bound within it.
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> together;
        for (int i = 0; i < 7; ++i)
            together.push_back(std::to_string(round * 7 + i) + std::string(1000, 'q'));
        const std::vector<std::string> posted = together;
        const int queued = host.PostAll(1, together);
        for (std::size_t i = 0; i < together.size(); ++i) {
            if (i < static_cast<std::size_t>(queued)) {
                EXPECT_TRUE(together[i].empty()) << round << ' ' << i;
                taken.push_back(posted[i]);
            } else {
                EXPECT_EQ(together[i], posted[i]) << round << ' ' << i; // left with the caller
                ++dropped;
            }
        }
    }
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kSmallQueueItems));
    EXPECT_EQ(host.Counts().droppedMessages, dropped);
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == taken.size(); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("send queue full"), std::string::npos) << log;
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(driver.received[i].bytes, taken[i]) << i;
}

TEST_F(CProcCommTest, OwnedMessagesStillMeetTheQueueBounds)
{
    ASSERT_NO_FATAL_FAILURE(StartBehindASmallQueue());
    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    testing::internal::CaptureStderr();
    std::vector<std::string> taken;
    std::string buffer;
    for (int i = 0; i < 500; ++i) {
        const std::string message = std::to_string(i) + std::string(1000, 'q');
        buffer = message;
        if (host.PostOwned(1, buffer))
            taken.push_back(message);
        else
            EXPECT_EQ(buffer, message) << i; // a dropped message stays with the sender
    }
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kSmallQueueItems));
    EXPECT_EQ(host.Counts().droppedMessages, static_cast<std::int64_t>(500 - taken.size()));
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == taken.size(); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("send queue full"), std::string::npos) << log;
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(driver.received[i].bytes, taken[i]) << i;
}

// A big message to a link with nothing queued is written by the thread that
// posts it, which keeps its memory; a smaller one goes through the queue.
TEST_F(CProcCommTest, ABigMessageToAnIdleLinkIsWrittenByItsPosterWhoKeepsItsMemory)
{
    // The fixture's clock: the send table stays current however slow the machine.
    driver.SetClock(&clock);
    StartBoth();
    std::vector<std::string> sent;
    auto sync = [&] {
        // Through the send thread: the connection is kept and the table read.
        std::string small = "sync";
        sent.push_back(small);
        ASSERT_EQ(driver.PostOwned(0, small), 1);
        ASSERT_TRUE(WaitFor(
            [&] { return host.received.size() == sent.size() && driver.Counts().queuedMessages == 0; }));
    };
    auto pattern = [](std::size_t size, int seed) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 31 + static_cast<std::size_t>(seed) + (i >> 9));
        return bytes;
    };
    ASSERT_NO_FATAL_FAILURE(sync());

    std::string big = pattern(link_post::kSendAtOnceBytes, 1);
    sent.push_back(big);
    const char* memory = big.data();
    ASSERT_EQ(driver.PostOwned(0, big), 1);
    EXPECT_EQ(driver.Counts().sentAtOnce, 1);
    EXPECT_TRUE(big.empty());
    EXPECT_EQ(big.data(), memory); // the caller's own, for its next message
    ASSERT_NO_FATAL_FAILURE(sync());

    sent.push_back(pattern(200000, 2)); // room to spare in the usual cap of a send buffer (425,984 bytes)
    ASSERT_EQ(driver.Post(0, sent.back()), 1); // the copying post, written from the caller's bytes
    EXPECT_EQ(driver.Counts().sentAtOnce, 2);
    ASSERT_NO_FATAL_FAILURE(sync());

    std::string smaller = pattern(link_post::kSendAtOnceBytes - 1, 3);
    sent.push_back(smaller);
    ASSERT_EQ(driver.PostOwned(0, smaller), 1);
    EXPECT_EQ(driver.Counts().sentAtOnce, 2);

    ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size(); }));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(host.received[i].bytes == sent[i]) << i;
        EXPECT_EQ(host.received[i].fromSlot, 1);
    }
}

// A big message goes after everything posted before it, whether the poster
// writes it or the send thread does.
TEST_F(CProcCommTest, ABigMessageArrivesAfterTheMessagesPostedBeforeIt)
{
    driver.SetClock(&clock);
    StartBoth();
    std::vector<std::string> sent;
    auto post = [&](std::size_t size) {
        std::string message(size, static_cast<char>('a' + sent.size() % 26));
        message.replace(0, std::to_string(sent.size()).size(), std::to_string(sent.size()));
        sent.push_back(message);
        ASSERT_EQ(driver.PostOwned(0, message), 1);
    };
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 30; ++i)
            ASSERT_NO_FATAL_FAILURE(post(100 + static_cast<std::size_t>(i)));
        if (round % 2 == 1) { // the queue drained: the poster writes the next one itself
            ASSERT_TRUE(WaitFor([&] { return driver.Counts().queuedMessages == 0; }));
        }
        ASSERT_NO_FATAL_FAILURE(post(link_post::kSendAtOnceBytes + static_cast<std::size_t>(round)));
        ASSERT_NO_FATAL_FAILURE(post(10));
    }
    ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size(); }, 10000));
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(host.received[i].bytes, sent[i]) << "message " << i;
    EXPECT_GT(driver.Counts().sentAtOnce, 0);
    EXPECT_EQ(driver.Counts().droppedMessages, 0);
}

// A big message that the peer's socket has no room for is left to the send
// thread, which waits out the peer: the poster never waits for it.
TEST_F(CProcCommTest, ABigMessageToAPeerThatStopsReadingIsLeftToTheSendThread)
{
    host.SetClock(&clock);
    StartBoth();
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck)); // the system's send buffer, far below a megabyte
    host.SetSendTimeout(link_send::kSendTimeoutMs);
    const std::int64_t writes = host.Counts().socketWrites;
    ASSERT_EQ(host.Post(2, "first"), 1); // connects, and reads the table naming slot 2
    ASSERT_TRUE(WaitFor([&] { return host.Counts().socketWrites > writes; }));
    ASSERT_EQ(host.Post(2, std::string(4 << 20, 'b')), 1);
    // Posted, not written: the send thread's time-out has not run out yet.
    EXPECT_EQ(host.Counts().sentAtOnce, 0);
    EXPECT_EQ(host.Counts().stalledSends, 0);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages > 0; }, 10000)); // it waits for the peer
    clock.Advance(link_send::kSendTimeoutMs); // which took nothing for so long
    ASSERT_TRUE(WaitFor([&] { return host.Counts().stalledSends == 1; }, 10000));
    EXPECT_EQ(host.Counts().sentAtOnce, 0);
}

// A big message to every other slot is written at once to each peer listed;
// a peer whose window went since the table was read gets it through the
// queue, whose send reads the table again and tells of the window gone, as
// for any message.
TEST_F(CProcCommTest, ABigMessageToEveryOtherSlotIsWrittenAtOnceToEachPeer)
{
    driver.SetClock(&clock);
    StartBoth();
    auto gone = std::make_unique<StuckPeer>();
    ASSERT_EQ(gone->Start(-1), 1);
    ASSERT_TRUE(WaitFor([&] { return gone->handle != 0; }));
    WriteSlot(2, {1, static_cast<std::uint32_t>(platform::Process::CurrentId()), gone->handle.load()});
    std::vector<std::string> sent;
    auto sync = [&] {
        sent.push_back("sync");
        ASSERT_EQ(driver.Post(0, sent.back()), 1);
        ASSERT_TRUE(WaitFor(
            [&] { return host.received.size() == sent.size() && driver.Counts().queuedMessages == 0; }));
    };
    ASSERT_EQ(driver.Post(2, "hello"), 1); // reads the table naming slot 2, and connects
    ASSERT_NO_FATAL_FAILURE(sync());

    gone.reset(); // its window goes; the table still names it
    testing::internal::CaptureStderr();
    std::string big(link_post::kSendAtOnceBytes + 10, 'b');
    sent.push_back(big);
    ASSERT_EQ(driver.PostOwned(-1, big), 1);
    EXPECT_EQ(driver.Counts().sentAtOnce, 1);
    ASSERT_TRUE(WaitFor([&] { return driver.Counts().queuedMessages == 0; }));
    ASSERT_NO_FATAL_FAILURE(sync());
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(host.received.size(), sent.size()); // once, not again through the queue
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(host.received[i].bytes == sent[i]) << i;
    // The peer whose window went is gone, and no loss: nothing is owed to it.
    EXPECT_NE(log.find("slot 2 (process " + std::to_string(platform::Process::CurrentId()) +
                       ") is gone: its window is gone"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("bytes to slot 2"), std::string::npos) << log;
    EXPECT_EQ(driver.Counts().lostMessages, 0);
}

// A peer that stops reading loses nothing within the bounds: what is posted
// for it meanwhile (a small reply among big messages included) waits and
// arrives whole and in order once it reads again, while another peer keeps
// receiving.
TEST_F(CProcCommTest, AStalledPeerGetsEveryMessageInOrderOnceItReadsAgain)
{
    StartBoth();
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        std::string message =
            i == 20 ? std::string("reply") : std::string(100000, static_cast<char>('a' + i % 26));
        message += std::to_string(i);
        sent.push_back(message);
        ASSERT_EQ(host.Post(2, message), 1);
        ASSERT_EQ(host.Post(1, "to the driver " + std::to_string(i)), 1);
    }
    // The driver got all of its messages while the stuck peer still waits.
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 40; }, 20000));
    EXPECT_EQ(driver.received.back().bytes, "to the driver 39");
    EXPECT_GT(host.Counts().waitingMessages, 0);
    EXPECT_LT(stuck.ReceivedCount(), sent.size());
    // Stalled, and told so, once it took nothing for the send time-out.
    ASSERT_TRUE(WaitFor([&] { return host.Counts().stalledSends == 1; }, 20000));

    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == sent.size(); }, 20000));
    const std::vector<std::string> received = stuck.Received();
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_TRUE(received[i] == sent[i]) << "message " << i;
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    EXPECT_EQ(host.Counts().waitingMessages, 0);
    EXPECT_EQ(host.Counts().droppedMessages, 0);
    EXPECT_EQ(host.Counts().stalledSends, 1);
    EXPECT_LE(host.Counts().peakBytes, link_queue::kMaxQueuedBytes);
}

// What waits for a stalled peer counts against a bound in bytes of its own
// (no more than the queue's): the link never holds more than it and the
// queue's, and every message beyond it is dropped, counted and logged; those
// held still arrive in order.
TEST_F(CProcCommTest, WhatWaitsForAStalledPeerStaysWithinTheByteBound)
{
    StartBoth();
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    constexpr std::int64_t kBound = 1 << 20;
    host.SetQueueLimits(kBound, 1000);
    testing::internal::CaptureStderr();
    constexpr int kPosted = 40;
    for (int i = 0; i < kPosted; ++i) {
        host.Post(2, std::string(100000, static_cast<char>('a' + i % 26)) + std::to_string(i));
        // Each one taken off the queue before the next: only what waits fills the bound.
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    }
    ASSERT_TRUE(WaitFor([&] { return host.Counts().stalledSends == 1; }, 20000)); // told once
    EXPECT_LE(host.Counts().peakBytes, 2 * kBound);
    const std::int64_t dropped = host.Counts().droppedMessages;
    EXPECT_GT(dropped, 0);

    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }, 20000));
    ASSERT_TRUE(WaitFor([&] {
        return static_cast<std::int64_t>(stuck.ReceivedCount()) + host.Counts().droppedMessages == kPosted;
    }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("bytes wait for it already"), std::string::npos) << log;
    int last = -1;
    for (const std::string& message : stuck.Received()) {
        ASSERT_GT(message.size(), 100000u);
        const int index = std::stoi(message.substr(100000));
        EXPECT_EQ(message.size(), 100000 + std::to_string(index).size());
        EXPECT_EQ(message[0], static_cast<char>('a' + index % 26));
        EXPECT_GT(index, last);
        last = index;
    }
    EXPECT_LE(host.Counts().peakBytes, 2 * kBound);
}

// The bound counts the memory a message's buffer holds, not only its bytes:
// messages of 1 MiB, each in a buffer of 2 MiB (room the link takes on with
// them), queued while the send thread waits for the table's lock (at a small
// message before them, so that none is written by its poster), fill a bound
// of 8 MiB and that small message's room four at a time.
TEST_F(CProcCommTest, TheBoundCountsTheMemoryOfEachMessagesBuffer)
{
    host.SetClock(&clock);
    StartBoth();
    constexpr std::int64_t kSmallRoom = 4 << 10;
    constexpr std::int64_t kBound = (8 << 20) + kSmallRoom;
    constexpr std::size_t kMessage = 1 << 20;
    host.SetQueueLimits(kBound, 1000);
    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    ASSERT_EQ(host.Post(1, "small"), 1);
    testing::internal::CaptureStderr();
    constexpr int kPosted = 10;
    std::vector<std::string> messages(kPosted);
    for (int i = 0; i < kPosted; ++i) {
        messages[static_cast<std::size_t>(i)].reserve(2 * kMessage);
        messages[static_cast<std::size_t>(i)].assign(kMessage, static_cast<char>('a' + i));
    }
    int taken = 0;
    for (auto& message : messages)
        taken += host.PostOwned(1, message);
    // Counted by their bytes alone, eight would have been taken.
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(host.Counts().droppedMessages, kPosted - 4);
    EXPECT_LE(host.Counts().peakBytes, kBound);
    EXPECT_EQ(host.Counts().sentAtOnce, 0);
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 5u; }, 20000));
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(driver.received[static_cast<std::size_t>(i) + 1].bytes,
                  std::string(kMessage, static_cast<char>('a' + i)));
}

// A poster builds each message in the one buffer it keeps, as the services
// build their frames. A large message the full link refuses leaves that
// buffer large; the small message built in it next must leave that memory
// with the poster. Posted while the send thread waits for the table's lock,
// so that they stay queued: what the link holds stays within its bound, and
// every small message fits and arrives.
TEST_F(CProcCommTest, ASmallMessageBuiltInALargeBufferLeavesItsMemoryWithThePoster)
{
    if (platform::HeapBytesInUse() == 0)
        GTEST_SKIP() << "the allocator cannot tell what is in use (a sanitizer's)";
    host.SetClock(&clock);
    StartBoth();
    constexpr std::int64_t kBound = 2 << 20;
    constexpr std::size_t kLarge = 512 << 10;
    host.SetQueueLimits(kBound, 1000);
    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    testing::internal::CaptureStderr();
    const std::size_t start = platform::HeapBytesInUse();
    const std::int64_t writes = host.Counts().socketWrites;
    ASSERT_EQ(host.Post(1, std::string(1 << 20, 'F')), 1);
    constexpr int kRounds = 100;
    std::size_t posted = 1;
    std::string frame;
    for (int i = 0; i < kRounds; ++i) {
        frame.assign(kLarge, 'L');
        posted += static_cast<std::size_t>(host.PostOwned(1, frame));
        frame.assign(100, 's');
        frame += std::to_string(i);
        const int queued = host.PostOwned(1, frame);
        posted += static_cast<std::size_t>(queued);
        if (queued != 1) {
            holder.Release();
            testing::internal::GetCapturedStderr();
            FAIL() << "small message " << i << " refused";
        }
    }
    const std::size_t held = platform::HeapBytesInUse() - start;
    EXPECT_LT(held, kBound + link_kept::kKeptBytes + 2 * kLarge) << held << " bytes more in use";
    EXPECT_EQ(host.Counts().socketWrites, writes) << "the send thread did not wait: nothing was tested";
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == posted; }));
    testing::internal::GetCapturedStderr();
    std::vector<int> small;
    for (const ReceivedMessage& message : driver.received)
        if (!message.bytes.empty() && message.bytes[0] == 's')
            small.push_back(std::stoi(message.bytes.substr(100)));
    ASSERT_EQ(small.size(), static_cast<std::size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(small[static_cast<std::size_t>(i)], i);
}

// Small messages after large ones: the large ones' kept buffers do not
// carry them (each would count for half a mebibyte), so a bound of 2 MiB
// holds every one of 50 small messages for a peer that stopped reading
// (behind a mebibyte its socket did not take).
TEST_F(CProcCommTest, ASmallMessageIsNotCopiedIntoALargeKeptBuffer)
{
    StartBoth();
    // Less than the backlog after which the kept buffers are trimmed.
    std::vector<std::string> large(6, std::string(512 << 10, 'L'));
    ASSERT_EQ(host.PostAll(1, large), 6);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 6; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().keptBufferBytes >= (3u << 20); }))
        << "the large messages' buffers were not kept: nothing was tested";
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    host.SetQueueLimits(2 << 20, 1000);
    testing::internal::CaptureStderr();
    // More than the peer's socket takes: what follows waits behind it.
    ASSERT_EQ(host.Post(2, std::string(1 << 20, 'F')), 1);
    ASSERT_TRUE(WaitFor(
        [&] { return host.Counts().waitingMessages == 1 && host.Counts().queuedMessages == 1; }, 20000));
    constexpr int kPosted = 50;
    for (int i = 0; i < kPosted; ++i) {
        ASSERT_EQ(host.Post(2, "small " + std::to_string(i)), 1);
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    }
    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }, 20000));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.Counts().droppedMessages, 0);
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == kPosted + 1; }));
}

// Congested() turns on once more than the mark waits for the peers, and off
// when the link drained.
// A peer is congested once more than the mark waited for it for
// kCongestedAfterMs, not at once (a burst it takes in time is none), and no
// longer once it drained. Only its own backlog counts: while the driver in
// slot 1 reads, the link is not congested for the senders.
TEST_F(CProcCommTest, APeerIsCongestedOnceItsBacklogLastedAndOffOnceDrained)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
    const std::string mebibyte(1 << 20, 'm');
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(host.Post(2, mebibyte), 1);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages == 5; }, 20000));
    clock.Advance(link_congestion::kCongestedAfterMs - 1);
    ASSERT_EQ(host.Post(1, "sync"), 1); // the send thread looks at the stalled peer after it
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1; }));
    EXPECT_FALSE(host.PeerCongested(2)) << "5 MiB for less than the time";
    clock.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return host.PeerCongested(2); }));
    EXPECT_FALSE(host.PeerCongested(1));
    EXPECT_FALSE(host.Sender().Congested()) << "the driver in slot 1 reads";
    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 5; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    EXPECT_TRUE(WaitFor([&] { return !host.PeerCongested(2); }));
}

// A backlog past the higher mark is congestion at once: waiting for the time
// never lets more than that pile up for a peer.
TEST_F(CProcCommTest, ABacklogPastTheHigherMarkIsCongestionAtOnce)
{
    host.SetClock(&clock); // never advanced
    StartBoth();
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    // Past the mark, within what may wait for the peer.
    const std::string message((1 << 20) - (16 << 10), 'h');
    const int posts = static_cast<int>(link_congestion::kCongestedAtOnceBytes >> 20) + 1;
    static_assert(link_congestion::kCongestedAtOnceBytes + (1 << 20) <= link_waiting::kMaxWaitingBytes);
    for (int i = 0; i < posts; ++i)
        ASSERT_EQ(host.Post(2, message), 1);
    ASSERT_TRUE(
        WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    EXPECT_TRUE(WaitFor([&] { return host.PeerCongested(2); }));
}

// When every peer is congested, the senders' quotes wait: the link is
// congested for them.
TEST_F(CProcCommTest, TheLinkIsCongestedWhenItsOnlyPeerIs)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallTheOnlyPeer(stuck));
    ASSERT_NO_FATAL_FAILURE(CongestTheOnlyPeer());
    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 6; }, 20000));
    EXPECT_TRUE(WaitFor([&] { return !host.Sender().Congested(); }));
}

// Asked to, the link tells the thread that started it once that it is not
// congested: soon when it is clear now, else when the send thread sees it
// clear, and only once for each asking, however much it sends after.
TEST_F(CProcCommTest, TheLinkTellsOnceThatItIsNoLongerCongestedWhenAsked)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallTheOnlyPeer(stuck));
    host.Sender().WatchClear(host);
    ASSERT_TRUE(WaitFor([&] { return host.clears == 1; })) << "clear now: told through the event loop";

    ASSERT_NO_FATAL_FAILURE(CongestTheOnlyPeer());
    host.Sender().WatchClear(host);
    ASSERT_EQ(host.Post(2, "more"), 1); // the send thread looks while congested
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages == 7; }, 20000));
    ASSERT_TRUE(host.Sender().Congested());
    EXPECT_EQ(host.clears, 1) << "not while congested";

    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return host.clears == 2; }, 20000)) << "told once it cleared";
    EXPECT_FALSE(host.Sender().Congested());
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 7; }, 20000));
    ASSERT_EQ(host.Post(2, "after"), 1);
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 8; }, 20000));
    host.Sender().ForgetClear(host);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    EXPECT_EQ(host.clears, 2) << "once for each asking";
}

// Once a backlog of megabytes drained and the link stayed empty for
// kReleaseAfterDrainedMs, the link keeps at most kKeptAfterDrainBytes of
// message buffers and gives the rest back; not before, so that a link that
// is busy again soon does not pay for memory it needs again.
TEST_F(CProcCommTest, ADrainedBacklogGivesItsBuffersBackOnceTheLinkStayedEmpty)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(host.Post(2, std::string(100000, 'k')), 1);
    ASSERT_TRUE(
        WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 60; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    clock.Advance(link_release::kReleaseAfterDrainedMs - 1);
    ASSERT_EQ(host.Post(1, "sync"), 1); // the send thread looks again after it
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1; }));
    EXPECT_GT(host.Counts().keptBufferBytes, link_release::kKeptAfterDrainBytes) << "given back too soon";
    clock.Advance(1);
    EXPECT_TRUE(WaitFor([&] { return host.Counts().keptBufferBytes <= link_release::kKeptAfterDrainBytes; }))
        << host.Counts().keptBufferBytes;
}

// A stalled peer, congested while another reads, keeps its stocks' newest
// quote records: the reader gets every one, the stalled peer once it reads
// again each stock's last record after the other messages, in order, with
// nothing lost and nothing to make whole.
TEST_F(CProcCommTest, ACongestedPeerKeepsItsStocksNewestQuoteRecordsWhileAnotherReads)
{
    host.SetClock(&clock);
    StartBoth();
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    testing::internal::CaptureStderr();
    constexpr std::size_t kBytes = 10000;
    constexpr int kStocks = 20;
    auto RecordOf = [&](int i) {
        return QuoteFrame(kBytes, static_cast<char>('a' + i % 26)) + std::to_string(i);
    };
    int posted = 0;
    auto post = [&](int count, bool quotes) {
        for (int i = 0; i < count; ++i, ++posted) {
            const char fill = static_cast<char>('a' + posted % 26);
            ASSERT_EQ(quotes ? host.Post(-1, RecordOf(posted), StockRecordPost(posted % kStocks))
                             : host.Post(-1, std::string(100000, fill)),
                      1);
        }
        ASSERT_TRUE(
            WaitFor([&] { return driver.received.size() == static_cast<std::size_t>(posted); }, 20000));
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    };
    // The peer stops within the quote records (its socket takes less than
    // they are); 5 MB of other messages behind them pass the mark.
    ASSERT_NO_FATAL_FAILURE(post(40, true));
    ASSERT_NO_FATAL_FAILURE(post(50, false));
    clock.Advance(link_congestion::kCongestedAfterMs);
    ASSERT_NO_FATAL_FAILURE(post(500, true));
    EXPECT_TRUE(host.PeerCongested(2));
    EXPECT_FALSE(host.Sender().Congested()) << "the reader is not congested";
    EXPECT_LE(host.Counts().waitingMessages, 1 + 50 + kStocks) << "each stock once, newest";
    stuck.Release();
    ASSERT_TRUE(WaitFor(
        [&] { return host.Counts().waitingMessages == 0 && host.Counts().queuedMessages == 0; }, 20000));
    // Once it read all the link wrote: the last record posted.
    ASSERT_TRUE(WaitFor([&] {
        const auto received = stuck.Received();
        return !received.empty() && received.back() == RecordOf(posted - 1);
    }));
    const auto received = stuck.Received();
    std::size_t last = 0;
    for (int i = posted - kStocks; i < posted; ++i) { // each stock's last record
        const auto at = std::find(received.begin(), received.end(), RecordOf(i));
        EXPECT_NE(at, received.end()) << "the last record of stock " << i % kStocks;
        last = std::max(last, static_cast<std::size_t>(at - received.begin()));
    }
    EXPECT_EQ(last + 1, received.size()) << "the newest records come last";
    EXPECT_LT(received.size(), static_cast<std::size_t>(posted)) << "stale records were replaced";
    EXPECT_TRUE(host.lost.empty());
    testing::internal::GetCapturedStderr();
}

// A stalled peer holds each stock's newest quote record while another reads a
// push of them: never more than one a stock (and the one it stopped in) waits,
// the reader gets every one and nothing is refused it; once the stalled peer
// reads again it gets each stock's last record, and nothing is owed it.
TEST_F(CProcCommTest, AStalledPeerHoldsEachStocksNewestQuoteRecordWhileAnotherReads)
{
    host.SetClock(&clock);
    StartBoth();
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    testing::internal::CaptureStderr();
    constexpr std::size_t kBytes = 10000;
    constexpr int kPosted = 600; // 6 MB
    constexpr int kStocks = 26;
    for (int i = 0; i < kPosted; ++i) {
        const char fill = static_cast<char>('a' + i % kStocks);
        ASSERT_EQ(host.Post(-1, QuoteFrame(kBytes, fill) + std::to_string(i), StockRecordPost(i % kStocks)),
                  1);
        ASSERT_LE(host.Counts().waitingMessages, kStocks + 1) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == static_cast<std::size_t>(kPosted); }, 20000));
    ASSERT_TRUE(
        WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    EXPECT_LE(host.Counts().waitingMessages, kStocks + 1);
    EXPECT_FALSE(host.PeerCongested(2));
    EXPECT_FALSE(host.Sender().Congested());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("send queue full"), std::string::npos) << log;
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log;

    stuck.Release();
    // Every stock's last record reaches it, once it read all the link wrote.
    auto lastRecordsIn = [&](const std::vector<std::string>& received) {
        for (int i = kPosted - kStocks; i < kPosted; ++i)
            if (std::find(received.begin(), received.end(),
                          QuoteFrame(kBytes, static_cast<char>('a' + i % kStocks)) + std::to_string(i)) ==
                received.end())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return lastRecordsIn(stuck.Received()); }, 20000));
    EXPECT_EQ(host.Counts().waitingMessages, 0);
    EXPECT_LE(stuck.ReceivedCount(),
              static_cast<std::size_t>(platform::MessageSender::kMaxUnacked) + 2 * kStocks);
    EXPECT_TRUE(host.lost.empty());
}

// A peer that pauses again and again (a host that reads only now and then)
// holds up a reader beside it once: the first time it stops, the send thread
// waits kSharedWaitMs for it, and every later pause (it stalled lately) costs
// the reader no wait, what the peer does not take at once waiting in its
// outbox. And what queues for the reader while the send thread is held up
// so (7 MiB: the queue's burst at 140 MB/s in that wait, more than 6 MiB yet
// leaving the queue more than kBehindRoomBytes of its room) is no
// congestion: the reader keeps up. The burst is queued behind a send thread
// held up on the table's lock, so that it is whole however slow the machine;
// the hold-ups are timed on the machine's clock, pause by pause: waiting at
// every pause holds the reader up the whole wait each time, which most later
// pauses must not.
TEST_F(CProcCommTest, APeerThatPausesAgainAndAgainHoldsUpAReaderBesideItOnceAndNeverCongestsTheLink)
{
    host.SetClock(&clock); // standing still but where moved: the pauses come within kStalledLatelyMs
    StartBoth();
    host.SetSendTimeout(1000);
    host.SetSendBuffer(0); // the system's, which the fillers below overflow
    StuckPeer pausing;
    StuckPeer reader;
    pausing.keepWhole = false;
    reader.keepWhole = false;
    ASSERT_NO_FATAL_FAILURE(NameInSlot(2, pausing));
    ASSERT_NO_FATAL_FAILURE(NameInSlot(3, reader));
    testing::internal::CaptureStderr();

    // The burst, the send table read again as the send thread takes it.
    constexpr int kBurst = 700; // of 10,000 bytes
    {
        TableLockHolder holder(m_optexName);
        ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
        for (int i = 0; i < kBurst; ++i) {
            ASSERT_EQ(host.Post(3, QuoteFrame(10000, 'r'), StockRecordPost(i)), 1);
            EXPECT_FALSE(host.Sender().Congested()) << "the burst's record " << i;
        }
    }
    host.SetLockTimeout(COptex::kEnterTimeoutMs);
    std::size_t forReader = kBurst;
    ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == forReader; }, 20000));
    EXPECT_FALSE(host.Sender().Congested());

    // Each below kSendAtOnceBytes, so that the send thread writes them; together
    // more than the pausing peer's socket takes.
    const std::string filler(60000, 'f');
    constexpr int kFillers = 25;
    constexpr int kPauses = 7;
    int heldUp = 0; // pauses after the first that held the reader up the wait
    for (int pause = 0; pause < kPauses; ++pause) {
        pausing.Hold();
        for (int i = 0; i < kFillers; ++i)
            ASSERT_EQ(host.Post(2, filler), 1);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(host.Post(3, "behind"), 1);
        ++forReader;
        ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == forReader; }, 20000));
        const auto waited = std::chrono::steady_clock::now() - start;
        if (pause > 0 && waited >= std::chrono::milliseconds(link_send::kSharedWaitMs * 4 / 5))
            ++heldUp;
        EXPECT_FALSE(host.Sender().Congested()) << "pause " << pause;
        pausing.Release();
        ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }, 20000)) << "pause " << pause;
    }
    EXPECT_LE(heldUp, (kPauses - 1) / 3) << "of " << kPauses - 1 << " later pauses";
    EXPECT_EQ(reader.ReceivedCount(), forReader);
    EXPECT_EQ(host.Counts().droppedMessages, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
}

// A write that stopped partway into a quote record leaves it waiting whole:
// the peer holds its start, so no newer record of its stock replaces it (a
// newer one replaces only the records the peer has not begun). The peer stays
// stalled, told once; once it reads it gets that record whole and the newest,
// nothing lost.
TEST_F(CProcCommTest, AQuoteRecordAPeerStoppedInIsNeverReplaced)
{
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallTheOnlyPeer(stuck));
    testing::internal::CaptureStderr();
    const std::size_t bytes = 3u << 19; // more than the peer's socket takes
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(host.Post(2, QuoteFrame(bytes, static_cast<char>('a' + i)), StockRecordPost(7)), 1);
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    }
    EXPECT_EQ(host.Counts().waitingMessages, 2) << "the one it stopped in, and the newest";
    EXPECT_EQ(host.Counts().stalledSends, 1);

    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() >= 2; }));
    const auto received = stuck.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0] == QuoteFrame(bytes, 'a'));
    EXPECT_TRUE(received[1] == QuoteFrame(bytes, 'c'));
    EXPECT_TRUE(host.lost.empty());
    testing::internal::GetCapturedStderr();
}

// The same while what waits for the peers fills its bound: one peer's
// outbox holds most of it, and the message another stopped in waits beyond it.
TEST_F(CProcCommTest, AMessageAPeerStoppedInWaitsWhenTheOutboxesAreFull)
{
    StartBoth();
    StuckPeer first, second;
    ASSERT_NO_FATAL_FAILURE(StallSlot(2, first));
    ASSERT_NO_FATAL_FAILURE(StallSlot(3, second));
    host.SetSendTimeout(100);
    host.SetQueueLimits(1 << 20, 100); // the outboxes' bound too
    testing::internal::CaptureStderr();
    const std::string a(600000, 'a'), b(600000, 'b');
    ASSERT_EQ(host.Post(2, a), 1);
    ASSERT_TRUE(WaitFor(
        [&] { return host.Counts().waitingMessages == 1 && host.Counts().queuedMessages == 1; }, 20000));
    ASSERT_EQ(host.Post(3, b), 1);
    EXPECT_TRUE(WaitFor(
        [&] { return host.Counts().waitingMessages == 2 && host.Counts().queuedMessages == 2; }, 20000))
        << host.Counts().waitingMessages;

    first.Release();
    second.Release();
    ASSERT_TRUE(WaitFor([&] { return first.ReceivedCount() == 1 && second.ReceivedCount() == 1; }, 20000));
    EXPECT_TRUE(first.Received()[0] == a);
    EXPECT_TRUE(second.Received()[0] == b);
    testing::internal::GetCapturedStderr();
}

// A peer given up keeps the message it stopped in for as long as it stands
// still; that one message does not keep the link from giving its memory back.
TEST_F(CProcCommTest, APeerThatStaysGivenUpDoesNotKeepTheMemoryFromGoingBack)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(host.Post(2, std::string(100000, 'k')), 1);
    ASSERT_NO_FATAL_FAILURE(GiveUpTheStalledPeerOnceAllWaits());
    ASSERT_GT(host.Counts().keptBufferBytes, link_release::kKeptAfterDrainBytes) << "nothing was tested";
    clock.Advance(link_release::kReleaseAfterDrainedMs);
    ASSERT_EQ(host.Post(1, "sync"), 1); // the send thread looks again after it
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return host.Counts().keptBufferBytes <= link_release::kKeptAfterDrainBytes; }))
        << host.Counts().keptBufferBytes;
    EXPECT_EQ(host.Counts().waitingMessages, 1);
    EXPECT_TRUE(host.PeerCongested(2));
    testing::internal::GetCapturedStderr();
}

// A peer that takes nothing for kStallGiveUpMs is given up: what waits for it
// is dropped with its lines but the message it stopped in, later messages
// are dropped without a copy, and it stays congested however long it stands
// still. Once it reads again it gets the message it stopped in and what it
// lost is reported once (quote records and states; a reply is told by
// its kind), so that its newest state can be made whole.
TEST_F(CProcCommTest, APeerGivenUpIsMadeWholeOnceItReadsAgain)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallTheOnlyPeer(stuck));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(host.Post(2, QuoteFrame(100000, static_cast<char>('a' + i % 26)), HostPost::Quote()), 1);
    ASSERT_EQ(host.Post(2, CodeTableFrame(50000), HostPost::State()), 1);
    ASSERT_NO_FATAL_FAILURE(GiveUpTheStalledPeerOnceAllWaits());
    EXPECT_TRUE(host.Sender().Congested());
    // Standing still for longer changes nothing; what comes meanwhile is dropped, not held.
    ASSERT_EQ(host.Post(2, HostReply::Build(kHostReplyStarted, 1)), 1);
    ASSERT_EQ(host.Post(2, QuoteFrame(1000, 'z'), HostPost::Quote()), 1);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 1; }));
    clock.Advance(10 * link_send::kStallGiveUpMs);
    EXPECT_TRUE(WaitFor([&] { return host.Sender().Congested(); }));
    EXPECT_EQ(host.Counts().waitingMessages, 1);
    EXPECT_TRUE(host.lost.empty());

    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return !host.lost.empty(); }));
    EXPECT_FALSE(host.Sender().Congested());
    // What it took before it stopped and the message it stopped in, in order.
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() >= 1; }));
    const auto received = stuck.Received();
    ASSERT_LT(received.size(), 60u);
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i], QuoteFrame(100000, static_cast<char>('a' + i % 26))) << i;
    EXPECT_EQ(host.lost,
              (std::vector<std::pair<int, unsigned>>{{2, link_loss::kLostQuotes | link_loss::kLostStates}}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("it took nothing for " + std::to_string(link_send::kStallGiveUpMs) + " ms"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("quote records, whose stocks' newest state goes once it reads"), std::string::npos)
        << log;
    EXPECT_NE(log.find("state of 50000 bytes to slot 2"), std::string::npos) << log;
    EXPECT_NE(log.find("reply 107 of 72 bytes to slot 2"), std::string::npos) << log;
}

// One stalled peer holds at most kMaxWaitingBytes: its messages beyond are
// dropped with their lines, and the others still find room. Its waits follow
// the link: the stalled peer is given up only on the fixture's clock, and the
// reader's messages go one at a time, each once the last arrived, so that a
// reader the machine's load holds up past the send time-out still has the one
// message it holds the start of wait for it, never a second behind it.
TEST_F(CProcCommTest, OneStalledPeerLeavesRoomForTheOthers)
{
    host.SetClock(&clock);
    StartBoth();
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    testing::internal::CaptureStderr();
    const std::string mebibyte(1 << 20, 'w');
    const int posts = static_cast<int>(link_queue::kMaxQueuedBytes >> 20) + 2;
    for (int i = 0; i < posts; ++i) {
        ASSERT_EQ(host.Post(2, mebibyte), 1);
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    }
    EXPECT_LE(host.Counts().waitingMessages, link_waiting::kMaxWaitingBytes >> 20);
    EXPECT_GT(host.Counts().droppedMessages, 0);
    const std::int64_t dropped = host.Counts().droppedMessages;
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(host.Post(1, mebibyte), 1);
        ASSERT_TRUE(WaitFor([&] { return driver.received.size() == i + 1; }, 20000));
    }
    EXPECT_EQ(host.Counts().droppedMessages, dropped);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("bytes wait for it already"), std::string::npos) << log;
}

// After a backlog of 15 MB drained and the link stayed empty a while, the
// process's resident memory comes back to within 8 MiB of where it was. (The
// backlog is queued while the send thread is held up.)
TEST_F(CProcCommTest, ADrainedBacklogGivesItsMemoryBackToTheSystem)
{
    if (platform::HeapBytesInUse() == 0)
        GTEST_SKIP() << "the allocator keeps freed memory its own way (a sanitizer's)";
    StuckPeer reader;
    ASSERT_NO_FATAL_FAILURE(StartBothWithAReaderInSlotTwo(reader));
    platform::ReleaseFreeMemory(); // what the tests before left to the allocator
    const std::int64_t start = ResidentBytes();
    {
        TableLockHolder holder(m_optexName);
        ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
        for (int i = 0; i < 150; ++i)
            ASSERT_EQ(host.Post(2, std::string(100000, 'r')), 1);
        EXPECT_GT(ResidentBytes(), start + (12 << 20)) << "the backlog was not held: nothing was tested";
    }
    ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == 150; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    clock.Advance(link_release::kReleaseAfterDrainedMs);
    EXPECT_TRUE(WaitFor([&] { return ResidentBytes() < start + (8 << 20); }, 20000))
        << "resident " << ResidentBytes() << " bytes, " << start << " at the start";
}

// A backlog of tiny messages grows the queue's lists by megabytes (an entry
// for each message, its buffer inside it): they give that memory back with
// the rest once the link stayed empty.
TEST_F(CProcCommTest, ADrainedBacklogOfTinyMessagesGivesTheQueuesListsBack)
{
    if (platform::HeapBytesInUse() == 0)
        GTEST_SKIP() << "the allocator counts its memory its own way (a sanitizer's)";
    StuckPeer reader;
    ASSERT_NO_FATAL_FAILURE(StartBothWithAReaderInSlotTwo(reader));
    constexpr int kMessages = 40000;
    const std::int64_t start = static_cast<std::int64_t>(platform::HeapBytesInUse());
    {
        TableLockHolder holder(m_optexName);
        ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
        for (int i = 0; i < kMessages; ++i)
            ASSERT_EQ(host.Post(2, "tiny", StockRecordPost(i)), 1);
    }
    ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == kMessages; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    clock.Advance(link_release::kReleaseAfterDrainedMs);
    ASSERT_EQ(host.Post(1, "sync"), 1); // the send thread looks again after it
    // The lists took 5 MiB at the backlog's end (40,000 entries); what stays
    // is the kept buffers' own memory and the reader's.
    EXPECT_TRUE(WaitFor(
        [&] { return static_cast<std::int64_t>(platform::HeapBytesInUse()) < start + (5 << 20); }, 20000))
        << "in use " << platform::HeapBytesInUse() << " bytes, " << start << " at the start";
}

// Two peers that stall together and lose quote records and states (given up)
// are each made whole once, when both read again: a report for each of them
// with what it lost, so that what makes it whole goes to it alone (never to a
// peer that lost nothing), not a make-whole of every service for every peer.
TEST_F(CProcCommTest, PeersThatLoseTogetherAreEachMadeWholeAloneOnce)
{
    host.SetClock(&clock);
    StartBoth();
    StuckPeer two, three;
    ASSERT_NO_FATAL_FAILURE(StallSlot(2, two));
    ASSERT_NO_FATAL_FAILURE(StallSlot(3, three));
    host.SetSendTimeout(100);
    testing::internal::CaptureStderr();
    // Small messages: each peer stops at its allowance of messages not yet
    // acknowledged, so that the one it stopped in goes whole once it reads.
    constexpr int kAllowance = platform::MessageSender::kMaxUnacked;
    for (int i = 0; i < kAllowance + 20; ++i)
        ASSERT_EQ(host.Post(-1, QuoteFrame(1000, static_cast<char>('a' + i % 26)), HostPost::Quote()), 1);
    ASSERT_EQ(host.Post(-1, CodeTableFrame(1000), HostPost::State()), 1);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == kAllowance + 21u; }, 20000));
    ASSERT_TRUE(
        WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    ASSERT_EQ(host.Counts().waitingMessages, 21) << "each held once for both";
    clock.Advance(link_send::kStallGiveUpMs);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages == 1; })) << "the one both stopped in";

    // Both read again while the send thread waits (at a message for the
    // driver) for the table's lock: its next look at them finds both reading.
    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    ASSERT_EQ(host.Post(1, "sync"), 1);
    two.Release();
    three.Release();
    ASSERT_TRUE(
        WaitFor([&] { return two.ReceivedCount() == kAllowance && three.ReceivedCount() == kAllowance; }));
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return host.lost.size() >= 2; }, 20000));
    ASSERT_TRUE(WaitFor(
        [&] { return two.ReceivedCount() == kAllowance + 1u && three.ReceivedCount() == kAllowance + 1u; }));
    ASSERT_EQ(host.Post(1, "sync"), 1); // a report still to come would be told before it arrives
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == kAllowance + 23u; }, 20000));
    constexpr unsigned kBoth = link_loss::kLostQuotes | link_loss::kLostStates;
    EXPECT_EQ(host.lost, (std::vector<std::pair<int, unsigned>>{{2, kBoth}, {3, kBoth}}));
    testing::internal::GetCapturedStderr();
}

// An answer that had to be dropped is logged as an answer, with the request
// it answers, on its own line each time: those waiting for a peer given up
// and those posted for it afterwards.
TEST_F(CProcCommTest, ADroppedAnswerIsLoggedWithItsRequest)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(host.Post(2, std::string(100000, 'k')), 1);
    ASSERT_EQ(host.Post(2, std::string(5000, 'a'), HostPost::Answer("stock list of market 1")), 1);
    ASSERT_EQ(host.Post(2, std::string(6000, 'a'), HostPost::Answer("stock list of market 1")), 1);
    ASSERT_NO_FATAL_FAILURE(GiveUpTheStalledPeerOnceAllWaits());
    ASSERT_EQ(host.Post(2, std::string(7000, 'a'), HostPost::Answer("history of 600000\r\n")), 1);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 1; }));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string pid = std::to_string(platform::Process::CurrentId());
    for (const std::string& line : {"answer to stock list of market 1 of 5000 bytes to slot 2 (process " +
                                        pid + ") dropped: it took nothing for 30000 ms",
                                    "answer to stock list of market 1 of 6000 bytes to slot 2 (process " +
                                        pid + ") dropped: it took nothing for 30000 ms",
                                    "answer to history of 600000\\r\\n of 7000 bytes to slot 2 (process " +
                                        pid + ") dropped: it took nothing for 30000 ms and is given up"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(host.lost.empty()) << "an answer lost owes nothing";
}

// What waits for a stalled peer has its own bound, apart from the queue's: a
// peer that stopped reading holding all it may (kMaxWaitingBytes) leaves the
// whole queue to the peer that reads, whose burst of 16 MiB (the messages'
// values counted), queued while the send thread is held up, is taken whole
// and arrives.
TEST_F(CProcCommTest, WhatWaitsForAStalledPeerNeverMakesTheReadersMessagesBeRefused)
{
    host.SetClock(&clock);
    StartBoth();
    StuckPeer stuck;
    stuck.keepWhole = false;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwo(stuck));
    host.SetSendTimeout(100);
    testing::internal::CaptureStderr();
    const std::string mebibyte(1 << 20, 'w');
    for (std::int64_t i = 0; i < (link_waiting::kMaxWaitingBytes >> 20) + 2; ++i) {
        ASSERT_EQ(host.Post(2, mebibyte), 1);
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    }
    ASSERT_GE(host.Counts().waitingMessages, (link_waiting::kMaxWaitingBytes >> 20) - 1)
        << "nothing was tested";
    const std::int64_t dropped = host.Counts().droppedMessages;
    // The reader is given the whole time for each message: what could wait
    // for it while it is slow to read, the stalled peer holds already.
    host.SetSendTimeout(link_send::kSendTimeoutMs);

    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    // Messages below half the stalled peer's mebibytes, so that each holds
    // memory of its own (not a kept buffer of theirs), as many as the whole
    // queue holds, their values counted.
    constexpr std::size_t kLength = 496u << 10;
    constexpr int kBurst =
        static_cast<int>(link_queue::kMaxQueuedBytes / (kLength + link_values::kValueBytes));
    static_assert(kBurst == 33);
    for (int i = 0; i < kBurst; ++i)
        ASSERT_EQ(host.Post(1, std::string(kLength, static_cast<char>('a' + i))), 1) << i;
    EXPECT_EQ(host.Counts().droppedMessages, dropped);
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == kBurst; }, 20000));
    for (int i = 0; i < kBurst; ++i)
        EXPECT_EQ(driver.received[static_cast<std::size_t>(i)].bytes[0], static_cast<char>('a' + i)) << i;
    EXPECT_LE(host.Counts().peakBytes, link_queue::kMaxQueuedBytes + link_waiting::kMaxWaitingTotalBytes);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("send queue full"), std::string::npos) << log;
}

// Messages posted together keep each its poster's word through the queue,
// the send thread's batch and the outbox of a peer that stopped reading: a
// peer given up owes what their words say, not what their bytes look like
// (a quote-record frame said to be another message costs nothing).
TEST_F(CProcCommTest, MessagesPostedTogetherKeepTheirPostersWords)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallTheOnlyPeer(stuck));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(host.Post(2, std::string(100000, 'k')), 1);
    std::vector<std::string> together{QuoteFrame(1000, 'q'), CodeTableFrame(1000), std::string(900, 'a')};
    ASSERT_EQ(host.PostAll(2, together,
                           {HostPost::Other(), HostPost::State(), HostPost::Answer("quote of 600000")}),
              3);
    ASSERT_NO_FATAL_FAILURE(GiveUpTheStalledPeerOnceAllWaits());
    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return !host.lost.empty(); }, 20000));
    EXPECT_EQ(host.lost, (std::vector<std::pair<int, unsigned>>{{2, link_loss::kLostStates}}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("answer to quote of 600000 of 900 bytes to slot 2"), std::string::npos) << log;
    EXPECT_NE(log.find("state of 1000 bytes to slot 2"), std::string::npos) << log;
}

// One to five peers stop reading inside a state of 16 MiB sent to every peer,
// while a reader takes it and 20 MB more: the state is held once, however many
// peers stopped in it, and what the link holds never passes its bounds (a
// copy for each peer once took five such peers to 96 MiB). Each stalled peer
// gets the state whole once it reads.
class CProcCommStalledPeersTest : public CProcCommTest, public testing::WithParamInterface<int>
{
};

TEST_P(CProcCommStalledPeersTest, AStateThePeersStoppedInIsHeldOnceWithinTheLinksTotal)
{
    constexpr std::size_t kState = (16u << 20) - (64u << 10);
    const int stalled = GetParam();
    std::vector<std::unique_ptr<StuckPeer>> peers;
    ASSERT_NO_FATAL_FAILURE(StallPeersAfterStart(stalled, peers));
    testing::internal::CaptureStderr();
    ASSERT_EQ(host.Post(-1, CodeTableFrame(kState), HostPost::State()), 1);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1; }, 20000));
    ASSERT_TRUE(
        WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    ASSERT_EQ(host.Counts().waitingMessages, 1) << "the state, held once for every peer stopped in it";
    for (int i = 0; i < 200; ++i) { // posts go on; the reader takes them
        ASSERT_EQ(host.Post(-1, std::string(100000, static_cast<char>('a' + i % 26))), 1);
        ASSERT_TRUE(
            WaitFor([&] { return driver.received.size() == static_cast<std::size_t>(i) + 2; }, 20000));
    }
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 201; }, 20000));
    ASSERT_TRUE(
        WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    EXPECT_EQ(host.Counts().waitingMessages, 1) << "past the waiting part's bound, the state alone waits";
    EXPECT_LE(host.Counts().peakBytes, link_queue::kMaxQueuedBytes + link_waiting::kMaxWaitingTotalBytes);
    EXPECT_EQ(host.Counts().droppedMessages, 200 * stalled) << "past what may wait for them, told";
    for (auto& peer : peers)
        peer->Release();
    for (auto& peer : peers) {
        ASSERT_TRUE(WaitFor([&] { return peer->ReceivedCount() == 1; }, 20000));
        EXPECT_EQ(peer->Received().front()[0], static_cast<char>(kHostFrameRecords & 0xFF)) << "the state";
    }
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages == 0; }, 20000));
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(OneToFive, CProcCommStalledPeersTest, testing::Values(1, 2, 3, 4, 5));

// Two to four peers stop reading, each inside a state of its own that
// together pass what may wait for stalled peers; then a burst for the reader
// is posted while the send thread is held up. The queue gives up what the
// states take past the waiting part's bound: what the link holds never
// passes the sum of its two parts' bounds (without that the burst took the
// whole queue beside them), what is refused is told, and each stalled peer
// gets its own state whole once it reads.
class CProcCommPeersStalledApartTest : public CProcCommTest, public testing::WithParamInterface<int>
{
};

TEST_P(CProcCommPeersStalledApartTest, StatesThePeersStoppedInNarrowTheQueue)
{
    constexpr std::size_t kState = 5u << 20;
    const int stalled = GetParam();
    std::vector<std::unique_ptr<StuckPeer>> peers;
    ASSERT_NO_FATAL_FAILURE(StallPeersAfterStart(stalled, peers));
    testing::internal::CaptureStderr();
    for (int i = 0; i < stalled; ++i) {
        ASSERT_EQ(host.Post(2 + i, std::string(kState, static_cast<char>('A' + i)), HostPost::State()), 1);
        ASSERT_TRUE(
            WaitFor([&] { return host.Counts().queuedMessages == host.Counts().waitingMessages; }, 20000));
    }
    ASSERT_EQ(host.Counts().waitingMessages, stalled) << "each peer stopped in its own state";
    ASSERT_GT(host.Counts().waitingBytes, link_waiting::kMaxWaitingTotalBytes) << "nothing was tested";
    // The reader's burst waits for it as long as the link waits for a peer
    // that reads: a reader the machine's load holds up past the short time-out
    // the stalls were made with would have the rest of the burst dropped
    // behind the message it holds the start of.
    host.SetSendTimeout(link_send::kSendTimeoutMs);

    TableLockHolder holder(m_optexName);
    ASSERT_NO_FATAL_FAILURE(HoldUpTheHostsSendThread(holder));
    constexpr int kBurst = static_cast<int>(link_queue::kMaxQueuedBytes >> 20);
    int admitted = 0;
    for (int i = 0; i < kBurst; ++i)
        admitted += host.Post(1, std::string(1 << 20, static_cast<char>('a' + i)));
    EXPECT_LE(host.Counts().peakBytes, link_queue::kMaxQueuedBytes + link_waiting::kMaxWaitingTotalBytes);
    EXPECT_LT(admitted, kBurst);
    holder.Release();
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == static_cast<std::size_t>(admitted); }, 20000));
    for (int i = 0; i < admitted; ++i)
        EXPECT_EQ(driver.received[static_cast<std::size_t>(i)].bytes[0], static_cast<char>('a' + i)) << i;
    for (auto& peer : peers)
        peer->Release();
    for (int i = 0; i < stalled; ++i) {
        StuckPeer& peer = *peers[static_cast<std::size_t>(i)];
        ASSERT_TRUE(WaitFor([&] { return peer.ReceivedCount() == 1; }, 20000)) << i;
        EXPECT_EQ(peer.Received().front()[0], static_cast<char>('A' + i)) << "its own state";
    }
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingMessages == 0; }, 20000));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("send queue full"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(TwoToFour, CProcCommPeersStalledApartTest, testing::Values(2, 3, 4));

// A peer made whole alone (its driver sends it its markets' whole state,
// then the stocks updated meanwhile) is sent no market frame posted for every
// peer meanwhile, however it is written (queued, or at once by its poster),
// and owes nothing for them; everything else for every peer reaches it, in
// order, and so do the messages for it alone. The others get everything.
// Once it is whole the markets' frames reach it again.
TEST_F(CProcCommTest, APeerMadeWholeAloneGetsNoMarketFrameForEveryPeerUntilItIsWhole)
{
    host.SetClock(&clock);
    StartBoth();
    StuckPeer reader;
    ASSERT_NO_FATAL_FAILURE(NameInSlot(2, reader));
    host.Sender().MakingWhole(2, true);
    const std::string big = QuoteFrame(link_post::kSendAtOnceBytes + 1000, 'B'); // written by its poster
    const std::vector<std::pair<std::string, HostPost>> everyPeer = {
        {QuoteFrame(1000, 'm'), MarketFramePost()},
        {QuoteFrame(1000, 's'), StockRecordPost(7)},
        {CodeTableFrame(1000), HostPost::State()},
        {big, MarketFramePost()},
        {HostReply::Build(kHostReplyStarted, 1), HostPost::Other()},
    };
    for (const auto& [bytes, post] : everyPeer)
        ASSERT_EQ(host.Post(-1, bytes, post), 1);
    const std::string piece = QuoteFrame(2000, 'p');
    ASSERT_EQ(host.Post(2, piece, MarketFramePost()), 1);
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == everyPeer.size(); }, 20000));
    ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == 4; }, 20000));
    const std::vector<std::string> expected = {everyPeer[1].first, everyPeer[2].first, everyPeer[4].first,
                                               piece};
    EXPECT_EQ(reader.Received(), expected);
    EXPECT_EQ(host.Counts().lostMessages, 0);
    EXPECT_EQ(host.Counts().droppedMessages, 0);

    host.Sender().MakingWhole(2, false);
    ASSERT_EQ(host.Post(-1, everyPeer[0].first, MarketFramePost()), 1);
    ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == 5; }, 20000));
    EXPECT_EQ(reader.Received().back(), everyPeer[0].first);
    ASSERT_TRUE(WaitFor([&] { return host.Counts().queuedMessages == 0; }));
    EXPECT_TRUE(host.lost.empty());
}

// A peer being made whole takes a message of it only while, with what waits
// for it, the message stays within kCongestedAtOnceBytes, or nothing waits
// for it (a message as large as a whole state goes then, its rest kept,
// alone: nothing else waiting in the link), so
// that what makes it whole waits for its outbox, not only for the link's
// queue: a reader that stops holds what it stopped in and takes no piece,
// though the link (its queue empty) takes pieces; asked, the link tells once
// when the peer takes one again, and not before.
TEST_F(CProcCommTest, APeerTakesWhatMakesItWholeOnlyWhileItsOutboxHasRoomForIt)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
    constexpr std::int64_t kPiece = 4 << 20, kWholeState = 10 << 20;
    EXPECT_TRUE(host.Sender().PeerTakes(2, kWholeState)) << "nothing waits for it";
    const std::int64_t waiting = WaitThreeMebibytesForSlotTwo();
    ASSERT_GT(waiting + kPiece, link_congestion::kCongestedAtOnceBytes) << "it took them: nothing was tested";
    EXPECT_TRUE(host.Sender().TakesPiece()) << "the link's queue is empty";
    EXPECT_FALSE(host.Sender().PeerTakes(2, kPiece));
    EXPECT_FALSE(host.Sender().PeerTakes(2, kWholeState));
    EXPECT_TRUE(host.Sender().PeerTakes(2, link_congestion::kCongestedAtOnceBytes - waiting));
    EXPECT_TRUE(host.Sender().PeerTakes(1, kPiece)) << "the reader's outbox is empty";
    EXPECT_FALSE(host.Sender().PeerTakes(1, kWholeState))
        << "a state larger than the make-good's room goes alone, nothing else waiting in the link";

    host.Sender().WatchPeer(host, 2, kPiece);
    ASSERT_EQ(host.Post(1, "sync"), 1); // the send thread looks again after it
    ASSERT_TRUE(WaitFor([&] { return driver.received.size() == 1; }, 20000));
    EXPECT_EQ(host.clears, 0) << "not while it waits";

    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return host.clears == 1; }, 20000)) << "told once it takes one";
    EXPECT_TRUE(host.Sender().PeerTakes(2, kPiece));
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 3; }, 20000));
    EXPECT_EQ(host.clears, 1) << "once for each asking";
}

// What the link sends by name to a peer being made whole and waits for it
// holds the make-good's room, one for every peer made whole: while a reader
// that stopped holds a make-good's 3 MiB, another peer's make-good takes no
// piece that would pass the room, though that peer reads and the link's
// queue is empty, and takes one again once the first peer read what waited.
TEST_F(CProcCommTest, WhatWaitsForAPeerBeingMadeWholeHoldsTheMakeGoodsRoom)
{
    host.SetClock(&clock);
    StuckPeer stuck;
    ASSERT_NO_FATAL_FAILURE(StallSlotTwoAfterStart(stuck));
    host.Sender().MakingWhole(2, true);
    constexpr std::int64_t kPiece = 4 << 20;
    const std::int64_t waiting = WaitThreeMebibytesForSlotTwo();
    ASSERT_GT(waiting + kPiece, link_mend::kMakeGoodBytes) << "it took them: nothing was tested";
    EXPECT_TRUE(host.Sender().TakesPiece()) << "the link's queue is empty";
    EXPECT_FALSE(host.Sender().PeerTakes(1, kPiece)) << "the make-good's room holds what waits for slot 2";
    EXPECT_TRUE(host.Sender().PeerTakes(1, link_mend::kMakeGoodBytes - waiting - CLinkMessage::kValueBytes));

    stuck.Release();
    ASSERT_TRUE(WaitFor([&] { return stuck.ReceivedCount() == 3; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return host.Counts().waitingBytes == 0; }, 20000));
    EXPECT_TRUE(host.Sender().PeerTakes(1, kPiece));
    host.Sender().MakingWhole(2, false);
}
