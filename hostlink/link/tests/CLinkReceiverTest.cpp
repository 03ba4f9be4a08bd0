// The link's receive side as a participant has it: the slots it takes
// messages of, each up to the longest it takes, held for its thread within
// its bytes; every other message read and dropped, one line a peer.
#include "hostlink/link/COptex.h"
#include "hostlink/link/CProcComm.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/LinkReceiving.h"
#include "hostlink/link/tests/PeerSlotWriter.h"
#include "platform/MessageWindow.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "platform/tests/EnvelopeBytes.h"
#include "platform/tests/RawConnection.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitFor.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A participant in slot 1 that takes what `receiving` says and records it.
class Listener final : public CProcComm
{
public:
    explicit Listener(const LinkReceiving& receiving) : m_receiving(receiving) {}
    ~Listener() override { Stop(); }

    std::vector<std::pair<int, std::string>> received;

protected:
    void OnReceive(const char* data, int len, int fromSlot) override
    {
        received.emplace_back(fromSlot, std::string(data, static_cast<std::size_t>(len)));
    }
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
    LinkReceiving Receiving() const override { return m_receiving; }

private:
    LinkReceiving m_receiving;
};

std::string PatternMessage(std::size_t size, int seed)
{
    std::string message(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        message[i] = static_cast<char>(i * 7 + (i >> 8) + static_cast<std::size_t>(seed));
    return message;
}

// The lines of `log` that hold `text`.
int Lines(const std::string& log, const std::string& text)
{
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

class CLinkReceiverTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        platform::SharedSection::Unlink(m_memName);
        COptex::Unlink(m_optexName);
        for (int i = 0; i < PeerTable::kSlots; ++i)
            platform::NamedEvent::Unlink(SlotEventName(m_memName, m_optexName, i));
    }

    // Starts `listener` in slot 1, this process its host (slot 0), and names
    // this process in slot 2 as well, a peer of the link.
    void Start(Listener& listener)
    {
        listener.SetHostProcessId(platform::Process::CurrentId());
        ASSERT_EQ(listener.Start(1, m_memName, m_optexName), 1);
        ASSERT_TRUE(WaitFor([&] { return listener.IsLinked() && listener.ReceiveWindow() != 0; }));
        ASSERT_TRUE(m_peerWindow.Create(
            [](const platform::PeerCredentials&, std::int32_t, std::string_view, std::string_view) {}));
        ASSERT_TRUE(WritePeerSlot(m_memName, m_optexName, 2, ThisProcessWith(m_peerWindow.Handle())));
    }

    std::string m_memName = "TestReceiveMem" + std::to_string(platform::Process::CurrentId());
    std::string m_optexName = "TestReceiveOptex" + std::to_string(platform::Process::CurrentId());
    platform::MessageWindow m_peerWindow; // slot 2's window, which nobody writes to here
};

} // namespace

// A peer in a slot the participant ignores once had every message
// allocated, acknowledged as soon as it was queued, and copied again for a
// thread that then ignored it: eight heads declaring 64 MiB held 512 MB, and
// a flood took the driver past 2 GB. Now heads and flood cost nothing, every
// message is acknowledged and dropped with one line for the peer, and the
// host's message comes through.
TEST_F(CLinkReceiverTest, AnIgnoredSlotsHeadsAndFloodCostNothingAndAreToldOnce)
{
    LinkReceiving hostAlone;
    hostAlone.takenSlots = 1u;
    hostAlone.heldBytes = link_receive::kMaxReceivedBytes;
    Listener listener(hostAlone);
    ASSERT_NO_FATAL_FAILURE(Start(listener));
    std::string flood;
    for (int i = 0; i < 500; ++i)
        flood += EnvelopeBytes(2, PatternMessage(4u << 10, i));
    for (int i = 0; i < 4; ++i)
        flood += EnvelopeBytes(2, PatternMessage(1u << 20, i));
    std::string head = EnvelopeBytes(2, std::string(8, 'h'));
    head[7] = 4; // 64 MiB declared, 8 bytes sent
    testing::internal::CaptureStderr();
    const std::int64_t before = ResidentBytes();

    std::vector<int> heads;
    for (int i = 0; i < 8; ++i) {
        heads.push_back(RawConnect(listener.ReceiveWindow()));
        ASSERT_GE(heads.back(), 0);
        ASSERT_TRUE(WriteAll(heads.back(), head));
    }
    const int fd = RawConnect(listener.ReceiveWindow());
    ASSERT_GE(fd, 0);
    BackgroundWriter writer(fd, flood);
    int acknowledged = 0;
    const bool allAcknowledged = WaitFor([&] {
        acknowledged += AcknowledgementsOn(fd);
        return acknowledged == 504;
    });
    EXPECT_TRUE(writer.Join());
    platform::MessageSender host;
    EXPECT_EQ(host.Send(listener.ReceiveWindow(), 0, 0, "from the host", 5000),
              platform::MessageSender::Result::Delivered);
    EXPECT_TRUE(WaitFor([&] { return !listener.received.empty(); }));
    const std::int64_t grown = ResidentBytes() - before;
    listener.Stop();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(allAcknowledged) << acknowledged;
    EXPECT_EQ(listener.received, (std::vector<std::pair<int, std::string>>{{0, "from the host"}}));
    EXPECT_LT(grown, kResidentPerTouchedByte * (std::int64_t{16} << 20));
    EXPECT_EQ(Lines(log, "in slot 2 are read and dropped"), 1) << log;
    for (int h : heads)
        close(h);
    close(fd);
}

// Its thread not taking them, what the window took for it stays within the
// bytes it holds: the window stops reading and acknowledging, so that the
// sender's allowance holds it back, and goes on once the thread takes them.
TEST_F(CLinkReceiverTest, AFullReceiveQueueStopsAcknowledgingUntilItsThreadTakesIt)
{
    constexpr std::size_t kHeld = 64u << 10, kSize = 16u << 10;
    constexpr int kMessages = 40;
    LinkReceiving small;
    small.heldBytes = kHeld;
    Listener listener(small);
    ASSERT_NO_FATAL_FAILURE(Start(listener));
    const int fd = RawConnect(listener.ReceiveWindow());
    ASSERT_GE(fd, 0);
    std::string envelopes;
    for (int i = 0; i < kMessages; ++i)
        envelopes += EnvelopeBytes(2, PatternMessage(kSize, i));
    BackgroundWriter writer(fd, envelopes);

    // This thread takes nothing meanwhile: the acknowledgements stop where the bound is.
    int acknowledged = 0;
    auto lastChange = std::chrono::steady_clock::now();
    for (const auto start = lastChange;
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20);) {
        if (const int more = AcknowledgementsOn(fd); more > 0) {
            acknowledged += more;
            lastChange = std::chrono::steady_clock::now();
        }
        if (acknowledged > 0 &&
            std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(acknowledged, 0);
    EXPECT_LE(acknowledged, static_cast<int>(kHeld / kSize));
    EXPECT_TRUE(listener.received.empty());

    ASSERT_TRUE(WaitFor([&] {
        acknowledged += AcknowledgementsOn(fd);
        return listener.received.size() == kMessages && acknowledged == kMessages;
    })) << listener.received.size()
        << " taken, " << acknowledged << " acknowledged";
    EXPECT_TRUE(writer.Join());
    for (int i = 0; i < kMessages; ++i)
        EXPECT_TRUE(listener.received[static_cast<std::size_t>(i)].second == PatternMessage(kSize, i)) << i;
    close(fd);
}

// A message longer than the participant takes of a slot it listens to is
// read and dropped too, with one line; its shorter messages come.
TEST_F(CLinkReceiverTest, AMessageLongerThanTakenIsDroppedWithOneLine)
{
    LinkReceiving shortOnes;
    shortOnes.longest = 1024;
    Listener listener(shortOnes);
    ASSERT_NO_FATAL_FAILURE(Start(listener));
    testing::internal::CaptureStderr();
    platform::MessageSender peer;
    for (const std::size_t size : {std::size_t{2048}, std::size_t{1024}, std::size_t{1025}, std::size_t{5}})
        EXPECT_EQ(peer.Send(listener.ReceiveWindow(), 0, 2, PatternMessage(size, 1), 5000),
                  platform::MessageSender::Result::Delivered);
    EXPECT_EQ(peer.Flush(listener.ReceiveWindow(), 5000), platform::MessageSender::Result::Delivered);
    EXPECT_TRUE(WaitFor([&] { return listener.received.size() == 2; }));
    Pump(20);
    listener.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(listener.received.size(), 2u);
    EXPECT_EQ(listener.received[0].second.size(), 1024u);
    EXPECT_EQ(listener.received[1].second.size(), 5u);
    EXPECT_EQ(Lines(log, "longer than the 1024 bytes taken"), 1) << log;
}
