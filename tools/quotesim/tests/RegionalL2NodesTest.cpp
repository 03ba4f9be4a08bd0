// quotesim's level-2 nodes of the regional dialect, pinned by golden vectors
// written from the record layouts: the stock-table rows and their XOR chain,
// an update's delta rows, a notice record, an order-by-order record, and the
// nodes and knobs the option adds.
#include "tools/quotesim/RegionalL2Nodes.h"

#include "foundation/codec/CCompressManage.h"
#include "session/ServicePaths.h"
#include "testsupport/CodecTestUtil.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/SimFixture.h"

#include <gtest/gtest.h>

namespace {

RegionalMarketOptions ThreeStocks()
{
    RegionalMarketOptions options;
    options.service = 102;
    options.stocks = 3; // labels 10000, 20001, 30002
    options.updates = 2;
    options.traced = {1};
    options.level2 = true;
    return options;
}

// Base rows: {key 10000, step 0, 1000, bytes 00 01 02 ..}, then row 1 XOR row 0:
// key 20001 ^ 10000 = 0x6931, step 0, 1001 ^ 1000 = 1, (i + 1) ^ i.
TEST(RegionalL2Nodes, TheBaseRowsAreChainedRowByRow)
{
    const std::string rows = RegionalTableBaseRows(ThreeStocks(), 0);
    ASSERT_EQ(rows.size(), 3 * kL2TableRowBytes);
    EXPECT_EQ(codec_test::ToHex(rows.substr(0, 16)), "1027000000000000e803000000010203");
    EXPECT_EQ(codec_test::ToHex(rows.substr(72, 16)), "31690000000000000100000001030107");
}

// Step 1 changes stock 1 only: its key, then the delta step 1 ^ 0 = 1,
// 1001 ^ 1001 = 0, (1 + i + 7) ^ (1 + i).
TEST(RegionalL2Nodes, AnUpdateRowCarriesTheDeltaAgainstTheCurrentValue)
{
    const auto options = ThreeStocks();
    EXPECT_EQ(RegionalTableChanged(options, 1), std::vector<std::int32_t>{1});
    const std::string rows = RegionalTableUpdateRows(options, 1);
    ASSERT_EQ(rows.size(), kL2TableRowBytes);
    EXPECT_EQ(codec_test::ToHex(rows.substr(0, 16)), "214e00000100000000000000090b090f");
}

// Notice 1: number, 2024-01-02 09:40 Taipei = 1704159600, "Notice 1" and zeros.
TEST(RegionalL2Nodes, ANoticeRecordIsNumberTimeAndTitle)
{
    const std::string index = RegionalNoticeIndex();
    ASSERT_EQ(index.size(), kL2Notices * kL2NoticeBytes);
    EXPECT_EQ(codec_test::ToHex(index.substr(0, 20)),
              "0100000070699365" + codec_test::ToHex("Notice 1") + "00000000");
    EXPECT_EQ(index.substr(16, 252), std::string(252, '\0'));
}

// Order-by-order record 0 of stock 1: seed 10, time 1704159000, 1010, 1, 'B', 0.
TEST(RegionalL2Nodes, AnOrderByOrderRecordHasItsTimeAtByte4)
{
    const std::string records = RegionalL2Records(ThreeStocks(), 1, 66);
    ASSERT_EQ(records.size(), 48u);
    EXPECT_EQ(codec_test::ToHex(records.substr(0, 16)), "0a00000018679365f203000001004200");
    EXPECT_EQ(RegionalL2Records(ThreeStocks(), 1, 61).size(), 3 * 432u);
}

TEST(RegionalL2Nodes, TheOptionAddsTheTableNoticesAndTheTracedStocksNodes)
{
    RegionalMarketOptions options;
    ASSERT_TRUE(ParseRegionalMarket("102:3:level2,tablegap,updates=2,traced=1", &options));
    SimFixture fixture;
    AddRegionalMarket(fixture, options);
    const auto& nodes = fixture.m_nodes;
    const auto& base = nodes.at(NodePath{102, 0x7012, 1});
    EXPECT_EQ(CCompressManage::UnCompressData(base.state.data, true), RegionalTableBaseRows(options, 0));
    // The base follows the gap: sequence 5 (updates 2, 3, then 5).
    ASSERT_EQ(base.updates.size(), 1u);
    EXPECT_EQ(base.updates[0].info.sequence, 5);
    const auto& update = nodes.at(NodePath{102, 0x7012, 2});
    ASSERT_EQ(update.updates.size(), 3u);
    EXPECT_EQ(update.updates[0].info.sequence, 2);
    EXPECT_EQ(update.updates[2].info.sequence, 5);
    EXPECT_EQ(CCompressManage::UnCompressData(update.updates[0].data, true),
              RegionalTableUpdateRows(options, 1));
    // Each notice body under its number.
    const auto& body = nodes.at(NodePath{102, 0x7013, 2});
    EXPECT_EQ(body.bySequence.at(2).data, "Body of notice 2.");
    EXPECT_EQ(body.bySequence.at(2).info.sequence, 2);
    for (std::int32_t type : {58, 59, 60, 61, 66})
        EXPECT_TRUE(nodes.contains(MakeSyncPath("20001", 102, type, 0))) << type;
    EXPECT_TRUE(nodes.contains(MakeSyncPath("20001", 102, 67, 0)));
    EXPECT_FALSE(nodes.contains(MakeSyncPath("10000", 102, 60, 0)));

    RegionalMarketOptions version;
    ASSERT_TRUE(ParseRegionalMarket("102:3:level2,tableversion", &version));
    SimFixture other;
    AddRegionalMarket(other, version);
    EXPECT_EQ(other.m_nodes.at(NodePath{102, 0x7012, 2}).updates.back().info.version, 2);
    EXPECT_EQ(other.m_nodes.at(NodePath{102, 0x7012, 1}).updates.back().info.version, 2);
}

} // namespace
