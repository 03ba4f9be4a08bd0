// The OF service (516): its start requests, the snapshot of 16-byte records
// (every pushed version sent), day bars of single values, splits sent under
// the stock labelled with the code in six digits, and a trace that ends on
// its last split node (or at once for an empty list) so that later requests
// are served.
#include "services/mainland/COFService.h"

#include "services/mainland/tests/MainlandRequestSupport.h"

#include <bit>
#include <gtest/gtest.h>

using namespace mltest;

namespace {

using OF = HarnessOf<COFService>;
// The requests of StartRequestsInOrder come first in each test's request list, so the later tests
// skip this many before they look at their own. It has to change together with that list.
constexpr std::size_t kStart = 5;
const NodePath kSnapshot{516, 0xFFFF, 0xFFFF};

// One 16-byte record with the words exactly as stored; prices go in as the bit patterns of their
// floats. Nothing is chained here: the caller passes the code and time of a later record already
// XORed with the record before it.
std::string OFRecord(std::uint32_t code, std::uint32_t time, float current, float previous)
{
    return Le32(code) + Le32(time) + Le32(std::bit_cast<std::uint32_t>(current)) +
           Le32(std::bit_cast<std::uint32_t>(previous));
}

// A 20-byte split record, the time and four floats, which is the record size handed to
// StoreRecords below.
std::string Split(std::int32_t time)
{
    std::string r = Le32(static_cast<std::uint32_t>(time));
    for (float v : {1.0f, 0.5f, 0.0f, 0.0f})
        r += Le32(std::bit_cast<std::uint32_t>(v));
    return r;
}

} // namespace

TEST(COFService, StartRequestsInOrder)
{
    OF m(516);
    // The first number of a path counts its parts, and the last parts of the two 102 requests are
    // 0xF004 (61444) and 0xF003 (61443). The three 103 requests match the three push paths counted
    // below.
    EXPECT_EQ(m.Requests(kStart), (std::vector<std::string>{
                                      "103 2-516-65534 v0 s0",
                                      "103 2-516-65535 v0 s0",
                                      "103 3-516-65535-65535 v0 s0",
                                      "102 4-516-1-0-61444 v0 s0",
                                      "102 4-516-1-0-61443 v0 s0",
                                  }));
    EXPECT_EQ(m.service->m_vecPushPaths.size(), 3u);
}

// The second record stores 5 ^ 6 = 3, which gives 6 again when XORed with the 5 before it, and
// time 0, which repeats 1700000000. The third stores code word 0 itself, and that stored word is
// what ends the records, not a decoded code of 0.
TEST(COFService, EverySnapshotVersionIsSentAndAZeroCodeWordEndsTheRecords)
{
    OF m(516);
    // Record 2 chains to the same code as record 1; the third stores code word 0.
    m.StorePiece(kSnapshot, 1, 1,
                 OFRecord(5, 1700000000, 1.25f, 1.2f) + OFRecord(5 ^ 6, 0, 2.5f, 2.0f) +
                     OFRecord(0, 0, 9, 9));
    m.Arrived(kSnapshot);
    // Checked before the lookups, because operator[] on the map would add a missing code and hide
    // its absence.
    ASSERT_EQ(m.service->m_mapSnapshot.size(), 2u);
    const auto& e = m.service->m_mapSnapshot[5];
    EXPECT_FLOAT_EQ(e.lastClose, 1.2f);
    EXPECT_FLOAT_EQ(e.open, 1.25f);
    // The record has one current price, and it fills both the open and the newest price.
    EXPECT_FLOAT_EQ(e.newPrice, 1.25f);
    EXPECT_EQ(m.service->m_mapSnapshot[6].time, 1700000000);
    EXPECT_EQ(m.Frames(302, -1).size(), 1u);

    // The next pushed version goes out as the first did.
    m.ClearHost();
    // A new version starts its own chain, so the first code is stored plainly as 5.
    m.StorePiece(kSnapshot, 2, 2, OFRecord(5, 1700000100, 1.5f, 1.2f));
    m.Arrived(kSnapshot);
    EXPECT_FLOAT_EQ(m.service->m_mapSnapshot[5].newPrice, 1.5f);
    EXPECT_EQ(m.Frames(302, -1).size(), 1u);
}

TEST(COFService, DayBarsAreSingleValuesAndSplitsGoUnderTheSixDigitLabel)
{
    OF m(516);
    // Each bar takes 8 bytes, a time and one float, and the second is a day (86400 s) later. The
    // four bytes "abcd" are no whole record and are dropped, just as the 7 bytes further down give
    // no bar at all.
    const auto bars =
        COFService::ConvertHistory(Le32(1700000000) + Le32(std::bit_cast<std::uint32_t>(3.5f)) +
                                   Le32(1700086400) + Le32(std::bit_cast<std::uint32_t>(3.75f)) + "abcd");
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_FLOAT_EQ(bars[1].open, 3.75f);
    EXPECT_FLOAT_EQ(bars[1].low, 3.75f);
    EXPECT_EQ(bars[1].volume, 0.0);
    EXPECT_TRUE(COFService::ConvertHistory("1234567").empty());

    // The node names code 1, which becomes the label 000001; the splits go out under the code of
    // the stock with that label, here 42. Without such a stock nothing is sent, but the stored
    // records remain, so a second arrival after the table is loaded delivers them.
    m.StoreRecords(NodePath{516, 1, 0, 0xF004}, 1, 1, 20, Split(1700000000));
    m.Arrived(NodePath{516, 1, 0, 0xF004});
    EXPECT_TRUE(m.Frames(303, 260).empty()); // no stock labelled 000001 yet
    LoadCodeTable(m, {{42, "FUND", "000001"}});
    m.Arrived(NodePath{516, 1, 0, 0xF004});
    const auto splits = m.Frames(303, 260);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].records[0].Int("code"), 42);
}

TEST(COFService, ATraceEndsOnItsLastSplitNodeSoThatALaterHistoryIsServed)
{
    OF m(516);
    std::vector<std::int32_t> codes{7, 8};
    m.service->SetTraceList(codes, 0);
    // The trace is still running, so this history waits; its request appears only as the third
    // after the start, once the trace has ended.
    m.service->AddHistRequest(7, 0xF003, 0);
    EXPECT_EQ(RequestsAfter(m, kStart, 2),
              (std::vector<std::string>{"102 4-516-7-0-61444 v0 s0", "102 4-516-8-0-61444 v0 s0"}));
    // Stock 7 is not the last of the list, so its node leaves the trace open.
    m.Arrived(NodePath{516, 7, 0, 0xF004});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTraceRequest);
    m.service->OnReceiveInvalidNode(NodePath{516, 8, 0, 0xF004}); // an invalid answer ends it as well
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kHistRequest);
    EXPECT_EQ(RequestsAfter(m, kStart, 3).back(), "102 4-516-7-0-61443 v0 s0");
    // A day node of another stock does not end the history.
    m.Arrived(NodePath{516, 1, 0, 0xF003});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kHistRequest);
    m.Arrived(NodePath{516, 7, 0, 0xF003});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
}

// With no stock to ask for, no node will ever arrive to end the trace, so RequestTrace has to end
// it itself or the waiting history would never go out.
TEST(COFService, AnEmptyTraceListEndsAtOnceAndTheNextRequestGoesOut)
{
    struct Case
    {
        bool historyWaiting;
        std::int32_t stateAfter;
        std::vector<std::string> sent;
    };
    for (const Case& c : {Case{false, CBaseService::kNoRequest, {}},
                          Case{true, CBaseService::kHistRequest, {"102 4-516-7-0-61443 v0 s0"}}}) {
        SCOPED_TRACE(c.historyWaiting);
        OF m(516);
        // The dispatcher has taken an empty list as the current trace.
        m.service->m_nRequestState = CBaseService::kTraceRequest;
        m.service->m_vecTrace.clear();
        if (c.historyWaiting)
            m.service->AddHistRequest(7, 0xF003, 0);
        // Adding the history must not displace the current trace; it starts only from the
        // RequestTrace call below.
        EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTraceRequest);
        m.service->RequestTrace();
        EXPECT_EQ(m.service->m_nRequestState, c.stateAfter);
        EXPECT_EQ(RequestsAfter(m, kStart, c.sent.size()), c.sent);
        if (!c.historyWaiting) {
            EXPECT_TRUE(m.service->m_requestPath.empty());
        }
        EXPECT_TRUE(m.Frames().empty());
    }
}

// A kind that is not served must leave the state at kNoRequest straight away, since no answer
// would come to release it for the next request.
TEST(COFService, DownloadsOtherThanDayBarsAndUnservedRequestsEndAtOnce)
{
    OF m(516);
    m.service->AddDownRequest(7, 0xF001);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    m.service->SetMinTickRequest(7);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    m.service->AddDownRequest(7, 0xF003);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kDownRequest);
    m.StoreRecords(NodePath{516, 7, 0, 0xF003}, 1, 1, 8, Le32(1700000000) + Le32(0));
    // Clearing the splits (0xF004) must leave the day bars of the same stock in the store; only
    // the matching kind removes them.
    m.service->ClearLocalData(7, 0xF004);
    EXPECT_FALSE(m.s.ReadAll(NodePath{516, 7, 0, 0xF003}).empty());
    m.service->ClearLocalData(7, 0xF003);
    EXPECT_TRUE(m.s.ReadAll(NodePath{516, 7, 0, 0xF003}).empty());
}
