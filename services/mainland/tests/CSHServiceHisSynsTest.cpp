// The history-synchronising mainland service: the synchronising paths of its
// history, linked, multi-stock, list and download requests, segments and the
// history notice of a new version, the conversion of its bars (day dates
// through the one calendar check, in two pinned zones; stored day dates of
// history and multi-stock requests through it as well), volume units, the
// main index's counts and its code kept across starts.
#include "services/mainland/tests/MainlandRequestSupport.h"
#include "session/SyncHistory.h"
#include "testsupport/WaitFor.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace mltest;

namespace {

using HisSyns = HarnessOf<CSHServiceHisSyns>;
constexpr std::size_t kHisSynsStart = 7; // the start requests of 513 and 514

// One bar with prices spread around the close: 10 gives open 9.5, high 11 and low 9. It is written
// by the record's own AppendTo, so its 40 bytes have the layout that the service reads. The
// default volume 12345 divides evenly by neither 10 nor 100, which makes the rounding of volume
// units visible.
std::string SyncBytes(std::int32_t time, double close, std::int64_t volume = 12345, std::uint16_t first = 0,
                      std::uint16_t second = 0)
{
    SyncHistoryRecord record;
    record.time = time;
    record.open = PackedDecimal::Of(close - 0.5);
    record.high = PackedDecimal::Of(close + 1);
    record.low = PackedDecimal::Of(close - 1);
    record.close = PackedDecimal::Of(close);
    record.volume = volume;
    record.amount = 1000;
    record.extra1 = first;
    record.extra2 = second;
    std::string out;
    record.AppendTo(out);
    return out;
}

// 514 with the stock 000001 (code 1) and its main index 399001.
struct Market514
{
    // The host is cleared last, so that frames caused by loading the code table are not taken for
    // answers in a test that counts frames.
    explicit Market514(const ZoneCase& zone = kShanghai) : calendar(MakeLocalCalendar(zone.zone))
    {
        m.service->SetLocalCalendar(calendar.get());
        LoadCodeTable(m, {{1, "PAB", "000001"}, {399001, "INDEX", "399001"}, {100001, "BOND", "100001"}});
        m.ClearHost();
    }
    // Declared before the harness, so it is built first and destroyed last: the service gets only
    // a raw pointer to the calendar.
    std::unique_ptr<ILocalCalendar> calendar;
    HisSyns m{514, {}, 399001};
};

// [514, 21, "00", "00", "01", type, 3]
NodePath Path000001(std::uint16_t type)
{
    // Each pair of label characters becomes one 16-bit component with the first character in the
    // low byte: "01" is 0x30 and 0x31, hence 0x3130, which request texts show as 12592.
    return NodePath{514, 21, 0x3030, 0x3030, 0x3130, type, 3};
}

} // namespace

TEST(CSHServiceHisSyns, OneMinuteBarsOf000001AreAskedForOnTheSevenComponentSyncPath)
{
    Market514 w;
    // Kind 0xF001 becomes type 16 in the path, 0xF002 becomes 17 and 0xF003 becomes 24. Nothing is
    // stored here, so the request carries v0 s0 and takes the 105 form with g100.
    w.m.service->AddHistRequest(1, 0xF001, 0);
    const auto sent = RequestsAfter(w.m, kHisSynsStart + 2, 1); // after the main index's two snapshot nodes
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "105 7-514-21-12336-12336-12592-16-3 v0 s0 g100");
    EXPECT_EQ(w.m.service->m_requestPath.ToNodePath(), Path000001(16));
    EXPECT_EQ(GetSyncPathType(Path000001(16)), 16);
}

class CSHServiceHisSynsZones : public testing::TestWithParam<ZoneCase>
{
};

TEST_P(CSHServiceHisSynsZones, AStoredNodeEndingInsideTheWindowIsAPlainRequest)
{
    const ZoneCase zone = GetParam();
    HisSynsLogCapture log;
    Market514 w(zone);
    // The two sides of the boundary: a stored sequence equal to minute5 still gives the plain 102
    // request, and one second less gives the 105 form.
    for (const std::int64_t stored : {zone.minute5, zone.minute5 - 1}) {
        w.m.StoreRecords(Path000001(17), 2, static_cast<std::int32_t>(stored), 40, SyncBytes(1, 10));
        w.m.service->AddHistRequest(1, 0xF002, 0);
        // Ends the request so that the next pass can send its own. The version 2 matches the
        // stored one, so this answer does not count as a new version.
        w.m.Arrived(Path000001(17), NodeInfo{2, 0, 0, 0, 0});
    }
    const std::string head = " 7-514-21-12336-12336-12592-17-3 v2 s";
    EXPECT_EQ(RequestsAfter(w.m, kHisSynsStart + 2, 2),
              (std::vector<std::string>{"102" + head + std::to_string(zone.minute5),
                                        "105" + head + std::to_string(zone.minute5 - 1) + " g100"}));
    EXPECT_EQ(log.Count("\xca\xc7\xb7\xf1\xb7\xd6\xb6\xce =0 \r\n"), 1);
    EXPECT_EQ(log.Count("\xca\xc7\xb7\xf1\xb7\xd6\xb6\xce =1 \r\n"), 1);
    EXPECT_EQ(log.Count("5M nFirstSequence =" + std::to_string(zone.minute5)), 2);
}

// An impossible date keeps its place in the result with time 0 and is logged. Dropping it would
// shift the later bars, which the size of 6 and the close of 15 in the last slot rule out. 2023
// has no 29 February, April has no 31st and 13 is no month, while 2024-02-29 is a real leap day.
TEST_P(CSHServiceHisSynsZones, DayBarsOfEveryRealDateReachTheHostAndImpossibleOnesStayEmptySlots)
{
    const ZoneCase zone = GetParam();
    HisSynsLogCapture log;
    Market514 w(zone);
    const auto records =
        ReadSyncHistoryRecords(SyncBytes(20210104, 10) + SyncBytes(20240229, 11) + SyncBytes(20230229, 12) +
                               SyncBytes(20230431, 13) + SyncBytes(20231301, 14) + SyncBytes(20371231, 15));
    const auto bars = w.m.service->ConvertSyncHistory(records, 1, 24, 0);
    ASSERT_EQ(bars.size(), 6u);
    // The expected midnights come from the same calendar the service uses, so they show agreement
    // only; the Shanghai numbers further down tie both to fixed values.
    const auto midnight = [&](int y, int m, int d) { return *w.calendar->MidnightOf(y, m, d); };
    EXPECT_EQ(bars[0].time, midnight(2021, 1, 4));
    EXPECT_EQ(bars[1].time, midnight(2024, 2, 29));
    EXPECT_EQ(bars[5].time, midnight(2037, 12, 31));
    EXPECT_EQ(bars[2].time, 0);
    EXPECT_EQ(bars[3].time, 0);
    EXPECT_EQ(bars[4].time, 0);
    EXPECT_FLOAT_EQ(bars[5].close, 15.0f);
    EXPECT_EQ(log.Count("day date 20230229"), 1);
    EXPECT_EQ(log.Count("day date 20231301"), 1);
    // Shanghai's midnights worked out by hand.
    if (std::string(zone.zone) == "Asia/Shanghai") {
        EXPECT_EQ(bars[0].time, 1609689600);
        // The last day of 2037 lies just below 2147483647, the largest signed 32-bit time.
        EXPECT_EQ(bars[5].time, 2145801600);
    }
}

TEST_P(CSHServiceHisSynsZones, BarTimesTakeTheZonesStandardBias)
{
    const ZoneCase zone = GetParam();
    Market514 w(zone);
    const auto records = ReadSyncHistoryRecords(SyncBytes(1700000000, 10));
    const auto bars = w.m.service->ConvertSyncHistory(records, 1, 16, 0);
    ASSERT_EQ(bars.size(), 1u);
    // Type 16 times are seconds and not dates, and the bias is added to them. Shanghai's is -480
    // minutes, so 1700000000 becomes 1699971200.
    EXPECT_EQ(bars[0].time, 1700000000 + zone.biasMinutes * 60);
    EXPECT_EQ(w.m.service->BiasSeconds(), zone.biasMinutes * 60);
}

INSTANTIATE_TEST_SUITE_P(Zones, CSHServiceHisSynsZones, testing::Values(kShanghai, kBerlin), ZoneName);

TEST(CSHServiceHisSyns, ADayRequestFromALaterStoredDateIsSentAndAnImpossibleOneEndsAtOnce)
{
    HisSynsLogCapture log;
    Market514 w;
    w.m.StoreRecords(Path000001(24), 4, 20240102, 40, SyncBytes(20240102, 10));
    // The requested start, in 2027, lies after the stored day, so it is lowered to that day's
    // midnight. Otherwise the bars between the stored day and the requested start would be
    // filtered out of the answer.
    w.m.service->AddHistRequest(1, 0xF003, 1800000000);
    const auto sent = RequestsAfter(w.m, kHisSynsStart + 2, 1);
    EXPECT_EQ(sent, std::vector<std::string>{"102 7-514-21-12336-12336-12592-24-3 v4 s20240102"});
    EXPECT_EQ(w.m.service->m_hist.from, 1704124800); // lowered to 2024-01-02 00:00 in Shanghai
    w.m.Arrived(Path000001(24), NodeInfo{4, 0, 0, 0, 0});

    w.m.service->m_hist = {};
    // Only the stored sequence is impossible; the record itself has the real date 20230228. This
    // shows that the check is made on the sequence, before anything is sent: the request count
    // stays at ten.
    w.m.StoreRecords(Path000001(24), 5, 20230229, 40, SyncBytes(20230228, 10));
    w.m.service->AddHistRequest(1, 0xF003, 0);
    EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kNoRequest);
    EXPECT_EQ(log.Count("stored day date 20230229"), 1);
    EXPECT_EQ(w.m.Requests(kHisSynsStart + 3).size(), kHisSynsStart + 3);
}

TEST(CSHServiceHisSyns, ANewVersionSendsTheHistoryNoticeFirstAndANegativeFromChecksEveryBar)
{
    Market514 w;
    w.m.service->AddHistRequest(1, 0xF003, -1);
    EXPECT_EQ(RequestsAfter(w.m, kHisSynsStart + 2, 1),
              std::vector<std::string>{"105 7-514-21-12336-12336-12592-24-3 v0 s0 g100"});
    std::string records = SyncBytes(20240102, 10) + SyncBytes(20240103, 11);
    std::string chained = records;
    // Segment data is chained: from the second record on, each byte is XORed with the byte 40
    // places earlier, in the record before. The right side reads the plain records and not the
    // chained copy, so the result would hold for more than two records too.
    for (std::size_t at = 40; at < chained.size(); ++at)
        chained[at] = static_cast<char>(records[at] ^ records[at - 40]);
    w.m.service->OnReceiveNodeDataSeg(Path000001(24), NodeInfo{6, 20240103, 0, 0, 40}, Packed(chained));
    const auto frames = w.m.Frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].subType, 1038);
    EXPECT_EQ(frames[0].records[0].Text("text").substr(0, 8), "SZ000001");
    EXPECT_EQ(frames[1].kind, 303);
    EXPECT_EQ(frames[1].records.size(), 3u); // identity and two bars
    EXPECT_EQ(w.m.service->m_hist.from, -1); // a negative 'from' stays

    // A plain answer whose version changed: the notice first, then every bar, whatever 'from'.
    w.m.ClearHost();
    w.m.StoreRecords(Path000001(24), 7, 20240103, 40, records);
    // Set by hand, so that the arrival is handled as a history answer without a new request being
    // sent.
    w.m.service->m_nRequestState = CBaseService::kHistRequest;
    // Later than both bars, so a filter by 'from' would leave nothing. Both still go out because
    // the stored version 7 differs from the 6 passed with the arrival.
    w.m.service->m_hist.from = 2000000000;
    w.m.Arrived(Path000001(24), NodeInfo{6, 0, 0, 0, 0});
    const auto again = w.m.Frames();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].subType, 1038);
    EXPECT_EQ(again[1].records.size(), 3u);
}

TEST(CSHServiceHisSyns, OnlyTheMainIndexCarriesItsCountsAndVolumesFollowTheUnitOfTheLabel)
{
    Market514 w;
    // The record carries 7 and 9 in every conversion below; only the code passed in decides
    // whether they are kept.
    const auto records = ReadSyncHistoryRecords(SyncBytes(1700000000, 10, 12345, 7, 9));
    const auto index = w.m.service->ConvertSyncHistory(records, 399001, 16, 0);
    EXPECT_EQ(index[0].extra1, 7);
    EXPECT_EQ(index[0].extra2, 9);
    const auto stock = w.m.service->ConvertSyncHistory(records, 1, 16, 0);
    EXPECT_EQ(stock[0].extra1, 0);
    EXPECT_EQ(stock[0].extra2, 0);
    EXPECT_EQ(stock[0].volume, 123.0);                                                    // 12345 / 100
    EXPECT_EQ(w.m.service->ConvertSyncHistory(records, 100001, 16, 0)[0].volume, 1234.0); // / 10

    HisSyns sh(513);
    sh.service->m_mapStkInfo[580123] = StkInfo{580123, "W", "580123", ""};
    sh.service->m_mapStkInfo[600000] = StkInfo{600000, "S", "600000", ""};
    EXPECT_EQ(sh.service->GetVolumeUnit(580123), 1);
    EXPECT_EQ(sh.service->GetVolumeUnit(600000), 100);
    HisSyns other(775);
    // The same label as on 513 with a different result: the unit depends on the service as well as
    // on the label, 100 on 513 and 1 on 775.
    other.service->m_mapStkInfo[600000] = StkInfo{600000, "S", "600000", ""};
    EXPECT_EQ(other.service->GetVolumeUnit(600000), 1);
}

TEST(CSHServiceHisSyns, The769MainIndexIsKeptAcrossStarts)
{
    // The third argument is the main index, and the harness has already started the service once,
    // so the Start below is a second one and must not reset the code. Without that argument the
    // index stays 0.
    HisSyns m(769, {}, 1);
    EXPECT_EQ(m.service->m_nMainIndex, 1);
    m.service->Start();
    EXPECT_EQ(m.service->m_nMainIndex, 1);
    HisSyns none(775);
    EXPECT_EQ(none.service->m_nMainIndex, 0);
}

TEST(CSHServiceHisSyns, DownloadsOfSplitsAreServedBy513AndRefusedAtOnceBy775)
{
    {
        HisSyns m(513);
        m.service->AddDownRequest(1, 0xF004);
        // A download uses the four-component path with the kind itself as its last part, 0xF004
        // being 61444, and not the seven-component synchronising path.
        EXPECT_EQ(RequestsAfter(m, kHisSynsStart, 1), std::vector<std::string>{"102 4-513-1-0-61444 v0 s0"});
        EXPECT_EQ(m.service->m_nRequestState, CBaseService::kDownRequest);
    }
    {
        HisSyns m(775);
        m.service->AddDownRequest(1, 0xF004);
        EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    }
}

TEST(CSHServiceHisSyns, ALabelTooLongForARequestPathOrAnUnknownStockAsksNothingAndMovesOn)
{
    HisSynsLogCapture log;
    Market514 w;
    // Code 7 is known but its label does not fit a path, while code 8 is not in the map at all.
    // Both leave the state at no request with one log line each, and the valid request after them
    // still goes out, so a refusal does not block the queue.
    w.m.service->m_mapStkInfo[7] = StkInfo{7, "LONG", "ABCDEFGHIJK", ""};
    w.m.service->AddHistRequest(7, 0xF001, 0);
    EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kNoRequest);
    w.m.service->AddHistRequest(8, 0xF001, 0);
    EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kNoRequest);
    EXPECT_EQ(log.Count("cannot name a history request"), 2);
    w.m.service->AddHistRequest(1, 0xF001, 0);
    EXPECT_EQ(RequestsAfter(w.m, kHisSynsStart + 2, 1).size(), 1u);
}

TEST(CSHServiceHisSyns, AMultiHistoryEndsOnItsLastPathAndAListOnItsDayPath)
{
    Market514 w;
    w.m.service->SetMultiHistRequest({{1, 0}, {399001, 0}}, 0xF003);
    // The request path is that of the last stock, 399001: "39", "90" and "01" give 0x3933, 0x3039
    // and 0x3130. The arrival of the first stock's node therefore leaves the request open.
    EXPECT_EQ(w.m.service->m_requestPath.ToNodePath(), (NodePath{514, 21, 0x3933, 0x3039, 0x3130, 24, 3}));
    w.m.Arrived(Path000001(24));
    EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kMultiHistRequest);
    w.m.Arrived(NodePath{514, 21, 0x3933, 0x3039, 0x3130, 24, 3});
    EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kNoRequest);

    w.m.StoreRecords(Path000001(24), 1, 20240102, 40, SyncBytes(20240102, 10));
    w.m.service->SetListRequest({0, 0, 1800000000}, 1);
    // The third entry is the start for day bars, lowered to the stored day's midnight as for a
    // single history.
    EXPECT_EQ(w.m.service->m_vecList[2], 1704124800);
    EXPECT_EQ(w.m.service->m_requestPath.ToNodePath(), Path000001(24));
    // Two day nodes of the multi-history plus three nodes of the list.
    EXPECT_EQ(RequestsAfter(w.m, kHisSynsStart + 2, 5).size(), 5u);
}

TEST(CSHServiceHisSyns, AMultiHistoryAsksPastALaterStoredDateAndEndsAtOnceOnAnImpossibleOne)
{
    struct Case
    {
        std::int32_t stored; // the stored day node of 000001, first in code order
        bool real;
    };
    const NodePath path399001{514, 21, 0x3933, 0x3039, 0x3130, 24, 3};
    const NodePath path100001{514, 21, 0x3031, 0x3030, 0x3130, 24, 3};
    const std::string day399001 = "102 7-514-21-14643-12345-12592-24-3 v0 s0";
    const std::string day100001 = "102 7-514-21-12337-12336-12592-24-3 v0 s0";
    for (const Case c :
         {Case{20240102, true}, Case{20240229, true}, Case{20230229, false}, Case{20231301, false}}) {
        SCOPED_TRACE(c.stored);
        HisSynsLogCapture log;
        Market514 w;
        // Only the sequence changes from case to case; the record keeps a real date.
        w.m.StoreRecords(Path000001(24), 4, c.stored, 40, SyncBytes(20240102, 10));
        // Two multi-histories wait behind a history; its invalid node sends out the first.
        w.m.service->AddHistRequest(1, 0xF001, 0);
        w.m.service->AddMultiHistRequest({{1, 0}, {399001, 0}}, 0xF003);
        w.m.service->AddMultiHistRequest({{100001, 0}}, 0xF003);
        w.m.service->OnReceiveInvalidNode(Path000001(16));
        if (c.real) {
            EXPECT_EQ(RequestsAfter(w.m, kHisSynsStart + 2, 3),
                      (std::vector<std::string>{
                          "105 7-514-21-12336-12336-12592-16-3 v0 s0 g100",
                          "102 7-514-21-12336-12336-12592-24-3 v4 s" + std::to_string(c.stored), day399001}));
            EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kMultiHistRequest);
            EXPECT_EQ(w.m.service->m_requestPath.ToNodePath(), path399001);
            EXPECT_EQ(log.Count("stored day date"), 0);
            continue;
        }
        // The first ends without asking for 399001, and the second goes out at once.
        EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kMultiHistRequest);
        EXPECT_EQ(w.m.service->m_requestPath.ToNodePath(), path100001);
        // Sending is delayed, so the test first waits for the second multi-history's request. A
        // request for 399001 would have gone out before it, which gives the count of zero below
        // its meaning.
        EXPECT_TRUE(::WaitFor([&] {
            const auto sent = w.m.Requests();
            return !sent.empty() && sent.back() == day100001;
        }));
        const auto sent = w.m.Requests();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), day399001), 0);
        EXPECT_EQ(log.Count("stored day date " + std::to_string(c.stored)), 1);
    }
}

TEST(CSHServiceHisSyns, AnInvalidHistoryNodeEndsOnlyTheRequestWaitingForIt)
{
    Market514 w;
    w.m.service->AddHistRequest(1, 0xF001, 0);
    // The path differs from the awaited one only in its type, 17 against 16, and that is enough to
    // leave the request open.
    w.m.service->OnReceiveInvalidNode(Path000001(17));
    EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kHistRequest);
    w.m.service->OnReceiveInvalidNode(Path000001(16));
    EXPECT_EQ(w.m.service->m_nRequestState, CBaseService::kNoRequest);
    EXPECT_TRUE(w.m.Frames().empty());
}

TEST(CSHServiceHisSyns, ASegmentWhoseRecordSizeIsZeroOrAboveItsDataIsDroppedWithALine)
{
    HisSynsLogCapture log;
    Market514 w;
    // Filled in directly, so that segments of 000001 belong to the current history without a
    // request being sent.
    w.m.service->m_hist = {0, 1, 0xF001, 0};
    const std::string block = Packed(SyncBytes(1700000000, 10));
    w.m.service->OnReceiveNodeDataSeg(Path000001(16), NodeInfo{1, 1, 0, 0, 0}, block);
    w.m.service->OnReceiveNodeDataSeg(Path000001(16), NodeInfo{1, 1, 0, 0, 41}, block);
    // Here the size is right but the data is not a packed block, so no bytes come out of it and 40
    // is above what is there; the same log line reports it.
    w.m.service->OnReceiveNodeDataSeg(Path000001(16), NodeInfo{1, 1, 0, 0, 40}, "no block");
    EXPECT_TRUE(w.m.Frames().empty());
    EXPECT_EQ(log.Count("has record size"), 3);
    // The same block with its true record size gives one frame, so the drops above came from the
    // sizes and the data and not from the set-up.
    w.m.service->OnReceiveNodeDataSeg(Path000001(16), NodeInfo{1, 1, 0, 0, 40}, block);
    EXPECT_EQ(w.m.Frames(303, 1039).size(), 1u);
}
