// The service against the nodes of quotesim's generated regional market, with
// the faults the generator can put into them: every node is read, bad ones
// are logged and dropped, nothing crashes.
#include "services/regional/tests/RegionalTestSupport.h"
#include "tools/quotesim/RegionalMarket.h"

namespace {

using namespace regionaltest;

class GeneratedMarket : public CRegionalFixture
{
protected:
    CTestSync& Load(const RegionalMarketOptions& options)
    {
        SimFixture fixture;
        AddRegionalMarket(fixture, options);
        for (const auto& [path, node] : fixture.m_nodes) {
            const auto& state = node.state;
            store.SetDataByPath(path, state.info.version, state.info.sequence, state.info.flags,
                                state.info.Limits(), state.data, 0);
        }
        auto& s = Sync(options.service);
        s.m_bRunning = 1;
        const auto svc = static_cast<std::uint16_t>(options.service);
        for (const NodePath& path :
             {NodePath{svc, 0x7101}, NodePath{svc, 0x7102, 1}, NodePath{svc, 0x7102, 2},
              NodePath{svc, 0x7103, 1}, NodePath{svc, 0x7103, 2}, NodePath{svc, 0x710A, 2},
              NodePath{svc, 0x710A, 1}})
            s.OnReceiveNodeData(path, {}, {});
        return s;
    }
};

TEST_F(GeneratedMarket, AllNodesOfAMarketLoad)
{
    RegionalMarketOptions options;
    options.service = 8;
    options.stocks = 50;
    auto& s = Load(options);
    EXPECT_EQ(s.m_mapStkInfo.size(), 50u);
    EXPECT_EQ(s.m_mapStkRef.size(), 50u);
    EXPECT_EQ(s.m_setDeletedStocks, std::set<std::string>{"GONE"});
    EXPECT_EQ(s.m_bBasicLoaded, 1);
    // Every 7th stock is absent from the basic node; the main index has its own object.
    EXPECT_EQ(s.m_mapSnapshot.size(), 50u - 7u);
    EXPECT_EQ(s.m_nMainIndex, RegionalStocks(options)[0].key);
    // The "^3" rule: New York time with daylight saving; over midnight from its clear time.
    const auto stock2 = RegionalStocks(options)[2];
    EXPECT_EQ(s.FindOpenCloseEntry(stock2.label)->dstRule, 1);
    EXPECT_EQ(s.m_mapStkTradeTime[stock2.key].timeZone, -5);
    EXPECT_EQ(log.Count("not found"), 0);
}

TEST_F(GeneratedMarket, TheGeneratorsFaultsAreLoggedAndDropped)
{
    RegionalMarketOptions options;
    options.service = 8;
    options.stocks = 30;
    options.levelCount7 = true;
    options.longLabel = true;
    options.marketAbove255 = true;
    auto& s = Load(options);
    EXPECT_EQ(log.Count("outside the markets"), 1);
    EXPECT_EQ(s.m_mapStkInfo.size(), 30u);
    const auto stocks = RegionalStocks(options);
    EXPECT_EQ(s.m_mapStkInfo[stocks[4].key].label, "ABCDEFGHIJK");
    // Ask count 7: five levels taken.
    ASSERT_EQ(s.m_mapSnapshot.count(stocks[3].key), 1u);
    EXPECT_GT(s.m_mapSnapshot[stocks[3].key].askPrice[4], 0.0f);
    // The 11-character label gets no tick path.
    s.m_nRequestState = CBaseService::kTraceRequest;
    s.m_vecTrace = {stocks[4].key};
    s.RequestTrace();
    EXPECT_EQ(log.Count("too long for a synchronising path"), 1);
}

TEST_F(GeneratedMarket, ABadDefinitionLeavesNoRulesAndNoQuotes)
{
    RegionalMarketOptions options;
    options.service = 8;
    options.stocks = 20;
    options.badDefinition = true;
    auto& s = Load(options);
    EXPECT_EQ(log.Count("does not unpack"), 1);
    EXPECT_TRUE(s.m_mapStkRef.empty());
    EXPECT_TRUE(s.m_mapSnapshot.empty());
    EXPECT_EQ(log.Count("openclose not found. market=8"), 20 + 1); // kind 1, then kind 2
}

TEST_F(GeneratedMarket, EveryTruncatedBasicNodeIsLoggedAndNothingCrashes)
{
    RegionalMarketOptions options;
    options.service = 8;
    options.stocks = 20;
    auto& s = Load(options);
    std::string node;
    {
        SimFixture fixture;
        AddRegionalMarket(fixture, options);
        node = fixture.m_nodes[NodePath{8, 0x710A, 1}].state.data;
    }
    for (std::size_t cut = 0; cut < node.size(); cut += 7) {
        Put(NodePath{8, 0x710A, 1}, 5, 1, node.substr(0, cut));
        s.GetMktBasicSnapshot();
        EXPECT_LE(s.m_mapRawQuote.size(), 20u);
    }
    EXPECT_GT(log.Count("UnZipData failed") + log.Count("UnZeroCompress data is empty"), 0);
    // The stored node is the last one put; nothing else was changed in the store.
    EXPECT_GT(store.getSizeByPath(NodePath{8, 0x7103, 1}, 0, 0, 0), 0);
}

} // namespace

namespace {

// The generator's first basic entry written out by hand from the layout:
// stock 0 is market 1, code 1 (key word 0x00010001 XOR 1), price 10.00 at
// 09:30:00 (prices in hundredths, exponent code 62).
TEST(RegionalMarketGenerator, TheFirstBasicEntryMatchesTheHandWrittenBytes)
{
    const unsigned char expected[] = {
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, // key word, presence
        0x48, 0x6B, 0x01, 0x00, 0xE8, 0x03, 0x00, 0x3E, // time 093000, open 10.00
        0x1A, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, // high 10.10 ^ open, low 9.90 ^ open
        0x00, 0x00, 0x00, 0x00,                         // last 10.00 ^ open
        0xA0, 0x86, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, // volume 100000
        0x00, 0xE1, 0xF5, 0x05, 0x00, 0x00, 0x00, 0x00, // amount 100000 x 1000
        0x00, 0x00, 0x00, 0x00, 0xE9, 0x03, 0x00, 0x3E, // C 0, J 10.01
        0x05, 0x00, 0x00, 0x00,                         // ask count
        0xED, 0x03, 0x00, 0x3E, 0xE8, 0x03, 0x00, 0x00, // ask 0: 10.05, 1000
        0x1F, 0x00, 0x00, 0x00, 0x4C, 0x04, 0x00, 0x00, // ask 1: 10.10 ^ 10.05, 1100
    };
    RegionalMarketOptions options;
    options.stocks = 3;
    const std::string entries = RegionalBasicEntries(options, 0);
    ASSERT_GE(entries.size(), sizeof expected);
    EXPECT_EQ(entries.substr(0, sizeof expected),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    EXPECT_EQ(entries.size(), 3 * 140u);
}

} // namespace
