/*
 * Checks how node and user definitions are read from text, and that node data encoded for the
 * simulator can be decoded by the codecs in foundation/codec. The parsing tests feed short
 * statements to a local SimFixture and look at the maps it fills or the error it reports. The
 * encoding tests pass bytes through EncodeNodeData and then the matching unpacker, comparing the
 * result with the input. Damaged encodings go the same way and must not give the data back. No
 * state is shared between the tests.
 */
#include "tools/quotesim/SimFixture.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/CMyCompress.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"

#include <gtest/gtest.h>

TEST(SimFixture, ReadsNodesUpdatesAndInvalidPaths)
{
    SimFixture fixture;
    std::string error;
    ASSERT_TRUE(
        fixture.ParseNodes("# comment\n"
                           "node 99,1 version=1 sequence=2 flags=0x1000000 max=5 size=0 data=text:a b c\n"
                           "update 99,1 sequence=3 data=hex:41 42\n"
                           "node 0x201,5 segbytes=4 order=oldest-first encode=zeroflag data=text:x\n"
                           "invalid 515,9,9\n",
                           ".", &error))
        << error;
    const auto& node = fixture.m_nodes.at(NodePath{99, 1});
    EXPECT_EQ(node.state.info, (NodeInfo{1, 2, 0x1000000, 5, 0}));
    // Text data run to the end of the line, spaces included.
    EXPECT_EQ(node.state.data, "a b c");
    // An ASSERT, because the lines below index the first update.
    ASSERT_EQ(node.updates.size(), 1u);
    EXPECT_EQ(node.updates[0].info, (NodeInfo{1, 3, 0x1000000, 5, 0})) << "an update inherits the rest";
    EXPECT_EQ(node.updates[0].data, "AB");
    // The text writes this market as 0x201, which is 513, so hexadecimal and decimal numbers lead
    // to the same key.
    const auto& segmented = fixture.m_nodes.at(NodePath{513, 5});
    EXPECT_EQ(segmented.segmentBytes, 4u);
    EXPECT_FALSE(segmented.newestFirst);
    EXPECT_EQ(segmented.encoding, NodeEncoding::ZeroFlag);
    EXPECT_TRUE(fixture.m_nodes.at(NodePath{515, 9, 9}).invalid);
}

TEST(SimFixture, ReportsTheLineOfABadStatement)
{
    // In order: a path part that is no number, an unknown encoding, an update of a node not
    // defined before it, an unknown statement, a number too large for 16 bits, and half a hex
    // byte.
    const char* bad[] = {"node 99,x data=text:a",  "node 99,1 encode=zip", "update 1,2 data=text:a", "frob 1",
                         "node 70000 data=text:a", "node 1,2 data=hex:4"};
    for (const char* text : bad) {
        // A new fixture for each text, so no statement can lean on a node left by an earlier one.
        SimFixture fixture;
        std::string error;
        EXPECT_FALSE(fixture.ParseNodes(std::string("\n") + text, ".", &error)) << text;
        EXPECT_EQ(error.rfind("nodes:2:", 0), 0u) << error;
    }
}

TEST(SimFixture, ReadsUsers)
{
    SimFixture fixture;
    std::string error;
    ASSERT_TRUE(
        fixture.ParseUsers("user alice password=secret markets=513:1,2058:-1 default=3\n", ".", &error))
        << error;
    const auto& alice = fixture.m_users.at("alice");
    EXPECT_EQ(alice.password, "secret");
    EXPECT_EQ(alice.markets.at(2058), -1);
    EXPECT_EQ(alice.defaultAccess, 3);
    EXPECT_FALSE(alice.accessXml.empty());
    // A market without its ":access" part is refused.
    EXPECT_FALSE(fixture.ParseUsers("user bob markets=5\n", ".", &error));
}

TEST(SimFixture, EncodingsDecodeWithTheDriversCodecs)
{
    // The length is given because the data contain zero bytes; without it the string would end
    // after the first byte.
    std::string records("\1\0\0\0\xAA\xAA\xAA\xAA\2\0\0\0\xAA\xAA\xAA\xAB\3\0\0\0\xAA\xAA\xAA\xAC", 24);
    EXPECT_EQ(CCompressManage::UnCompressData(EncodeNodeData(records, NodeEncoding::Compressed, 8), true),
              records);
    // The zero-flag packing covers whole 28-byte groups: the data come back zero-padded.
    auto unpacked = NS_COMPRESS::UnZeroCompress(EncodeNodeData(records, NodeEncoding::ZeroFlag, 8));
    ASSERT_TRUE(unpacked);
    // 24 bytes of records fill one 28-byte group with 4 zeros to spare.
    EXPECT_EQ(*unpacked, records + std::string(4, '\0'));

    // Undo the delta chain front to back as the node store does.
    auto chain = CCompressManage::UnCompressData(EncodeNodeData(records, NodeEncoding::DeltaChain, 8), true);
    ASSERT_EQ(chain.size(), records.size());
    // Shows that the chain really changed the bytes; otherwise the undo below would prove nothing.
    EXPECT_NE(chain, records);
    // Each record is restored with the one before it, which must already be restored. The last
    // bytes AA, AB, AC travel as AA, 01, 07: 01 with AA gives AB, then 07 with AB gives AC.
    for (std::size_t i = 1; i < 3; ++i)
        XorBlock(8, chain.data() + (i - 1) * 8, chain.data() + i * 8);
    EXPECT_EQ(chain, records);

    // Not whole records: sent raw.
    EXPECT_EQ(EncodeNodeData(records.substr(0, 20), NodeEncoding::DeltaChain, 8), records.substr(0, 20));
}

// The mainland snapshot nodes: a ZeroWordBlock that gives the 112-byte record back exactly.
TEST(SimFixture, ZeroWordEncodingDecodesWithTheMainlandUnpacker)
{
    std::string record(112, '\0');
    // Sets ten bytes, at 0, 12 and so on up to 108, and leaves the rest zero, so the encoding has
    // zeros to drop and comes out shorter.
    for (std::size_t i = 0; i < record.size(); i += 12)
        record[i] = static_cast<char>(0x40 + i);
    std::string error;
    SimFixture fixture;
    ASSERT_TRUE(fixture.ParseNodes("node 513,0x27C0,9,0xFFFF encode=zeroword data=text:x\n", ".", &error))
        << error;
    EXPECT_EQ(fixture.m_nodes.begin()->second.encoding, NodeEncoding::ZeroWord);
    const std::string encoded = EncodeNodeData(record, NodeEncoding::ZeroWord, 0);
    EXPECT_LT(encoded.size(), record.size());
    EXPECT_EQ(CMyCompress::UnCompress(encoded), record);
    // Damage shows here as a result shorter than the record, which may be empty or partial.
    EXPECT_TRUE(CMyCompress::UnCompress(CorruptEncodedData(encoded, NodeEncoding::ZeroWord)).size() <
                record.size());
}

TEST(SimFixture, CorruptedEncodingsDoNotDecode)
{
    std::string data(64, 'q');
    data[5] = 0;
    EXPECT_TRUE(
        CCompressManage::UnCompressData(
            CorruptEncodedData(EncodeNodeData(data, NodeEncoding::Compressed, 0), NodeEncoding::Compressed),
            true)
            .empty());
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(
        CorruptEncodedData(EncodeNodeData(data, NodeEncoding::ZeroFlag, 0), NodeEncoding::ZeroFlag)));
}
