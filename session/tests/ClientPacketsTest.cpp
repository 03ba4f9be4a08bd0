/*
 * Pins the bytes of the client's request packets by building each one and comparing it with
 * hand-written hex, computed lengths or fixed offsets. Each packet starts with three little-endian
 * 32-bit words: the total length, a version word (772 unless the caller passes another) and the
 * request type. Node requests end in a path, written as a 16-bit count and then one 16-bit word
 * per component. The cases share no state, so they can run in any order.
 */
#include "session/ClientPackets.h"

#include "foundation/core/ByteReader.h"
#include "foundation/store/NodePath.h"
#include "session/PacketHeader.h"
#include "session/tests/PacketBytes.h"

#include <gtest/gtest.h>

namespace {

struct BuiltCase
{
    const char* name;
    std::string packet;
    const char* hex;
};

} // namespace

TEST(ClientPackets, BuildsEveryFixedLayoutByteExact)
{
    // 0xF003 must come out as 03f0, so a component written in the wrong byte order shows at once.
    const NodePath path4{515, 1, 2, 0xF003};
    const BuiltCase cases[] = {
        {"heartbeat", BuildHeartBeat(), "0c000000 04030000 01000000"},
        {"hello", BuildHello(), "0c000000 04030000 1f000000"},
        {"access", BuildUserAccess(513), "10000000 04030000 0d000000 01020000"},
        {"stop access", BuildStopAccess(2058), "10000000 04030000 0e000000 0a080000"},
        {"last version", BuildLastVersion(61), "10000000 04030000 78000000 3d000000"},
        {"node data 4 components", BuildNodeDataRequest(path4, 7, -1, false),
         "1e000000 04030000 66000000 07000000 ffffffff 0400 0302 0100 0200 03f0"},
        {"node data push", BuildNodeDataRequest(path4, 0, 0, true),
         "1e000000 04030000 67000000 00000000 00000000 0400 0302 0100 0200 03f0"},
        {"segment", BuildNodeDataSegRequest(path4, 1, 2, 100),
         "22000000 04030000 69000000 01000000 02000000 64000000 0400 0302 0100 0200 03f0"},
        {"remove push", BuildRemovePush(path4), "16000000 04030000 68000000 0400 0302 0100 0200 03f0"},
        {"upgrade request with the server's version",
         BuildNodeDataRequest(NodePath{0xFFFF, 0xF400, 7, 0xFFFF}, 0, 0, false, 773),
         "1e000000 05030000 66000000 00000000 00000000 0400 ffff 00f4 0700 ffff"},
        {"upgrade segment with the server's version", BuildNodeDataSegRequest(NodePath{1}, 0, 3, 5, 800),
         "1c000000 20030000 69000000 00000000 03000000 05000000 0100 0100"},
        {"empty path", BuildRemovePush(NodePath{}), "0e000000 04030000 68000000 0000"},
    };
    // Both sides go through ToHex, so the spaces that group the fields in the table don't matter
    // and a mismatch prints as readable hex.
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(c.packet), ToHex(Hex(c.hex))) << c.name;
}

TEST(ClientPackets, NodeRequestLengthsFollowThePathCount)
{
    for (std::size_t n : {0u, 1u, 4u, 9u, 10u, 40u}) {
        NodePath path;
        for (std::size_t i = 0; i < n; ++i)
            path.push_back(static_cast<std::uint16_t>(i + 1));
        // ASSERT_EQ leaves only this lambda, so a wrong size skips the header read but the other
        // builders are still checked.
        auto expectLength = [&](const std::string& packet, std::size_t length) {
            ASSERT_EQ(packet.size(), length) << n;
            EXPECT_EQ(PacketHeader::Read(packet)->length, static_cast<std::int32_t>(length)) << n;
        };
        // 22 is the 12-byte header, two 32-bit arguments and the 2-byte count: 4 components give
        // 30, the 1e in the table above. A segment request has a third argument (26), a push
        // removal none (14).
        expectLength(BuildNodeDataRequest(path, 0, 0, false), 2 * n + 22);
        expectLength(BuildNodeDataRequest(path, 0, 0, true), 2 * n + 22);
        expectLength(BuildNodeDataSegRequest(path, 0, 0, 0), 2 * n + 26);
        expectLength(BuildRemovePush(path), 2 * n + 14);
    }
}

TEST(ClientPackets, RefusesAPathTooLongForItsCountWord)
{
    NodePath path;
    // 65536 is one more than a 16-bit count can hold and would wrap to 0; the builders return an
    // empty string instead of a shortened path.
    for (int i = 0; i < 65536; ++i)
        path.push_back(1);
    EXPECT_TRUE(BuildNodeDataRequest(path, 0, 0, false).empty());
    EXPECT_TRUE(BuildNodeDataSegRequest(path, 0, 0, 0).empty());
    EXPECT_TRUE(BuildRemovePush(path).empty());
}

TEST(ClientPackets, SignInCutsLongTextsAndEndsWithTheBuildNumber)
{
    // Each text has a 40-byte field, at 12, 52, 96 and 136. 50 characters are cut to 39 so that
    // byte 51 stays a terminating zero.
    const std::string user(50, 'u');
    const std::string gbkPassword = "\xC3\xDC\xC2\xEB"; // GBK bytes pass through unconverted
    auto packet = BuildUserSignIn({user, gbkPassword, 61, std::string(45, 'a'), "Wren"});
    ASSERT_EQ(packet.size(), 180u);
    EXPECT_EQ(ToHex(packet.substr(0, 12)), "b4000000040300000b000000");
    EXPECT_EQ(packet.substr(12, 39), std::string(39, 'u'));
    EXPECT_EQ(packet[51], '\0');
    EXPECT_EQ(packet.substr(52, 4), gbkPassword);
    EXPECT_EQ(packet.substr(56, 36), std::string(36, '\0'));
    ByteReader reader(packet);
    reader.Seek(92);
    EXPECT_EQ(reader.I32(), 61);
    EXPECT_EQ(packet.substr(96, 39), std::string(39, 'a'));
    EXPECT_EQ(packet[135], '\0');
    // The explicit length 5 keeps the terminating zero in the comparison; without it the string
    // would stop at "Wren".
    EXPECT_EQ(packet.substr(136, 5), std::string("Wren\0", 5));
    EXPECT_EQ(packet.substr(141, 35), std::string(35, '\0'));
    reader.Seek(176);
    EXPECT_EQ(reader.I32(), 20131212);
}

TEST(ClientPackets, SignInWithoutHostInfoCarriesProductZero)
{
    auto packet = BuildUserSignIn({"alice", "secret", 0, {}, {}});
    ASSERT_EQ(packet.size(), 180u);
    EXPECT_EQ(ToHex(packet.substr(92, 4)), "00000000");
    // Both empty texts still take their 40 zero bytes, so the last word stays at 176.
    EXPECT_EQ(packet.substr(96, 80), std::string(80, '\0'));
    // The same 20131212 as above, in little-endian hex.
    EXPECT_EQ(ToHex(packet.substr(176)), "8c2d3301");
}
