// The snapshot builder: the tagged payload of one record at 5 and 10 levels
// (golden bytes from the tag tables), the choice of tag J or f, the sub-types,
// the list forms, the load protocol and the hold logic of service 5 on a fake
// clock. Frames are read back with hostsim's decoders.
#include "session/CStkSnapshot.h"

#include "session/HostSend.h"
#include "session/tests/RecordTestSupport.h"
#include "testsupport/ScopedZone.h"

#include <ctime>
#include <limits>

namespace {

using namespace wire;

constexpr std::int32_t kSnapshotCode = 600000;

SnapshotRecord GoldenRecord()
{
    SnapshotRecord r;
    r.time = kQuoteTime;
    r.lastClose = 10.0f;
    r.open = 10.5f;
    r.high = 11.0f;
    r.low = 9.5f;
    r.newPrice = 10.75f;
    r.volume = 5e9;            // beyond 32 bits: V carries the low 32 bits
    r.amount = 123456789012.0; // beyond a float's precision: A carries it whole
    r.bidPrice = {10.5f, 10.0f, 9.5f, 0, 0};
    r.bidVolume = {100, 200, 4294967296.0 + 7, 0, 0};
    r.askPrice = {10.75f, 11.0f, 12.5f, 0, 0};
    r.askVolume = {300, 0, 0, 0, 0};
    r.tag_C = 12;
    r.tag_J = 12.0f;
    r.tag_n = 3;
    r.tag_w = -1;
    return r;
}

// The record's 19 items, written from the 5-level tag table.
std::string GoldenPayload()
{
    return Tag('M', M16(kMarketSH)) + Tag('F', M32(kSnapshotCode)) + Tag('D', M32(kQuoteDate)) +
           Tag('T', M32(kQuoteClock)) + Tag('Y', Pd(kPd10)) + Tag('O', Pd(kPd10_5)) + Tag('H', Pd(kPd11)) +
           Tag('L', Pd(kPd9_5)) + Tag('N', Pd(kPd10_75)) + Tag('V', M32(705032704)) +
           Tag('A', M64(123456789012)) +
           Tag('b', Pd(kPd10_5) + Pd(kPd10) + Pd(kPd9_5) + Pd(kPd0) + Pd(kPd0)) +
           Tag('B', M32(100) + M32(200) + M32(7) + M32(0) + M32(0)) +
           Tag('s', Pd(kPd10_75) + Pd(kPd11) + Pd(kPd12_5) + Pd(kPd0) + Pd(kPd0)) +
           Tag('S', M32(300) + M32(0) + M32(0) + M32(0) + M32(0)) + Tag('C', M32(12)) + Tag('J', M32(12)) +
           Tag('n', M32(3)) + Tag('w', M32(-1));
}

SnapshotRecord10 GoldenRecord10()
{
    SnapshotRecord10 r;
    r.time = kQuoteTime;
    r.lastClose = 10.0f;
    r.open = 10.5f;
    r.high = 11.0f;
    r.low = 9.5f;
    r.newPrice = 10.75f;
    r.volume = 1000;
    r.amount = 10750;
    for (std::size_t i = 0; i < 10; ++i) {
        r.bidPrice[i] = i < 5 ? 10.5f : 9.5f;
        r.bidVolume[i] = static_cast<double>(i + 1);
        r.askPrice[i] = i < 5 ? 11.0f : 12.5f;
        r.askVolume[i] = static_cast<double>(100 + i);
    }
    r.tag_C = 5;
    r.tag_J = 12.0f;
    r.tag_t = 1234567890123;
    r.tag_w = 12.5f;
    r.tag_I = -2;
    r.tag_W = 10.0f;
    r.tag_i = 11.0f;
    r.tag_m = 0.0f;
    return r;
}

std::string Repeat(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// The 10-level items, written from the 10-level tag list.
std::string GoldenPayload10()
{
    return Tag('M', M16(kMarketSH)) + Tag('F', M32(kSnapshotCode)) + Tag('D', M32(kQuoteDate)) +
           Tag('T', M32(kQuoteClock)) + Tag('Y', Pd(kPd10)) + Tag('O', Pd(kPd10_5)) + Tag('H', Pd(kPd11)) +
           Tag('L', Pd(kPd9_5)) + Tag('N', Pd(kPd10_75)) + Tag('V', M32(1000)) + Tag('A', M64(10750)) +
           Tag('b', Repeat(Pd(kPd10_5), 5)) + Tag('v', Repeat(Pd(kPd9_5), 5)) +
           Tag('B', M32(1) + M32(2) + M32(3) + M32(4) + M32(5)) +
           Tag('x', M32(6) + M32(7) + M32(8) + M32(9) + M32(10)) + Tag('s', Repeat(Pd(kPd11), 5)) +
           Tag('u', Repeat(Pd(kPd12_5), 5)) + Tag('S', M32(100) + M32(101) + M32(102) + M32(103) + M32(104)) +
           Tag('z', M32(105) + M32(106) + M32(107) + M32(108) + M32(109)) + Tag('C', M32(5)) +
           Tag('J', M32(12)) + Tag('t', M64(1234567890123)) + Tag('w', Pd(kPd12_5)) + Tag('I', M64(-2)) +
           Tag('W', Pd(kPd10)) + Tag('i', Pd(kPd11)) + Tag('m', Pd(kPd0));
}

// A service with the label "SH" and a quote object of its stock.
struct CQuoteSetup
{
    explicit CQuoteSetup(std::int32_t serviceId, std::int32_t levels = 5) : service(s.Kind(serviceId))
    {
        service.SetLabel("SH");
        object = std::make_unique<CStkSnapshot>(service, kSnapshotCode, levels, 0.0f);
    }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    std::size_t Sent() const { return s.h.host.messages.size(); }

    CServiceHarness s;
    CBaseService& service;
    std::unique_ptr<CStkSnapshot> object;
};

SnapshotRecord Quote(std::int32_t time, float price)
{
    SnapshotRecord r;
    r.time = time;
    r.newPrice = price;
    r.volume = 100;
    return r;
}

} // namespace

TEST(CStkSnapshot, RecordGoesOutAsThe754BytePayloadOfTheTagTable)
{
    CQuoteSetup t(513);
    t.object->m_snapshot = GoldenRecord();
    t.object->SendSnapshot();
    ASSERT_EQ(t.Sent(), 1u);
    const std::string payload = GoldenPayload();
    ASSERT_EQ(payload.size(), 754u);
    EXPECT_EQ(t.s.h.host.messages[0].first, Head(302, 2, 1) + payload);
    // Not service 5: sent at once, the current record stays, a second call sends it again.
    EXPECT_EQ(t.object->m_snapshot.time, kQuoteTime);
    EXPECT_EQ(t.object->m_fLastVolume, 5e9f);
    t.object->SendSnapshot();
    EXPECT_EQ(t.Sent(), 2u);

    // The host reads the fixture's values back whole.
    const auto frames = t.Frames();
    const DecodedRecord& r = frames[0].records.at(0);
    EXPECT_EQ(frames[0].head.Int("M"), kMarketSH);
    EXPECT_EQ(r.Names(), "FDTYOHLNVAbBsSCJnw");
    EXPECT_EQ(r.Int("A"), 123456789012);
    EXPECT_EQ(r.Int("V"), 705032704);
    EXPECT_EQ(r.Price("N"), 10.75);
    EXPECT_EQ(r.Prices("s"), (std::vector<double>{10.75, 11, 12.5, 0, 0}));
}

TEST(CStkSnapshot, TenLevelRecordGoesOutAsThe1210BytePayload)
{
    CQuoteSetup t(101, 10);
    t.object->m_snapshot10 = GoldenRecord10();
    t.object->SendSnapshot10();
    ASSERT_EQ(t.Sent(), 1u);
    const std::string payload = GoldenPayload10();
    ASSERT_EQ(payload.size(), 1210u);
    EXPECT_EQ(t.s.h.host.messages[0].first, Head(302, 276, 1) + payload);
    EXPECT_EQ(t.object->m_fLastVolume, 0.0f) << "only the 5-level send keeps the last volume";
    const auto r = t.Frames()[0].records.at(0);
    EXPECT_EQ(r.Names(), "FDTYOHLNVAbvBxsuSzCJtwIWim");
    EXPECT_EQ(r.Int("t"), 1234567890123);
    EXPECT_EQ(r.Ints("z"), (std::vector<std::int64_t>{105, 106, 107, 108, 109}));
}

TEST(CStkSnapshot, TagJForWholeNumbersUpTo32BitsElseTagF)
{
    struct Case
    {
        float tagJ;
        char tag;
        std::size_t payload;
    };
    const Case cases[] = {
        {12.0f, 'J', 754}, {0.0f, 'J', 754},          {12.5f, 'f', 726},
        {-3.0f, 'f', 726}, {4294967296.0f, 'f', 726}, {std::numeric_limits<float>::quiet_NaN(), 'f', 726},
    };
    for (const auto& c : cases) {
        CQuoteSetup t(513);
        t.object->m_snapshot = GoldenRecord();
        t.object->m_snapshot.tag_J = c.tagJ;
        t.object->SendSnapshot();
        ASSERT_EQ(t.Sent(), 1u);
        EXPECT_EQ(t.s.h.host.messages[0].first.size(), 72 + c.payload) << c.tagJ;
        const auto r = t.Frames()[0].records.at(0);
        EXPECT_TRUE(r.Has(std::string(1, c.tag))) << c.tagJ << " " << r.Names();
        // (4294967296 is above what a PackedDecimal holds: it goes as the overflow mark.)
        if (c.tag == 'f' && std::fabs(c.tagJ) <= 9999999.0f) {
            EXPECT_EQ(r.Price("f"), c.tagJ);
        }
    }
}

// Volumes and amounts keep their value to the encoder; conversions to the
// integer fields saturate, and NaN gives 0.
TEST(CStkSnapshot, IntegerFieldsSaturateAndNaNIsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double volume, amount, tagC;
        std::int64_t v, a, c;
    };
    const Case cases[] = {
        {nan, nan, nan, 0, 0, 0},
        {inf, inf, -inf, -1, std::numeric_limits<std::int64_t>::max(), 0},
        {-inf, -1e30, 1e30, 0, std::numeric_limits<std::int64_t>::min(), -1},
        {16777217.0, 9007199254740993.0, 4294967297.0, 16777217, 9007199254740992, 1},
        {-2.9, -2.9, -2.9, -2, -2, -2},
    };
    for (const auto& c : cases) {
        CQuoteSetup t(513);
        t.object->m_snapshot = GoldenRecord();
        t.object->m_snapshot.volume = c.volume;
        t.object->m_snapshot.amount = c.amount;
        t.object->m_snapshot.tag_C = c.tagC;
        t.object->SendSnapshot();
        const auto r = t.Frames().at(0).records.at(0);
        EXPECT_EQ(r.Int("V"), c.v) << c.volume;
        EXPECT_EQ(r.Int("A"), c.a) << c.amount;
        EXPECT_EQ(r.Int("C"), c.c) << c.tagC;
    }
}

TEST(CStkSnapshot, SubTypeByServiceAndDepthCountAlwaysOne)
{
    struct Case
    {
        std::int32_t service;
        std::int32_t levels;
        std::int32_t subType;
    };
    for (const Case c : {Case{769, 5, 1036}, Case{770, 5, 1036}, Case{513, 5, 2}, Case{1, 5, 2},
                         Case{101, 10, 276}, Case{769, 10, 276}}) {
        CQuoteSetup t(c.service, c.levels);
        if (c.levels == 5) {
            t.object->m_snapshot = GoldenRecord();
            t.object->SendSnapshot();
            t.object->SendSnapshot(std::vector<SnapshotRecord>{GoldenRecord(), GoldenRecord()});
        } else {
            t.object->m_snapshot10 = GoldenRecord10();
            t.object->SendSnapshot10();
            t.object->SendSnapshot10(std::vector<SnapshotRecord10>{GoldenRecord10(), GoldenRecord10()});
        }
        const auto frames = t.Frames();
        ASSERT_EQ(frames.size(), 2u) << c.service;
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.subType, c.subType) << c.service;
            EXPECT_EQ(frame.count, 1) << c.service;
        }
        EXPECT_EQ(frames[1].records.size(), 2u);
    }
}

TEST(CStkSnapshot, ListFormsTreatARecordWithoutTimeDifferently)
{
    CQuoteSetup t(513);
    // An empty list: a frame without payload.
    t.object->SendSnapshot(std::vector<SnapshotRecord>{});
    t.object->SendSnapshot10(std::vector<SnapshotRecord10>{});
    ASSERT_EQ(t.Sent(), 2u);
    EXPECT_EQ(t.s.h.host.messages[0].first, Head(302, 2, 1));
    EXPECT_EQ(t.s.h.host.messages[1].first, Head(302, 276, 1));

    // 5 levels: a record with time 0 sends nothing at all.
    std::vector<SnapshotRecord> list(3, GoldenRecord());
    list[2].time = 0;
    t.object->SendSnapshot(list);
    EXPECT_EQ(t.Sent(), 2u);

    // 10 levels: such a record is skipped.
    std::vector<SnapshotRecord10> list10(3, GoldenRecord10());
    list10[1].time = 0;
    list10[2].newPrice = 12.5f;
    t.object->SendSnapshot10(list10);
    ASSERT_EQ(t.Sent(), 3u);
    const auto frame = t.Frames()[2];
    ASSERT_EQ(frame.records.size(), 2u);
    EXPECT_EQ(frame.records[1].Price("N"), 12.5);
    // The list forms keep away from the held records and the last volume.
    EXPECT_EQ(t.object->m_fLastVolume, 0.0f);
}

TEST(CStkSnapshot, NothingWithoutATime)
{
    CQuoteSetup t(513);
    t.object->m_snapshot = GoldenRecord();
    t.object->m_snapshot.time = 0;
    t.object->SendSnapshot();
    t.object->m_snapshot.time = -5;
    t.object->SendSnapshot();
    EXPECT_EQ(t.Sent(), 0u);
}

namespace {

class CCountingSnapshot : public CStkSnapshot
{
public:
    using CStkSnapshot::CStkSnapshot;
    std::int32_t GetBasicSnapshot() override
    {
        ++basics;
        m_snapshot = GoldenRecord();
        return result;
    }
    void GetUpdateSnapshot() override { ++updates; }
    int basics = 0, updates = 0;
    std::int32_t result = 1;
};

} // namespace

TEST(CStkSnapshot, LoadBasicSnapshotRunsOnceThenTheUpdatesSeen)
{
    CQuoteSetup t(513);
    CCountingSnapshot object(t.service, kSnapshotCode, 5, 0.0f);
    object.m_bUpdateSeen = 1;
    object.LoadBasicSnapshot();
    EXPECT_EQ(object.basics, 1);
    EXPECT_EQ(object.updates, 1);
    EXPECT_EQ(t.Sent(), 1u);
    object.LoadBasicSnapshot();
    EXPECT_EQ(object.basics, 1);
    EXPECT_EQ(t.Sent(), 1u);

    // A load that yields nothing to send is not retried; no update seen, none applied.
    CCountingSnapshot failed(t.service, kSnapshotCode, 5, 0.0f);
    failed.result = 0;
    failed.LoadBasicSnapshot();
    failed.LoadBasicSnapshot();
    EXPECT_EQ(failed.basics, 1);
    EXPECT_EQ(failed.updates, 0);
    EXPECT_EQ(t.Sent(), 1u);
}

TEST(CStkSnapshot, CutTimerRunsOnlyForService5AtItsDepth)
{
    CQuoteSetup five(5), fiveTen(5, 10), other(513);
    EXPECT_TRUE(five.object->m_timer.IsRunning());
    EXPECT_FALSE(five.object->m_timer10.IsRunning());
    EXPECT_TRUE(fiveTen.object->m_timer10.IsRunning());
    EXPECT_FALSE(fiveTen.object->m_timer.IsRunning());
    EXPECT_FALSE(other.object->m_timer.IsRunning() || other.object->m_timer10.IsRunning());
}

// Service 5 holds a record back: a step is a record (time offset, price) sent
// after the clock moved by `advance` ms, or (time -1) a timer tick; `sent` is
// the price of the record that went out at that step (0: nothing).
TEST(CStkSnapshot, Service5HoldsAndFlushesOnTheFakeClock)
{
    struct Step
    {
        std::int64_t advance;
        std::int32_t time; // offset from kQuoteTime; -1 a timer tick; -2 a send with time 0
        float price;
        float sent;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"the first record is held", {{0, 0, 10.0f, 0}, {999, -1, 0, 0}, {1, -1, 0, 10.0f}, {300, -1, 0, 0}}},
        {"same time, price within 0.0001: only the last goes out, 1000 ms after it",
         {{0, 0, 10.0f, 0}, {500, 0, 10.00005f, 0}, {999, -1, 0, 0}, {1, -1, 0, 10.00005f}}},
        {"same time, price 0.0002 higher: the held one goes out",
         {{0, 0, 10.0f, 0}, {10, 0, 10.0002f, 10.0f}, {1000, -1, 0, 10.0002f}}},
        {"later time, same price: the held one goes out",
         {{0, 0, 10.0f, 0}, {10, 1, 10.0f, 10.0f}, {999, -1, 0, 0}, {1, -1, 0, 10.0f}}},
        {"after a flush a different record sends the old one again",
         {{0, 0, 10.0f, 0}, {1000, -1, 0, 10.0f}, {10, 1, 11.0f, 10.0f}, {1000, -1, 0, 11.0f}}},
        {"after a flush a matching record replaces it silently",
         {{0, 0, 10.0f, 0}, {1000, -1, 0, 10.0f}, {10, 0, 10.0f, 0}, {1000, -1, 0, 10.0f}}},
        {"a send with time 0 sends the held record and nothing waits",
         {{0, 0, 10.0f, 0}, {10, -2, 0, 10.0f}, {2000, -1, 0, 0}}},
    };
    for (const auto& c : cases) {
        CQuoteSetup t(5);
        CStkSnapshot& object = *t.object;
        std::size_t sent = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            t.s.h.clock.Advance(step.advance);
            if (step.time == -1) {
                object.OnCutTimer();
            } else if (step.time == -2) {
                object.m_snapshot.time = 0;
                object.SendSnapshot();
            } else {
                object.m_snapshot = Quote(kQuoteTime + step.time, step.price);
                object.SendSnapshot();
            }
            const auto frames = t.Frames();
            if (step.sent == 0) {
                EXPECT_EQ(frames.size(), sent) << c.name << ", step " << i;
                continue;
            }
            ASSERT_EQ(frames.size(), sent + 1) << c.name << ", step " << i;
            EXPECT_NEAR(frames.back().records.at(0).Price("N"), step.sent, 1e-6) << c.name << ", step " << i;
            ++sent;
        }
        if (c.steps.back().time == -2) {
            EXPECT_EQ(object.m_nHoldTick, 0u) << c.name;
        }
    }
}

TEST(CStkSnapshot, TenLevelHoldUsesItsOwnRecordAndTimer)
{
    CQuoteSetup t(5, 10);
    CStkSnapshot& object = *t.object;
    // Never held: ticks send nothing.
    for (int i = 0; i < 5; ++i) {
        t.s.h.clock.Advance(300);
        object.OnCutTimer10();
    }
    EXPECT_EQ(t.Sent(), 0u);
    object.m_snapshot10 = GoldenRecord10();
    object.SendSnapshot10();
    EXPECT_EQ(t.Sent(), 0u);
    EXPECT_EQ(object.m_holdSnapshot10.time, kQuoteTime);
    t.s.h.clock.Advance(1000);
    object.OnCutTimer(); // the 5-level timer's work holds nothing
    EXPECT_EQ(t.Sent(), 0u);
    object.OnCutTimer10();
    ASSERT_EQ(t.Sent(), 1u);
    EXPECT_EQ(t.Frames()[0].subType, 276);
    EXPECT_EQ(object.m_nHoldTick10, 0u);
}

namespace {

// Sends one record a time, the way a subclass applies a burst of updates.
class CBurstSnapshot : public CStkSnapshot
{
public:
    using CStkSnapshot::CStkSnapshot;
    void GetUpdateSnapshot() override
    {
        const CBurst burst(*this);
        for (const std::int32_t time : times) {
            m_snapshot = Quote(time, 10.0f);
            SendSnapshot();
        }
    }
    std::vector<std::int32_t> times;
};

struct DatedCase
{
    std::int32_t time;
    std::int32_t date;
    std::int32_t clock;
};

void ExpectDates(CQuoteSetup& t, std::size_t from, const std::vector<DatedCase>& cases)
{
    const auto frames = t.Frames();
    ASSERT_EQ(frames.size(), from + cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].time);
        const DecodedRecord& r = frames[from + i].records.at(0);
        EXPECT_EQ(r.Int("D"), cases[i].date);
        EXPECT_EQ(r.Int("T"), cases[i].clock);
    }
}

} // namespace

TEST(CStkSnapshot, RecordsOfOneBurstAreDatedEachInItsOwnLocalDay)
{
    CQuoteSetup t(513);
    CBurstSnapshot object(t.service, kSnapshotCode, 5, 0.0f);
    // Over midnight and back, a day on and a day back, in Asia/Shanghai (UTC+8).
    const std::vector<DatedCase> cases = {
        {kQuoteTime, 20240102, 93000},               // 2024-01-02 09:30:00
        {kQuoteTime + 52199, 20240102, 235959},      // 23:59:59
        {kQuoteTime + 52200, 20240103, 0},           // 2024-01-03 00:00:00
        {kQuoteTime + 86400 + 1, 20240103, 93001},   // 09:30:01
        {kQuoteTime - 86400, 20240101, 93000},       // 2024-01-01 09:30:00
        {kQuoteTime + 366 * 86400, 20250102, 93000}, // a year on
    };
    for (const auto& c : cases)
        object.times.push_back(c.time);
    object.GetUpdateSnapshot();
    ExpectDates(t, 0, cases);
}

TEST(CStkSnapshot, ANewBurstDatesInTheZoneOfItsTime)
{
    CQuoteSetup t(513);
    CBurstSnapshot object(t.service, kSnapshotCode, 5, 0.0f);
    object.times = {kQuoteTime};
    object.GetUpdateSnapshot();
    ExpectDates(t, 0, {{kQuoteTime, 20240102, 93000}});
    {
        // The computer moved to New York (UTC-5 in January): the same time is
        // the evening before there.
        const CScopedZone zone("America/New_York");
        object.GetUpdateSnapshot();
    }
    object.GetUpdateSnapshot();
    ExpectDates(t, 1, {{kQuoteTime, 20240101, 203000}, {kQuoteTime, 20240102, 93000}});
}

namespace {

// Within one burst: a record, a list of one, another record.
class CMixedBurstSnapshot : public CStkSnapshot
{
public:
    using CStkSnapshot::CStkSnapshot;
    void GetUpdateSnapshot() override
    {
        const CBurst burst(*this);
        m_snapshot = Quote(kQuoteTime, 10.0f);
        SendSnapshot();
        const std::vector<SnapshotRecord> list = {Quote(kQuoteTime + 1, 11.0f)};
        SendSnapshot(list);
        m_snapshot = Quote(kQuoteTime + 2, 12.0f);
        SendSnapshot();
    }
};

} // namespace

// A frame sent by another form while a burst holds records joins the burst in
// its place: the host sees the quotes in the order they were sent.
TEST(CStkSnapshot, AListSentWithinABurstKeepsItsPlaceAmongTheBurstsRecords)
{
    CQuoteSetup t(513);
    CMixedBurstSnapshot object(t.service, kSnapshotCode, 5, 0.0f);
    object.GetUpdateSnapshot();
    const auto frames = t.Frames();
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].records.at(0).Price("N"), 10.0 + static_cast<double>(i)) << i;
    EXPECT_EQ(t.s.h.host.handedOverTogether, (std::vector<std::size_t>{3}));
}

namespace {

// A frame that reaches the host through the context, not through the stock's
// frames: as a service's market-level frame, a state or an answer would.
struct ContextFrameCase
{
    const char* name;
    HostPost post;
    int target;
};

const std::string& ContextFrame()
{
    static const std::string frame = HostFrame::Head(kHostFrameRecords, 9, 0) + "market";
    return frame;
}

// Within one burst: a record, a frame sent through the context, a record.
class CContextFrameSnapshot : public CStkSnapshot
{
public:
    using CStkSnapshot::CStkSnapshot;
    void GetUpdateSnapshot() override
    {
        const CBurst burst(*this);
        m_snapshot = Quote(kQuoteTime, 10.0f);
        SendSnapshot();
        HostPayload::SendFrame(Context(), std::string_view(ContextFrame()), between.post, between.target);
        m_snapshot = Quote(kQuoteTime + 1, 11.0f);
        SendSnapshot();
    }
    ContextFrameCase between{"", HostPost::Other(), kEveryPeer};
};

// What the host received, in order: "record at P" for a quote record of
// price P, "context frame to T" for the frame sent through the context.
std::vector<std::string> ReceivedInOrder(const CRecordingHostSender& host)
{
    std::vector<std::string> received;
    for (const auto& [bytes, target] : host.messages) {
        if (bytes == ContextFrame()) {
            received.push_back("context frame to " + std::to_string(target));
            continue;
        }
        const auto frame = DecodeHostFrame(bytes);
        received.push_back(frame && !frame->records.empty()
                               ? "record at " + std::to_string(static_cast<int>(frame->records[0].Price("N")))
                               : std::string("something else"));
    }
    return received;
}

} // namespace

// While a stock's burst is open it is the context's host: a frame sent through
// the context meanwhile, whatever it is and whoever it is for, reaches the host
// after the records the burst holds, in the order sent.
TEST(CStkSnapshot, AFrameSentThroughTheContextWithinABurstKeepsItsPlace)
{
    const std::vector<ContextFrameCase> cases = {
        {"a market frame for every peer", HostPost::Other(), kEveryPeer},
        {"a state for one peer", HostPost::State(), 2},
        {"an answer", HostPost::Answer("request"), kEveryPeer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQuoteSetup t(513);
        CContextFrameSnapshot object(t.service, kSnapshotCode, 5, 0.0f);
        object.between = c;
        object.GetUpdateSnapshot();
        EXPECT_EQ(ReceivedInOrder(t.s.h.host),
                  (std::vector<std::string>{"record at 10", "context frame to " + std::to_string(c.target),
                                            "record at 11"}));
    }
}

namespace {

// A stock whose own record reaches the host through the context rather than
// through the sender it is given.
class COwnThroughContextSnapshot : public CStkSnapshot
{
public:
    using CStkSnapshot::CStkSnapshot;
    using CStkSnapshot::SendOwnRecord;

protected:
    void WriteOwnRecord(IHostSender& /*host*/, int target) override
    {
        HostPayload::SendFrame(Context(), std::string_view(ContextFrame()), HostPost::Other(), target);
    }
};

} // namespace

// The drain of a congestion brings the stocks up to date through a burst that
// is the context's host meanwhile: what a stock sends through the context
// goes after the records the burst holds.
TEST(CStkSnapshot, WhatADrainedStockSendsThroughTheContextGoesAfterItsRecords)
{
    CQuoteSetup t(513);
    COwnThroughContextSnapshot object(t.service, kSnapshotCode, 5, 0.0f);
    t.s.h.host.congested = true;
    object.m_snapshot = Quote(kQuoteTime, 10.0f);
    object.SendSnapshot();
    object.SendOwnRecord();
    ASSERT_EQ(t.Sent(), 0u);
    t.s.h.host.ClearLink();
    EXPECT_EQ(ReceivedInOrder(t.s.h.host), (std::vector<std::string>{"record at 10", "context frame to -1"}));
}
