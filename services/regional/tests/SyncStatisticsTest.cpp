// The one-deep request blocks of the per-stock statistics and their frames.
#include "services/regional/tests/SyncTestSupport.h"

namespace {

using namespace regionaltest;
using Requests = std::vector<std::string>;

// Both helpers take the composite stock key. Its low 16 bits hold the code that appears in node
// paths, and a higher bit holds the rest: kA is 65536 + 2330.
class SyncStatistics : public CSyncFixture
{
protected:
    // What the router does for '#': write the pending record, start only while idle.
    static void AskBestAskBid(CSync& s, std::int32_t key)
    {
        // Taken by reference, so the writes below land in the service's own slot. The slot holds a
        // single pending record, and a later ask overwrites an earlier one that has not started.
        RegionalRequestSlot& slot = s.BestAskBidSlot();
        slot.code = key;
        slot.kind = 0xF003;
        slot.time = 0;
        // Without this check an ask made while busy would start a second request before the first
        // was answered or timed out. The record written above waits in the slot for that moment
        // instead.
        if (slot.inFlight == 0)
            s.StartBestAskBidRequest();
    }
    static std::string Stock(std::int32_t key, int type)
    {
        // 28673 is 0x7001, the second part of the NodePath values stored below. kA with type 54
        // gives "4-101-28673-2330-54". The service id is fixed, so this suits only tests that use
        // Service(101).
        return "4-101-28673-" + std::to_string(key & 0xFFFF) + "-" + std::to_string(type);
    }
};

// One ask produces two node requests, types 54 and 55, and counts as one block. Only the answer of
// type 55 frees the block and starts what is pending.
TEST_F(SyncStatistics, BestAskBidOfTheStockInFlightIsNotSentAgainAndAnotherWaitsForTheLastAnswer)
{
    auto& s = Service(101);
    AskBestAskBid(s, kA);
    EXPECT_EQ(s.requests, (Requests{Stock(kA, 54) + " 0 0 1", Stock(kA, 55) + " 0 0 1"}));
    EXPECT_EQ(s.BestAskBidSlot().inFlight, 1);
    s.requests.clear();
    AskBestAskBid(s, kA); // pending, not started while busy
    // Replaces the pending kA with kB, which is why kB alone goes out once the block is released.
    AskBestAskBid(s, kB);
    EXPECT_TRUE(s.requests.empty());
    s.OnReceiveStkTickBestAskBid(kA, 54); // the first answer does not release
    EXPECT_TRUE(s.requests.empty());
    // The second half of the pair has arrived, so the block is released and the pending kB starts
    // inside this same call.
    s.OnReceiveStkTickBestAskBid(kA, 55);
    EXPECT_EQ(s.requests, (Requests{Stock(kB, 54) + " 0 0 1", Stock(kB, 55) + " 0 0 1"}));
    // The answered stock's nodes are pushed: asking for it again while it is the last one sends nothing.
    s.requests.clear();
    s.OnReceiveStkTickBestAskBid(kB, 55);
    AskBestAskBid(s, kB);
    EXPECT_TRUE(s.requests.empty());
}

TEST_F(SyncStatistics, ALostAnswerTimesOutAfterThirtySecondsAndThePendingRequestStarts)
{
    auto& s = Service(101);
    AskBestAskBid(s, kA);
    AskBestAskBid(s, kB);
    s.requests.clear();
    // One millisecond short of the limit nothing may expire. The single millisecond added
    // afterwards shows that a wait of exactly kBlockTimeoutMs already counts as a time-out.
    h.clock.Advance(CTWServiceSync::kBlockTimeoutMs - 1);
    s.CheckBlockTimeOuts();
    EXPECT_TRUE(s.requests.empty());
    h.clock.Advance(1);
    s.CheckBlockTimeOuts();
    EXPECT_EQ(s.requests, (Requests{Stock(kB, 54) + " 0 0 1", Stock(kB, 55) + " 0 0 1"}));
    // One lost block gives one log line, although the check ran twice.
    EXPECT_EQ(log.Count("no answer to the best ask/bid request"), 1);

    // The same for the historical ticks, the trade statistics, the order queue and the chips.
    s.requests.clear();
    // Each block gets a first request that goes into flight and a second that must wait. For the
    // slot-based blocks the test writes the slot itself: kA before the start call, kB after it.
    s.HisTickSlot().code = kA;
    s.StartHisTickRequest();
    s.HisTickSlot().code = kB;
    s.TradeStatSlot().code = kA;
    s.StartTradeStatRequest();
    s.TradeStatSlot().code = kB;
    s.L2OrderQueueSlot().code = kA;
    s.StartL2OrderQueueRequest();
    s.L2OrderQueueSlot().code = kB;
    // The chip and futures requests need no slot handling here: the Add call starts the first one
    // and keeps the second until the block is free.
    s.AddChipRequest({{34, 0}}, kA);
    s.AddChipRequest({{34, 0}}, kB);
    s.AddTFInstRequest(1, 0, "TX");
    s.AddTFInstRequest(1, 0, "MTX");
    // Drops the requests sent for the first asks, so that what is compared below comes from the
    // time-outs alone.
    s.requests.clear();
    // The clock has not moved since kB's best ask/bid request started, so this one step brings
    // that block and the five new ones to the limit together.
    h.clock.Advance(CTWServiceSync::kBlockTimeoutMs);
    s.CheckBlockTimeOuts();
    // The best ask/bid block has nothing pending any more: it only goes idle.
    EXPECT_EQ(s.requests,
              (Requests{MakeSyncPath("2317", 101, 34, 0).ToString() + " 0 0 0",
                        MakeSyncPath("2317", 101, 134, 0).ToString() + " 0 0 1",
                        MakeSyncPath("2317", 101, 52, 0).ToString() + " 0 0 0", Stock(kB, 56) + " 0 0 1",
                        Stock(kB, 57) + " 0 0 1", MakeSyncPath("2317", 101, 53, 0).ToString() + " 0 0 1",
                        MakeSyncPath("MTX", 101, 118, 0).ToString() + " 0 0 0"}));
}

TEST_F(SyncStatistics, TheServicesTimerRunsTheBlockTimeOuts)
{
    auto& s = Service(101);
    AskBestAskBid(s, kA);
    AskBestAskBid(s, kB);
    s.requests.clear();
    h.clock.Advance(CTWServiceSync::kBlockTimeoutMs);
    // Goes through the timer entry point instead of calling CheckBlockTimeOuts directly, so the
    // test fails if the timer stops running the check.
    s.OnServiceTimer();
    EXPECT_EQ(s.requests, (Requests{Stock(kB, 54) + " 0 0 1", Stock(kB, 55) + " 0 0 1"}));
}

TEST_F(SyncStatistics, AChipBatchAsksTypeAfterTypeAndThenStartsThePendingBatch)
{
    auto& s = Service(101);
    // Two chip types in one batch for the same stock. The second number of each pair, 5 and 7,
    // does not show up in the requested paths, which end in 0.
    s.AddChipRequest({{33, 5}, {31, 7}}, kA);
    const auto path = [](int type) { return MakeSyncPath("2330", 101, type, 0).ToString(); };
    // Only the first type of the batch goes out. Each type is asked together with its partner 100
    // higher, here 33 and 133; type 31 waits for the answer.
    EXPECT_EQ(s.requests, (Requests{path(33) + " 0 0 0", path(133) + " 0 0 1"}));
    s.AddChipRequest({{34, 0}}, kB);
    s.requests.clear();
    s.OnReceiveChipData(MakeSyncPath("2330", 101, 33, 0), false);
    EXPECT_EQ(s.requests, (Requests{path(31) + " 0 0 0", path(131) + " 0 0 1"}));
    s.requests.clear();
    // Type 31 was the last of kA's batch, so its answer ends the batch and starts the one queued
    // for kB.
    s.OnReceiveChipData(MakeSyncPath("2330", 101, 31, 0), false);
    EXPECT_EQ(s.requests, (Requests{MakeSyncPath("2317", 101, 34, 0).ToString() + " 0 0 0",
                                    MakeSyncPath("2317", 101, 134, 0).ToString() + " 0 0 1"}));
}

TEST_F(SyncStatistics, AChipMarketNotRunningKeepsOnlyTheHoldingEntries)
{
    auto& s = Service(3);
    s.m_nChipMarket = 203; // no such service runs
    // Type 31 is dropped because the chip market's service is absent, while type 34 is still asked
    // from service 3 itself.
    s.AddChipRequest({{31, 0}, {34, 0}}, kA);
    EXPECT_EQ(s.requests, (Requests{MakeSyncPath("2330", 3, 34, 0).ToString() + " 0 0 0",
                                    MakeSyncPath("2330", 3, 134, 0).ToString() + " 0 0 1"}));
    s.requests.clear();
    s.OnReceiveChipData(MakeSyncPath("2330", 3, 134, 0), false); // batch ends
    // The batch loses its only entry, so nothing is sent. The previous batch was ended first;
    // otherwise the empty list could just mean that this one was still waiting.
    s.AddChipRequest({{31, 0}}, kB);
    EXPECT_TRUE(s.requests.empty());
}

TEST_F(SyncStatistics, ChipAnswersDuringADownloadFinishItOnlyByThePushedType)
{
    auto& s = Service(101);
    s.m_nRequestState = CBaseService::kDownRequest;
    s.OnReceiveChipData(MakeSyncPath("2330", 101, 31, 0), false);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kDownRequest);
    // Type 131, the partner of 31, is what ends the download state. The plain type 31 above leaves
    // it untouched.
    s.OnReceiveChipData(MakeSyncPath("2330", 101, 131, 0), false);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
}

TEST_F(SyncStatistics, BestAskBidFramesCarryAtMostFiftyValues)
{
    struct Case
    {
        std::size_t bytes;
        int values;
    };
    auto& s = Service(101);
    // A record is a 12-byte head followed by 4-byte values: 212 bytes hold (212 - 12) / 4 = 50 and
    // 60 hold 12. 232 bytes hold 55, of which 50 are sent. 8 bytes do not even fill the head.
    for (const Case c : {Case{212, 50}, Case{60, 12}, Case{8, 0}, Case{232, 50}}) {
        SCOPED_TRACE(c.bytes);
        h.host.messages.clear();
        std::string data = Le32(static_cast<std::uint32_t>(Midnight8(2025, 3, 4) + 9 * 3600 + 30 * 60)) +
                           Le32(77) + Le32(kPd10_5);
        for (std::uint32_t i = 0; data.size() < c.bytes; ++i)
            data += Le32(1000 + i);
        // Matters only for the 8-byte case, where it cuts into the 12-byte head; in the other
        // cases the loop stops exactly at the wanted size.
        data.resize(c.bytes);
        PutNew(NodePath{101, 0x7001, 2330, 54}, data);
        s.OnReceiveStkTickBestAskBid(kA, 54);
        const auto frames = Raw(273);
        ASSERT_EQ(frames.size(), 1u);
        const std::string_view f = frames[0].bytes;
        // 72 bytes of frame head and two items of 1700 bytes: the identity at 72 and the values at
        // 1772. The size stays the same however few values were stored.
        ASSERT_EQ(f.size(), 3472u);
        // Here the count leaves out the identity item, unlike the statistics frames further down,
        // although the decoder returns two records.
        EXPECT_EQ(frames[0].count, 1);
        EXPECT_EQ(Unsplit32(f, 72), -1);
        // The market that the fixture sets on the service; its bytes in memory order read "TW".
        EXPECT_EQ(Unsplit16(f, 104), 0x5754);
        EXPECT_EQ(Unsplit32(f, 120), kA);
        // With 8 stored bytes the head is incomplete, so its fields are not compared. The value
        // slots are still checked and must all be zero.
        if (c.bytes >= 12) {
            EXPECT_EQ(Unsplit32(f, 1772), 20250304);
            EXPECT_EQ(Unsplit32(f, 1804), 93000);
            EXPECT_EQ(Unsplit32(f, 1836), 77);
            EXPECT_EQ(RawLe32(f, 1868), kPd10_5);
        }
        // All 50 slots are read, 32 bytes each from 1872, which ends exactly at 3472. Slots beyond
        // the stored values must be zero, not leftovers of the previous round.
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(Unsplit32(f, 1872 + 32 * static_cast<std::size_t>(i)), i < c.values ? 1000 + i : 0)
                << i;
        const auto decoded = DecodeHostFrame(frames[0].bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->error, "");
        ASSERT_EQ(decoded->records.size(), 2u);
        EXPECT_EQ(decoded->records[0].Int("code"), kA);
        EXPECT_EQ(decoded->records[1].Ints("values").at(0), c.values > 0 ? 1000 : 0);
    }
}

TEST_F(SyncStatistics, AMissingBestAskBidNodeSendsTheIdentityAndAZeroItemWithALogLine)
{
    auto& s = Service(101);
    // No node was stored for type 55, yet the host still gets a frame of full size whose second
    // item is all zeros.
    s.OnReceiveStkTickBestAskBid(kA, 55);
    const auto frames = Raw(274);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), 3472u);
    EXPECT_EQ(frames[0].bytes.substr(1772), std::string(1700, '\0'));
    EXPECT_EQ(log.Count("ASKBID  nCode=" + std::to_string(kA) + ", nLabel=2330"), 1);
}

TEST_F(SyncStatistics, StatisticsFramesHaveOneItemPerRecordAfterTheIdentity)
{
    auto& s = Service(101);
    std::string stat;
    // 88 words make two records of 44. Numbering them from 1 lets the first word of the first
    // record and the last word of the second prove where the records are cut.
    for (std::uint32_t i = 0; i < 88; ++i)
        stat += Le32(i + 1);
    // The 10 extra bytes are less than a record and must not produce a third item.
    Put(NodePath{101, 0x7001, 2330, 56}, 1, 1, stat + std::string(10, '\x01'));
    s.OnReceiveTradeStat(kA, 56);
    auto frames = Raw(277);
    ASSERT_EQ(frames.size(), 1u);
    // The identity item plus two records. Each word is split into 32 bytes, so an item takes 44 *
    // 32 = 1408.
    EXPECT_EQ(frames[0].count, 3);
    ASSERT_EQ(frames[0].bytes.size(), 72u + 1408 * 3);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 1408), 1);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 2 * 1408 + 43 * 32), 88);

    // Order queue: w0 split, w1 plain, w2 split, w3 plain, w4 split.
    Put(MakeSyncPath("2330", 101, 53, 0), 1, 1, Le32(11) + Le32(12) + Le32(13) + Le32(14) + Le32(15));
    s.OnReceiveL2OrderQueue(MakeSyncPath("2330", 101, 53, 0));
    frames = Raw(279);
    ASSERT_EQ(frames.size(), 1u);
    // An item is 32 + 4 + 32 + 4 + 32 = 104 bytes; the identity item in front has the same size.
    ASSERT_EQ(frames[0].bytes.size(), 72u + 104 * 2);
    const std::string_view q = std::string_view(frames[0].bytes).substr(72 + 104);
    EXPECT_EQ(Unsplit32(q, 0), 11);
    EXPECT_EQ(RawLe32(q, 32), 12u);
    EXPECT_EQ(Unsplit32(q, 36), 13);
    EXPECT_EQ(RawLe32(q, 68), 14u);
    EXPECT_EQ(Unsplit32(q, 72), 15);
}

TEST_F(SyncStatistics, HistoricalTicksGiveTheirSubTypeAndVolumeInUnits)
{
    auto& s = Service(101); // service 101, label 2330: volume divisor 100
    const std::int32_t t = Midnight8(2025, 6, 2) + 10 * 3600;
    const std::string record =
        Le32(5050) + Le32(static_cast<std::uint32_t>(t)) + Le32(0x41280000) /*10.5f*/ + Le32(9);
    for (int type : {51, 52}) {
        SCOPED_TRACE(type);
        h.host.messages.clear();
        PutNew(MakeSyncPath("2330", 101, type, 0), record);
        s.OnReceiveHisTick(MakeSyncPath("2330", 101, type, 0), NodeInfo{});
        // The same record goes out under a sub type chosen by the node type: 280 for 52 and 275
        // for 51.
        const auto frames = Raw(type == 52 ? 280 : 275);
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].bytes.size(), 72u + 80 * 2);
        const std::string_view item = std::string_view(frames[0].bytes).substr(72 + 80);
        EXPECT_EQ(Unsplit32(item, 0), 20250602);
        EXPECT_EQ(Unsplit32(item, 32), 100000);
        EXPECT_EQ(RawLe32(item, 64), kPd10_5);
        EXPECT_EQ(RawLe32(item, 68), 9u);
        EXPECT_EQ(RawFloat(item, 72), 0.0f);
        EXPECT_EQ(RawFloat(item, 76), 50.5f) << "5050 / 100 divided as floats, not as integers";
    }
}

TEST_F(SyncStatistics, TradeDetailTypeFourAndTypeTwentyTwoFrames)
{
    // The label is "TXF1", but the node paths below still carry 2330, the low half of the key.
    auto& s = Service(5, {{kA, "TXF1"}});
    const std::int32_t t = Midnight8(2025, 1, 2) + 9 * 3600 + 1;
    const std::string detail =
        Le32(static_cast<std::uint32_t>(t)) + Le32(1) + Le32(2) + Le32(3) + Le32(4) + Le32(5) + Le32(6);
    for (int sub : {1, 2, 3}) {
        h.host.messages.clear();
        PutNew(NodePath{5, 0x7001, 2330, 13, static_cast<std::uint16_t>(sub)}, detail);
        s.OnReceiveStkTradeDetail(kA, sub);
        const auto frames = Raw();
        ASSERT_EQ(frames.size(), 1u);
        // Sub 2 has a frame type of its own; 1 and 3 share 272.
        EXPECT_EQ(frames[0].subType, sub == 2 ? 266 : 272);
        ASSERT_EQ(frames[0].bytes.size(), 72u + 88 * 2);
        const std::string_view item = std::string_view(frames[0].bytes).substr(72 + 88);
        EXPECT_EQ(Unsplit32(item, 0), 20250102);
        EXPECT_EQ(Unsplit32(item, 32), 90001);
        // buy shares, sell shares, volume, buy orders, sell orders, transactions
        const std::array<float, 6> expected{3, 4, 5, 1, 2, 6};
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(RawFloat(item, 64 + 4 * i), expected[i]);
    }

    h.host.messages.clear();
    s.m_strName = "TAIFEX";
    // Two signed 64-bit integers that reach the host as doubles. The negative one would come out
    // as a huge positive number if it were read as unsigned.
    PutNew(NodePath{5, 0x7001, 2330, 4, 1}, Le64(1234) + Le64(static_cast<std::uint64_t>(-5)));
    s.OnReceiveStkType4(kA);
    auto frames = Raw(772);
    ASSERT_EQ(frames.size(), 1u);
    // 72 + 4 bytes of name + 4 of key + two doubles. This frame has no identity item, and "TAIFEX"
    // is cut to its first four characters.
    ASSERT_EQ(frames[0].bytes.size(), 96u);
    EXPECT_EQ(frames[0].bytes.substr(72, 4), "TAIF");
    EXPECT_EQ(RawLe32(frames[0].bytes, 76), static_cast<std::uint32_t>(kA));
    double values[2];
    std::memcpy(values, frames[0].bytes.data() + 80, 16);
    EXPECT_EQ(values[0], 1234.0);
    EXPECT_EQ(values[1], -5.0);
    h.host.messages.clear();
    // Twice the expected data, 32 bytes instead of 16, gives no frame at all. Raw() is called
    // without a sub type, so a frame of any other kind would fail the test too.
    PutNew(NodePath{5, 0x7001, 2330, 4, 1}, Le64(1) + Le64(2) + Le64(3) + Le64(4));
    s.OnReceiveStkType4(kA);
    EXPECT_TRUE(Raw().empty());

    // Type 22: the record with w3 = 0 is left out.
    auto record22 = [](std::uint32_t w3) {
        std::string r = Le32(1) + Le32(2) + Le32(3) + Le32(w3) + Le32(5);
        double d1 = 12.5;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d1, 8);
        r += Le64(bits);
        for (std::uint32_t i = 0; i < 10; ++i)
            r += Le32(100 + i);
        r += Le64(bits);
        for (std::uint32_t i = 0; i < 10; ++i)
            r += Le32(200 + i);
        r += "ABCDEFGHIJKL";
        return r;
    };
    h.host.messages.clear();
    Put(NodePath{5, 0x7001, 2330, 22}, 1, 1, record22(4) + record22(0));
    s.OnReceiveStkType22(kA);
    frames = Raw(1026);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 2);
    ASSERT_EQ(frames[0].bytes.size(), 72u + 844 * 2);
    const std::string_view f = frames[0].bytes;
    // The identity fields take the last 80 bytes of their item, at 72 + 764 = 836. In the data
    // item that follows, the same 80 bytes are zero.
    EXPECT_EQ(Unsplit32(f, 836), -1);
    EXPECT_EQ(Unsplit16(f, 868), 0x5754);
    EXPECT_EQ(Unsplit32(f, 884), kA);
    const std::string_view item = f.substr(72 + 844);
    EXPECT_EQ(RawLe32(item, 0), 1u);
    EXPECT_EQ(RawLe32(item, 4), 2u);
    EXPECT_EQ(Unsplit32(item, 8), 3);
    EXPECT_EQ(Unsplit32(item, 40), 4);
    EXPECT_EQ(Unsplit32(item, 72), 5);
    // The 8-byte double is narrowed to a 4-byte word, so the ten split values start right after it
    // at 108.
    EXPECT_EQ(RawLe32(item, 104), kPd12_5);
    EXPECT_EQ(Unsplit32(item, 108 + 32 * 9), 109);
    EXPECT_EQ(RawLe32(item, 428), kPd12_5);
    EXPECT_EQ(Unsplit32(item, 432), 200);
    EXPECT_EQ(item.substr(752, 12), "ABCDEFGHIJKL");
    EXPECT_EQ(item.substr(764), std::string(80, '\0'));
}

TEST_F(SyncStatistics, FuturesInstitutionalRecordsFromTheStartDayAnyValidYear)
{
    h.settings.productId = 3;
    auto& s = Service(5);
    auto record = [](std::int32_t date, std::size_t size) {
        std::string r = Le32(static_cast<std::uint32_t>(date));
        r.resize(size, 'x');
        return r;
    };
    // Kept and rejected dates are mixed on purpose: each record must be judged by its own date,
    // not by a cut at the first one that matches.
    const std::string data = record(20240105, 156) + record(20250230, 156) + record(20250106, 156) +
                             record(20310101, 156) + record(20250103, 156);
    const NodePath path = MakeSyncPath("TX", 5, 118, 0);
    Put(path, 1, 1, data);
    // Must come before the answer, because it supplies the start day by which the records are
    // filtered.
    s.AddTFInstRequest(1, Midnight8(2025, 1, 6), "TX");
    s.OnReceiveTFInst(path);
    auto frames = Raw(1028);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3); // 2025-01-06 and 2031-01-01; 2025-02-30 is no day
    ASSERT_EQ(frames[0].bytes.size(), 72u + 156 * 3);
    const std::string_view f = frames[0].bytes;
    // The identity item has all bits set where the data items carry their time.
    EXPECT_EQ(RawLe32(f, 72), 0xFFFFFFFFu);
    EXPECT_EQ(f.substr(76, 2), "TW");
    EXPECT_EQ(f.substr(78, 10), std::string("TX\0\0\0\0\0\0\0\0", 10));
    // The stored yyyymmdd number is sent as the UTC second of local midnight, while the remaining
    // 152 bytes are copied unchanged.
    EXPECT_EQ(static_cast<std::int32_t>(RawLe32(f, 72 + 156)), Midnight8(2025, 1, 6));
    EXPECT_EQ(static_cast<std::int32_t>(RawLe32(f, 72 + 312)), Midnight8(2031, 1, 1));
    EXPECT_EQ(f.substr(72 + 156 + 4, 152), std::string(152, 'x'));
    const auto decoded = DecodeHostFrame(frames[0].bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->error, "");
    ASSERT_EQ(decoded->records.size(), 3u);
    EXPECT_EQ(decoded->records[0].Text("label"), "TX");
    EXPECT_EQ(decoded->records[2].Int("time"), Midnight8(2031, 1, 1));
}

TEST_F(SyncStatistics, FuturesInstitutionalKindTwoReadsTheRecordSizeOfItsEdition)
{
    struct Case
    {
        std::int32_t product;
        std::uint16_t storedSize;
        std::size_t recordSize;
        bool sent;
    };
    auto& s = Service(5);
    // A stored size of 0 leaves the choice to the product: 92 bytes for 61, 52 for 3. A stored
    // size of 92 or 52 wins over the product, and 60 fits neither, so nothing is sent.
    for (const Case c : {Case{61, 0, 92, true}, Case{3, 0, 52, true}, Case{3, 92, 92, true},
                         Case{61, 52, 52, true}, Case{3, 60, 52, false}}) {
        SCOPED_TRACE(c.product * 1000 + c.storedSize);
        h.host.messages.clear();
        h.settings.productId = c.product;
        std::string r = Le32(20250107);
        r.resize(c.recordSize, 'y');
        const NodePath path = MakeSyncPath("TX", 5, 119, 0);
        PutNew(path, r + r, c.storedSize);
        // Kind 2 belongs to node type 119, as kind 1 does to 118. A start day of 0 lets the 2025
        // records through.
        s.AddTFInstRequest(2, 0, "TX");
        s.OnReceiveTFInst(path);
        const auto frames = Raw(1029);
        if (!c.sent) {
            EXPECT_TRUE(frames.empty());
            EXPECT_GE(log.Count("futures institutional records of 60 bytes"), 1);
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        // The identity item and the two equal records; all three have the record size under test.
        EXPECT_EQ(frames[0].count, 3);
        EXPECT_EQ(frames[0].bytes.size(), 72u + c.recordSize * 3);
    }
}

TEST_F(SyncStatistics, AFuturesNameTooLongForAPathIsRefusedAndTheBlockReleased)
{
    auto& s = Service(5);
    s.AddTFInstRequest(1, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_TRUE(s.requests.empty());
    // If the refused request left the block busy, the valid "TX" request below would only be
    // queued and never reach the recorded list.
    EXPECT_EQ(s.m_tfInst.busy, 0);
    EXPECT_EQ(log.Count("is too long for a synchronising path"), 1);
    s.AddTFInstRequest(1, 0, "TX");
    EXPECT_EQ(s.requests, (Requests{MakeSyncPath("TX", 5, 118, 0).ToString() + " 0 0 0"}));
}

} // namespace
