/*
 * Checks the simulator's packet code against the driver's own, in both directions. Packets built
 * by the simulator go through the session's Parse functions, and packets built by the session go
 * through ReadClientPacket, with the fields compared at the far end. A change to a layout on one
 * side alone therefore fails here. The last two tests cover the text made from packets: what a
 * description leaves out and how raw bytes are escaped.
 */
#include "tools/quotesim/SimPackets.h"

#include "session/ClientPackets.h"
#include "session/PacketHeader.h"
#include "session/ServerPackets.h"

#include <gtest/gtest.h>

TEST(SimPackets, EveryServerPacketReadsBackThroughTheDriversReaders)
{
    const NodePath path{515, 1, 2, 0xF003};
    const NodeInfo info{7, 3, 0x1090000, 100, 8};

    EXPECT_EQ(ParseHelloAnswer(BuildHelloAnswer(773)), 773);

    // The packet stays in a local while the parsed result is read, which a reader returning views
    // into its input would need.
    const std::string signInPacket = BuildSignInAnswer(1, "<r/>", 772);
    auto signIn = ParseSignInAnswer(signInPacket);
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->result, 1);
    EXPECT_EQ(signIn->text, "<r/>");
    const std::string refusedPacket = BuildSignInAnswer(0, "no", 772);
    auto refused = ParseSignInAnswer(refusedPacket);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "no");

    auto access = BuildAccessAnswer(2058, -1, "ok", 772);
    EXPECT_EQ(access.size(), 80u);
    EXPECT_EQ(ParseAccessAnswer(access)->access, -1);

    // The text is cut to its field: 70 characters go in and 60 come back.
    auto disconnect = BuildDisConnect(std::string(70, 'd'), 772);
    EXPECT_EQ(disconnect.size(), 77u);
    EXPECT_EQ(ParseDisConnect(disconnect)->text, std::string(60, 'd'));

    auto stop = BuildStopService(513, "bye", 772);
    // The same 80 bytes as the access answer, though "bye" is longer than "ok": the size does not
    // follow the text.
    EXPECT_EQ(stop.size(), 80u);
    EXPECT_EQ(ParseStopService(stop)->market, 513);
    EXPECT_EQ(ParseStopService(stop)->text, "bye");

    EXPECT_EQ(ParseServerMessagePacket(BuildServerMessage("<m/>", 772))->xml, "<m/>");
    EXPECT_EQ(ParseInvalidNode(BuildInvalidNode(path, 772))->path, path);

    const std::string nodePacket = BuildNodeData(info, path, "abc", 772);
    auto node = ParseNodeData(nodePacket);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->info, info);
    EXPECT_EQ(node->path, path);
    EXPECT_EQ(node->data, "abc");

    const std::string segmentPacket = BuildNodeDataSeg(info, true, path, "xy", 772);
    auto segment = ParseNodeDataSeg(segmentPacket);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->lastSegment, 1);
    EXPECT_EQ(segment->data, "xy");

    EXPECT_EQ(ParseFileList(BuildFileList("<Files/>", 772))->xml, "<Files/>");
}

TEST(SimPackets, ReadsEveryPacketTheDriverBuilds)
{
    auto signIn = ReadClientPacket(BuildUserSignIn({"alice", "secret", 61, "prod1", "prod2"}));
    EXPECT_TRUE(signIn.wellFormed);
    EXPECT_EQ(signIn.command, CmdUserSignIn);
    EXPECT_EQ(signIn.user, "alice");
    EXPECT_EQ(signIn.password, "secret");
    EXPECT_EQ(signIn.productId, 61);
    EXPECT_EQ(signIn.productText2, "prod2");
    // Not among the values passed in; BuildUserSignIn supplies it.
    EXPECT_EQ(signIn.build, 20131212);

    auto segment = ReadClientPacket(BuildNodeDataSegRequest(NodePath{513, 5, 1}, 2, 12, 100));
    EXPECT_TRUE(segment.wellFormed);
    EXPECT_EQ(segment.path, (NodePath{513, 5, 1}));
    // The last argument of the request comes back as the segment size; 2 and 12 before it are the
    // version and sequence.
    EXPECT_EQ(segment.segment, 100);
    EXPECT_EQ(ReadClientPacket(BuildRemovePush(NodePath{99, 1})).path, (NodePath{99, 1}));
    EXPECT_EQ(ReadClientPacket(BuildUserAccess(514)).value, 514);

    // Not well-formed: cut short, or longer than its fields.
    EXPECT_FALSE(ReadClientPacket(BuildUserSignIn({}).substr(0, 100)).wellFormed);
    EXPECT_FALSE(ReadClientPacket(BuildRemovePush(NodePath{99, 1}) + "x").wellFormed);
}

TEST(SimPackets, DescriptionNeverCarriesThePassword)
{
    auto text = DescribeClientPacket(ReadClientPacket(BuildUserSignIn({"alice", "secret", 0, {}, {}})));
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // Only the length is told, 6 for "secret".
    EXPECT_NE(text.find("\"passwordLength\":6"), std::string::npos);
    EXPECT_NE(text.find("\"user\":\"alice\""), std::string::npos);
}

TEST(SimPackets, JsonStringKeepsEveryByteInValidJson)
{
    EXPECT_EQ(quotesim::JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quotesim::JsonString(std::string("\xD6\xD0\n\0", 4)), "\"\\u00d6\\u00d0\\u000a\\u0000\"");
}
