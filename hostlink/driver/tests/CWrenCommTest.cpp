#include "hostlink/driver/CWrenComm.h"

#include "foundation/core/Clock.h"
#include "hostlink/driver/CDefaultHostCommandSink.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/driver/tests/RecordingSink.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/tests/PeerSlotWriter.h"
#include "hostlink/link/tests/StuckPeer.h"
#include "hostlink/wire/HostCommand.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "platform/MessageWindow.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/WaitFor.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The host's end of a link: records the messages that arrive.
class CRecordingHost final : public CProcComm
{
public:
    ~CRecordingHost() override { Stop(); }
    std::vector<std::string> received;
    bool started = false;

protected:
    void OnReceive(const char* data, int len, int) override
    {
        received.emplace_back(data, static_cast<std::size_t>(len));
    }
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
    void OnStarted() override { started = true; }
};

} // namespace

// A message is never dropped without a log line that says why.
TEST(CWrenComm, AMessageDroppedWhileUnlinkedIsLogged)
{
    CWrenComm link;
    testing::internal::CaptureStderr();
    EXPECT_EQ(link.Sender().Send(HostMessage::Copy("abc", HostPost::Other(), -1)), 0);
    EXPECT_EQ(link.Sender().Send(HostMessage::Copy("defg", HostPost::Other(), 0)), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("message of 3 bytes to slot -1 dropped: the process link is not up"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("message of 4 bytes"), std::string::npos)
        << "the rest are counted, not logged one by one";
}

TEST(CWrenComm, AHandedOverMessageDroppedWhileUnlinkedStaysWithItsSenderAndIsLogged)
{
    CWrenComm link;
    testing::internal::CaptureStderr();
    std::string frame(754, 'f');
    HostMessage message = HostMessage::Own(std::move(frame), HostPost::Other(), -1);
    EXPECT_EQ(link.Sender().Send(message), 0);
    EXPECT_EQ(message.owned, std::string(754, 'f')); // nothing taken
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("message of 754 bytes to slot -1 dropped: the process link is not up"),
              std::string::npos)
        << log;
}

TEST(CWrenComm, FramesHandedOverTogetherWhileUnlinkedStayWithTheirSenderAndAreLoggedOnce)
{
    CWrenComm link;
    testing::internal::CaptureStderr();
    std::vector<HostMessage> frames;
    frames.push_back(HostMessage::Own(std::string(754, 'a'), HostPost::Other()));
    frames.push_back(HostMessage::Own(std::string(300, 'b'), HostPost::Other()));
    EXPECT_EQ(link.Sender().Send(frames), 0);
    EXPECT_EQ(frames[0].owned, std::string(754, 'a'));
    EXPECT_EQ(frames[1].owned, std::string(300, 'b'));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("message of 754 bytes to slot -1 dropped: the process link is not up"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("message of 300 bytes"), std::string::npos) << log;
}

namespace {

// The host's end of a link: takes what arrives and does nothing with it.
class QuietHost final : public CProcComm
{
public:
    ~QuietHost() override { Stop(); }

protected:
    void OnReceive(const char*, int, int) override {}
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
};

} // namespace

// The senders learn who is on the link from the link's own scans: the host in
// slot 0 with its process and window, never the driver itself.
TEST(CWrenComm, ThePeersAreTheOtherSlotsConnected)
{
    const std::string memName = "TestWrenPeersMem" + std::to_string(platform::Process::CurrentId());
    const std::string optexName = "TestWrenPeersOptex" + std::to_string(platform::Process::CurrentId());
    {
        QuietHost host;
        CWrenComm link;
        EXPECT_TRUE(link.Sender().Peers().empty()) << "not started";
        ASSERT_EQ(host.Start(0, memName, optexName), 1);
        ASSERT_EQ(link.Start(1, memName, optexName), 1);
        ASSERT_TRUE(WaitFor([&] { return link.IsPeerConnected(0); }));
        const auto self = static_cast<std::uint32_t>(platform::Process::CurrentId());
        EXPECT_EQ(link.Sender().Peers(), (std::vector<HostPeer>{{0, self, host.ReceiveWindow()}}));
    }
    platform::SharedSection::Unlink(memName);
    COptex::Unlink(optexName);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(memName, optexName, i));
}

// What was dropped while the link was not up is told once it is: their count
// on one line, once, by the time the link's "linked" reaches the host.
TEST(CWrenComm, TheMessagesDroppedWhileUnlinkedAreCountedOnOneLineOnceTheLinkIsUp)
{
    const std::string mem = "TestWrenUnlinkedMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestWrenUnlinkedOptex" + std::to_string(platform::Process::CurrentId());
    {
        CRecordingHost host;
        CWrenComm link;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(link.Sender().Send(HostMessage::Copy("early", HostPost::Other(), 0)), 0);
        host.SetHostProcessId(platform::Process::CurrentId());
        link.SetHostProcessId(platform::Process::CurrentId());
        ASSERT_EQ(host.Start(0, mem, optex), 1);
        const bool hostUp = WaitFor([&] { return host.started; });
        ASSERT_EQ(link.Start(1, mem, optex), 1);
        const bool linked = hostUp && WaitFor([&] { return host.received.size() == 1; });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(linked);
        const std::string told = "3 messages were dropped while the process link was not up";
        const std::size_t at = log.find(told);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(told, at + 1), std::string::npos) << "told once";
        EXPECT_EQ(host.received.front(), HostFourByteMessage(kHostMessageLinked));
    }
    platform::SharedSection::Unlink(mem);
    COptex::Unlink(optex);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
}

// What is sent through a burst reaches the host in the order sent: a
// message that joins no burst (an answer, one for a peer alone) goes after
// the frames the burst held.
TEST(CWrenComm, WhatIsSentThroughABurstReachesTheHostInOrder)
{
    const std::string mem = "TestWrenMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestWrenOptex" + std::to_string(platform::Process::CurrentId());
    {
        CRecordingHost host;
        CWrenComm driver;
        host.SetHostProcessId(platform::Process::CurrentId());
        driver.SetHostProcessId(platform::Process::CurrentId());
        // The host is on the link before its driver starts, as the host that
        // starts a driver is: the driver's "linked" goes to the peers it finds.
        ASSERT_EQ(host.Start(0, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return host.started; }));
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return !host.received.empty(); })); // "linked"
        const std::vector<std::string> frames = {std::string(754, 'a'), std::string(300, 'b')};
        {
            HostPayload::CFrameBurst burst(driver.Sender());
            for (const auto& frame : frames)
                HostPayload::SendFrame(burst, std::string_view(frame), HostPost::Other());
            EXPECT_EQ(burst.Send(HostMessage::Copy("reply", HostPost::Answer("f10"))), 1);
            EXPECT_EQ(burst.Send(HostMessage::Own(std::string("owned"), HostPost::Other(), 0)), 1);
        }
        ASSERT_TRUE(WaitFor([&] { return host.received.size() == 5; })) << host.received.size();
        EXPECT_EQ(host.received[1], frames[0]);
        EXPECT_EQ(host.received[2], frames[1]);
        EXPECT_EQ(host.received[3], "reply");
        EXPECT_EQ(host.received[4], "owned");
    }
    platform::SharedSection::Unlink(mem);
    COptex::Unlink(optex);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
}

// One peer that stopped reading, with more than the mark waiting for it for
// longer than the time, holds back nothing of the host's: the senders do not
// see the link congested, and the quote frames for every peer keep reaching
// the host in order while slot 2 is congested.
TEST(CWrenComm, OneStalledPeerHoldsBackNoneOfTheHostsQuotes)
{
    const std::string mem = "TestWrenCongestedMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestWrenCongestedOptex" + std::to_string(platform::Process::CurrentId());
    {
        CFakeClock clock;
        CRecordingHost host;
        CWrenComm driver;
        driver.SetClock(&clock);
        driver.SetSendBuffer(0); // the system's, which the messages below overflow
        driver.SetSendTimeout(100);
        ASSERT_EQ(host.Start(0, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return host.started; }));
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return host.received.size() == 1; })); // "linked"
        StuckPeer stuck;
        ASSERT_EQ(stuck.Start(-1), 1);
        ASSERT_TRUE(WaitFor([&] { return stuck.handle != 0; }));
        ASSERT_TRUE(WritePeerSlot(mem, optex, 2, ThisProcessWith(stuck.handle.load())));
        // Told as a registration tells it: a message to every peer reaches slot 2 from now on.
        platform::NamedEvent driverEvent;
        ASSERT_TRUE(driverEvent.OpenExisting(SlotEventName(mem, optex, 1)));
        driverEvent.Set();
        ASSERT_TRUE(WaitFor([&] { return driver.IsPeerConnected(2); }));
        stuck.Hold();
        IHostSender& sender = driver.Sender();
        auto quote = [](int i) {
            return HostFrame::Head(kHostFrameSnapshot, 0, 1) +
                   std::string(100000, static_cast<char>('a' + i % 26));
        };
        // Quote records (of which a stalled peer keeps no more than its
        // bound), then other messages, which wait for it past the mark.
        std::vector<std::string> sent;
        auto send = [&](const std::string& message, HostPost post) {
            sent.push_back(message);
            HostPayload::SendFrame(sender, std::string_view(message), post);
        };
        for (int i = 0; i < 60; ++i)
            send(quote(i), HostPost::Quote());
        for (int i = 0; i < 50; ++i)
            send(std::string(100000, static_cast<char>('A' + i % 26)), HostPost::Other());
        ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size() + 1; }, 20000));
        // Every message is written to the host or waits for slot 2 before the time passes.
        ASSERT_TRUE(WaitFor([&] { return driver.Counts().queuedMessages == driver.Counts().waitingMessages; },
                            20000));
        clock.Advance(link_congestion::kCongestedAfterMs);
        for (int i = 60; i < 120; ++i) {
            EXPECT_FALSE(sender.Congested()) << i;
            send(quote(i), HostPost::Quote());
            ASSERT_TRUE(WaitFor([&] { return host.received.size() == sent.size() + 1; }));
        }
        EXPECT_TRUE(driver.PeerCongested(2));
        EXPECT_FALSE(driver.PeerCongested(0));
        EXPECT_FALSE(sender.Congested());
        for (std::size_t i = 0; i < sent.size(); ++i)
            ASSERT_EQ(host.received[i + 1], sent[i]) << i;
        stuck.Release();
        EXPECT_TRUE(WaitFor([&] { return !driver.PeerCongested(2); }, 20000));
    }
    platform::SharedSection::Unlink(mem);
    COptex::Unlink(optex);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
}

// A peer that joins the link once it is up is made whole as one that lost
// every state and quote record, for itself alone and once: not the host
// there as the link came up (nothing went before it), but a second peer as it
// registers; the same peer registering again (a new time in its slot) is not
// made whole again, one that leaves is forgotten, and a new peer in the slot
// is made whole as it joins.
TEST(CWrenComm, APeerThatJoinsIsMadeWholeOnceAloneAndOneThatLeavesIsForgotten)
{
    const std::string mem = "TestWrenJoinMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestWrenJoinOptex" + std::to_string(platform::Process::CurrentId());
    {
        CRecordingHost host;
        CWrenComm driver;
        struct Whole
        {
            int target;
            bool quotes;
            bool states;
            bool operator==(const Whole&) const = default;
        };
        std::vector<Whole> made;
        std::vector<int> gone;
        driver.SetWholeStateHandler([&](int target, link_loss::PeerLoss lost) {
            made.push_back(
                {target, (lost & link_loss::kLostQuotes) != 0, (lost & link_loss::kLostStates) != 0});
        });
        driver.SetPeerGoneHandler([&](int slot) { gone.push_back(slot); });
        ASSERT_EQ(host.Start(0, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return host.started; }));
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(
            WaitFor([&] { return host.received.size() == 1 && driver.IsPeerConnected(0); })); // "linked"

        platform::NamedEvent driverEvent;
        ASSERT_TRUE(driverEvent.OpenExisting(SlotEventName(mem, optex, 1)));
        // Registered as a peer registers: its slot written, the others' events set.
        auto registerInSlotTwo = [&](std::uint32_t window) {
            ASSERT_TRUE(WritePeerSlot(mem, optex, 2, ThisProcessWith(window)));
            driverEvent.Set();
        };
        StuckPeer first, second;
        for (StuckPeer* peer : {&first, &second}) {
            ASSERT_EQ(peer->Start(-1), 1);
            ASSERT_TRUE(WaitFor([&] { return peer->handle != 0; }));
        }
        ASSERT_NO_FATAL_FAILURE(registerInSlotTwo(first.handle.load()));
        ASSERT_TRUE(WaitFor([&] { return made.size() == 1; }));
        EXPECT_EQ(made, (std::vector<Whole>{{2, true, true}})) << "not the host, there as the link came up";
        // The same peer again, a second later (its slot's time moved on).
        const PeerSlot again{static_cast<std::int32_t>(SystemClock().NowSeconds()) + 1,
                             static_cast<std::uint32_t>(platform::Process::CurrentId()), first.handle.load()};
        ASSERT_TRUE(WritePeerSlot(mem, optex, 2, again));
        driverEvent.Set();
        ASSERT_TRUE(WaitFor([&] { return driver.ConnectedPeers().peers[2].time == again.time; }));

        // It leaves (window 0), and another joins in its slot.
        ASSERT_NO_FATAL_FAILURE(registerInSlotTwo(0));
        ASSERT_TRUE(WaitFor([&] { return gone == std::vector<int>{2}; }));
        EXPECT_EQ(made.size(), 1u) << "registering again is no joining";
        ASSERT_NO_FATAL_FAILURE(registerInSlotTwo(second.handle.load()));
        ASSERT_TRUE(WaitFor([&] { return made.size() == 2; }));
        EXPECT_EQ(made.back(), (Whole{2, true, true}));
    }
    platform::SharedSection::Unlink(mem);
    COptex::Unlink(optex);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
}

// A peer whose window closes while it is made whole (a peer killed during
// its make-whole) is forgotten at once: the gone handler hears of it, and
// what is sent to it meanwhile (its make-good's pieces by name, the frames
// for every peer) is no loss, so it is never made good again.
TEST(CWrenComm, APeerWhoseWindowClosesDuringItsMakeWholeIsForgottenAndNeverMadeGoodAgain)
{
    const std::string mem = "TestWrenGoneMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestWrenGoneOptex" + std::to_string(platform::Process::CurrentId());
    {
        CRecordingHost host;
        CWrenComm driver;
        int made = 0;
        std::vector<int> gone;
        driver.SetWholeStateHandler([&](int, link_loss::PeerLoss) { ++made; });
        driver.SetPeerGoneHandler([&](int slot) { gone.push_back(slot); });
        ASSERT_EQ(host.Start(0, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return host.started; }));
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return host.received.size() == 1 && driver.IsPeerConnected(0); }));

        StuckPeer peer;
        ASSERT_EQ(peer.Start(-1), 1);
        ASSERT_TRUE(WaitFor([&] { return peer.handle != 0; }));
        ASSERT_TRUE(WritePeerSlot(mem, optex, 2, ThisProcessWith(peer.handle.load())));
        platform::NamedEvent driverEvent;
        ASSERT_TRUE(driverEvent.OpenExisting(SlotEventName(mem, optex, 1)));
        driverEvent.Set();
        ASSERT_TRUE(WaitFor([&] { return made == 1; })); // it joins: made whole
        driver.Sender().MakingWhole(2, true);

        peer.Vanish();
        ASSERT_TRUE(WaitFor([&] { return !platform::MessageWindow::Exists(peer.handle.load()); }));
        const std::string piece(5000, 'p'), state(5000, 's'), frame(1000, 'q');
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(driver.Sender().Send(HostMessage::Copy(piece, HostPost::Quote(), 2)), 1);
            EXPECT_EQ(driver.Sender().Send(HostMessage::Copy(state, HostPost::State(), 2)), 1);
            EXPECT_EQ(driver.Sender().Send(HostMessage::Copy(frame, HostPost::Quote(), -1)), 1);
        }
        ASSERT_TRUE(WaitFor([&] { return gone == std::vector<int>{2}; }));
        ASSERT_TRUE(
            WaitFor([&] { return driver.Counts().queuedMessages == 0 && host.received.size() == 21; }));
        Pump(100);
        EXPECT_EQ(made, 1) << "made good after it was gone";
        EXPECT_EQ(driver.Counts().peersGone, 1);
        EXPECT_EQ(driver.Counts().lostMessages, 0);
        EXPECT_FALSE(driver.PeerCongested(2));
    }
    platform::SharedSection::Unlink(mem);
    COptex::Unlink(optex);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
}

// The driver takes its host's messages alone (CWrenCommData::TakesCommandsFrom):
// a command from another peer's slot is read and dropped with one line for
// that peer and reaches no handler; the host's reaches its handler at once,
// through no queue of the command window's.
TEST(CWrenComm, TheDriverTakesTheHostsCommandsAloneAndAtOnce)
{
    const std::string mem = "TestWrenTakenMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestWrenTakenOptex" + std::to_string(platform::Process::CurrentId());
    RecordingSink sink;
    CWrenCommData& commands = CWrenCommData::GetInstance();
    commands.SetCommandSink(&sink);
    ASSERT_EQ(commands.Initialize(0), 1);
    {
        CWrenComm driver;
        driver.SetHostProcessId(platform::Process::CurrentId()); // this process is the host, and slot 2
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return driver.IsLinked() && driver.ReceiveWindow() != 0; }));
        platform::MessageWindow slotTwo;
        ASSERT_TRUE(slotTwo.Create(
            [](const platform::PeerCredentials&, std::int32_t, std::string_view, std::string_view) {}));
        ASSERT_TRUE(WritePeerSlot(mem, optex, 2, ThisProcessWith(slotTwo.Handle())));
        testing::internal::CaptureStderr();
        platform::MessageSender peer;
        const std::string quit = BuildHostCommand(kCmdQuit);
        const std::string show = BuildHostCommand(kCmdShowWindow);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(peer.Send(driver.ReceiveWindow(), 0, 2, quit, 5000),
                      platform::MessageSender::Result::Delivered);
        EXPECT_EQ(peer.Send(driver.ReceiveWindow(), 0, 0, show, 5000),
                  platform::MessageSender::Result::Delivered);
        EXPECT_TRUE(WaitFor([&] { return !sink.calls.empty(); }));
        Pump(20);
        driver.Stop();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sink.calls, std::vector<std::string>{"show 1"});
        int lines = 0;
        for (auto at = log.find("in slot 2 are read and dropped"); at != std::string::npos;
             at = log.find("in slot 2 are read and dropped", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1) << log;
    }
    commands.Uninitialize();
    commands.SetCommandSink(&CDefaultHostCommandSink::GetInstance());
    platform::SharedSection::Unlink(mem);
    COptex::Unlink(optex);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
}
