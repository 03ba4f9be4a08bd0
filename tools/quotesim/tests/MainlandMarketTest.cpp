// quotesim's mainland encoders, each pinned by a golden vector written from
// the dialect's record tables, and the nodes of a seeded market.
#include "tools/quotesim/MainlandMarket.h"

#include <gtest/gtest.h>

using namespace simmainland;

namespace {

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Zeros(int bytes)
{
    return std::string(static_cast<std::size_t>(bytes) * 2, '0');
}

Quote Simple(std::int32_t code, std::int32_t time)
{
    Quote q;
    q.code = code;
    q.time = time;
    q.close = 1000;
    q.open = 1001;
    q.high = 1002;
    q.low = 999;
    q.last = 1000;
    q.volume = 7;
    q.amount = 0;
    return q;
}

} // namespace

TEST(MainlandMarketEncoders, CodeTableRecordsChainTheirCodes)
{
    const std::string expected = "01000000"
                                 "41" +
                                 Zeros(31) + "303030303031" + Zeros(4) + //
                                 "02000000"
                                 "42" +
                                 Zeros(31) + "303030303033" + Zeros(4);
    EXPECT_EQ(Hex(EncodeCodeTable({{1, "A", "000001"}, {3, "B", "000003"}})), expected);
}

TEST(MainlandMarketEncoders, BasicRecordsCodeTheirPricesWithTheLastCloseAndChainCodeAndTime)
{
    const std::string record = "e8030000"
                               "01000000"
                               "02000000"
                               "0f000000"
                               "00000000"
                               "07000000"
                               "00000000";
    EXPECT_EQ(Hex(EncodeBasic({Simple(5, 100), Simple(6, 101)}, 9)), "05000000"
                                                                     "64000000" +
                                                                         record +
                                                                         "03000000"
                                                                         "01000000" +
                                                                         record);
}

TEST(MainlandMarketEncoders, UpdateRecordsCarryTheXorOfTheCodedWords)
{
    Quote after = Simple(5, 100);
    after.last = 1010;
    after.volume = 9;
    EXPECT_EQ(Hex(EncodeUpdate({{Simple(5, 100), after}}, 9)), "05000000"
                                                               "64000000"
                                                               "00000000"
                                                               "00000000"
                                                               "00000000"
                                                               "00000000"
                                                               "1a000000"
                                                               "0e000000"
                                                               "00000000");
    // A stock not sent before: the coded words themselves.
    EXPECT_EQ(Hex(EncodeUpdate({{Quote{}, Simple(5, 100)}}, 9)), "05000000"
                                                                 "64000000"
                                                                 "e8030000"
                                                                 "01000000"
                                                                 "02000000"
                                                                 "0f000000"
                                                                 "00000000"
                                                                 "07000000"
                                                                 "00000000");
}

TEST(MainlandMarketEncoders, CodeValueAndStockSnapshotRecords)
{
    EXPECT_EQ(Hex(EncodeCodeValues({{600000, 70000}})), "c0270900"
                                                        "70110100");
    Quote q = Simple(1, 100);
    q.bid[0] = {990, 5};
    const std::string record = EncodeStockRecord(q);
    ASSERT_EQ(record.size(), 112u);
    EXPECT_EQ(Hex(record.substr(0, 40)), "64000000"
                                         "e8030000"
                                         "e9030000"
                                         "ea030000"
                                         "e7030000"
                                         "e8030000"
                                         "07000000"
                                         "00000000"
                                         "de030000"
                                         "05000000");
    Quote moved = q;
    moved.last = 1010;
    EXPECT_EQ(Hex(EncodeStockDelta(q, moved)), Zeros(20) + "1a000000" + Zeros(88));
}

TEST(MainlandMarket, SeededNodes)
{
    SimFixture fixture;
    std::vector<std::string> log;
    MainlandMarket market(775, 7, 10, 1700000000);
    market.Fill(fixture, [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(fixture.m_nodes.contains(NodePath{775, 0xFFFF}));
    EXPECT_TRUE(fixture.m_nodes.contains(NodePath{775, 0xFFFF, 0xFFFF}));
    EXPECT_FALSE(fixture.m_nodes.contains(NodePath{775, 0xFFFF, 0xF006})); // 513, 514, 769, 770 only
    EXPECT_EQ(log.size(), 10u);
    // 775's F000 ticks begin with the volume: pieces, not records keyed by it.
    auto ticks = market.MakeStockNode(NodePath{775, 7750000 & 0xFFFF, 7750000 >> 16, 0xF000});
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->state.info.flags & 0x80000u, 0u);
    auto f008 = market.MakeStockNode(NodePath{775, 7750000 & 0xFFFF, 7750000 >> 16, 0xF008});
    ASSERT_TRUE(f008);
    EXPECT_EQ(f008->state.info.datasize, 64);
    EXPECT_TRUE(f008->newerOnly);
    EXPECT_FALSE(market.MakeStockNode(NodePath{775, 1, 0, 0xF000})); // no such stock

    // A gap skips a sequence.
    const auto before = fixture.m_nodes[market.UpdatePath()].state.info.sequence;
    market.Move(fixture, 3, true, [](const std::string&) {});
    EXPECT_EQ(fixture.m_nodes[market.UpdatePath()].state.info.sequence, before + 2);
    EXPECT_EQ(fixture.m_nodes[market.BasicPath()].state.info.sequence, before + 2);
}
