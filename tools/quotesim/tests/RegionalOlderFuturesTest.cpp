// quotesim's futures history and older-stock records of the regional
// dialect, pinned by golden vectors written from the layouts, and the knobs
// the options put on the older stock's pages.
#include "tools/quotesim/RegionalOlderFutures.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/ZeroCompress.h"
#include "testsupport/CodecTestUtil.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/RegionalOlderPages.h"
#include "tools/quotesim/SimFixture.h"

#include <gtest/gtest.h>

namespace {

std::int32_t Word(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// A page's records as they travel: length L, zlib of an L-byte ZeroFlagBlock.
std::string UnpackedRecords(const std::string& page)
{
    std::string block;
    EXPECT_TRUE(CCompressManage::UnCompressRaw(block, std::string_view(page).substr(4),
                                               static_cast<std::size_t>(Word(page, 0))));
    EXPECT_EQ(block.size(), static_cast<std::size_t>(Word(page, 0)));
    return NS_COMPRESS::UnZeroCompress(block).value_or(std::string());
}

// Group 5, page 2: record 0 is date 2023-12-03, value 200, then bytes 14, 15,
// ...; record 1 (value 201, bytes from 15) travels XORed with record 0.
TEST(RegionalOlderFutures, APageHoldsItsRecordsChainedInAZeroFlagBlock)
{
    const std::string records = UnpackedRecords(FuturesPage(FuturesRecords(5, 2)));
    ASSERT_GE(records.size(), 3 * 156u);
    EXPECT_EQ(codec_test::ToHex(records.substr(0, 12)), "23b43401c80000000e0f1011");
    EXPECT_EQ(codec_test::ToHex(records.substr(156, 12)), "0000000001000000011f0103");
    EXPECT_EQ(FuturesRecords(150, 2).front().size(), 52u);
    EXPECT_TRUE(FuturesRecords(200, 2).empty());
}

TEST(RegionalOlderFutures, TheIndexListsPagesTwoToSix)
{
    const std::string index = FuturesIndex(5);
    ASSERT_EQ(index.size(), kFuturesPages * 20u);
    EXPECT_EQ(codec_test::ToHex(index.substr(0, 20)), "0200000001000000010000000000000000000000");
    EXPECT_EQ(Word(index, 80), 6);
}

TEST(RegionalOlderFutures, TheOptionsAddTheGroupTheRecordsAndTheKnobs)
{
    RegionalMarketOptions options;
    ASSERT_TRUE(
        ParseRegionalMarket("7:20:older=1,futures=5,badfutures,olderwithheld,olderlate,olderbadn", &options));
    SimFixture fixture;
    AddRegionalMarket(fixture, options);
    const auto& nodes = fixture.m_nodes;
    EXPECT_EQ(nodes.at(NodePath{7, 0x77, 5, 1}).state.data, FuturesIndex(5));
    EXPECT_EQ(nodes.at(NodePath{7, 0x77, 5, 3}).state.data, FuturesPage(FuturesRecords(5, 3)));
    EXPECT_TRUE(nodes.at(NodePath{7, 0x77, 5, 4}).invalid);
    EXPECT_FALSE(nodes.at(NodePath{7, 0x77, 5, 5}).invalid);
    // Stock 1: market 1, code 2, label 20001.
    const std::string finance = nodes.at(NodePath{7, 0x7001, 2, 41}).state.data;
    ASSERT_EQ(finance.size(), 2 * 228u);
    EXPECT_EQ(Word(finance, 0), 20001);
    EXPECT_EQ(codec_test::ToHex(nodes.at(NodePath{7, 0x7001, 2, 42}).state.data.substr(0, 20)),
              "214e0000c9b13401640000000000000000000000");
    EXPECT_TRUE(nodes.at(NodePath{7, 0x7001, 2, 8, 1}).withheld);
    EXPECT_EQ(nodes.at(NodePath{7, 0x7001, 2, 8, 3}).answerAfter, (NodePath{7, 0x7001, 2, 8, 2}));
    EXPECT_EQ(Word(nodes.at(NodePath{7, 0x7001, 2, 24, 1}).state.data, 0), kOlderBarPages + 3);

    RegionalMarketOptions plain;
    ASSERT_TRUE(ParseRegionalMarket("7:20:older=1", &plain));
    SimFixture other;
    AddRegionalMarket(other, plain);
    EXPECT_FALSE(other.m_nodes.contains(NodePath{7, 0x77, 5, 1}));
    EXPECT_FALSE(other.m_nodes.at(NodePath{7, 0x7001, 2, 8, 1}).withheld);
    EXPECT_EQ(Word(other.m_nodes.at(NodePath{7, 0x7001, 2, 24, 1}).state.data, 0), kOlderBarPages);
}

// A tick index of many degenerate pages: each page one tick, then a byte of
// 0x00 (a zero-word block of no word, one more tick) for each of the zeros.
TEST(RegionalOlderFutures, ATickIndexOfManyPagesOfZeroBlocks)
{
    RegionalMarketOptions options;
    ASSERT_TRUE(ParseRegionalMarket("7:20:older=1,oldertickpages=300,olderzeros=5", &options));
    SimFixture fixture;
    AddRegionalMarket(fixture, options);
    const auto& nodes = fixture.m_nodes;
    const std::string index = nodes.at(NodePath{7, 0x7001, 2, 8, 1000}).state.data;
    ASSERT_EQ(index.size(), 300 * 8u);
    EXPECT_EQ(Word(index, 299 * 8), 299);
    EXPECT_EQ(Word(index, 299 * 8 + 4), 1);
    const std::string page = nodes.at(NodePath{7, 0x7001, 2, 8, 299}).state.data;
    ASSERT_EQ(page.size(), 44u + 5);
    EXPECT_EQ(page.substr(44), std::string(5, '\0'));
    EXPECT_EQ(nodes.at(NodePath{7, 0x7001, 2, 8, 299}).state.info.version, 1);

    // Under the key the older service gives a label instead.
    ASSERT_TRUE(ParseRegionalMarket("7:20:older=1,olderkey=1000,oldertickpages=3", &options));
    SimFixture keyed;
    AddRegionalMarket(keyed, options);
    EXPECT_TRUE(keyed.m_nodes.contains(NodePath{7, 0x7000, 1000, 8, 1000}));
    EXPECT_TRUE(keyed.m_nodes.contains(NodePath{7, 0x7000, 1000, 8, 2}));
    EXPECT_FALSE(keyed.m_nodes.contains(NodePath{7, 0x7001, 2, 8, 1000}));
}

} // namespace
