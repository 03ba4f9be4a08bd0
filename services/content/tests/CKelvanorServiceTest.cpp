// The external quote service: its request queue against the simulated
// library, and the host frames it makes of the library's answers.
#include "services/content/ContentServices.h"
#include "services/content/KelvanorTime.h"
#include "services/content/tests/KelvanorTestSupport.h"
#include "settings/CServiceFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kelvanor_test;

namespace {

// Feeds the quote service in two ways and reads back what comes out. Some tests hand blocks and
// history items straight to the link on the test's own thread; others load a simulated library
// that answers requests and pushes data, so they wait for its frames before counting them.
// Requests gather in m_queue, whose head is the one sent out; a matching answer, a timeout or a
// library that takes no requests removes it and lets the next go. Results are read from the
// recorded host messages, the settings rows and the library's call log.
constexpr std::int32_t kTick = 0xF000, kMin1 = 0xF001, kMin5 = 0xF002, kDay = 0xF003;
// 2014-08-29 09:30:45 at UTC+8.
constexpr std::int32_t kMorning = 1409275845;
// The outcome for a value that is not finite depends on the field: a tick or bar with such a price
// is left out, while a volume becomes zero or, in a quote, loses its tag.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The index goes into the high 16 bits and the market into the low 16, so Code(1) is 0x10000 |
// kWH. Shifting as unsigned keeps an index of 0x8000 or more from overflowing a signed int.
std::int32_t Code(std::uint16_t index, std::uint16_t market = kWH)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(index) << 16) | market);
}

// Builds the text the call log holds for one request: market, index, period, start. The period is
// the library's own number, not the 0xF00x kind: in these tests ticks are asked as 3, one-minute
// bars as 2 and day bars as 0.
std::string Ask(std::uint16_t index, int period, std::uint32_t start = 0, std::uint16_t market = kWH)
{
    return std::to_string(market) + "," + std::to_string(index) + "," + std::to_string(period) + "," +
           std::to_string(start);
}

// Leaves out start and single, so a test that cares about those must compare m_queue itself.
std::vector<std::pair<std::int32_t, std::int32_t>> Queue(const CKelvanorService& service)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> entries;
    for (const auto& request : service.m_queue)
        entries.emplace_back(request.code, request.kind);
    return entries;
}

// A started WH service whose library answers no request (so the queue holds).
class KelvanorQueue : public testing::Test
{
protected:
    void SetUp() override
    {
        // With the library silent, a request leaves the queue only when the test calls Answer,
        // lets the timeout pass or stops the service.
        k.host.Install(MarketsFixture("fault no-answer\n"));
        service = &k.AddService("WH");
        service->Start();
        ASSERT_EQ(k.link.ConnectCount(), 1);
        // WH's code table, from the library's thread.
        ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() == 1; }));
    }
    // The history answer of the library, as the receive window delivers it.
    void Answer(std::uint16_t index, std::uint16_t period, const std::string& records,
                std::uint16_t market = kWH)
    {
        // Runs on the caller's thread, so the queue and the host messages can be checked as soon
        // as it returns.
        k.link.OnWindowData(0x2501, HistoryItem(market, index, period, records));
    }

    CKelvanorHarness k;
    // Borrowed from the harness, which hands it out by reference.
    CKelvanorService* service = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Setters and the queue

TEST_F(KelvanorQueue, TraceListOfOneStockAsksForItsTicks)
{
    // Two codes queue nothing; the tick request is made for a list of exactly one stock.
    std::vector<std::int32_t> two{Code(0), Code(1)};
    service->SetTraceList(two, 0);
    EXPECT_TRUE(service->m_queue.empty());
    std::vector<std::int32_t> one{Code(1)};
    service->SetTraceList(one, 5);
    ASSERT_EQ(service->m_queue.size(), 1u);
    // The 5 given to SetTraceList does not show up in the request: start stays 0, and single is 1.
    EXPECT_EQ(service->m_queue[0], (KelvanorRequest{Code(1), kTick, 1, 0}));
    // The queue was empty, so the new head went to the library at once.
    EXPECT_EQ(k.host.Asks(), std::vector<std::string>{Ask(1, 3)});
}

TEST_F(KelvanorQueue, HistRequestsLikeTheHeadOrWithANegativeStartAreIgnored)
{
    service->AddHistRequest(Code(1), kDay, 0);
    // Only code and kind are compared with the head; the different start, 100 against 0, does not
    // make it a new request.
    service->AddHistRequest(Code(1), kDay, 100); // same as the head
    service->AddHistRequest(Code(0), kDay, -1);  // negative start
    service->AddLinkedHistRequest(Code(0), kMin1, 0);
    // The comparison stops at the head, which is still Code(1), so two equal entries may wait
    // behind it. Cleanup of such pairs comes later, when the head is finished.
    service->AddLinkedHistRequest(Code(0), kMin1, 0); // not the head: queued again
    service->SetTickRequest(Code(0));                 // ignored
    EXPECT_EQ(Queue(*service), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                   {Code(1), kDay}, {Code(0), kMin1}, {Code(0), kMin1}}));
    EXPECT_EQ(k.host.Asks().size(), 1u); // the rest wait their turn
}

TEST_F(KelvanorQueue, ListRequestQueuesFourKindsAndSendsTheTicksFirst)
{
    // Two start times are too few: the list needs one each for one-minute, five-minute and day
    // bars, and nothing is queued without them.
    service->SetListRequest({10, 20}, Code(1));
    EXPECT_TRUE(service->m_queue.empty());
    service->SetListRequest({1409270000, 1409260000, 1409200000}, Code(1));
    ASSERT_EQ(service->m_queue.size(), 4u);
    // Ticks take no start from the list. The three times go in order to one-minute, five-minute
    // and day bars, and all four entries have single 0.
    EXPECT_EQ(service->m_queue[0], (KelvanorRequest{Code(1), kTick, 0, 0}));
    EXPECT_EQ(service->m_queue[1], (KelvanorRequest{Code(1), kMin1, 0, 1409270000}));
    EXPECT_EQ(service->m_queue[2], (KelvanorRequest{Code(1), kMin5, 0, 1409260000}));
    EXPECT_EQ(service->m_queue[3], (KelvanorRequest{Code(1), kDay, 0, 1409200000}));
    EXPECT_EQ(k.host.Asks(), std::vector<std::string>{Ask(1, 3)});
    // Entries like the head are left out of a later list.
    service->SetListRequest({1, 2, 3}, Code(1));
    // The second list adds 3 to the 4 entries: its tick request equals the head and is skipped,
    // while the other three are queued although the same code and kind already wait.
    EXPECT_EQ(service->m_queue.size(), 7u);
}

TEST_F(KelvanorQueue, MultiHistQueuesEachStockInOrderUnlessItIsTheHead)
{
    service->AddHistRequest(Code(2), kMin5, 0);
    // The map is walked by ascending code, so Code(0) is queued before Code(1) whatever order they
    // are written in. Code(2) equals the head and is skipped, and the empty map below adds
    // nothing.
    service->SetMultiHistRequest({{Code(2), 5}, {Code(1), 7}, {Code(0), 9}}, kMin5);
    service->SetMultiHistRequest({}, kDay);
    EXPECT_EQ(Queue(*service), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                   {Code(2), kMin5}, {Code(0), kMin5}, {Code(1), kMin5}}));
    // Entry 1 is Code(0), with the start 9 that the map holds for it. The zero in single marks it
    // as part of a list, which protects it from being replaced during cleanup.
    EXPECT_EQ(service->m_queue[1].single, 0);
    EXPECT_EQ(service->m_queue[1].start, 9);
}

TEST_F(KelvanorQueue, StartIsTheLocalDateAndMinuteOfTheRequest)
{
    service->AddHistRequest(Code(1), kMin1, kMorning);
    // Minute in bits 0 to 5, hour from bit 6, day from bit 11, month from bit 16, year from bit
    // 20. For 2014-08-29 09:30:45 this gives 2112416350; the 45 seconds have no place in it and
    // are lost.
    const std::uint32_t expected = 30u | (9u << 6) | (29u << 11) | (8u << 16) | (2014u << 20);
    EXPECT_EQ(k.host.Asks(), std::vector<std::string>{Ask(1, 2, expected)});
}

TEST_F(KelvanorQueue, CleanupKeepsListEntriesAndReplacesASingleSecond)
{
    // The third field is single: a, b and d are requests for one stock, c comes from a list.
    const KelvanorRequest a{Code(1), kMin1, 1, 0}, b{Code(2), kMin1, 1, 0}, c{Code(3), kDay, 0, 0},
        d{Code(4), kMin1, 1, 0};
    service->AddHistRequest(a.code, a.kind, 0);
    service->AddHistRequest(b.code, b.kind, 0);
    service->SetMultiHistRequest({{c.code, 0}}, c.kind);
    service->AddHistRequest(d.code, d.kind, 0);
    // The answer removes a. Now b would be next, but the later single request d of the same kind
    // takes its place, while the list entry c stays behind it.
    Answer(1, 2, BarRecords({{kMorning, 1, 1, 1, 1, 1, 1, 0, 0}}));
    ASSERT_EQ(service->m_queue.size(), 2u);
    EXPECT_EQ(service->m_queue[0], d);
    EXPECT_EQ(service->m_queue[1], c);
    // No request for stock 2 appears, as b was replaced before its turn to be sent.
    EXPECT_EQ(k.host.Asks(), (std::vector<std::string>{Ask(1, 2), Ask(4, 2)}));
}

TEST_F(KelvanorQueue, CleanupNeverCollapsesAMultiStockRequest)
{
    // A single request behind the head and a fifty-stock request of its kind behind it.
    service->AddHistRequest(Code(100), kDay, 0);
    service->AddHistRequest(Code(101), kDay, 0);
    // Maps each code to its start time; the entries made from it are not single.
    CBaseService::MultiHistMap fifty;
    for (std::uint16_t i = 0; i < 50; ++i)
        fifty[Code(i)] = 0;
    service->SetMultiHistRequest(fifty, kDay);
    Answer(100, 0, BarRecords({{kMorning, 1, 1, 1, 1, 1, 1, 0, 0}}));
    // 52 entries less the answered head: Code(101) and all fifty of the list. Had the list entries
    // counted as single, the last of them would have replaced Code(101).
    EXPECT_EQ(service->m_queue.size(), 51u);
    EXPECT_EQ(service->m_queue[0].code, Code(101));
}

TEST_F(KelvanorQueue, DuplicatesOfTheHeadAndTheSecondVanish)
{
    service->AddHistRequest(Code(1), kDay, 0);
    service->SetMultiHistRequest({{Code(2), 0}}, kMin5);
    // Code(1) with kDay equals the head and is skipped here, so only Code(2) is added. The next
    // call adds Code(2) with kMin5 a second time, which makes four entries.
    service->SetMultiHistRequest({{Code(1), 0}, {Code(2), 0}}, kDay);
    service->SetMultiHistRequest({{Code(2), 0}}, kMin5);
    // Once the head is gone, Code(2) with kMin5 is first, and its copy at the end is dropped.
    // Code(2) with kDay differs in kind and stays.
    Answer(1, 0, BarRecords({{kMorning, 1, 1, 1, 1, 1, 1, 0, 0}}));
    EXPECT_EQ(Queue(*service),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{Code(2), kMin5}, {Code(2), kDay}}));
}

TEST_F(KelvanorQueue, AnswerForAnotherStockIsSentButKeepsTheQueue)
{
    service->AddHistRequest(Code(1), kMin1, 0);
    service->AddHistRequest(Code(0), kDay, 0);
    // The period fits the head but the stock does not. Bars that nobody is waiting for are still
    // passed to the host; just the release of the queue needs a match.
    Answer(0, 2, BarRecords({{kMorning, 1, 1, 1, 1, 1, 1, 0, 0}}));
    EXPECT_EQ(service->m_queue.size(), 2u);
    ASSERT_EQ(k.h.host.messages.size(), 2u); // the code table, then these bars
    EXPECT_EQ(Decode(k.h.host.messages[1].first).subType, 257);
    // Here the stock fits and the period does not, so the head must match in both.
    Answer(1, 1, BarRecords({{kMorning, 1, 1, 1, 1, 1, 1, 0, 0}})); // other period
    EXPECT_EQ(service->m_queue.size(), 2u);
    EXPECT_EQ(k.h.host.messages.size(), 3u);
}

TEST_F(KelvanorQueue, ZeroRecordsReleaseTheQueueAndSendNothing)
{
    service->AddHistRequest(Code(1), kMin1, 0);
    service->AddHistRequest(Code(0), kDay, 0);
    // Taken first because the code table is already among the messages.
    const auto before = k.h.host.messages.size();
    Answer(1, 2, "");
    EXPECT_EQ(k.h.host.messages.size(), before);
    // An answer without records still finishes its request; otherwise a stock with no history
    // would hold up those behind it until the timeout.
    EXPECT_EQ(Queue(*service), (std::vector<std::pair<std::int32_t, std::int32_t>>{{Code(0), kDay}}));
    EXPECT_EQ(k.host.Asks(), (std::vector<std::string>{Ask(1, 2), Ask(0, 0)}));
}

TEST_F(KelvanorQueue, UnansweredHeadIsFinishedAfterThirtySeconds)
{
    service->AddHistRequest(Code(1), kMin1, 0);
    service->AddHistRequest(Code(0), kDay, 0);
    // One millisecond short of the limit: at 29999 ms the head must still wait, and at 30000 ms it
    // is given up. The clock is moved by hand and the check runs in OnTick, so no real time
    // passes.
    k.h.clock.Advance(CKelvanorService::kDllRequestTimeoutMs - 1);
    k.link.OnTick();
    EXPECT_EQ(service->m_queue.size(), 2u);
    k.h.clock.Advance(1);
    std::string log = CapturedLog([&] { k.link.OnTick(); });
    EXPECT_NE(log.find("no answer for label=USDJPY, type=2 after 30000 ms"), std::string::npos) << log;
    EXPECT_EQ(Queue(*service), (std::vector<std::pair<std::int32_t, std::int32_t>>{{Code(0), kDay}}));
    // The timeout sends the next request in the same tick.
    EXPECT_EQ(k.host.Asks(), (std::vector<std::string>{Ask(1, 2), Ask(0, 0)}));
    // The next one waits its own thirty seconds.
    k.h.clock.Advance(CKelvanorService::kDllRequestTimeoutMs - 1);
    k.link.OnTick();
    // Code(0) has been in the queue for 59999 ms by now but at its head for 29999 ms. The wait
    // counts from when a request is sent, not from when it was queued.
    EXPECT_EQ(service->m_queue.size(), 1u);
}

TEST_F(KelvanorQueue, SplitAndFinanceRequestsAreDropped)
{
    // Both ways into the queue, the single and the multi-stock one, must turn these kinds away, or
    // the head would be a request that is not sent.
    std::string log = CapturedLog([&] {
        service->AddHistRequest(Code(1), 0xF004, 0);
        service->SetMultiHistRequest({{Code(0), 0}}, 0xF005);
    });
    EXPECT_TRUE(service->m_queue.empty());
    EXPECT_TRUE(k.host.Asks().empty());
    EXPECT_NE(log.find("request of kind 0xf004 for USDJPY dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("request of kind 0xf005"), std::string::npos);
}

TEST_F(KelvanorQueue, StopEmptiesTheQueueAndReleasesTheLink)
{
    service->AddHistRequest(Code(1), kMin1, 0);
    service->Stop();
    EXPECT_TRUE(service->m_queue.empty());
    // This was the one service on the link, so its release brings the count to zero and the
    // library is quit.
    EXPECT_EQ(k.link.ConnectCount(), 0);
    EXPECT_EQ(k.link.FindService(kWH), nullptr);
    EXPECT_EQ(k.host.Calls("DRQuit"), 1);
}

TEST(CKelvanorService, WithoutDRAskDataARequestFinishesAtOnce)
{
    CKelvanorHarness k;
    // This library has no DRAskData export, so no answer can come for any request.
    k.host.Install(MarketsFixture(), KELVANORSIM_NOASK_PATH);
    auto& service = k.AddService("WH");
    service.Start();
    std::string log = CapturedLog([&] {
        service.AddHistRequest(Code(1), kMin1, 0);
        // All four entries of the list must drain as well; one left at the head would block later
        // requests.
        service.SetListRequest({1, 2, 3}, Code(0));
    });
    EXPECT_TRUE(service.m_queue.empty());
    EXPECT_NE(log.find("takes no requests"), std::string::npos) << log;
}

TEST(CKelvanorService, StartWithoutAKnownServerDoesNotConnect)
{
    // Zero is no server at all and 777 an id that is not known; both must be turned away before
    // the library is initialised.
    for (int server : {0, 777}) {
        SCOPED_TRACE(server);
        CKelvanorHarness k;
        k.host.Install(MarketsFixture());
        k.types->m_nCurServer = server;
        auto& service = k.AddService("WH");
        std::string log = CapturedLog([&] { service.Start(); });
        EXPECT_EQ(k.host.Calls("DRInit"), 0);
        EXPECT_EQ(k.link.ConnectCount(), 0);
        EXPECT_NE(log.find("has no known current server"), std::string::npos) << log;
        // The whole list is compared, so a row saying that the login is under way must not come
        // before the failure row.
        EXPECT_EQ(k.h.settings.rows, std::vector<std::string>{"8888|0|" + Gbk("登录失败") + "|"});
    }
}

TEST(CKelvanorService, StartShowsSigningIn)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture());
    auto& service = k.AddService("WH");
    service.Start();
    EXPECT_EQ(k.link.FindService(kWH), &service);
    // Searched for among the rows, since the library's own status may add others.
    EXPECT_TRUE(Contains(k.h.settings.rows, "8888|0|" + Gbk("正在登录") + "|"));
}

// ---------------------------------------------------------------------------
// Frames

TEST(CKelvanorService, CodeTableFrame)
{
    CKelvanorHarness k;
    auto& sq = k.AddService("SQ");
    // Registering by hand lets blocks reach the service without Start, a loaded library or a
    // second thread.
    k.link.Register(kSQ, &sq);
    k.link.OnDllMessage(0x2131, CodeTableBlock("SQ", 8, {{900, 1130}, {1330, 1500}},
                                               {{"AU1412LONGX", "Gold"}, {"cu1411", "Copper"}}));
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    auto frame = Decode(k.h.host.messages[0].first);
    EXPECT_EQ(frame.kind, 303);
    EXPECT_EQ(frame.subType, 1);
    EXPECT_EQ(frame.count, 2);
    std::string order;
    for (const auto& [tag, value] : frame.tags)
        order += tag;
    // M names the market once for the frame; the group L, F, N, D, T, Z then repeats for each
    // stock.
    EXPECT_EQ(order, "MLFNDTZLFNDTZ");
    EXPECT_EQ(frame.tags[0].second,
              std::string(reinterpret_cast<const char*>(BitPairSplit16(kSQ).data()), 16));
    // Labels are cut to nine characters: AU1412LONGX loses its last two.
    EXPECT_EQ(frame.Values('L'), (std::vector<std::string>{"AU1412LON", "cu1411"}));
    EXPECT_EQ(Nibbles(frame.Values('F')[0]), Code(0, kSQ));
    EXPECT_EQ(Nibbles(frame.Values('F')[1]), Code(1, kSQ));
    EXPECT_EQ(frame.Values('N'), (std::vector<std::string>{"Gold", "Copper"}));
    // Each session is written as HHMM-HHMM and the next follows without a separator, so two
    // sessions of nine characters make 18.
    EXPECT_EQ(frame.Values('T')[0], "0900-11301330-1500");
    EXPECT_EQ(frame.Values('T')[0].size(), 18u);
    // D holds the price decimals, found from the letters of the label: 2 for AU1412, 0 for cu1411.
    EXPECT_EQ(*JoinBitSplit8(Bytes(frame.Values('D')[0])), 2); // SQ au
    EXPECT_EQ(*JoinBitSplit8(Bytes(frame.Values('D')[1])), 0); // SQ cu
    EXPECT_EQ(*JoinBitSplit8(Bytes(frame.Values('Z')[0])), 8);
    EXPECT_EQ(sq.m_nTimeZone, 8);
    // The lookup key is the market's label followed by the stock's, so the same stock label in two
    // markets stays apart.
    EXPECT_EQ(sq.GetStkInfoByLabel("SQcu1411").code, Code(1, kSQ));
    EXPECT_EQ(sq.GetStkInfo(Code(1, kSQ)).name, "Copper");
    EXPECT_EQ(sq.GetStkInfo(Code(1, kSQ)).prefix, "SQ");
    // The zone of the last table counts.
    k.link.OnDllMessage(0x2131, CodeTableBlock("SQ", -5, {}, {{"au", "Gold"}}));
    EXPECT_EQ(sq.m_nTimeZone, -5);
    // The zone travels in a single byte, so -5 arrives as 256 - 5 = 251, which is 0xFB.
    EXPECT_EQ(*JoinBitSplit8(Bytes(Decode(k.h.host.messages[1].first).Values('Z')[0])), 0xFB);
}

TEST(CKelvanorService, QuotesFrame)
{
    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    k.link.Register(kWH, &wh);
    Quote quote{1, kMorning, {}};
    // Every value is its index plus one, so a decoded number tells which slot it came from: a
    // first bid price of 9 was read from index 8.
    for (std::size_t i = 0; i < 28; ++i)
        quote.values[i] = 1.0f + static_cast<float>(i);
    quote.values[5] = kNaN;  // volume: no V
    quote.values[6] = 1e30f; // amount: saturated
    quote.values[4] = kNaN;  // latest price: zero
    quote.values[13] = kInf; // bid volume 1: zero
    Quote second{0, kMorning + 1, {}};
    second.values[5] = 3e9f; // volume beyond int32: saturated
    second.values[6] = -12.9f;
    k.link.OnDllMessage(0x2201, QuotesBlock(kWH, {quote, second}));
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    auto frame = Decode(k.h.host.messages[0].first);
    EXPECT_EQ(frame.kind, 302);
    EXPECT_EQ(frame.subType, 2);
    EXPECT_EQ(frame.count, 2);
    std::string order;
    for (const auto& [tag, value] : frame.tags)
        order += tag;
    // The first quote has no V between N and A, because its volume is not a number; the second has
    // one. Readers must therefore go by tag, not by position.
    EXPECT_EQ(order, "MFDTYOHLNAbBsSFDTYOHLNVAbBsS");
    EXPECT_EQ(Nibbles(frame.Values('F')[0]), Code(1));
    EXPECT_EQ(Nibbles(frame.Values('D')[0]), 20140829);
    // The time is the decimal number HHMMSS, so 09:30:45 is 93045 without a leading zero.
    EXPECT_EQ(Nibbles(frame.Values('T')[0]), 93045);
    EXPECT_EQ(Nibbles(frame.Values('T')[1]), 93046);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('Y')[0]), 1.0f);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('L')[0]), 4.0f);
    // The four bytes of a zero price. The length is given because the text would otherwise end at
    // its first NUL.
    EXPECT_EQ(frame.Values('N')[0], std::string("\0\0\0\x40", 4));
    EXPECT_EQ(*JoinByteSplit64(Bytes(frame.Values('A')[0])), std::numeric_limits<std::int64_t>::max());
    // Fractions are cut toward zero: -12.9 becomes -12, not -13.
    EXPECT_EQ(*JoinByteSplit64(Bytes(frame.Values('A')[1])), -12);
    // Values('V')[0] belongs to the second quote, as the first has no V. Its 3e9 is above the
    // int32 limit and is held at that limit instead of wrapping.
    EXPECT_EQ(Nibbles(frame.Values('V')[0]), std::numeric_limits<std::int32_t>::max());
    const auto bids = frame.Values('b')[0];
    // Five price levels of 4 bytes each; the volumes below take 32 bytes per level, hence 160. The
    // fifth level starts at 16 and 128.
    ASSERT_EQ(bids.size(), 20u);
    EXPECT_FLOAT_EQ(Decimal(bids.substr(0, 4)), 9.0f);
    EXPECT_FLOAT_EQ(Decimal(bids.substr(16, 4)), 13.0f);
    const auto bidVolumes = frame.Values('B')[0];
    ASSERT_EQ(bidVolumes.size(), 160u);
    // The infinite volume of level one becomes zero and keeps its place, so the other levels do
    // not shift.
    EXPECT_EQ(Nibbles(bidVolumes.substr(0, 32)), 0);
    EXPECT_EQ(Nibbles(bidVolumes.substr(128, 32)), 18);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('s')[0].substr(0, 4)), 19.0f);
    EXPECT_EQ(Nibbles(frame.Values('S')[0].substr(128, 32)), 28);
}

TEST(CKelvanorService, QuoteTimesFollowTheInjectedZone)
{
    CKelvanorHarness k;
    CFixedZone utc(0);
    auto& wh = k.AddService("WH", &utc);
    k.link.Register(kWH, &wh);
    // The second time is the largest signed 32-bit one, 2038-01-19 03:14:07 in UTC.
    k.link.OnDllMessage(0x2201, QuotesBlock(kWH, {{0, kMorning, {}}, {0, 0x7FFFFFFF, {}}}));
    auto frame = Decode(k.h.host.messages.at(0).first);
    EXPECT_EQ(Nibbles(frame.Values('D')[0]), 20140829);
    // The same second as 09:30:45 at UTC+8 is 01:30:45 here, written 13045.
    EXPECT_EQ(Nibbles(frame.Values('T')[0]), 13045);
    EXPECT_EQ(Nibbles(frame.Values('D')[1]), 20380119);
    EXPECT_EQ(Nibbles(frame.Values('T')[1]), 31407);
}

TEST(CKelvanorService, TickFrame)
{
    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    k.link.Register(kWH, &wh);
    k.link.OnWindowData(0x2501, HistoryItem(kWH, 1, 3,
                                            TickRecords({{kMorning, 1.25f, 100.9f, 1e30f},
                                                         {0, 1.5f, 1, 1},           // no time
                                                         {kMorning, 0.0005f, 1, 1}, // below 0.001
                                                         {kMorning, kNaN, 1, 1},    // not a number
                                                         {kMorning, kInf, 1, 1},    // not finite
                                                         {kMorning + 3, 2.5f, kNaN, -7.5f}})));
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    auto frame = Decode(k.h.host.messages[0].first);
    EXPECT_EQ(frame.kind, 303);
    EXPECT_EQ(frame.subType, 256);
    // One leading item that names the stock plus the two usable ticks of six. The count includes
    // that item, so a frame with two ticks says 3.
    EXPECT_EQ(frame.count, 3);
    ASSERT_EQ(frame.payload.size(), 3 * 196u);
    auto id = frame.Item(0, 196);
    // The leading item has -1 where a tick has its date, then market and code; the rest of its 196
    // bytes is zero.
    EXPECT_EQ(Nibbles(id.substr(0, 32)), -1);
    EXPECT_EQ(*JoinBitPairSplit16(Bytes(id.substr(32, 16))), kWH);
    EXPECT_EQ(Nibbles(id.substr(48, 32)), Code(1));
    EXPECT_EQ(id.substr(80), std::string(116, '\0'));
    auto first = frame.Item(1, 196);
    EXPECT_EQ(Nibbles(first.substr(0, 32)), 20140829);
    EXPECT_EQ(Nibbles(first.substr(32, 32)), 93045);
    EXPECT_FLOAT_EQ(Decimal(first.substr(64, 4)), 1.25f);
    // 100.9 is cut to 100, not rounded. The fields are date 32, time 32, price 4, volume 32,
    // amount 64 and 32 zero bytes, together 196.
    EXPECT_EQ(Nibbles(first.substr(68, 32)), 100);
    EXPECT_EQ(*JoinByteSplit64(Bytes(first.substr(100, 64))), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(first.substr(164), std::string(32, '\0'));
    auto last = frame.Item(2, 196);
    EXPECT_EQ(Nibbles(last.substr(32, 32)), 93048);
    // A volume that is not a number becomes zero and the tick is kept, unlike a tick with such a
    // price.
    EXPECT_EQ(Nibbles(last.substr(68, 32)), 0);
    EXPECT_EQ(*JoinByteSplit64(Bytes(last.substr(100, 64))), -7);
}

TEST(CKelvanorService, BarShiftIsTheSameInEveryMachineZone)
{
    // 2014-08-29 09:30 at UTC+8, from a market at zone hour 0 and 8.
    const std::int32_t time = 1409275800;
    CSystemZone machine; // Asia/Shanghai under the tests
    CFixedZone utc(0), shanghai(8 * 3600), newYork(-4 * 3600);
    // The zones are declared outside the loops and so outlive every harness whose service is given
    // a pointer to one.
    const ILocalZone* zones[] = {&machine, &utc, &shanghai, &newYork};
    for (const auto* zone : zones) {
        // The instant is 01:30:00 UTC. Market zone 0 leaves it at 13000 and zone 8 moves it to
        // 93000; the zone given to the service must have no effect on a bar.
        for (auto [marketZone, expectedTime] : {std::pair{0, 13000}, std::pair{8, 93000}}) {
            CKelvanorHarness k;
            auto& wh = k.AddService("WH", zone);
            wh.m_nTimeZone = marketZone;
            k.link.Register(kWH, &wh);
            k.link.OnWindowData(0x2501,
                                HistoryItem(kWH, 0, 0,
                                            BarRecords({{time, 1.5f, 2.5f, 0.5f, 2.0f, kNaN, 3e20f, 7, 65535},
                                                        {0, 1, 1, 1, 1, 1, 1, 0, 0},
                                                        {time, 1, kNaN, 1, 1, 1, 1, 0, 0}})));
            ASSERT_EQ(k.h.host.messages.size(), 1u);
            auto frame = Decode(k.h.host.messages[0].first);
            EXPECT_EQ(frame.subType, 259);
            // The leading item and one bar: the record with time zero and the one whose high is
            // not a number are left out.
            EXPECT_EQ(frame.count, 2);
            ASSERT_EQ(frame.payload.size(), 2 * 208u);
            auto bar = frame.Item(1, 208);
            EXPECT_EQ(Nibbles(bar.substr(0, 32)), 20140829);
            EXPECT_EQ(Nibbles(bar.substr(32, 32)), expectedTime) << "market zone " << marketZone;
            EXPECT_FLOAT_EQ(Decimal(bar.substr(64, 4)), 1.5f);
            EXPECT_FLOAT_EQ(Decimal(bar.substr(68, 4)), 2.5f);
            EXPECT_FLOAT_EQ(Decimal(bar.substr(72, 4)), 0.5f);
            EXPECT_FLOAT_EQ(Decimal(bar.substr(76, 4)), 2.0f);
            EXPECT_EQ(Nibbles(bar.substr(80, 32)), 0);
            // 3e20 is above the int64 limit of about 9.22e18 and is held there.
            EXPECT_EQ(*JoinByteSplit64(Bytes(bar.substr(112, 64))), std::numeric_limits<std::int64_t>::max());
            EXPECT_EQ(*JoinBitPairSplit16(Bytes(bar.substr(176, 16))), 7);
            // The last two fields are unsigned 16-bit numbers, so 65535 must not come back as -1.
            EXPECT_EQ(*JoinBitPairSplit16(Bytes(bar.substr(192, 16))), 65535);
        }
    }
}

TEST(CKelvanorService, BarSubTypesByPeriod)
{
    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    k.link.Register(kWH, &wh);
    // The sub-type falls as the period rises: 0 gives 259, 1 gives 258, 2 gives 257.
    for (std::uint16_t period : {0, 1, 2})
        k.link.OnWindowData(0x2501,
                            HistoryItem(kWH, 0, period, BarRecords({{kMorning, 1, 1, 1, 1, 1, 1, 0, 0}})));
    auto frames = TaggedFrames(k.h.host);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].subType, 259);
    EXPECT_EQ(frames[1].subType, 258);
    EXPECT_EQ(frames[2].subType, 257);
}

TEST(CKelvanorService, PriceDecimals)
{
    struct Case
    {
        const char* market;
        const char* label;
        int decimals;
    };
    // Market and label are compared without regard to case, and digits after the letters do not
    // matter. WH has 5 for every label here, the listed metals, bonds and the like have their own
    // number, other labels take their market's default, and an unknown market gives 2.
    const Case cases[] = {
        {"WH", "EURUSD", 5}, {"wh", "x", 5},      {"SQ", "au1412", 2}, {"SQ", "AU1412", 2},
        {"SQ", "Au", 2},     {"SQ", "cu1411", 0}, {"ZJ", "TF1412", 3}, {"ZJ", "tf", 3},
        {"ZJ", "IF1409", 1}, {"DL", "bb1409", 2}, {"DL", "FB", 2},     {"DL", "m1409", 0},
        {"DY", "fb", 2},     {"DY", "a", 0},      {"ZZ", "TC", 2},     {"ZZ", "SR", 0},
        {"SY", "x", 0},      {"JH", "x", 0},      {"XX", "au", 2},     {"XX", "", 2},
    };
    CKelvanorHarness k;
    auto& service = k.AddService("WH");
    for (const auto& c : cases) {
        // The decimals depend on the service's current label, so one service can be relabelled for
        // each row.
        service.SetLabel(c.market);
        EXPECT_EQ(service.GetPriceDecimals(c.label), c.decimals) << c.market << " " << c.label;
    }
}

// ---------------------------------------------------------------------------
// Through the simulated library, end to end in the process

TEST(CKelvanorService, MisbehavingLibraryIsLoggedAndNothingIsReadPastABlock)
{
    struct Case
    {
        const char* fault;
        const char* logged;
    };
    // Each fault must leave its own trace in the log. The two bad counts lie on either side of the
    // accepted range of 0 to 1000000.
    const Case cases[] = {
        {"fault bad-n -1", "record count -1 outside 0..1000000"},
        {"fault bad-n 2000000", "record count 2000000 outside"},
        {"fault null-records", "records without an address"},
        {"fault short-blocks", "shorter than its head"},
        {"fault wrong-token", "wrong token"},
        {"fault seven-sessions", "7 sessions cut to 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        CKelvanorHarness k;
        k.host.Install(MarketsFixture(
            std::string(c.fault) +
            "\nanswers inline\n"
            "bar WH 1 0 1409275800 1 1 1 1 1 1 0 0\n"
            "quote WH 1 1409275845 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"));
        auto& wh = k.AddService("WH");
        // Answers come inside DRAskData; the pushes' thread is joined by the stop.
        std::string log = CapturedLog([&] {
            wh.Start();
            // The result is not asserted, because a fault may keep frames from being made; the log
            // decides the case.
            WaitFor([&] { return k.h.host.messages.size() >= 2; });
            // The pushes after the connect come from the library's own thread:
            // all of them are queued before the link is read and released.
            WaitFor([&] {
                const auto log = k.host.CallLog();
                return std::find(log.begin(), log.end(), "{\"pushed\":\"after connect\"}") != log.end();
            });
            wh.AddHistRequest(Code(1), kDay, 0);
            // Delivers what is queued now, before Stop lets go of the link.
            k.link.Window().GetDataFromList();
            wh.Stop();
        });
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

TEST(CKelvanorService, WrongOrDuplicateAnswersDoNotReleaseTheQueue)
{
    for (const char* fault : {"fault wrong-stock", "fault wrong-period", "fault duplicate"}) {
        SCOPED_TRACE(fault);
        CKelvanorHarness k;
        // Day bars for two stocks and five-minute bars for one, so a swapped stock or period still
        // has a record to answer with.
        k.host.Install(MarketsFixture(std::string(fault) + "\nbar WH 1 0 1409275800 1 1 1 1 1 1 0 0\n"
                                                           "bar WH 1 1 1409275800 1 1 1 1 1 1 0 0\n"
                                                           "bar WH 2 0 1409275800 1 1 1 1 1 1 0 0\n"));
        auto& wh = k.AddService("WH");
        wh.Start();
        ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 1; }));
        const bool duplicate = std::string(fault) == "fault duplicate";
        // A wrong answer reaches the host and leaves both requests waiting; a
        // duplicate reaches it twice, the first copy releasing the head (the
        // second request then gets zero records, which send nothing).
        std::string log = CapturedLog([&] {
            wh.AddHistRequest(Code(1), kDay, 0);
            wh.AddHistRequest(Code(0), kMin1, 0);
            // The code table is the first message. One wrong answer makes two, and two copies of a
            // right one make three.
            EXPECT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= (duplicate ? 3u : 2u); }));
            EXPECT_TRUE(WaitFor([&] { return wh.m_queue.size() == (duplicate ? 0u : 2u); }));
        });
        ASSERT_GE(k.h.host.messages.size(), 2u);
        EXPECT_EQ(Decode(k.h.host.messages[1].first).kind, 303);
        // With a wrong answer the head stays and the second request is not sent. With a duplicate
        // the first copy releases it, so both are asked.
        EXPECT_EQ(k.host.Asks().size(), duplicate ? 2u : 1u);
        // This holds for the duplicate too: when its second copy arrives, the request it answers
        // is no longer the head.
        EXPECT_NE(log.find("is not the outstanding request"), std::string::npos);
    }
}

TEST(CKelvanorService, LibraryTextsAndNumbersAreTakenWithinBounds)
{
    CKelvanorHarness k;
    // The text fields come filled to the brim with X and without a terminator, so reading must
    // stop at the width of the field.
    k.host.Install(MarketsFixture("fault unterminated\n"
                                  "answers inline\n"
                                  "status 3 lost\n"
                                  "tick WH 0 1409275845 nan 1 1\n"
                                  "tick WH 0 1409275846 inf 1 1\n"
                                  "tick WH 0 1409275847 1.5 inf 1e30\n"));
    auto& wh = k.AddService("WH");
    wh.Start();
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 1; }));
    std::vector<std::int32_t> codes{Code(0)};
    std::string log = CapturedLog([&] {
        wh.SetTraceList(codes, 0);
        // The ticks arrive inside SetTraceList and wait in the window's list until this call
        // delivers them.
        k.link.Window().GetDataFromList();
    });
    // The ticks priced nan and inf go; the one at 1.5 stays despite its infinite volume.
    EXPECT_NE(log.find("2 of 3 ticks left out"), std::string::npos) << log;
    auto frames = TaggedFrames(k.h.host);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Values('L'), (std::vector<std::string>{"EURUSDXXX", "USDJPYXXX"}));
    // 11 letters and 20 fillers make the full 31 characters of the name; the label stops at 9 and
    // the prefix at 7.
    EXPECT_EQ(frames[0].Values('N')[0], "Euro Dollar" + std::string(20, 'X'));
    EXPECT_EQ(wh.GetStkInfo(Code(0)).prefix, "WHXXXXX");
    EXPECT_TRUE(Contains(k.h.settings.rows, Gbk("重新连接") + "|lost"));
    // The leading item and the one tick that was kept.
    EXPECT_EQ(frames[1].count, 2);
    auto tick = frames[1].Item(1, 196);
    EXPECT_EQ(Nibbles(tick.substr(68, 32)), 0);
    EXPECT_EQ(*JoinByteSplit64(Bytes(tick.substr(100, 64))), std::numeric_limits<std::int64_t>::max());
}

TEST(CKelvanorService, ZeroRecordsFromTheLibrarySendNothing)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture("fault zero-records\nbar WH 1 0 1409275800 1 1 1 1 1 1 0 0\n"));
    auto& wh = k.AddService("WH");
    wh.Start();
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 1; }));
    wh.AddHistRequest(Code(1), kDay, 0);
    wh.AddHistRequest(Code(0), kDay, 0);
    ASSERT_TRUE(WaitFor([&] { return wh.m_queue.empty(); }));
    EXPECT_EQ(k.h.host.messages.size(), 1u);
    // Both were asked, so the first was released by its empty answer and not left to the timeout.
    EXPECT_EQ(k.host.Asks().size(), 2u);
}

// The local partner server of type 8888 starts the type's services without a
// connection; the library is initialised once and quit once when it stops.
TEST(CKelvanorService, LocalServerStartsEveryMarketAndItsStopQuitsTheLibraryOnce)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture("quote SQ 1 1409275845 4.5 4.6 4.9 4.4 4.75 1200 5000 0 "
                                  "4.7 4.69 4.68 4.67 4.66 1 2 3 4 5 4.8 4.81 4.82 4.83 4.84 6 7 8 9 10\n"));
    // No current server is set. A service started on its own refuses in this state, so the start
    // has to go through the type with the server's id.
    k.types->m_nCurServer = 0;
    auto& wh = k.AddService("WH");
    auto& sq = k.AddService("SQ");
    k.types->Start(kServerId);
    EXPECT_TRUE(wh.m_bRunning);
    EXPECT_TRUE(sq.m_bRunning);
    // Two services hold the link, yet the library is initialised and connected once for both.
    EXPECT_EQ(k.link.ConnectCount(), 2);
    EXPECT_EQ(k.host.Calls("DRInit"), 1);
    EXPECT_EQ(k.host.Calls("DRConnectServer"), 1);
    // Two code tables and one quote.
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 3; }));
    auto frames = TaggedFrames(k.h.host);
    EXPECT_EQ(*JoinBitPairSplit16(Bytes(frames[0].Values('M')[0])), kWH);
    EXPECT_EQ(frames[0].Values('L'), (std::vector<std::string>{"EURUSD", "USDJPY"}));
    EXPECT_EQ(*JoinBitPairSplit16(Bytes(frames[1].Values('M')[0])), kSQ);
    EXPECT_EQ(frames[1].Values('T')[0], "0900-11301330-1500");
    ASSERT_EQ(frames[2].kind, kHostFrameSnapshot);
    EXPECT_EQ(Nibbles(frames[2].Values('F')[0]), Code(1, kSQ));
    EXPECT_FLOAT_EQ(Decimal(frames[2].Values('N')[0]), 4.75f);
    EXPECT_EQ(Nibbles(frames[2].Values('V')[0]), 1200);
    // The fifth ask price, at byte 4 * 4 = 16 of the list.
    EXPECT_FLOAT_EQ(Decimal(frames[2].Values('s')[0].substr(16, 4)), 4.84f);
    EXPECT_EQ(Nibbles(frames[2].Values('S')[0].substr(128, 32)), 10);
    k.h.settings.catalogue.FindServer(kServerId)->Stop();
    EXPECT_FALSE(wh.m_bRunning);
    // Both services have let go, and the library is quit by the last of them, not once for each.
    EXPECT_EQ(k.link.ConnectCount(), 0);
    EXPECT_EQ(k.host.Calls("DRQuit"), 1);
}

TEST(CKelvanorService, FactoryMakesOneForEveryExternalId)
{
    CSessionHarness h;
    CFakeRegistry registry;
    CServiceFactory factory;
    RegisterContentServices(factory, {&registry, 0x2468u});
    EXPECT_TRUE(factory.HasCreator("CKelvanorService"));
    // Both ends of a range of ids and one between them must give the same class.
    for (std::int32_t id : {0x4000001, 0x4004857, 0x400FFFF}) {
        auto service = factory.Create(id, h.context);
        ASSERT_NE(dynamic_cast<CKelvanorService*>(service.get()), nullptr) << id;
        EXPECT_EQ(service->m_nServiceID, id);
    }
    ShutdownContentServices();
    // Shutting down must also drop the shared link, or it would live on into the next test.
    EXPECT_EQ(CDRQuoteLink::Existing(), nullptr);
}
