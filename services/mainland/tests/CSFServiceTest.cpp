// The SF service (517): its start requests, the basic and update snapshots of
// 152-byte records (chained code and time, XOR deltas, references), ticks and
// bars in hundredths, the history window in two zones, and requests that end
// only on their own path (a second tick of a trace no longer ends a later
// request) or at once when the service does not serve them.
#include "services/mainland/CSFService.h"

#include "services/mainland/tests/MainlandRequestSupport.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>

using namespace mltest;

namespace {

using SF = HarnessOf<CSFService>;
// How many requests the service makes at its start, as StartRequestsInOrder lists them; later
// tests count their own requests from here.
constexpr std::size_t kSfStart = 5;

// A quote in plain values, prices in hundredths, before any coding. The tests set the code and
// change single fields of a copy, so a delta between two quotes touches only what the test is
// about.
struct SFQuote
{
    std::uint32_t code = 0;
    std::uint32_t time = 1700000000;
    std::int32_t close = 1000; // 10.00
    std::int32_t open = 1010, high = 1050, low = 990, last = 1020;
    std::int32_t volume = 300;
    float amount = 30600.0f;
    std::int32_t further1 = 1100, further2 = 900;
    std::int32_t bid[5] = {1019, 1018, 1017, 1016, 1015};
    // The last volume has only the top bit set: read as a signed number it would be negative, so
    // it shows whether volumes are taken as unsigned.
    std::uint32_t bidVolume[5] = {1, 2, 3, 4, 0x80000000u};
    std::int32_t ask[5] = {1020, 1021, 1022, 1023, 1024};
    std::uint32_t askVolume[5] = {5, 6, 7, 8, 9};
};

// The raw record: prices XORed with the last close (the reference word).
std::string Raw(const SFQuote& q)
{
    const auto c = static_cast<std::uint32_t>(q.close);
    // An open of 1010 against a close of 1000 is stored as 1010 ^ 1000 = 26, and 26 ^ 1000 gives
    // 1010 back. The close itself is stored plainly, as the reader needs it first.
    auto coded = [c](std::int32_t price) { return Le32(static_cast<std::uint32_t>(price) ^ c); };
    // The order and number of words are the record's layout: 18 here and 20 for the five levels of
    // each side make 38 words, or 152 bytes. The zeros hold the place of words these tests do not
    // set. The two further prices are not XORed with the close.
    std::string r = Le32(q.code) + Le32(q.time) + Le32(c) + coded(q.open) + coded(q.high) + coded(q.low) +
                    coded(q.last) + Le32(static_cast<std::uint32_t>(q.volume)) + Le32(0) + Le32(0) +
                    Le32(std::bit_cast<std::uint32_t>(q.amount)) + Le32(0) + Le32(0) + Le32(0) +
                    Le32(static_cast<std::uint32_t>(q.further1)) +
                    Le32(static_cast<std::uint32_t>(q.further2)) + Le32(0) + Le32(0);
    for (auto p : q.bid)
        r += coded(p);
    for (auto v : q.bidVolume)
        r += Le32(v);
    for (auto p : q.ask)
        r += coded(p);
    for (auto v : q.askVolume)
        r += Le32(v);
    return r;
}

// Records with code and time chained to the previous record's.
std::string Chained(const std::vector<std::string>& raws)
{
    std::string out;
    for (std::size_t i = 0; i < raws.size(); ++i) {
        std::string r = raws[i];
        // Only the first 8 bytes, code and time, are chained, and against the previous raw record,
        // not its chained form: codes 7 and 9 are stored as 7 and 7 ^ 9 = 14, and an equal time
        // becomes 0. The first record stays plain.
        if (i > 0)
            for (std::size_t b = 0; b < 8; ++b)
                r[b] = static_cast<char>(r[b] ^ raws[i - 1][b]);
        out += r;
    }
    return out;
}

// The update of one record: bytes that did not change become 0, and a bid volume going from 1 to
// 77 becomes 1 ^ 77 = 76. Code and time (bytes 0 to 7) stay plain, because Chained codes them
// afterwards. Both records must have the same length.
std::string Delta(const std::string& before, const std::string& after)
{
    std::string d = after;
    for (std::size_t b = 8; b < d.size(); ++b)
        d[b] = static_cast<char>(before[b] ^ after[b]);
    return d;
}

const NodePath kBasic{517, 0xFFFF, 0xFFFF};
const NodePath kUpdate{517, 0xFFFF, 0xFFFE};

} // namespace

TEST(CSFService, StartRequestsInOrder)
{
    SF m(517);
    // The update snapshot (65534) is asked for with 103 and the basic one (65535) with 102; the
    // four 103 requests match the four push paths counted below.
    EXPECT_EQ(m.Requests(kSfStart), (std::vector<std::string>{
                                        "103 2-517-65534 v0 s0",
                                        "103 2-517-65535 v0 s0",
                                        "103 2-517-65533 v0 s0",
                                        "103 3-517-65535-65534 v0 s0",
                                        "102 3-517-65535-65535 v0 s0",
                                    }));
    EXPECT_EQ(m.service->m_vecPushPaths.size(), 4u);
}

TEST(CSFService, BasicAndUpdateSnapshotsDecodeTheirRecordsAndReferences)
{
    SF m(517);
    SFQuote a, b;
    a.code = 7;
    b.code = 9;
    b.close = 2000;
    // The basic snapshot has sequence 5 and the update after it 6, so the update applies directly
    // on top of it.
    m.StorePiece(kBasic, 1, 5, Chained({Raw(a), Raw(b)}));
    m.Arrived(kBasic); // before any update: loaded when the first update comes
    EXPECT_TRUE(m.service->m_mapSnapshot.empty());
    SFQuote a2 = a;
    a2.bidVolume[0] = 77;
    m.StorePiece(kUpdate, 1, 6, Chained({Delta(Raw(a), Raw(a2))}));
    m.Arrived(kUpdate);
    // The update names only stock 7, so stock 9 can only have come from the basic snapshot.
    ASSERT_EQ(m.service->m_mapSnapshot.size(), 2u);
    const MktSnapshotEntry& e = m.service->m_mapSnapshot[7];
    EXPECT_FLOAT_EQ(e.lastClose, 10.0f);
    EXPECT_FLOAT_EQ(e.open, 10.1f);
    EXPECT_FLOAT_EQ(e.newPrice, 10.2f);
    EXPECT_EQ(e.volume, 300.0);
    EXPECT_EQ(e.amount, 30600.0);
    EXPECT_FLOAT_EQ(e.bidPrice[0], 10.19f);
    EXPECT_EQ(e.bidVolume[0], 77.0);         // the update changed only this
    EXPECT_EQ(e.bidVolume[4], 2147483648.0); // unsigned volumes stay positive
    EXPECT_FLOAT_EQ(e.askPrice[4], 10.24f);
    EXPECT_FLOAT_EQ(m.service->m_mapSnapshot[9].lastClose, 20.0f);
    // The two further prices, 1100 and 900, become the reference's high and low.
    EXPECT_FLOAT_EQ(m.service->m_mapStkRef[7].high, 11.0f);
    EXPECT_FLOAT_EQ(m.service->m_mapStkRef[7].low, 9.0f);
    EXPECT_EQ(m.service->m_nSnapshotSeq, 6);

    // A further price moved by 0.01 resends the stock's reference.
    m.ClearHost();
    SFQuote a3 = a2;
    a3.further1 = 1101;
    // Sequence 7 follows 6, and the delta is taken from a2, the state held after the last update,
    // not from the basic record.
    m.StorePiece(kUpdate, 1, 7, Chained({Delta(Raw(a2), Raw(a3))}), 2);
    m.Arrived(kUpdate);
    EXPECT_FLOAT_EQ(m.service->m_mapStkRef[7].high, 11.01f);
    // Stock 7's quote and its reference go out again; stock 9, unchanged, does not.
    std::vector<std::int64_t> codes;
    bool reference = false;
    for (const auto& frame : m.Frames(302, -1))
        for (const auto& record : frame.records) {
            codes.push_back(record.Int("F"));
            // The quote's own high is 10.50, so 11.01 can only come from the reference record, and
            // the tolerance is fine enough to tell it from the former 11.00.
            reference = reference || std::abs(record.Price("H") - 11.01) < 1e-4;
        }
    EXPECT_EQ(codes, (std::vector<std::int64_t>{7, 7})) << "the quote, then the reference";
    EXPECT_TRUE(reference) << "the reference carries the moved price";

    // A gap: both nodes asked for again from nothing, nothing sent.
    m.ClearHost();
    const auto before = m.Requests(kSfStart).size();
    // Sequence 9 after 7 leaves out 8, and a delta is only right on the exact state it was made
    // from. Both snapshots are therefore asked for with v0 s0.
    m.StorePiece(kUpdate, 1, 9, Chained({Delta(Raw(a3), Raw(a))}), 3);
    m.Arrived(kUpdate);
    EXPECT_EQ(RequestsAfter(m, before, 2),
              (std::vector<std::string>{"103 3-517-65535-65534 v0 s0", "102 3-517-65535-65535 v0 s0"}));
    EXPECT_TRUE(m.Frames().empty());
}

TEST(CSFService, TicksAndBarsComeInHundredths)
{
    SF m(517);
    // A tick takes 16 bytes: time, price in hundredths, volume and the amount as a float. It is
    // read back below as the second record of its frame.
    std::string ticks = Le32(1700000000) + Le32(1234) + Le32(500) + Le32(std::bit_cast<std::uint32_t>(61.7f));
    m.StoreRecords(NodePath{517, 7, 0xF000}, 1, 1, 16, ticks);
    m.Arrived(NodePath{517, 7, 0xF000});
    auto tickFrames = m.Frames(303, 256);
    ASSERT_EQ(tickFrames.size(), 1u);
    EXPECT_EQ(tickFrames[0].records[1].Price("price"), 12.34);
    EXPECT_EQ(tickFrames[0].records[1].Int("volume"), 500);

    // A bar takes 28 bytes: time, open, high, low, close, volume and the amount as a float. The
    // two bytes "xy" are an incomplete second bar and must not yield one.
    std::string bars = Le32(1700000000) + Le32(1000) + Le32(1100) + Le32(900) + Le32(1050) + Le32(70) +
                       Le32(std::bit_cast<std::uint32_t>(7350.0f));
    const auto converted = CSFService::ConvertHistory(bars + "xy");
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_FLOAT_EQ(converted[0].high, 11.0f);
    EXPECT_FLOAT_EQ(converted[0].close, 10.5f);
    EXPECT_EQ(converted[0].volume, 70.0);
}

TEST(CSFService, ATraceEndsOnItsLastTickNodeAndATickEndsNoOtherRequest)
{
    SF m(517);
    std::vector<std::int32_t> codes{7, 8};
    m.service->SetTraceList(codes, 0);
    EXPECT_EQ(RequestsAfter(m, kSfStart, 2),
              (std::vector<std::string>{"102 3-517-7-61440 v0 s0", "102 3-517-8-61440 v0 s0"}));
    m.Arrived(NodePath{517, 7, 0xF000});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTraceRequest);
    // Stock 8 is the last of the list, so its tick node ends the trace; the node of stock 7 did
    // not.
    m.Arrived(NodePath{517, 8, 0xF000});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);

    // A history request in segments: a tick amid it does not end it.
    m.service->AddHistRequest(7, 0xF003, 0);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kHistRequest);
    // The same node that ended the trace arrives again while a history of stock 7 is current. It
    // has another stock and another kind, so the history stays open.
    m.Arrived(NodePath{517, 8, 0xF000});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kHistRequest);
    // The right kind but the wrong stock: an invalid answer also counts only on the request's own
    // path, as the next one does.
    m.service->OnReceiveInvalidNode(NodePath{517, 8, 0xF003});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kHistRequest);
    m.service->OnReceiveInvalidNode(NodePath{517, 7, 0xF003});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
}

// Each of these calls must return to kNoRequest by itself, or the state would block what follows.
// The last download, 0xF002, is served, and its request shows that the refused ones before it sent
// nothing.
TEST(CSFService, RequestsItDoesNotServeEndAtOnce)
{
    SF m(517);
    m.service->SetMinTickRequest(7);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    m.service->SetMultiHistRequest({{7, 0}}, 0xF003);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    m.service->SetListRequest({0, 0, 0}, 7);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    m.service->AddDownRequest(7, 0xF004);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    m.service->AddDownRequest(7, 0xF002);
    EXPECT_EQ(RequestsAfter(m, kSfStart, 1), std::vector<std::string>{"102 3-517-7-61442 v0 s0"});
}

class CSFServiceZones : public testing::TestWithParam<ZoneCase>
{
};

TEST_P(CSFServiceZones, StoredBarsBeforeTheWindowAreAskedForInSegments)
{
    const ZoneCase zone = GetParam();
    // The service is given a bare pointer, so the calendar is declared before the harness and
    // outlives it.
    const auto calendar = MakeLocalCalendar(zone.zone);
    SF m(517);
    m.service->SetLocalCalendar(calendar.get());
    // The bytes of the bar do not matter here, only the version 2 and the sequence it is stored
    // under, which return in the request as v2 and s. One below minute1 the bars are asked for in
    // segments (105 with g100); the second stock, stored exactly at minute5, gets a plain 102.
    m.StoreRecords(NodePath{517, 7, 0xF001}, 2, static_cast<std::int32_t>(zone.minute1 - 1), 28,
                   std::string(28, '\1'));
    m.StoreRecords(NodePath{517, 8, 0xF002}, 2, static_cast<std::int32_t>(zone.minute5), 28,
                   std::string(28, '\1'));
    m.service->AddHistRequest(7, 0xF001, 0);
    // The invalid answer ends the first history, so that the request for stock 8 can go out as
    // well.
    m.service->OnReceiveInvalidNode(NodePath{517, 7, 0xF001});
    m.service->AddHistRequest(8, 0xF002, 0);
    EXPECT_EQ(RequestsAfter(m, kSfStart, 2),
              (std::vector<std::string>{"105 3-517-7-61441 v2 s" + std::to_string(zone.minute1 - 1) + " g100",
                                        "102 3-517-8-61442 v2 s" + std::to_string(zone.minute5)}));
}

// The same checks run once for each zone, with the limits taken from its ZoneCase.
INSTANTIATE_TEST_SUITE_P(Zones, CSFServiceZones, testing::Values(kShanghai, kBerlin), ZoneName);
