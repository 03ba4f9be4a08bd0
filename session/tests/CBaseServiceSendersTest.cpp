// The service's market-level senders: the whole-market snapshot (stocks with
// their own object left out, the day check, the hold of service 5 and its
// basic snapshot), the code table, the stock references, the history and label
// notices, the clearing of stored bars and the guarded host request.
#include "foundation/core/ByteWriter.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "session/CStkFinance.h"
#include "session/CStkSnapshot.h"
#include "session/tests/MarketTestSupport.h"

#include <algorithm>
#include <map>
#include <memory>

using namespace wire;
using namespace market_test;

TEST(CBaseService, MarketSnapshotCarriesEachStockOnceInOneFrame)
{
    Market m(1);
    for (std::int32_t code : {600000, 600001, 600002})
        m.service->m_mapSnapshot[code] = Entry(kQuoteTime, 10.75f);
    m.service->m_mapStkSnapshot[600001] = std::make_unique<CStkSnapshot>(*m.service, 600001, 5, 0.0f);
    m.service->SendMktSnapshot({600002, 600001, 600000}, false);
    const auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, 302);
    EXPECT_EQ(frames[0].subType, 2);
    EXPECT_EQ(frames[0].count, 2);
    EXPECT_EQ(m.Codes(frames[0]), (std::vector<std::int64_t>{600002, 600000}));
    EXPECT_EQ(frames[0].head.Names(), "M");
    // The stock's tags from the table, in order.
    const std::string stock =
        Tag('F', M32(600002)) + Tag('D', M32(kQuoteDate)) + Tag('T', M32(kQuoteClock)) + Tag('Y', Pd(kPd10)) +
        Tag('O', Pd(kPd10_5)) + Tag('H', Pd(kPd11)) + Tag('L', Pd(kPd9_5)) + Tag('N', Pd(kPd10_75)) +
        Tag('V', M32(705032704)) + Tag('A', M64(123456789012)) +
        Tag('b', Pd(kPd10_5) + Pd(kPd10) + Pd(kPd9_5) + Pd(kPd0) + Pd(kPd0)) +
        Tag('B', M32(100) + M32(200) + M32(7) + M32(0) + M32(0)) +
        Tag('s', Pd(kPd10_75) + Pd(kPd11) + Pd(kPd12_5) + Pd(kPd0) + Pd(kPd0)) +
        Tag('S', M32(300) + M32(0) + M32(0) + M32(0) + M32(0)) + Tag('C', M32(12)) + Tag('J', M32(12));
    ASSERT_EQ(stock.size(), 668u);
    EXPECT_EQ(m.Sent(0).substr(0, 72 + 18 + 668), Head(302, 2, 2) + Tag('M', M16(kMarketSH)) + stock);

    // An empty list sends nothing.
    m.service->SendMktSnapshot({}, true);
    EXPECT_EQ(m.s.h.host.messages.size(), 1u);
}

// Each listed stock goes out once per listing, in list order, with its own
// quote (a stock without one with an empty quote), whether the quote map knows
// its order (filled in rising code order) or not (filled otherwise); the
// frame's count and length agree with what it carries.
TEST(CBaseService, MarketSnapshotFindsListedStocksWithOrWithoutTheMapsOrder)
{
    const std::vector<std::int32_t> stored{10, 20, 30, 40, 50};
    const std::vector<std::vector<std::int32_t>> lists{
        {10, 20, 30, 40, 50},     // every stock, rising
        {20, 40, 50},             // rising with gaps
        {5, 10, 25, 30, 45, 60},  // codes without a quote before, between and after
        {50, 40, 30, 20, 10},     // falling
        {30, 10, 50, 20},         // unordered
        {10, 10, 20, 20, 50, 10}, // repeated
        {60, 70},                 // none with a quote
    };
    const auto price = [](std::int32_t code) { return static_cast<float>(code) + 0.5f; };
    for (const bool rising : {true, false}) {
        for (const auto& list : lists) {
            SCOPED_TRACE(::testing::Message() << (rising ? "order known, list " : "order not known, list ")
                                              << ::testing::PrintToString(list));
            Market m(1);
            auto& map = m.service->m_mapSnapshot;
            if (rising)
                for (auto code = stored.begin(); code != stored.end(); ++code)
                    map[*code] = Entry(kQuoteTime, price(*code));
            else
                for (auto code = stored.rbegin(); code != stored.rend(); ++code)
                    map[*code] = Entry(kQuoteTime, price(*code));
            ASSERT_EQ(map.KnownOrder() != nullptr, rising);
            m.service->SendMktSnapshot(list, false);

            const auto frames = m.Frames();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].count, static_cast<std::int32_t>(list.size()));
            EXPECT_EQ(m.Codes(frames[0]), std::vector<std::int64_t>(list.begin(), list.end()));
            for (std::size_t i = 0; i < list.size() && i < frames[0].records.size(); ++i) {
                const bool quoted = std::find(stored.begin(), stored.end(), list[i]) != stored.end();
                EXPECT_EQ(frames[0].records[i].Price("N"), quoted ? price(list[i]) : 0.0) << list[i];
            }
            // Head, the market tag and 668 bytes a stock (each takes tag J).
            EXPECT_EQ(m.Sent(0).size(), 72u + 18u + 668u * list.size());
        }
    }
}

// Service 5 holds and drops each new quote from the map while the frame is
// built: the first drop makes the map forget its order, and the other stocks
// are found without it.
TEST(CBaseService, Service5HoldsEveryStockOfAFrameFoundInTheMapsOrder)
{
    Market m(5);
    for (std::int32_t code : {1, 2, 3})
        m.service->m_mapSnapshot[code] = Entry(kQuoteTime, 10.0f);
    ASSERT_NE(m.service->m_mapSnapshot.KnownOrder(), nullptr);
    m.service->SendMktSnapshot({1, 2, 3}, false);
    const auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 0);
    EXPECT_TRUE(m.service->m_mapSnapshot.empty());
    ASSERT_EQ(m.service->m_mapHeldSnapshot.size(), 3u);
    EXPECT_EQ(m.service->m_mapHeldSnapshot.at(3).entry.newPrice, 10.0f);
}

TEST(CBaseService, MarketSnapshotSubTypeDecimalsAndTagJ)
{
    struct Case
    {
        std::int32_t service;
        float tagJ;
        std::int32_t subType;
        const char* names;
    };
    for (const Case c :
         {Case{769, 12.0f, 1036, "FDTYOHLNVAbBsSCJ"}, Case{101, 12.5f, 1037, "FDTYOHLNVAbBsSCf"},
          Case{20, -1.0f, 2, "FDTdYOHLNVAbBsSCf"}, Case{33, 12.0f, 2, "FDTYOHLNVAbBsSCJ"}}) {
        Market m(c.service);
        MktSnapshotEntry entry = Entry(kQuoteTime, 10.75f);
        entry.tag_J = c.tagJ;
        // Service 769 checks the day: its quote is of today.
        if (c.service > 256)
            entry.time = static_cast<std::int32_t>(m.s.h.clock.NowSeconds());
        m.service->m_mapSnapshot[7] = entry;
        m.service->m_mapStkRef[7].decimals = 3;
        m.service->SendMktSnapshot({7}, false);
        const auto frames = m.Frames();
        ASSERT_EQ(frames.size(), 1u) << c.service;
        EXPECT_EQ(frames[0].subType, c.subType) << c.service;
        EXPECT_EQ(frames[0].records.at(0).Names(), c.names) << c.service;
        if (c.service == 20) {
            EXPECT_EQ(frames[0].records.at(0).Int("d"), 3);
        }
    }
}

// Services above 256 send only quotes of the market's current day, and the
// market's day never moves beyond today.
TEST(CBaseService, MarketSnapshotDayCheck)
{
    Market m(513);
    const auto now = static_cast<std::int32_t>(m.s.h.clock.NowSeconds());
    m.service->m_mapSnapshot[1] = Entry(now, 10.0f);
    m.service->m_mapSnapshot[2] = Entry(now - 86400, 10.0f); // yesterday
    m.service->m_mapSnapshot[3] = Entry(0, 10.0f);
    m.service->m_mapSnapshot[4] = Entry(now + 86400, 10.0f); // tomorrow
    m.service->m_mapSnapshot[5] = Entry(now - 60, 10.0f);
    m.service->SendMktSnapshot({1, 2, 3, 4, 5}, false);
    const auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(m.Codes(frames[0]), (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(frames[0].count, 2);
    EXPECT_EQ(m.service->m_nMarketTime, now);
    // Service 1 checks no day.
    Market any(1);
    any.service->m_mapSnapshot = m.service->basicEntries = {{2, Entry(now - 86400, 1)}, {3, Entry(0, 1)}};
    any.service->SendMktSnapshot({2, 3, 4}, false);
    EXPECT_EQ(any.Frames().at(0).count, 3) << "a code without an entry goes as a zero entry";
}

TEST(CBaseService, Service5HoldsMarketQuotesUntilTheyChangeOrGoStale)
{
    Market m(5);
    auto quote = [&](float price, std::int32_t time) {
        m.service->m_mapSnapshot[9] = Entry(time, price);
        m.service->SendMktSnapshot({9}, false);
    };
    quote(10.0f, kQuoteTime);
    quote(10.00005f, kQuoteTime);
    // Held, not sent: the frames carry no stock.
    auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].count + frames[1].count, 0);
    quote(10.0f, kQuoteTime + 1); // another time: the held (second) quote goes out
    frames = m.Frames();
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(frames.back().count, 1);
    EXPECT_NEAR(frames.back().records.at(0).Price("N"), 10.00005, 1e-9);
    EXPECT_EQ(m.service->m_mapSnapshot.count(9), 0u);
    // Stale after 1000 ms: the timer's work sends it and nothing waits then.
    m.s.h.clock.Advance(999);
    m.service->SendStaleSnapshots();
    EXPECT_EQ(m.Frames().size(), frames.size());
    m.s.h.clock.Advance(1);
    m.service->SendStaleSnapshots();
    frames = m.Frames();
    EXPECT_EQ(frames.back().records.at(0).Int("T"), kQuoteClock + 1);
    EXPECT_EQ(m.service->m_mapHeldSnapshot.at(9).tick, 0u);
}

TEST(CBaseService, AllMarketSnapshotWaitsForAnUpdateNodeThenSendsTheWholeMarket)
{
    Market m(1);
    m.service->basicEntries = {
        {3, Entry(kQuoteTime, 1)}, {1, Entry(kQuoteTime, 2)}, {2, Entry(kQuoteTime, 3)}};
    m.service->SendAllMktSnapshot();
    EXPECT_TRUE(m.Frames().empty());
    EXPECT_EQ(m.service->m_bBasicLoaded, 0);
    m.service->m_bUpdateSeen = 1;
    m.service->SendAllMktSnapshot();
    auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].head.Names(), "MR");
    EXPECT_EQ(frames[0].head.Int("R"), 1);
    EXPECT_EQ(m.Codes(frames[0]), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(m.service->basics, 1);
    EXPECT_EQ(m.service->updates, 1);
    m.service->SendAllMktSnapshot();
    EXPECT_EQ(m.service->basics, 1) << "once per reset";
}

// A market larger than one frame: its basic snapshot goes in pieces of
// CLinkWait::kPieceStocks, the first with tag R (the whole market's word), the rest
// as frames of its stocks once the drain finds the link free; together they
// carry every stock once, in code order. Sizes at the piece boundary.
TEST(CBaseService, ALargeMarketsBasicSnapshotGoesInPiecesThatTogetherCarryEveryStockOnce)
{
    constexpr std::size_t kPiece = CLinkWait::kPieceStocks;
    struct Case
    {
        std::size_t stocks;
        std::size_t frames;
    };
    for (const Case c : {Case{1, 1}, Case{kPiece - 1, 1}, Case{kPiece, 1}, Case{kPiece + 1, 2},
                         Case{2 * kPiece, 2}, Case{2 * kPiece + 1, 3}}) {
        SCOPED_TRACE(c.stocks);
        Market m(1);
        for (std::size_t i = 0; i < c.stocks; ++i)
            m.service->basicEntries[static_cast<std::int32_t>(100000 + i)] = Entry(kQuoteTime, 10.0f);
        m.service->m_bUpdateSeen = 1;
        m.service->SendAllMktSnapshot();
        ASSERT_EQ(m.Frames().size(), 1u) << "the first piece at once";
        EXPECT_EQ(m.service->m_waitingQuotes.MarketBasicRestWaits(), c.frames > 1);
        m.service->m_waitingQuotes.Drain();
        const auto frames = m.Frames();
        ASSERT_EQ(frames.size(), c.frames);
        std::vector<std::int64_t> codes;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].head.Names(), i == 0 ? "MR" : "M") << i;
            EXPECT_EQ(m.s.h.host.posts[i].scope,
                      i == 0 ? HostQuote::Scope::kWhole : HostQuote::Scope::kStocks);
            EXPECT_LE(frames[i].records.size(), kPiece);
            for (const std::int64_t code : m.Codes(frames[i]))
                codes.push_back(code);
        }
        ASSERT_EQ(codes.size(), c.stocks);
        for (std::size_t i = 0; i < c.stocks; ++i)
            ASSERT_EQ(codes[i], static_cast<std::int64_t>(100000 + i));
        EXPECT_FALSE(m.service->m_waitingQuotes.MarketBasicRestWaits());
        EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
    }
}

// An update of more stocks than one frame holds goes in frames of at most
// CLinkWait::kPieceStocks, at once and as updates (no tag R), which together carry
// each stock once, in the order asked. Sizes at the frame boundary.
TEST(CBaseService, AnUpdateOfMoreStocksThanAFrameHoldsGoesInFramesThatCarryEachStockOnce)
{
    constexpr std::size_t kPiece = CLinkWait::kPieceStocks;
    struct Case
    {
        std::size_t stocks;
        std::size_t frames;
    };
    for (const Case c : {Case{kPiece, 1}, Case{kPiece + 1, 2}, Case{2 * kPiece + 1, 3}}) {
        SCOPED_TRACE(c.stocks);
        Market m(1);
        const std::vector<std::int32_t> codes = m.FillSnapshots(c.stocks);
        m.service->SendMktSnapshot(codes, false);
        const auto frames = m.Frames();
        ASSERT_EQ(frames.size(), c.frames);
        std::vector<std::int64_t> sent;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].head.Names(), "M") << i;
            EXPECT_LE(frames[i].records.size(), kPiece) << i;
            for (const std::int64_t code : m.Codes(frames[i]))
                sent.push_back(code);
        }
        ASSERT_EQ(sent.size(), c.stocks);
        for (std::size_t i = 0; i < c.stocks; ++i)
            ASSERT_EQ(sent[i], codes[i]) << i;
    }
}

// An update of more stocks than a frame holds goes a frame at a time while
// the link is not congested: once a frame made it so (a queue that a large
// delivery filled), the rest's stocks wait, each its newest entry, and go
// once the link cleared, every stock once in all, as the link takes them.
TEST(CBaseService, AnUpdateOfManyFramesStopsOnceTheLinkIsCongestedAndItsRestWaits)
{
    constexpr std::size_t kPiece = CLinkWait::kPieceStocks;
    struct Case
    {
        std::size_t congestedAfter; // frames
        std::size_t stocks;
    };
    for (const Case c : {Case{1, 3 * kPiece}, Case{2, 3 * kPiece + 1}, Case{3, 3 * kPiece}}) {
        SCOPED_TRACE(c.congestedAfter);
        Market m(1);
        const std::vector<std::int32_t> codes = m.FillSnapshots(c.stocks);
        std::size_t posted = 0;
        m.s.h.host.onSend = [&](std::string_view) { m.s.h.host.congested = ++posted >= c.congestedAfter; };
        m.service->SendMktSnapshot(codes, false);
        const std::size_t all = (c.stocks + kPiece - 1) / kPiece;
        const std::size_t first = std::min(c.congestedAfter, all);
        ASSERT_EQ(m.Frames().size(), first) << "nothing more once the link is congested";
        EXPECT_EQ(m.service->m_waitingQuotes.MarketCodes(), c.stocks - std::min(c.stocks, first * kPiece));

        m.s.h.host.onSend = nullptr;
        m.s.h.host.congested = false;
        m.service->m_waitingQuotes.Drain();
        std::vector<std::int64_t> sent;
        for (const auto& frame : m.Frames())
            for (const std::int64_t code : m.Codes(frame))
                sent.push_back(code);
        std::sort(sent.begin(), sent.end());
        ASSERT_EQ(sent.size(), c.stocks);
        for (std::size_t i = 0; i < c.stocks; ++i)
            ASSERT_EQ(sent[i], codes[i]) << i;
        EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
    }
}

// The pieces after the first go only while the link is not congested, and the
// market's updates wait behind them: a stock that moved meanwhile goes in its
// piece as it is then, and once more after the last piece, never before it.
// A new basic snapshot (a make-whole) starts the pieces over.
TEST(CBaseService, TheBasicSnapshotsPiecesWaitForTheLinkAndTheUpdatesWaitBehindThem)
{
    constexpr std::size_t kPiece = CLinkWait::kPieceStocks;
    constexpr std::int32_t kFirst = 100000;
    const auto stocks = static_cast<std::int32_t>(2 * kPiece + 10);
    const std::int32_t late = kFirst + stocks - 1; // in the last piece
    Market m(1);
    for (std::int32_t code = kFirst; code < kFirst + stocks; ++code)
        m.service->basicEntries[code] = Entry(kQuoteTime, 10.0f);
    m.service->m_bUpdateSeen = 1;
    m.service->SendAllMktSnapshot();
    ASSERT_EQ(m.Frames().size(), 1u);
    m.s.h.host.congested = true;
    m.service->m_waitingQuotes.Drain();
    EXPECT_EQ(m.Frames().size(), 1u) << "nothing more while the link is congested";
    m.service->m_mapSnapshot[late] = Entry(kQuoteTime, 12.5f);
    m.service->SendMktSnapshot({late}, false);
    m.s.h.host.congested = false;
    m.service->SendMktSnapshot({late}, false);
    EXPECT_EQ(m.Frames().size(), 1u) << "an update never goes ahead of its stock's piece";

    // The link takes one piece, then is congested again.
    m.s.h.host.onSend = [&](std::string_view) { m.s.h.host.congested = true; };
    m.service->m_waitingQuotes.Drain();
    ASSERT_EQ(m.Frames().size(), 2u);
    m.s.h.host.onSend = nullptr;
    m.s.h.host.congested = false;
    m.service->m_waitingQuotes.Drain();
    auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 4u) << "the last piece, then the update that waited";
    EXPECT_EQ(frames[2].head.Names(), "M");
    EXPECT_EQ(m.Codes(frames[2]).back(), late);
    EXPECT_FLOAT_EQ(static_cast<float>(frames[2].records.back().Price("N")), 12.5f);
    EXPECT_EQ(m.Codes(frames[3]), (std::vector<std::int64_t>{late}));
    EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());

    // A make-whole half way through the pieces starts them over.
    m.service->MakeWhole(kEveryPeer, link_loss::kLostQuotes);
    m.s.h.host.onSend = [&](std::string_view) { m.s.h.host.congested = true; };
    m.service->m_waitingQuotes.Drain(); // the first piece
    m.s.h.host.congested = false;
    m.service->m_waitingQuotes.Drain(); // the second
    ASSERT_EQ(m.Frames().size(), 6u);
    m.s.h.host.onSend = nullptr;
    m.s.h.host.congested = false;
    m.service->MakeWhole(kEveryPeer, link_loss::kLostQuotes);
    m.service->m_waitingQuotes.Drain();
    frames = m.Frames();
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_EQ(frames[4].head.Names(), "MR");
    EXPECT_EQ(frames[6].head.Names(), "MR") << "begun again";
    EXPECT_EQ(m.Codes(frames[6]).front(), kFirst);
    EXPECT_EQ(m.Codes(frames[8]).back(), late);
}

// While the link is congested, the pieces of a large market's basic snapshot
// and of its finance wait through one wait: the service asks the link once to
// tell it when it clears, and nothing else moves them. Told, both go as far as
// the link takes them; congested again half way, the service asks once more,
// and the next clearing takes the rest: every stock once, each frame within
// the piece size.
TEST(CBaseService, TheSnapshotsAndTheFinancesPiecesGoWhenTheLinkTellsThatItCleared)
{
    constexpr std::size_t kPiece = CLinkWait::kPieceStocks;
    LargeMarket large;
    Market& m = large.m;
    auto& host = m.s.h.host;
    m.service->m_bUpdateSeen = 1;
    m.service->SendAllMktSnapshot();
    host.congested = true;
    CStkFinance::SendMktFinaData(*m.service, large.finance);
    ASSERT_EQ(host.messages.size(), 1u) << "the snapshot's first piece, the finance's waits";
    EXPECT_EQ(host.watchers.size(), 1u) << "one wait for the link, asked once";

    host.onSend = [&](std::string_view) { host.congested = true; };
    host.ClearLink();
    EXPECT_EQ(host.messages.size(), 2u) << "the link took one piece";
    EXPECT_EQ(host.watchers.size(), 1u) << "congested again: asked once more";
    host.onSend = nullptr;
    host.ClearLink();
    EXPECT_TRUE(host.watchers.empty());
    EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
    EXPECT_FALSE(m.service->m_mktFinancePieces.Waits());

    std::vector<std::int64_t> codes;
    std::size_t financeFrames = 0;
    for (const auto& frame : m.Frames()) {
        if (frame.kind == 303) {
            ++financeFrames;
            continue;
        }
        EXPECT_LE(frame.records.size(), kPiece);
        for (const std::int64_t code : m.Codes(frame))
            codes.push_back(code);
    }
    EXPECT_EQ(financeFrames, 3u);
    ASSERT_EQ(codes.size(), kLargeStocks);
    for (std::size_t i = 0; i < kLargeStocks; ++i)
        ASSERT_EQ(codes[i], kLargeFirst + static_cast<std::int64_t>(i)) << i;
    // Each within the room the link keeps for a piece while it takes one.
    for (std::size_t i = 0; i < host.messages.size(); ++i)
        EXPECT_LE(static_cast<std::int64_t>(host.messages[i].first.size()),
                  link_congestion::kCongestedAtOnceBytes - link_queue::kPieceMarkBytes)
            << i;
}

// A link that is not congested but whose queue is too full for a piece (the
// send thread has not taken the last ones yet) takes no more pieces: they
// wait for it to tell that it takes one again, so that a frame of a
// service's state posted meanwhile still finds its room in the queue.
TEST(CBaseService, ThePiecesWaitWhileTheLinkTakesNoPieceThoughItIsNotCongested)
{
    LargeMarket large;
    Market& m = large.m;
    auto& host = m.s.h.host;
    host.takesPieces = false;
    m.service->m_bUpdateSeen = 1;
    m.service->SendAllMktSnapshot();
    CStkFinance::SendMktFinaData(*m.service, large.finance);
    m.service->m_waitingQuotes.Drain(); // as a tell that came early would
    ASSERT_FALSE(host.Congested());
    EXPECT_TRUE(host.messages.empty()) << "not even the first piece of either";
    EXPECT_EQ(host.watchers.size(), 1u) << "one wait for the link";

    host.ClearLink();
    EXPECT_EQ(host.messages.size(), 6u);
    EXPECT_TRUE(host.watchers.empty());
    EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
    EXPECT_FALSE(m.service->m_mktFinancePieces.Waits());
}

// Mended: service 5's basic snapshot held every stock back and went out with
// count 0; it carries every stock, and the hold applies to the quotes after it.
TEST(CBaseService, Service5BasicSnapshotCarriesEveryStock)
{
    Market m(5);
    m.service->basicEntries = {{1, Entry(kQuoteTime, 10)}, {2, Entry(kQuoteTime, 11)}};
    m.service->m_mapHeldSnapshot[1] = HeldSnapshot{Entry(kQuoteTime - 60, 9), 5};
    m.service->m_bUpdateSeen = 1;
    m.service->SendAllMktSnapshot();
    auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 2);
    EXPECT_EQ(m.Codes(frames[0]), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(frames[0].records.at(0).Price("N"), 10.0);
    // Sent, so nothing waits: no stale flush repeats it.
    m.s.h.clock.Advance(5000);
    m.service->SendStaleSnapshots();
    EXPECT_EQ(m.Frames().size(), 1u);
    // A later quote that matches is held silently; one that moves sends the held one.
    m.service->m_mapSnapshot[1] = Entry(kQuoteTime, 10.00001f);
    m.service->SendMktSnapshot({1}, false);
    frames = m.Frames();
    EXPECT_EQ(frames.back().count, 0);
    m.service->m_mapSnapshot[1] = Entry(kQuoteTime, 10.5f);
    m.service->SendMktSnapshot({1}, false);
    frames = m.Frames();
    ASSERT_EQ(frames.back().count, 1);
    EXPECT_NEAR(frames.back().records.at(0).Price("N"), 10.00001, 1e-9);
}

TEST(CBaseService, CodeTableTagsFollowTheStockTables)
{
    Market m(1);
    m.service->m_mapStkInfo[600000] = StkInfo{600000, "Name", "600000", "SH"};
    m.service->m_mapStkInfo[600001] = StkInfo{600001, "Two", "600001", ""};
    StkTradeTimeEntry trade;
    trade.tradeTimeFlag = -1;
    trade.decimals = 2;
    trade.timeZone = 8;
    trade.periodCount = 2;
    trade.periods[0] = {930, 1130};
    trade.periods[1] = {1300, 1500};
    m.service->m_mapStkTradeTime[600000] = trade;
    m.service->SendStkInfoEx2({});
    const std::string expected = Head(303, 1, 2) + Tag('M', M16(kMarketSH)) + Tag('L', "600000") +
                                 Tag('F', M32(600000)) + Tag('N', "Name") + Tag('P', "SH") + Tag('D', M8(2)) +
                                 Tag('T', "0930-11301300-1500") + Tag('C', M8(0xFF)) + Tag('Z', M8(8)) +
                                 Tag('L', "600001") + Tag('F', M32(600001)) + Tag('N', "Two");
    EXPECT_EQ(m.Sent(0), expected);
    // A code without a StkInfo: L and N of length 0.
    m.service->SendStkInfoEx2({5});
    EXPECT_EQ(m.Sent(1), Head(303, 1, 1) + Tag('M', M16(kMarketSH)) + std::string("L\0", 2) +
                             Tag('F', M32(5)) + std::string("N\0", 2));
    const auto frames = m.Frames();
    EXPECT_EQ(frames[0].records.at(0).Text("T"), "0930-11301300-1500");
    EXPECT_EQ(frames[0].records.at(1).Names(), "LFN");
}

TEST(CBaseService, StockReferencesThenTheirVolumes)
{
    Market m(1);
    StkRefEntry reference{kQuoteTime - 9 * 3600 - 1800, 930, 10.0f, 11.0f, 9.5f, 0, 123456789012.0, 2};
    m.service->m_mapStkRef[600000] = reference;
    m.service->SendStkRef({});
    ASSERT_EQ(m.s.h.host.messages.size(), 1u) << "no volume list for volumes of 0";
    const std::string stock = Tag('F', M32(600000)) + Tag('D', M32(kQuoteDate)) + Tag('T', M32(kQuoteClock)) +
                              Tag('Y', Pd(kPd10)) + Tag('O', Pd(kPd0)) + Tag('H', Pd(kPd11)) +
                              Tag('L', Pd(kPd9_5)) + Tag('N', Pd(kPd0)) + Tag('V', M32(0)) +
                              Tag('A', M64(123456789012));
    EXPECT_EQ(m.Sent(0), Head(302, 2, 1) + Tag('M', M16(kMarketSH)) + stock);

    m.service->m_mapStkRef[600000].volume = 5e9;
    m.service->SendStkRef({600000, 7});
    const auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].count, 2);
    EXPECT_EQ(frames[2].subType, 512);
    EXPECT_EQ(frames[2].count, 1);
    EXPECT_EQ(frames[2].records.at(0).Int("value"), 705032704);
}

TEST(CBaseService, NameMessageIsThe74ByteFrameOfTheLabel)
{
    Market m(513, "SH");
    m.service->SendNameMsg();
    EXPECT_EQ(m.Sent(0), Head(303, 1042, 2) + "SH");
    EXPECT_EQ(m.Sent(0).size(), 74u);
    EXPECT_EQ(m.Frames()[0].records.at(0).Text("label"), "SH");
}

TEST(CBaseService, HistoryNoticesCarryCodeTimeAndText)
{
    struct Case
    {
        std::int32_t kind, fileCode, timeCode;
    };
    for (const Case c : {Case{61443, 1, 4}, Case{61441, 2, 5}, Case{61442, 3, 6}}) {
        Market m(513, "SH");
        m.service->SendHisFileMsg(c.kind, "600000");
        m.service->m_nHisTime = kQuoteTime;
        m.service->SendLastHisTimeMsg("600000", c.kind);
        EXPECT_EQ(m.service->m_nHisTime, 0);
        ASSERT_EQ(m.s.h.host.messages.size(), 2u);
        std::string notice =
            Le32(static_cast<std::uint32_t>(c.fileCode)) + Le32(0) + std::string(36, '\0') + "SH600000";
        notice.resize(1044, '\0');
        EXPECT_EQ(m.Sent(0), Head(303, 1038, 1) + notice);
        EXPECT_EQ(m.Sent(0).size(), 1116u);
        const auto frames = m.Frames();
        EXPECT_EQ(frames[1].records.at(0).Int("code"), c.timeCode);
        EXPECT_EQ(frames[1].records.at(0).Int("time"), kQuoteTime);
        EXPECT_EQ(frames[1].records.at(0).Text("text"), "SH600000");
    }
}

TEST(CBaseService, HistoryNoticesThatAreNotSent)
{
    Market m(513);
    m.service->SendHisFileMsg(61443, "");
    m.service->SendHisFileMsg(61440, "600000");
    m.service->m_nHisTime = -1;
    m.service->SendLastHisTimeMsg("600000", 61443);
    EXPECT_EQ(m.service->m_nHisTime, -1);
    m.service->m_nHisTime = 0;
    m.service->SendLastHisTimeMsg("600000", 61443);
    m.service->m_nHisTime = 5;
    m.service->SendLastHisTimeMsg("600000", 5);
    EXPECT_TRUE(m.s.h.host.messages.empty());
}

// Mended bounds: a notice text of 1000 bytes or more is cut to 999 (at a
// character boundary) and stays terminated.
TEST(CBaseService, LongNoticeTextIsCutToFit)
{
    Market m(513, "SH");
    std::string text(995, 'x');
    text += "\xd6\xd0\xce\xc4"; // two GBK characters: the second would end at byte 1001
    m.service->SendHisFileMsg(61443, text);
    const std::string sent = m.Sent(0);
    ASSERT_EQ(sent.size(), 1116u);
    const std::string field = sent.substr(72 + 44, 1000);
    EXPECT_EQ(field, "SH" + std::string(995, 'x') + "\xd6\xd0" + std::string(1, '\0'));
}

TEST(CBaseService, ClearHistoryDataEmptiesTheStocksSyncNode)
{
    struct Case
    {
        std::int32_t kind, type;
    };
    for (const Case c : {Case{61441, 16}, Case{61442, 17}, Case{61443, 24}}) {
        Market m(513);
        m.service->m_mapStkInfo[600000] = StkInfo{600000, "n", "600000", ""};
        const NodePath path = MakeSyncPath("600000", 513, c.type, 3000);
        m.s.store.SetDataByPath(path, 4, 1, NodeFlagInMemory, 0, "bars", 0);
        m.service->ClearHistoryData(600000, 61440); // not a bar kind
        EXPECT_EQ(m.s.ReadAll(path), "bars");
        m.service->ClearHistoryData(600000, c.kind);
        EXPECT_EQ(m.s.ReadAll(path), "") << c.kind;
        EXPECT_EQ(m.s.Info(path).version, 5) << c.kind;
    }
}

// Mended bounds: a label whose sync path has more than 9 components names no
// node in the fixed form: nothing is deleted.
TEST(CBaseService, ClearHistoryDataLeavesAPathOfMoreThanNineComponents)
{
    Market m(513);
    m.service->m_mapStkInfo[1] = StkInfo{1, "n", "ABCDEFGHIJK", ""};
    const NodePath path = MakeSyncPath("ABCDEFGHIJK", 513, 24, 3000);
    ASSERT_EQ(path.size(), 10u);
    m.s.store.SetDataByPath(path, 4, 1, NodeFlagInMemory, 0, "bars", 0);
    m.service->ClearHistoryData(1, 61443);
    EXPECT_EQ(m.s.ReadAll(path), "bars");
}

TEST(CBaseService, HostRequestReachesOnlyARunningService)
{
    Market m(513);
    m.service->CallProcessHostRequest(3, 4);
    m.service->Stop();
    m.service->CallProcessHostRequest(5, 6);
    EXPECT_EQ(m.service->requests, (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 4}}));
}

// A host link that falls behind: the market's frames of updates wait while it
// is congested, each stock standing once for its newest entry; once it clears
// the drain sends every waiting stock's newest entry, in rising code order, and
// updates go straight again. A basic snapshot, which carries every stock,
// waits as one: it goes first once the link clears, of the entries as they are
// then, with the codes that waited after it.
TEST(CBaseService, MarketUpdatesWaitForACongestedLinkAndGoAsEachStocksNewestEntry)
{
    Market m(1);
    m.s.h.host.congested = true;
    for (float price : {10.25f, 10.5f, 10.75f}) {
        for (std::int32_t code : {600002, 600000, 600001})
            m.service->m_mapSnapshot[code] = Entry(kQuoteTime, price + static_cast<float>(code - 600000));
        m.service->SendMktSnapshot({600002, 600000, 600001}, false);
    }
    EXPECT_TRUE(m.Frames().empty()) << "nothing of the market goes while the link is congested";
    EXPECT_EQ(m.service->m_waitingQuotes.MarketCodes(), 3u) << "each stock stands once";
    EXPECT_TRUE(m.service->m_waitingQuotes.WaitsForLink());

    m.service->m_waitingQuotes.Drain(); // still congested
    EXPECT_TRUE(m.Frames().empty());

    m.s.h.host.congested = false;
    m.service->m_mapSnapshot[600001] = Entry(kQuoteTime, 12.5f); // arrives before the drain runs
    m.service->SendMktSnapshot({600001}, false);
    EXPECT_TRUE(m.Frames().empty()) << "an update never overtakes its stock's waiting state";
    m.service->m_waitingQuotes.Drain();
    auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(m.Codes(frames[0]), (std::vector<std::int64_t>{600000, 600001, 600002}));
    EXPECT_FLOAT_EQ(static_cast<float>(frames[0].records[0].Price("N")), 10.75f);
    EXPECT_FLOAT_EQ(static_cast<float>(frames[0].records[1].Price("N")), 12.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(frames[0].records[2].Price("N")), 12.75f);
    EXPECT_EQ(m.service->m_waitingQuotes.MarketCodes(), 0u);
    EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());

    m.service->SendMktSnapshot({600000}, false);
    EXPECT_EQ(m.Frames().size(), 2u) << "after the drain updates go straight";

    // A basic snapshot loaded while the link is congested waits as one, and
    // the codes that waited before it are carried by it.
    m.s.h.host.congested = true;
    m.service->SendMktSnapshot({600002}, false);
    EXPECT_EQ(m.service->m_waitingQuotes.MarketCodes(), 1u);
    m.service->basicEntries = {{600000, Entry(kQuoteTime, 13.0f)}, {600002, Entry(kQuoteTime, 13.5f)}};
    m.service->m_bUpdateSeen = 1;
    m.service->SendAllMktSnapshot();
    EXPECT_EQ(m.service->m_waitingQuotes.MarketCodes(), 0u);
    EXPECT_TRUE(m.service->m_waitingQuotes.MarketBasicWaits());
    m.service->m_mapSnapshot[600002] = Entry(kQuoteTime, 14.0f); // an update while it waits
    m.service->SendMktSnapshot({600002}, false);
    EXPECT_EQ(m.Frames().size(), 2u) << "nothing goes while the link is congested";
    m.s.h.host.congested = false;
    m.service->m_waitingQuotes.Drain();
    frames = m.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].head.Names(), "MR") << "the basic snapshot first";
    EXPECT_EQ(m.Codes(frames[2]), (std::vector<std::int64_t>{600000, 600002}));
    EXPECT_FLOAT_EQ(static_cast<float>(frames[2].records[1].Price("N")), 14.0f);
    EXPECT_EQ(m.Codes(frames[3]), (std::vector<std::int64_t>{600002}));
    EXPECT_FALSE(m.service->m_waitingQuotes.MarketBasicWaits());
    EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
}

// Making the host whole: every traced stock's newest record (of its depth) and
// the market's basic snapshot, of the entries as they are then, wait as during
// a congestion and go once with the drain, each once however often asked;
// while the link is congested nothing goes until it clears.
TEST(CBaseService, MakeWholeSendsEachTracedStocksNewestRecordAndTheBasicSnapshotOnce)
{
    auto record5 = [](std::int32_t time, float price) {
        SnapshotRecord r;
        r.time = time;
        r.newPrice = price;
        r.volume = 100;
        return r;
    };
    for (const bool congested : {false, true}) {
        Market m(1);
        m.service->basicEntries = {{600000, Entry(kQuoteTime, 10.5f)}, {600002, Entry(kQuoteTime, 11.5f)}};
        m.service->m_bUpdateSeen = 1;
        m.service->SendAllMktSnapshot();
        auto& five = m.service->m_mapStkSnapshot[600001];
        five = std::make_unique<CStkSnapshot>(*m.service, 600001, 5, 0.0f);
        auto& ten = m.service->m_mapStkSnapshot[600003];
        ten = std::make_unique<CStkSnapshot>(*m.service, 600003, 10, 0.0f);
        five->m_snapshot = record5(kQuoteTime, 20.0f);
        five->SendSnapshot();
        five->SendSnapshot(std::vector<SnapshotRecord>{record5(kQuoteTime + 1, 21.0f)});
        ten->m_snapshot10.time = kQuoteTime;
        ten->m_snapshot10.newPrice = 30.0f;
        ten->SendSnapshot10();
        m.service->m_mapSnapshot[600002] = Entry(kQuoteTime, 12.5f);
        m.service->SendMktSnapshot({600002}, false);
        const std::size_t before = m.Frames().size();
        ASSERT_EQ(before, 5u) << "everything went live";

        m.s.h.host.congested = congested;
        m.service->MakeWhole(kEveryPeer, link_loss::kLostQuotes);
        m.service->MakeWhole(kEveryPeer, link_loss::kLostQuotes);
        EXPECT_EQ(m.Frames().size(), before) << "nothing at once";
        EXPECT_EQ(m.service->m_waitingQuotes.Size(), 2u) << "each stock once";
        EXPECT_TRUE(m.service->m_waitingQuotes.MarketBasicWaits());
        EXPECT_TRUE(m.service->m_waitingQuotes.WaitsForLink());
        if (congested) {
            m.service->m_waitingQuotes.Drain();
            EXPECT_EQ(m.Frames().size(), before) << "nothing while congested";
            m.s.h.host.congested = false;
        }
        m.service->m_waitingQuotes.Drain();
        const auto frames = m.Frames();
        ASSERT_EQ(frames.size(), before + 3) << congested;
        EXPECT_EQ(frames[before].head.Names(), "MR") << "the basic snapshot";
        EXPECT_EQ(m.Codes(frames[before]), (std::vector<std::int64_t>{600000, 600002}));
        EXPECT_FLOAT_EQ(static_cast<float>(frames[before].records[1].Price("N")), 12.5f);
        std::map<std::int64_t, std::pair<std::int32_t, double>> stocks; // code: sub-type, price
        for (std::size_t i = before + 1; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].records.size(), 1u);
            stocks[frames[i].records[0].Int("F")] = {frames[i].subType, frames[i].records[0].Price("N")};
        }
        EXPECT_EQ(stocks, (std::map<std::int64_t, std::pair<std::int32_t, double>>{{600001, {2, 21.0}},
                                                                                   {600003, {276, 30.0}}}));
        EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
    }
}

// A service that traces nothing and has no market loaded has nothing to make
// whole: nothing waits and no timer starts.
TEST(CBaseService, MakeWholeOfAServiceWithoutQuotesLeavesNothingWaiting)
{
    Market m(1);
    auto& idle = m.service->m_mapStkSnapshot[600001];
    idle = std::make_unique<CStkSnapshot>(*m.service, 600001, 5, 0.0f);
    m.service->MakeWhole(kEveryPeer, link_loss::kLostBoth);
    EXPECT_EQ(m.service->m_waitingQuotes.Size(), 0u) << "a stock that sent nothing";
    EXPECT_FALSE(m.service->m_waitingQuotes.MarketBasicWaits());
    EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
    EXPECT_TRUE(m.Frames().empty());
}
