/*
 * Checks the parsers that turn one whole server packet into a typed answer or refuse it. The
 * helpers write little-endian bytes piece by piece, and Packet puts a 12-byte header with the
 * matching total length in front, so a test damages just the part it is about. The first tests pin
 * field offsets and text limits, the middle ones the refusal of bad path counts and message
 * lengths. The last two run the WalkCases table, one sample packet per parser, through wrong
 * header lengths and through every shorter prefix.
 */
#include "session/ServerPackets.h"

#include "foundation/core/ByteWriter.h"
#include "session/PacketHeader.h"
#include "session/tests/PacketBytes.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// A server packet: header {length, 772, command}, then `body`.
std::string Packet(std::int32_t command, std::string_view body, std::int32_t version = CommVersion)
{
    ByteWriter writer;
    // The length counts the header as well as the body: an empty body gives 12, a path of two
    // components (6 bytes) gives 18.
    PacketHeader{static_cast<std::int32_t>(PacketHeaderSize + body.size()), version, command}.Write(writer);
    writer.Bytes(body);
    return writer.Take();
}

std::string PathBytes(std::initializer_list<std::uint16_t> ids)
{
    ByteWriter writer;
    // The count comes from the list itself, so it agrees with the components; tests of a wrong
    // count spell the bytes with Hex instead. {3, 1} becomes 02 00 03 00 01 00.
    writer.U16(static_cast<std::uint16_t>(ids.size()));
    for (auto id : ids)
        writer.U16(id);
    return writer.Take();
}

std::string InfoBytes(std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                      std::uint16_t maxRecords, std::uint16_t datasize)
{
    // These 16 bytes fill 12 to 27 of a packet. Byte 28 then starts the path count in a node data
    // answer, but the last-segment flag in a segment.
    ByteWriter writer;
    writer.I32(version).I32(sequence).U32(flags).U16(maxRecords).U16(datasize);
    return writer.Take();
}

std::string WithLength(std::string packet, std::int32_t length)
{
    // The packet must have at least 4 bytes: replace would make a shorter one grow to 4, and it
    // would no longer be the prefix under test.
    ByteWriter writer;
    writer.I32(length);
    packet.replace(0, 4, writer.Data());
    return packet;
}

// Every parser as "accepted or not", for the walks over malformed input.
using Accepts = std::function<bool(std::string_view)>;
// Brings parsers with different answer types to one signature so that they fit in one table. Only
// acceptance is looked at, so an empty text still counts as accepted.
template <typename Parse> Accepts Accepting(Parse parse)
{
    return [parse](std::string_view packet) { return parse(packet).has_value(); };
}

struct WalkCase
{
    const char* name;
    Accepts accepts;
    std::string packet;
    std::size_t minimum; // the shortest whole packet the parser takes
};

std::vector<WalkCase> WalkCases()
{
    // The path of four ends at 12 + 16 + 2 + 4 * 2 = 38, the minimum in the table. The datasize of
    // 8 does not raise it: cut to 40 bytes with a matching header, the packet is still accepted.
    auto nodeData =
        Packet(CmdNodeData, InfoBytes(1, 2, 0x80000, 10, 8) + PathBytes({515, 1, 2, 0}) + "ABCDEFGH");
    // The flag needs the explicit size of 2, since a string made from the bare literal would end
    // at its zero byte. The path ends at 12 + 16 + 2 + 2 + 2 * 2 = 36.
    auto segment =
        Packet(CmdNodeDataSeg, InfoBytes(1, 2, 0, 0, 0) + std::string("\1\0", 2) + PathBytes({3, 1}) + "xyz");
    return {
        {"hello", Accepting(ParseHelloAnswer), Packet(CmdHello, {}), 12},
        {"sign-in", Accepting(ParseSignInAnswer), Packet(CmdUserSignIn, Hex("01000000") + "<A/>"), 17},
        {"access", Accepting(ParseAccessAnswer),
         Packet(CmdUserAccess, Hex("01020000 03000000") + std::string(60, 'x')), 80},
        {"disconnect", Accepting(ParseDisConnect), Packet(CmdDisConnect, Hex("00000000") + "bye"), 12},
        {"stop service", Accepting(ParseStopService),
         Packet(CmdStopService, Hex("00000000 01020000") + "gone"), 20},
        {"server message", Accepting(ParseServerMessagePacket), Packet(CmdInfo, Hex("04000000") + "<a/>"),
         16},
        {"invalid node", Accepting(ParseInvalidNode), Packet(CmdInvalidNode, PathBytes({103, 1, 2})), 20},
        {"node data", Accepting(ParseNodeData), nodeData, 38},
        {"segment", Accepting(ParseNodeDataSeg), segment, 36},
        {"file list", Accepting(ParseFileList), Packet(CmdLastVersion, "<Files/>"), 12},
    };
}

} // namespace

TEST(ServerPackets, ReadsEveryFieldOfANodeDataAnswer)
{
    // The datasize says 36 while four bytes of data follow: the parser hands over what the packet
    // holds and does not refuse the difference.
    auto packet = Packet(CmdNodeData,
                         InfoBytes(-3, 1207, 0x1280000, 500, 36) + PathBytes({515, 1, 2, 0xF003}) + "DATA");
    auto answer = ParseNodeData(packet);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->info, (NodeInfo{-3, 1207, 0x1280000, 500, 36}));
    EXPECT_EQ(answer->path, (NodePath{515, 1, 2, 0xF003}));
    EXPECT_EQ(answer->data, "DATA");
}

TEST(ServerPackets, NodeDataAnswerOfThirtyPlusTwoNBytesHasEmptyData)
{
    auto packet = Packet(CmdNodeData, InfoBytes(1, 1, 0, 0, 0) + PathBytes({99, 1}));
    ASSERT_EQ(packet.size(), 34u);
    auto answer = ParseNodeData(packet);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->data.empty());
}

TEST(ServerPackets, ReadsASegmentWithItsLastFlag)
{
    auto packet =
        Packet(CmdNodeDataSeg, InfoBytes(4, 5, 6, 7, 8) + Hex("0000") + PathBytes({3, 0x7003, 600}) + "seg");
    auto answer = ParseNodeDataSeg(packet);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->info, (NodeInfo{4, 5, 6, 7, 8}));
    EXPECT_EQ(answer->lastSegment, 0);
    EXPECT_EQ(answer->path, (NodePath{3, 0x7003, 600}));
    EXPECT_EQ(answer->data, "seg");
    // Byte 28 is the low byte of the flag, so 00 00 becomes 01 00 and no other field changes.
    packet[28] = 1;
    EXPECT_EQ(ParseNodeDataSeg(packet)->lastSegment, 1);
}

TEST(ServerPackets, ReadsTheSessionAnswers)
{
    // The answer is the version word of the header; one that differs from CommVersion is reported,
    // not refused.
    EXPECT_EQ(ParseHelloAnswer(Packet(CmdHello, {}, 773)), 773);

    const std::string signedInPacket = Packet(CmdUserSignIn, Hex("01000000") + std::string("<R>\0</R>", 8));
    auto signedIn = ParseSignInAnswer(signedInPacket);
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->result, 1);
    EXPECT_EQ(signedIn->text, std::string_view("<R>\0</R>", 8)); // exactly length - 16 bytes

    // With result 0 the text is a reason that ends at its first zero byte, so "junk" is dropped.
    // With result 1 above, the zero byte stays in the text.
    const std::string refusedPacket =
        Packet(CmdUserSignIn, Hex("00000000") + std::string("bad user\0junk", 13));
    auto refused = ParseSignInAnswer(refusedPacket);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result, 0);
    EXPECT_EQ(refused->text, "bad user");

    const std::string accessPacket = Packet(CmdUserAccess, Hex("0a080000 ffffffff") + std::string(60, 'T'));
    auto access = ParseAccessAnswer(accessPacket);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->market, 2058);
    EXPECT_EQ(access->access, -1);
    EXPECT_EQ(access->text, std::string(59, 'T')); // ended at byte 79

    // The length word 5 counts just the xml from byte 16, so it takes in the "!" and leaves
    // "trailing" out.
    const std::string infoPacket = Packet(CmdInfo, Hex("05000000") + "<a/>!trailing");
    auto info = ParseServerMessagePacket(infoPacket);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->xml, "<a/>!");

    EXPECT_EQ(ParseFileList(Packet(CmdLastVersion, "<Files/>"))->xml, "<Files/>");
    EXPECT_EQ(ParseInvalidNode(Packet(CmdInvalidNode, PathBytes({104, 9})))->path, (NodePath{104, 9}));
}

TEST(ServerPackets, TextFieldsStopAtTheirFixedEndsAndAtThePacketEnd)
{
    // Disconnect: at most 60 bytes from byte 16 (the receiver ends it at byte 76).
    EXPECT_EQ(ParseDisConnect(Packet(CmdDisConnect, Hex("00000000") + std::string(80, 'd')))->text,
              std::string(60, 'd'));
    // Shorter than its text field: the text is what is there, or empty.
    EXPECT_EQ(ParseDisConnect(Packet(CmdDisConnect, Hex("00000000") + "bye"))->text, "bye");
    // Packets of 12 and 15 bytes end before the text offset 16, so size minus offset would be
    // negative; the text must come out empty instead.
    EXPECT_EQ(ParseDisConnect(Packet(CmdDisConnect, {}))->text, "");
    EXPECT_EQ(ParseDisConnect(Packet(CmdDisConnect, Hex("000000")))->text, "");

    const std::string stopPacket = Packet(CmdStopService, Hex("00000000 01020000") + std::string(80, 's'));
    auto stop = ParseStopService(stopPacket);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->market, 513);
    EXPECT_EQ(stop->text, std::string(59, 's')); // ended at byte 79
    const std::string shortStopPacket = Packet(CmdStopService, Hex("00000000 01020000"));
    auto shortStop = ParseStopService(shortStopPacket);
    ASSERT_TRUE(shortStop);
    EXPECT_EQ(shortStop->text, "");

    // A refusal reason without a zero byte ends at the packet's end.
    EXPECT_EQ(ParseSignInAnswer(Packet(CmdUserSignIn, Hex("00000000") + "no"))->text, "no");
}

TEST(ServerPackets, RefusesPathsOfMoreThanNineComponents)
{
    // Nine and ten sit on either side of the limit. All ten components are present, so the count
    // alone causes the refusal.
    auto nine = PathBytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
    auto ten = PathBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    auto info = InfoBytes(1, 1, 0, 0, 0);
    EXPECT_TRUE(ParseInvalidNode(Packet(CmdInvalidNode, nine)));
    EXPECT_FALSE(ParseInvalidNode(Packet(CmdInvalidNode, ten)));
    EXPECT_TRUE(ParseNodeData(Packet(CmdNodeData, info + nine + "d")));
    EXPECT_FALSE(ParseNodeData(Packet(CmdNodeData, info + ten + "d")));
    EXPECT_TRUE(ParseNodeDataSeg(Packet(CmdNodeDataSeg, info + Hex("0100") + nine)));
    EXPECT_FALSE(ParseNodeDataSeg(Packet(CmdNodeDataSeg, info + Hex("0100") + ten)));
    // A count word of 0xFFFF is refused without reading on.
    EXPECT_FALSE(ParseNodeData(Packet(CmdNodeData, info + Hex("ffff") + std::string(40, 'x'))));
}

TEST(ServerPackets, RefusesAPathWithoutComponents)
{
    auto info = InfoBytes(1, 1, 0, 0, 0);
    EXPECT_FALSE(ParseInvalidNode(Packet(CmdInvalidNode, Hex("0000"))));
    EXPECT_FALSE(ParseNodeData(Packet(CmdNodeData, info + Hex("0000") + "data")));
    EXPECT_FALSE(ParseNodeDataSeg(Packet(CmdNodeDataSeg, info + Hex("0100 0000"))));
}

TEST(ServerPackets, RefusesAPathRunningPastThePacket)
{
    auto info = InfoBytes(1, 1, 0, 0, 0);
    // Count 4, but only three components present: the data length would be negative.
    EXPECT_FALSE(ParseNodeData(Packet(CmdNodeData, info + Hex("0400 0100 0200 0300"))));
    // A segment's path starts 2 bytes later: the count asks for 32 + 4 * 2 = 40 bytes, but the
    // packet has 38.
    EXPECT_FALSE(ParseNodeDataSeg(Packet(CmdNodeDataSeg, info + Hex("0100 0400 0100 0200 0300"))));
    EXPECT_FALSE(ParseInvalidNode(Packet(CmdInvalidNode, Hex("0200 0100"))));
}

TEST(ServerPackets, RefusesANegativeServerMessageLength)
{
    // Low byte first, these two lengths are -1 and the lowest 32-bit value, -2147483648.
    EXPECT_FALSE(ParseServerMessagePacket(Packet(CmdInfo, Hex("ffffffff") + "<a/>")));
    EXPECT_FALSE(ParseServerMessagePacket(Packet(CmdInfo, Hex("00000080") + "<a/>")));
    // A length beyond the packet is cut to the bytes present.
    EXPECT_EQ(ParseServerMessagePacket(Packet(CmdInfo, Hex("ffffff7f") + "<a/>"))->xml, "<a/>");
}

TEST(ServerPackets, RefusesAHeaderThatDisagreesWithThePacket)
{
    for (const auto& c : WalkCases()) {
        EXPECT_FALSE(c.accepts(WithLength(c.packet, -1))) << c.name;
        EXPECT_FALSE(c.accepts(WithLength(c.packet, 0x7FFFFFFF))) << c.name;
        EXPECT_FALSE(c.accepts(WithLength(c.packet, static_cast<std::int32_t>(c.packet.size() + 1))))
            << c.name;
        // Here the header claims fewer bytes than are there: the length must match exactly, not
        // just fit.
        EXPECT_FALSE(c.accepts(c.packet + "extra")) << c.name;
    }
}

TEST(ServerPackets, EveryTruncatedPrefixIsRefusedBelowItsMinimum)
{
    for (const auto& c : WalkCases()) {
        // For hello, access and invalid node the minimum is the whole size, so every cut is
        // refused; this is the walk's only check that they are accepted at all.
        ASSERT_TRUE(c.accepts(c.packet)) << c.name;
        for (std::size_t n = 0; n < c.packet.size(); ++n) {
            auto prefix = c.packet.substr(0, n);
            // As cut from the stream: the header still claims the whole packet.
            EXPECT_FALSE(c.accepts(prefix)) << c.name << " prefix " << n;
            // As sent by the server: the header claims exactly the prefix.
            if (n >= 4) {
                // Acceptance is required from the minimum on, not just allowed: sign-in is refused
                // at 16 bytes and must pass at 17.
                EXPECT_EQ(c.accepts(WithLength(prefix, static_cast<std::int32_t>(n))), n >= c.minimum)
                    << c.name << " length " << n;
            }
        }
    }
}
