#include "session/PacketSplitter.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/store/NodePath.h"
#include "session/ClientPackets.h"
#include "session/tests/PacketBytes.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<std::string> Drain(PacketSplitter& splitter)
{
    std::vector<std::string> packets;
    std::string_view packet;
    while (splitter.Next(packet) == PacketSplitter::Status::Packet)
        packets.emplace_back(packet);
    return packets;
}

std::string Header(std::uint32_t length, std::int32_t command = 102)
{
    ByteWriter writer;
    writer.U32(length).I32(772).I32(command);
    return writer.Take();
}

} // namespace

TEST(PacketSplitter, CutsTwoPacketsOfOneReadInOrder)
{
    PacketSplitter splitter;
    splitter.Append(BuildHello() + BuildUserAccess(513));
    auto packets = Drain(splitter);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], BuildHello());
    EXPECT_EQ(packets[1], BuildUserAccess(513));
    EXPECT_EQ(splitter.Buffered(), 0u);
}

TEST(PacketSplitter, CutsAPacketSplitOverThreeReadsOnceAfterTheThird)
{
    auto whole = BuildNodeDataSegRequest(NodePath{3, 1, 2}, 1, 2, 100);
    PacketSplitter splitter;
    std::string_view packet;
    splitter.Append(whole.substr(0, 5));
    EXPECT_EQ(splitter.Next(packet), PacketSplitter::Status::NeedMore);
    EXPECT_FALSE(splitter.PeekHeader());
    splitter.Append(whole.substr(5, 10));
    EXPECT_EQ(splitter.Next(packet), PacketSplitter::Status::NeedMore);
    ASSERT_TRUE(splitter.PeekHeader());
    EXPECT_EQ(splitter.PeekHeader()->command, 105);
    splitter.Append(whole.substr(15));
    ASSERT_EQ(splitter.Next(packet), PacketSplitter::Status::Packet);
    EXPECT_EQ(packet, whole);
    EXPECT_EQ(splitter.Next(packet), PacketSplitter::Status::NeedMore);
}

TEST(PacketSplitter, CutsByteByByteArrivalExactlyOnce)
{
    std::string stream;
    for (int i = 0; i < 20; ++i)
        stream += BuildNodeDataRequest(NodePath{static_cast<std::uint16_t>(i), 1}, i, i, i % 2 == 0);
    PacketSplitter splitter;
    std::size_t cut = 0;
    for (char c : stream) {
        splitter.Append(std::string_view(&c, 1));
        cut += Drain(splitter).size();
    }
    EXPECT_EQ(cut, 20u);
}

TEST(PacketSplitter, RefusesDeclaredLengthsOutsideHeaderAndMaximum)
{
    struct Case
    {
        const char* name;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"zero", 0},
        {"below the header", 11},
        {"above the maximum", 1025},
        {"negative", 0xFFFFFFFF},
        {"most negative", 0x80000000},
    };
    for (const auto& c : cases) {
        PacketSplitter splitter(1024);
        splitter.Append(Header(c.length) + std::string(64, 'x'));
        std::string_view packet;
        EXPECT_EQ(splitter.Next(packet), PacketSplitter::Status::Error) << c.name;
        EXPECT_TRUE(splitter.Failed()) << c.name;
        // The stream cannot be resynchronised: later bytes are not cut either.
        splitter.Append(BuildHello());
        EXPECT_EQ(splitter.Next(packet), PacketSplitter::Status::Error) << c.name;
        splitter.Clear();
        splitter.Append(BuildHello());
        EXPECT_EQ(splitter.Next(packet), PacketSplitter::Status::Packet) << c.name;
    }
}

TEST(PacketSplitter, RefusesAnOversizedLengthBeforeItsBytesArrive)
{
    PacketSplitter splitter;
    splitter.Append(Header(PacketSplitter::DefaultMaxPacketSize + 1));
    std::string_view packet;
    EXPECT_EQ(splitter.Next(packet), PacketSplitter::Status::Error);
}

TEST(PacketSplitter, TakesAPacketOfExactlyTheMaximum)
{
    PacketSplitter splitter(64);
    splitter.Append(Header(64) + std::string(52, 'd'));
    std::string_view packet;
    ASSERT_EQ(splitter.Next(packet), PacketSplitter::Status::Packet);
    EXPECT_EQ(packet.size(), 64u);
}

// Take hands out each packet whole and in order, whatever follows it in the
// buffer: a small packet as a copy, a large one with the buffer's memory, the
// bytes after it kept for the next packet.
TEST(PacketSplitter, TakeCutsSmallAndLargePacketsWithWhatFollowsThem)
{
    const std::size_t large = PacketSplitter::KeptCapacity + 100;
    struct Case
    {
        const char* name;
        std::size_t packetSize;
        std::size_t followingSize; // a second packet's bytes in the same read
    };
    const Case cases[] = {
        {"small, alone", 40, 0},
        {"small, then another", 40, 30},
        {"large, alone", large, 0},
        {"large, then a small one", large, 30},
        {"large, then half a header", large, 6},
        {"large, then a larger one", large, large + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packetOf = [](std::size_t size, char fill) {
            return Header(static_cast<std::uint32_t>(size)) + std::string(size - 12, fill);
        };
        const std::string first = packetOf(c.packetSize, 'a');
        const std::string second = c.followingSize >= 12 ? packetOf(c.followingSize, 'b') : std::string();
        PacketSplitter splitter;
        std::string packet = "left from before";
        const std::size_t firstRead = first.size() / 2;
        splitter.Append(first.substr(0, firstRead));
        splitter.Append(first.substr(firstRead) +
                        (second.empty() ? Header(500).substr(0, c.followingSize) : second));
        ASSERT_EQ(splitter.Take(packet), PacketSplitter::Status::Packet);
        EXPECT_TRUE(packet == first);
        if (second.empty()) {
            EXPECT_EQ(splitter.Take(packet), PacketSplitter::Status::NeedMore);
            EXPECT_EQ(splitter.Buffered(), c.followingSize);
            continue;
        }
        ASSERT_EQ(splitter.Take(packet), PacketSplitter::Status::Packet);
        EXPECT_TRUE(packet == second);
        EXPECT_EQ(splitter.Buffered(), 0u);
    }
}

// A large packet's room is taken once its header is in (not grown by
// doubling), and it does not stay with the splitter once the packet is cut:
// it goes with the taken packet, or when the next bytes arrive, or on Clear.
TEST(PacketSplitter, TheRoomOfALargePacketIsTakenAtOnceAndGivenBack)
{
    const std::size_t size = 8 * PacketSplitter::KeptCapacity;
    const std::string whole = Header(static_cast<std::uint32_t>(size)) + std::string(size - 12, 'z');
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        PacketSplitter splitter;
        splitter.Append(whole.substr(0, 20));
        EXPECT_GE(splitter.Capacity(), size);
        EXPECT_LT(splitter.Capacity(), size + size / 8) << "room for the packet, not twice as much";
        for (std::size_t at = 20; at < size; at += 65536)
            splitter.Append(whole.substr(at, 65536));
        if (way == 0) {
            std::string packet;
            ASSERT_EQ(splitter.Take(packet), PacketSplitter::Status::Packet);
            EXPECT_EQ(packet.size(), size);
        } else {
            std::string_view packet;
            ASSERT_EQ(splitter.Next(packet), PacketSplitter::Status::Packet);
            EXPECT_EQ(packet.size(), size);
            if (way == 1)
                splitter.Append(BuildHello());
            else
                splitter.Clear();
        }
        EXPECT_LE(splitter.Capacity(), PacketSplitter::KeptCapacity);
    }
}

// The read that ends a large packet usually brings the next packets' bytes
// too: the packet stays in the room taken for it (not moved to room twice as
// large, copying it), and it and what follows are cut whole and in order,
// by Take and by Next.
TEST(PacketSplitter, TheReadThatEndsALargePacketDoesNotGrowItsRoom)
{
    const std::size_t size = 2 * PacketSplitter::KeptCapacity;
    const std::string large = Header(static_cast<std::uint32_t>(size)) + std::string(size - 12, 'z');
    const std::string small = Header(40) + std::string(28, 's');
    struct Case
    {
        const char* name;
        std::string behind; // the bytes after the large packet in its last read
        std::size_t left;   // of them, not yet a whole packet
        std::size_t room;   // the room taken for that one
    };
    const Case cases[] = {
        {"a small packet", small, 0, 0},
        {"a small packet and half a header", small + Header(500).substr(0, 6), 6, 0},
        {"a larger packet's head", Header(static_cast<std::uint32_t>(size + 10)) + "abc", 15, size + 10},
    };
    for (const auto& c : cases) {
        for (const bool take : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (take ? ", taken" : ", cut as a view"));
            PacketSplitter splitter;
            splitter.Append(small);
            std::string packet;
            ASSERT_EQ(splitter.Take(packet), PacketSplitter::Status::Packet);
            std::size_t at = 0;
            for (; at + 65536 < size; at += 65536)
                splitter.Append(large.substr(at, 65536));
            splitter.Append(large.substr(at) + c.behind);
            EXPECT_LT(splitter.Capacity(), size + size / 8 + c.room)
                << "room for the packet, not twice as much";
            EXPECT_EQ(splitter.Buffered(), size + c.behind.size());
            std::vector<std::string> packets;
            if (take) {
                while (splitter.Take(packet) == PacketSplitter::Status::Packet)
                    packets.push_back(packet);
            } else {
                packets = Drain(splitter);
            }
            ASSERT_GE(packets.size(), 1u);
            EXPECT_TRUE(packets[0] == large);
            EXPECT_EQ(packets.size(), c.behind.size() > c.left ? 2u : 1u);
            if (packets.size() > 1) {
                EXPECT_EQ(packets[1], small);
            }
            EXPECT_EQ(splitter.Buffered(), c.left);
            // The rest of the stream is cut as before.
            splitter.Append(small);
            EXPECT_EQ(splitter.Buffered(), c.left + small.size());
        }
    }
}
