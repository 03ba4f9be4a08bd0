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

constexpr std::int32_t kCode = 600000;
// 2014-06-01 12:00 in the tests' time zone.
constexpr std::int64_t kIn2014 = 1401595200;

struct Senders
{
    Senders() { s.Kind(513).SetLabel("SH"); }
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

} // namespace

TEST(CStkSplit, SplitItemFollowsItsLayoutAndEmptyEventsAreSkipped)
{
    Senders t;
    const std::string records = SplitRecord(kQuoteTime, -0.5f, 0, 0, 0) +
                                SplitRecord(kQuoteTime, 0, 0, 0, 0) + SplitRecord(0, 1, 1, 1, 1) +
                                SplitRecord(kQuoteTime, 0, 0, 0, 0.001f) +
                                SplitRecord(kQuoteTime, 0, -5, -5, -5) + "tail";
    CStkSplit::SendSplitData(*t.s.h.settings.catalogue.GetService(513), records, kCode);
    std::string first = M32(kQuoteDate) + Pd(0xBF000005) + Pd(kPd0) + Pd(kPd0) + Pd(kPd0);
    first.resize(80, '\0');
    const std::string frame = t.Sent(0);
    EXPECT_EQ(frame.substr(0, 72 + 160), Head(303, 260, 3) + Identity(kMarketSH, kCode, 80) + first);
    // -0.5 counts (its absolute value), 0.001 in the fourth value counts,
    // negative second to fourth values do not (compared as they are).
    const auto frames = t.Frames();
    ASSERT_EQ(frames.at(0).records.size(), 3u);
    EXPECT_EQ(frames[0].records[2].Prices("values"), (std::vector<double>{0, 0, 0, 0.001}));

    CStkSplit::SendSplitData(*t.s.h.settings.catalogue.GetService(513), records.substr(0, 19), kCode);
    // An unknown service: the catalogue hands the caller nothing to send with.
    EXPECT_EQ(t.s.h.settings.catalogue.GetService(999), nullptr);
    EXPECT_EQ(t.s.h.host.messages.size(), 1u);
}

TEST(CStkFinance, FinanceItemsCarryTheValuesAndTheDateRules)
{
    Senders t;
    CFakeClock in2014(1'000'000, kIn2014);
    t.s.h.context.clock = &in2014;
    const std::string records =
        FinanceRecord(kQuoteTime, 'v') + FinanceRecord(-1, 'w') + FinanceRecord(0, 'x') + "xyz";
    CStkFinance::SendFinaData(*t.s.h.settings.catalogue.GetService(513), records, kCode);
    const std::string expected = Head(303, 261, 4) + Identity(kMarketSH, kCode, 256) + M32(kQuoteDate) +
                                 std::string(224, 'v') + M32(20131231) + std::string(224, 'w') +
                                 std::string(256, '\0');
    EXPECT_EQ(t.Sent(0), expected);
}

TEST(CStkFinance, MarketFinanceSendsAnIdentityItemBeforeEachRecord)
{
    Senders t;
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
    CStkFinance::SendFinaData(*t.s.h.settings.catalogue.GetService(513), "", kCode);
    EXPECT_EQ(t.s.h.host.messages.size(), 1u);
}

TEST(SendMktCodeValueList, ValuesTruncatedZeroCodesSkipped)
{
    Senders t;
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
