// The split, finance and code-value senders: their items from the layout
// tables, which records are skipped, the date of a finance record of time -1,
// and the whole-market finance pairs.
#include "foundation/core/ByteWriter.h"
#include "session/CStkFinance.h"
#include "session/CStkSplit.h"
#include "session/CodeValueList.h"
#include "session/tests/RecordTestSupport.h"

namespace {

using namespace wire;

constexpr std::int32_t kFinanceCode = 600000;
// 2014-06-01 12:00 in the tests' time zone.
constexpr std::int64_t kIn2014 = 1401595200;

struct FinanceSenders
{
    FinanceSenders() { s.Kind(513).SetLabel("SH"); }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    std::string Sent(std::size_t i) const { return s.h.host.messages.at(i).first; }

    CServiceHarness s;
};

std::string SplitRecord(std::int32_t time, float a, float b, float c, float d)
{
    return ByteWriter().I32(time).F32(a).F32(b).F32(c).F32(d).Take();
}

std::string FinanceRecord(std::int32_t time, char fill)
{
    return ByteWriter().I32(time).Take() + std::string(224, fill);
}

// A market's finance of `stocks` stocks from code 600000 up, each stock's
// values a fill of its own.
char FillOf(std::int32_t code)
{
    return static_cast<char>('a' + code % 26);
}
std::string MarketFinance(std::size_t stocks)
{
    std::string records;
    for (std::size_t i = 0; i < stocks; ++i) {
        const auto code = static_cast<std::int32_t>(kFinanceCode + i);
        records += ByteWriter().I32(code).Take() + FinanceRecord(kQuoteTime, FillOf(code));
    }
    return records;
}
// The frame of the market's stocks `from` to `to`, from the layout: a pair of
// 256-byte items per stock, its identity and its finance item.
std::string MarketFinanceFrame(std::size_t from, std::size_t to)
{
    std::string frame = Head(303, 261, static_cast<std::int32_t>(2 * (to - from)));
    for (std::size_t i = from; i < to; ++i) {
        const auto code = static_cast<std::int32_t>(kFinanceCode + i);
        frame += Identity(kMarketSH, code, 256) + M32(kQuoteDate) + std::string(224, FillOf(code));
    }
    return frame;
}

} // namespace

TEST(CStkSplit, SplitItemFollowsItsLayoutAndEmptyEventsAreSkipped)
{
    FinanceSenders t;
    const std::string records = SplitRecord(kQuoteTime, -0.5f, 0, 0, 0) +
                                SplitRecord(kQuoteTime, 0, 0, 0, 0) + SplitRecord(0, 1, 1, 1, 1) +
                                SplitRecord(kQuoteTime, 0, 0, 0, 0.001f) +
                                SplitRecord(kQuoteTime, 0, -5, -5, -5) + "tail";
    CStkSplit::SendSplitData(*t.s.h.settings.catalogue.GetService(513), records, kFinanceCode);
    std::string first = M32(kQuoteDate) + Pd(0xBF000005) + Pd(kPd0) + Pd(kPd0) + Pd(kPd0);
    first.resize(80, '\0');
    const std::string frame = t.Sent(0);
    EXPECT_EQ(frame.substr(0, 72 + 160), Head(303, 260, 3) + Identity(kMarketSH, kFinanceCode, 80) + first);
    // -0.5 counts (its absolute value), 0.001 in the fourth value counts,
    // negative second to fourth values do not (compared as they are).
    const auto frames = t.Frames();
    ASSERT_EQ(frames.at(0).records.size(), 3u);
    EXPECT_EQ(frames[0].records[2].Prices("values"), (std::vector<double>{0, 0, 0, 0.001}));

    CStkSplit::SendSplitData(*t.s.h.settings.catalogue.GetService(513), records.substr(0, 19), kFinanceCode);
    // An unknown service: the catalogue hands the caller nothing to send with.
    EXPECT_EQ(t.s.h.settings.catalogue.GetService(999), nullptr);
    EXPECT_EQ(t.s.h.host.messages.size(), 1u);
}

TEST(CStkFinance, FinanceItemsCarryTheValuesAndTheDateRules)
{
    FinanceSenders t;
    CFakeClock in2014(1'000'000, kIn2014);
    t.s.h.context.clock = &in2014;
    const std::string records =
        FinanceRecord(kQuoteTime, 'v') + FinanceRecord(-1, 'w') + FinanceRecord(0, 'x') + "xyz";
    CStkFinance::SendFinaData(*t.s.h.settings.catalogue.GetService(513), records, kFinanceCode);
    const std::string expected = Head(303, 261, 4) + Identity(kMarketSH, kFinanceCode, 256) +
                                 M32(kQuoteDate) + std::string(224, 'v') + M32(20131231) +
                                 std::string(224, 'w') + std::string(256, '\0');
    EXPECT_EQ(t.Sent(0), expected);
}

TEST(CStkFinance, MarketFinanceSendsAnIdentityItemBeforeEachRecord)
{
    FinanceSenders t;
    const std::string records = ByteWriter().I32(600001).Take() + FinanceRecord(kQuoteTime, 'a') +
                                ByteWriter().I32(600002).Take() + FinanceRecord(0, 'b');
    CStkFinance::SendMktFinaData(*t.s.h.settings.catalogue.GetService(513), records);
    const std::string expected = Head(303, 261, 4) + Identity(kMarketSH, 600001, 256) + M32(kQuoteDate) +
                                 std::string(224, 'a') + Identity(kMarketSH, 600002, 256) +
                                 std::string(256, '\0');
    EXPECT_EQ(t.Sent(0), expected);
    const auto frame = t.Frames().at(0);
    EXPECT_EQ(frame.records.at(2).Int("code"), 600002);

    CStkFinance::SendMktFinaData(*t.s.h.settings.catalogue.GetService(513), records.substr(0, 231));
    CStkFinance::SendFinaData(*t.s.h.settings.catalogue.GetService(513), "", kFinanceCode);
    EXPECT_EQ(t.s.h.host.messages.size(), 1u);
}

// A market of more stocks than one frame holds: its finance goes in frames of
// kPieceStocks stocks, in code order, each once the link takes a piece;
// together they carry every stock once, each frame as the layout writes it (a
// market up to the piece size: one frame at once, as ever).
TEST(CStkFinance, ALargeMarketsFinanceGoesInPiecesThatTogetherCarryEveryStockOnce)
{
    constexpr std::size_t kPiece = CLinkWait::kPieceStocks;
    for (const std::size_t stocks : {std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 1}) {
        SCOPED_TRACE(stocks);
        FinanceSenders t;
        CBaseService& service = *t.s.h.settings.catalogue.GetService(513);
        t.s.h.host.congested = true;
        CStkFinance::SendMktFinaData(service, MarketFinance(stocks));
        const std::size_t atOnce = stocks <= kPiece ? 1 : 0;
        ASSERT_EQ(t.s.h.host.messages.size(), atOnce) << "one frame at once, whatever the link; no piece";
        service.m_mktFinancePieces.Drain();
        EXPECT_EQ(t.s.h.host.messages.size(), atOnce) << "the pieces wait while the link is congested";
        t.s.h.host.congested = false;
        service.m_mktFinancePieces.Drain();
        const std::size_t frames = (stocks + kPiece - 1) / kPiece;
        ASSERT_EQ(t.s.h.host.messages.size(), frames);
        for (std::size_t i = 0; i < frames; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(t.Sent(i) == MarketFinanceFrame(i * kPiece, std::min(stocks, (i + 1) * kPiece)));
            EXPECT_EQ(t.s.h.host.messages[i].second, kEveryPeer);
            EXPECT_EQ(t.s.h.host.posts[i].kind, HostPostKind::kState) << "a piece replaces no other";
        }
        EXPECT_FALSE(service.m_mktFinancePieces.Waits());
    }
}

// A peer that lost a piece gets every piece again, each as the link takes
// one; while the pieces to every peer still wait, both go on to their end,
// and newer records start every target over with them.
TEST(CStkFinance, APeerThatLostAPieceGetsEveryPieceAgain)
{
    constexpr std::size_t kPiece = CLinkWait::kPieceStocks;
    constexpr int kSlot = 2;
    constexpr std::size_t kStocks = 2 * kPiece + 1;
    FinanceSenders t;
    CBaseService& service = *t.s.h.settings.catalogue.GetService(513);
    const auto& messages = t.s.h.host.messages;
    t.s.h.host.congested = true;
    CStkFinance::SendMktFinaData(service, MarketFinance(kStocks));
    CStkFinance::SendMktFinaData(service, MarketFinance(kStocks), kSlot);
    ASSERT_TRUE(messages.empty()) << "not a piece while the link is congested";
    t.s.h.host.congested = false;
    service.m_mktFinancePieces.Drain();
    std::vector<std::string> every, slot;
    for (const auto& [bytes, target] : messages)
        (target == kSlot ? slot : every).push_back(bytes);
    const std::vector<std::string> whole = {MarketFinanceFrame(0, kPiece),
                                            MarketFinanceFrame(kPiece, 2 * kPiece),
                                            MarketFinanceFrame(2 * kPiece, kStocks)};
    EXPECT_TRUE(every == whole);
    EXPECT_TRUE(slot == whole);

    // Half way through, the store holds other records (a stock fewer): every
    // target starts over with them, and none gets the older ones' rest.
    t.s.h.host.messages.clear();
    t.s.h.host.posts.clear();
    t.s.h.host.congested = true;
    CStkFinance::SendMktFinaData(service, MarketFinance(kStocks), kSlot);
    CStkFinance::SendMktFinaData(service, MarketFinance(2 * kPiece), 3);
    t.s.h.host.congested = false;
    service.m_mktFinancePieces.Drain();
    std::vector<std::string> toSlot, toThree;
    for (const auto& [bytes, target] : messages)
        (target == kSlot ? toSlot : toThree).push_back(bytes);
    const std::vector<std::string> newer = {MarketFinanceFrame(0, kPiece),
                                            MarketFinanceFrame(kPiece, 2 * kPiece)};
    EXPECT_TRUE(toThree == newer);
    EXPECT_TRUE(toSlot == newer) << "every newer piece, none of the older records";
    EXPECT_FALSE(service.m_mktFinancePieces.Waits());
}

TEST(SendMktCodeValueList, ValuesTruncatedZeroCodesSkipped)
{
    FinanceSenders t;
    const std::vector<CodeValuePair> pairs = {{600000, 12.9}, {0, 5}, {600001, -3.7}, {600002, 5e9}};
    SendMktCodeValueList(*t.s.h.settings.catalogue.GetService(513), pairs);
    auto item = [](std::int32_t code, std::int32_t value) {
        std::string out = M16(kMarketSH) + M32(code) + M32(value);
        out.resize(80, '\0');
        return out;
    };
    EXPECT_EQ(t.Sent(0), Head(303, 512, 3) + item(600000, 12) + item(600001, -3) + item(600002, 705032704));
    // Only empty slots: a frame of 72 bytes with count 0.
    SendMktCodeValueList(*t.s.h.settings.catalogue.GetService(513),
                         std::vector<CodeValuePair>{{0, 1}, {0, 2}});
    EXPECT_EQ(t.Sent(1), Head(303, 512, 0));
    SendMktCodeValueList(*t.s.h.settings.catalogue.GetService(513), std::vector<CodeValuePair>{});
    EXPECT_EQ(t.s.h.host.messages.size(), 2u);
}
