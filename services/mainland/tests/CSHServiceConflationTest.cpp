// A mainland market toward a host link that falls behind: the traced stocks'
// quote records wait while the link is congested, each stock keeping only its
// newest state, and once it clears the host gets every stock's newest quote,
// each stock's records in order; code tables, notices and replies go at once
// meanwhile. The nodes go through the real service and quote objects in a
// real node store; frames are read back with hostsim's decoders.
#include "foundation/codec/CMyCompress.h"
#include "foundation/core/Clock.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/CPeerOutbox.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/tests/StuckPeer.h"
#include "platform/MessageWindow.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "services/mainland/CSHStkSnapshot.h"
#include "services/mainland/tests/MainlandTestSupport.h"
#include "session/tests/MainlandRecordSupport.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/WaitFor.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

constexpr std::int32_t kService = 513;
constexpr std::int32_t kFirstCode = 600000;

// The market with `stocks` traced stocks, each loaded from its basic node.
struct CTracedMarket
{
    explicit CTracedMarket(int stocks) : h(kService)
    {
        for (int i = 0; i < stocks; ++i) {
            const std::int32_t code = kFirstCode + i;
            h.service->m_mapStkSnapshot[code] = std::make_unique<CSHStkSnapshot>(*h.service, code);
            quotes[code] = QuoteOf(i, 0);
            const NodePath basic = CSHStkSnapshot::BasicPath(kService, code);
            h.s.store.SetDataByPath(basic, 1, 7, NodeFlagInMemory, 1,
                                    CMyCompress::Compress(Record(quotes[code])), 0);
            h.Arrived(basic);
        }
    }

    // Stock i's quote after `round` updates: every field moves.
    static MainlandQuote QuoteOf(int i, int round)
    {
        MainlandQuote q;
        q.time += round;
        q.last = 10000 + i % 500 + 10 * round;
        q.high = q.last + 100;
        q.low = 9000 - round;
        q.volume = 1000 + 100 * round + i;
        q.amount = static_cast<float>(1000 * round + i);
        q.bid[0][0] = q.last - 10;
        q.bid[0][1] = 100 + round;
        q.ask[4][0] = q.last + 50;
        q.ask[4][1] = 500 + i % 7 + round;
        return q;
    }

    // The next update of the stock, through its update node.
    void Update(int i)
    {
        const std::int32_t code = kFirstCode + i;
        const int round = ++rounds[code];
        const MainlandQuote next = QuoteOf(i, round);
        const NodePath update = CSHStkSnapshot::UpdatePath(kService, code);
        h.s.store.SetDataByPath(update, 1, 7 + round, NodeFlagInMemory, 0,
                                CMyCompress::Compress(Delta(quotes[code], next)), 0);
        quotes[code] = next;
        h.Arrived(update);
    }

    // The quote records the host got, per stock code in order.
    std::map<std::int64_t, std::vector<DecodedRecord>> QuotesSent()
    {
        std::map<std::int64_t, std::vector<DecodedRecord>> sent;
        for (const auto& frame : h.Frames(302, -1))
            for (const auto& record : frame.records)
                sent[record.Int("F")].push_back(record);
        return sent;
    }
    std::size_t QuoteFramesSent() { return h.Frames(302, -1).size(); }
    void Congest(bool on) { h.s.h.host.congested = on; }
    CWaitingQuotes& Waiting() { return h.service->m_waitingQuotes; }

    mltest::Harness h;
    std::map<std::int32_t, MainlandQuote> quotes; // the server's current state
    std::map<std::int32_t, int> rounds;
};

// The record the host got equals the quote, field by field (prices in 0.001).
void ExpectRecordIs(const DecodedRecord& r, const MainlandQuote& q, std::int64_t code)
{
    EXPECT_EQ(r.Int("T"), kQuoteClock + (q.time - MainlandQuote{}.time)) << code;
    EXPECT_NEAR(r.Price("Y"), q.close / 1000.0, 0.0005) << code;
    EXPECT_NEAR(r.Price("O"), q.open / 1000.0, 0.0005) << code;
    EXPECT_NEAR(r.Price("H"), q.high / 1000.0, 0.0005) << code;
    EXPECT_NEAR(r.Price("L"), q.low / 1000.0, 0.0005) << code;
    EXPECT_NEAR(r.Price("N"), q.last / 1000.0, 0.0005) << code;
    EXPECT_EQ(r.Int("V"), q.volume) << code;
    EXPECT_EQ(r.Int("A"), static_cast<std::int64_t>(q.amount)) << code;
    std::vector<double> bids, asks;
    std::vector<std::int64_t> bidVolumes, askVolumes;
    for (int level = 0; level < 5; ++level) {
        bids.push_back(r.Prices("b").at(static_cast<std::size_t>(level)) - q.bid[level][0] / 1000.0);
        asks.push_back(r.Prices("s").at(static_cast<std::size_t>(level)) - q.ask[level][0] / 1000.0);
        bidVolumes.push_back(q.bid[level][1]);
        askVolumes.push_back(q.ask[level][1]);
    }
    for (std::size_t level = 0; level < 5; ++level) {
        EXPECT_NEAR(bids[level], 0, 0.0005) << code << " bid " << level;
        EXPECT_NEAR(asks[level], 0, 0.0005) << code << " ask " << level;
    }
    EXPECT_EQ(r.Ints("B"), bidVolumes) << code;
    EXPECT_EQ(r.Ints("S"), askVolumes) << code;
}

} // namespace

// 5,000 stocks and 100,000 updates, most of them while the link is congested:
// nothing quote-like leaves meanwhile, the waiting list never holds more than
// the stocks, and after the link clears and tells the service the host's last
// record of every stock is the server's last state, each stock's records in
// the order of its updates.
TEST(CSHServiceConflation, FiveThousandStocksEndWithTheServersLastStateAfterACongestion)
{
    constexpr int kStocks = 5000;
    constexpr int kRounds = 20; // 100,000 updates
    CTracedMarket m(kStocks);
    ASSERT_EQ(m.QuoteFramesSent(), static_cast<std::size_t>(kStocks)) << "every basic quote, live";

    for (int i = 0; i < kStocks; ++i)
        m.Update(i);
    const std::size_t before = m.QuoteFramesSent();
    ASSERT_EQ(before, 2u * kStocks) << "live updates go straight";

    m.Congest(true);
    for (int round = 1; round < kRounds - 2; ++round) {
        for (int i = 0; i < kStocks; ++i)
            m.Update((i * 7 + round) % kStocks); // every stock once a round, in another order each round
        if (round % 5 == 0)
            m.Waiting().Drain(); // the timer's rounds while the link stays congested
    }
    EXPECT_EQ(m.QuoteFramesSent(), before) << "nothing quote-like while congested";
    EXPECT_EQ(m.Waiting().Size(), static_cast<std::size_t>(kStocks));
    EXPECT_LE(m.Waiting().Capacity(), 2u * kStocks);

    // The link clears; a few stocks move again before it tells the service.
    m.Congest(false);
    for (int i = 0; i < kStocks; i += 10)
        m.Update(i);
    m.h.s.h.host.ClearLink(); // and tells the service
    EXPECT_EQ(m.Waiting().Size(), 0u);
    EXPECT_EQ(m.Waiting().Capacity(), 0u) << "the list's memory goes back";
    EXPECT_FALSE(m.Waiting().WaitsForLink());
    EXPECT_EQ(m.QuoteFramesSent(), before + kStocks) << "one record per waiting stock";

    for (int i = 0; i < kStocks; ++i)
        m.Update(i); // live again

    const auto sent = m.QuotesSent();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kStocks));
    for (const auto& [code, records] : sent) {
        const auto& q = m.quotes.at(static_cast<std::int32_t>(code));
        ExpectRecordIs(records.back(), q, code);
        for (std::size_t k = 1; k < records.size(); ++k)
            ASSERT_LT(records[k - 1].Int("V"), records[k].Int("V"))
                << code << ": in the order of its updates";
        if (::testing::Test::HasFailure())
            break;
    }
}

// While the quotes wait, what is not a quote record goes at once: the code
// table, a history notice, the name reply.
TEST(CSHServiceConflation, CodeTablesNoticesAndRepliesGoAtOnceWhileQuotesWait)
{
    CTracedMarket m(2);
    m.h.service->m_mapStkInfo[kFirstCode] = StkInfo{kFirstCode, "name", "600000", ""};
    m.h.ClearHost();
    m.Congest(true);
    m.Update(0);
    m.h.service->SendStkInfoEx2({});
    m.h.service->SendHisFileMsg(61443, "600000"); // a history-file notice
    m.h.service->SendNameMsg();
    m.Update(1);
    const auto frames = m.h.Frames();
    EXPECT_EQ(frames.size(), 3u);
    for (const auto& frame : frames)
        EXPECT_NE(frame.kind, 302) << frame.subType;
    EXPECT_EQ(m.Waiting().Size(), 2u);

    m.Congest(false);
    m.Waiting().Drain();
    EXPECT_EQ(m.QuoteFramesSent(), 2u);
}

// A stock untraced while it waits is not sent; the others are.
TEST(CSHServiceConflation, AStockUntracedWhileWaitingIsNotSent)
{
    CTracedMarket m(3);
    m.h.ClearHost();
    m.Congest(true);
    for (int i = 0; i < 3; ++i)
        m.Update(i);
    m.h.service->RemoveStkPush(kFirstCode + 1);
    EXPECT_EQ(m.Waiting().Size(), 2u);
    m.Congest(false);
    m.Waiting().Drain();
    const auto sent = m.QuotesSent();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent.contains(kFirstCode + 1));
    ASSERT_TRUE(sent.contains(kFirstCode + 2));
    ExpectRecordIs(sent.at(kFirstCode + 2).back(), m.quotes.at(kFirstCode + 2), kFirstCode + 2);
}

namespace {

// Writes slot `slot` of the link's table as the participant there would.
void WriteLinkSlot(const std::string& mem, const std::string& optex, int slot, const PeerSlot& value)
{
    platform::SharedSection section;
    ASSERT_TRUE(section.Open(mem, PeerTable::kSize));
    COptex lock(optex.c_str());
    ASSERT_TRUE(lock.Enter());
    PeerTable::WriteSlot(std::span<std::uint8_t, PeerTable::kSize>(static_cast<std::uint8_t*>(section.Data()),
                                                                   PeerTable::kSize),
                         slot, value);
    lock.Leave();
}

// The last quote record of each stock among a host's messages, and whether a
// code table came.
struct HostSaw
{
    std::map<std::int64_t, DecodedRecord> last;
    bool codeTable = false;
};
HostSaw WhatTheHostSaw(const std::vector<std::string>& messages)
{
    HostSaw saw;
    for (const auto& bytes : messages) {
        const auto frame = DecodeHostFrame(bytes);
        if (!frame)
            continue;
        if (frame->kind == 303 && frame->subType == 1)
            saw.codeTable = true;
        if (frame->kind == 302)
            for (const auto& record : frame->records)
                saw.last.insert_or_assign(record.Int("F"), record);
    }
    return saw;
}

// The stocks whose last record the host saw is not of the server's last
// state, or that it never saw, by the time of day each update moves on.
std::size_t StaleStocks(const HostSaw& saw, const std::map<std::int32_t, MainlandQuote>& quotes)
{
    std::size_t stale = 0;
    for (const auto& [code, quote] : quotes) {
        const auto it = saw.last.find(code);
        stale +=
            it == saw.last.end() || it->second.Int("T") != kQuoteClock + (quote.time - MainlandQuote{}.time);
    }
    return stale;
}

// The host's last record of every stock it saw is the server's last state
// (the first stock that differs told).
void ExpectEveryStockNewest(const HostSaw& saw, const std::map<std::int32_t, MainlandQuote>& quotes)
{
    for (const auto& [code, record] : saw.last) {
        ExpectRecordIs(record, quotes.at(static_cast<std::int32_t>(code)), code);
        if (::testing::Test::HasFailure())
            break;
    }
}

// The link's shared memory, lock and slot events, gone with the test.
void UnlinkTheLink(const std::string& mem, const std::string& optex)
{
    platform::SharedSection::Unlink(mem);
    COptex::Unlink(optex);
    for (int i = 0; i < PeerTable::kSlots; ++i)
        platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
}

} // namespace

// A host that stands still for 40 s behind the real link: the link gives it
// up after 30 s, dropping what waited for it, and meanwhile the quotes wait in
// the service however long it stands still. Once it reads again, what it lost
// is made whole: its last record of every stock is the server's last state,
// and a code table sent while it stood still reaches it after.
TEST(CSHServiceConflation, AHostThatStandsStillFortySecondsEndsWithEveryStocksNewestState)
{
    constexpr int kStocks = 2000;
    const std::string mem = "TestStallMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestStallOptex" + std::to_string(platform::Process::CurrentId());
    {
        CTracedMarket m(kStocks);
        m.h.service->m_mapStkInfo[kFirstCode] = StkInfo{kFirstCode, "name", "600000", ""};
        CFakeClock linkClock;
        StuckPeer host;
        CWrenComm driver;
        driver.SetClock(&linkClock);
        driver.SetSendBuffer(0); // the system's, which the stall overflows
        driver.SetSendTimeout(100);
        ASSERT_EQ(host.Start(-1), 1);
        ASSERT_TRUE(WaitFor([&] { return host.handle != 0; }));
        ASSERT_NO_FATAL_FAILURE(
            WriteLinkSlot(mem, optex, 0,
                          {static_cast<std::int32_t>(SystemClock().NowSeconds()),
                           static_cast<std::uint32_t>(platform::Process::CurrentId()), host.handle.load()}));
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] { return driver.IsLinked() && host.ReceivedCount() == 1; })); // "linked"
        std::vector<std::pair<bool, bool>> madeWhole;
        driver.SetWholeStateHandler([&](int, link_loss::PeerLoss lost) {
            madeWhole.emplace_back((lost & link_loss::kLostQuotes) != 0,
                                   (lost & link_loss::kLostStates) != 0);
            m.h.service->MakeWhole(kEveryPeer, lost);
        });
        m.h.s.h.context.host = &driver.Sender();

        for (int i = 0; i < kStocks; ++i)
            m.Update(i); // live
        ASSERT_TRUE(WaitFor([&] { return host.ReceivedCount() == kStocks + 1u; }));
        host.Hold();
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kStocks; ++i)
                m.Update(i); // the link holds them for the host that stands still
        ASSERT_TRUE(
            WaitFor([&] { return driver.Counts().queuedMessages == driver.Counts().waitingMessages; }));
        // (Past their bound its quote records are dropped but the one it stopped in.)
        ASSERT_GE(driver.Counts().waitingMessages, 1) << "the host took them all: nothing was tested";

        linkClock.Advance(40000);
        ASSERT_TRUE(
            WaitFor([&] { return driver.Counts().waitingMessages == 1 && driver.Sender().Congested(); }));
        m.h.service->m_bCodeTableLoaded = true; // as when its node came
        m.h.service->SendStkInfoEx2({});        // dropped for the host given up
        // Stocks whose records the service held back already, while the link
        // was behind with the rounds above (as many as the send thread had
        // not yet moved to the host's outbox when the queue passed its mark).
        const std::size_t heldBefore = m.Waiting().Size();
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kStocks; i += 2)
                m.Update(i); // wait in the service, each stock keeping its newest
        EXPECT_GE(m.Waiting().Size(), static_cast<std::size_t>(kStocks / 2));
        EXPECT_LE(m.Waiting().Size(), static_cast<std::size_t>(kStocks / 2) + heldBefore);
        linkClock.Advance(60000);
        EXPECT_TRUE(driver.Sender().Congested()) << "it stands still: still given up";

        // The catch-up at the link's own time-out: a pause of the host on a
        // loaded machine is no stall that costs it another make-whole.
        driver.SetSendTimeout(link_send::kSendTimeoutMs);
        host.Release();
        // Caught up once the host read what the link wrote: the records in
        // its socket too.
        auto caughtUp = [&] {
            if (driver.Sender().Congested() || m.Waiting().Size() != 0 || madeWhole.empty() ||
                driver.Counts().queuedMessages != 0)
                return false;
            const HostSaw saw = WhatTheHostSaw(host.Received());
            return saw.codeTable && StaleStocks(saw, m.quotes) == 0;
        };
        ASSERT_TRUE(WaitFor(caughtUp, 60000))
            << driver.Sender().Congested() << " " << m.Waiting().Size() << " " << madeWhole.size() << " "
            << driver.Counts().queuedMessages << " " << WhatTheHostSaw(host.Received()).codeTable << " "
            << WhatTheHostSaw(host.Received()).last.size();
        EXPECT_EQ(madeWhole, (std::vector<std::pair<bool, bool>>{{true, true}}));
        const HostSaw saw = WhatTheHostSaw(host.Received());
        ExpectEveryStockNewest(saw, m.quotes);
        m.h.s.h.context.host = &m.h.s.h.host; // before the driver goes
    }
    UnlinkTheLink(mem, optex);
}

// A host that stops reading while a second peer reads a push of traced
// stocks' quote records: the link, not congested (one peer reads), keeps
// sending live; the reader gets every record and none is refused it, the
// host's outbox holds each stock's newest record once (a newer one replaces
// it), and once the host reads again it gets those and ends with every
// stock's newest state, nothing lost and nothing made whole. The push goes in
// steps the reader takes before the next: a pause of a reader on a loaded
// machine, which lets its records wait too, never costs it records.
TEST(CSHServiceConflation, AHostThatStopsReadingWhileAnotherPeerReadsHoldsEachStocksNewestRecord)
{
    constexpr int kStocks = 1000;
    constexpr int kRounds = 10; // 10,000 records pushed while the host stands still
    constexpr int kStep = 500;
    const std::string mem = "TestBoundMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestBoundOptex" + std::to_string(platform::Process::CurrentId());
    {
        CTracedMarket m(kStocks);
        CFakeClock linkClock;
        StuckPeer host, reader;
        CWrenComm driver;
        driver.SetClock(&linkClock);
        driver.SetSendBuffer(0); // the system's, which the stall overflows
        driver.SetSendTimeout(100);
        ASSERT_EQ(host.Start(-1), 1);
        ASSERT_EQ(reader.Start(-1), 1);
        ASSERT_TRUE(WaitFor([&] { return host.handle != 0 && reader.handle != 0; }));
        const auto self = static_cast<std::uint32_t>(platform::Process::CurrentId());
        const auto now = static_cast<std::int32_t>(SystemClock().NowSeconds());
        ASSERT_NO_FATAL_FAILURE(WriteLinkSlot(mem, optex, 0, {now, self, host.handle.load()}));
        ASSERT_NO_FATAL_FAILURE(WriteLinkSlot(mem, optex, 2, {now, self, reader.handle.load()}));
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] {
            return driver.IsLinked() && host.ReceivedCount() == 1 && reader.ReceivedCount() == 1;
        })); // "linked"
        struct MadeWhole
        {
            int target;
            bool quotes;
            bool states;
            bool operator==(const MadeWhole&) const = default;
        };
        std::vector<MadeWhole> madeWhole;
        driver.SetWholeStateHandler([&](int target, link_loss::PeerLoss lost) {
            madeWhole.push_back(
                {target, (lost & link_loss::kLostQuotes) != 0, (lost & link_loss::kLostStates) != 0});
            m.h.service->MakeWhole(target, lost);
        });
        m.h.s.h.context.host = &driver.Sender();

        for (int i = 0; i < kStocks; ++i)
            m.Update(i); // live
        ASSERT_TRUE(WaitFor([&] { return host.ReceivedCount() == kStocks + 1u; }));
        ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == kStocks + 1u; }));
        host.Hold();
        // Once the reader took a step, what waits is the host's alone: each
        // stock once, and the record it stopped in.
        int mostSeen = 0;
        std::size_t pushed = 0;
        for (int round = 0; round < kRounds; ++round)
            for (int i = 0; i < kStocks; ++i) {
                m.Update(i); // live to the reader; the host's wait for it
                ASSERT_FALSE(driver.Sender().Congested()) << "one peer reads";
                if (++pushed % kStep != 0)
                    continue;
                ASSERT_TRUE(WaitFor([&] { return reader.ReceivedCount() == 1 + kStocks + pushed; }))
                    << reader.ReceivedCount();
                mostSeen = std::max(mostSeen, driver.Counts().waitingMessages);
            }
        constexpr std::size_t kPushed = static_cast<std::size_t>(kRounds) * kStocks;
        ASSERT_EQ(pushed, kPushed);
        ASSERT_TRUE(
            WaitFor([&] { return driver.Counts().queuedMessages == driver.Counts().waitingMessages; }));
        mostSeen = std::max(mostSeen, driver.Counts().waitingMessages);
        ASSERT_LE(mostSeen, kStocks + 1) << "each stock once";
        EXPECT_TRUE(madeWhole.empty());
        const HostSaw read = WhatTheHostSaw(reader.Received());
        ASSERT_EQ(read.last.size(), static_cast<std::size_t>(kStocks));
        for (const auto& [code, record] : read.last) {
            ExpectRecordIs(record, m.quotes.at(static_cast<std::int32_t>(code)), code);
            if (::testing::Test::HasFailure())
                break;
        }

        host.Release();
        // Caught up once the host read what the link wrote: the records in
        // its socket too.
        ASSERT_TRUE(
            WaitFor([&] { return StaleStocks(WhatTheHostSaw(host.Received()), m.quotes) == 0; }, 60000))
            << driver.Counts().waitingMessages;
        EXPECT_TRUE(madeWhole.empty());
        EXPECT_EQ(driver.Counts().lostMessages, 0);
        // What it got after it stopped: what its socket held and each stock's newest.
        const std::size_t afterStop = host.ReceivedCount() - (1 + kStocks);
        EXPECT_LE(afterStop, kStocks + static_cast<std::size_t>(platform::MessageSender::kMaxUnacked) + 1)
            << "of " << kPushed;
        const HostSaw saw = WhatTheHostSaw(host.Received());
        ExpectEveryStockNewest(saw, m.quotes);
        m.h.s.h.context.host = &m.h.s.h.host; // before the driver goes
    }
    UnlinkTheLink(mem, optex);
}

namespace {

// What one peer got of a market's frames, decoded as it arrives: each
// stock's last volume, and the (code, volume) of every entry.
struct CMarketReader
{
    explicit CMarketReader(const StuckPeer& peer) : m_peer(peer) {}

    // Decodes what arrived since the last call.
    void Read()
    {
        const auto received = m_peer.ReceivedSince(m_read);
        m_read += received.size();
        for (const auto& message : received) {
            const auto frame = DecodeHostFrame(message);
            if (!frame || frame->kind != 302)
                continue;
            for (const auto& record : frame->records) {
                const auto code = static_cast<std::int32_t>(record.Int("F"));
                last[code] = record.Int("V");
                seen.emplace(code, record.Int("V"));
            }
        }
    }
    // Whether its last entry of every stock is the market's state now.
    bool Newest(const std::map<std::int32_t, mltest::Quote>& market)
    {
        Read();
        for (const auto& [code, quote] : market) {
            const auto it = last.find(code);
            if (it == last.end() || it->second != quote.volume)
                return false;
        }
        return true;
    }

    std::map<std::int32_t, std::int64_t> last;
    std::set<std::pair<std::int32_t, std::int64_t>> seen;

private:
    const StuckPeer& m_peer;
    std::size_t m_read = 0;
};

} // namespace

// A market of 5,000 stocks at 100,000 updates a second (deliveries of 2,000
// of them, 50 a second) behind the real link, its host pausing 60 ms in every
// 300 (three deliveries) and 200 ms in every 400 (ten) while a second peer
// reads: the host's outbox keeps each stock's newest entry in place of the
// stale ones, so each pause ends, once the host reads what the link wrote,
// with every stock's newest state; nothing is lost, nothing made whole, and
// the reader gets every update. The pushes go in steps the reader takes
// before the next, so that a pause of the reader on a loaded machine does not
// make its records wait and be replaced too.
TEST(CSHServiceConflation, APausingHostBesideAReaderEndsEachPauseWithEveryStocksNewestState)
{
    constexpr int kStocks = 5000;
    constexpr int kPerDelivery = 2000;
    constexpr std::uint16_t kMarket = kService;
    const std::string mem = "TestPauseMem" + std::to_string(platform::Process::CurrentId());
    const std::string optex = "TestPauseOptex" + std::to_string(platform::Process::CurrentId());
    {
        mltest::Harness h(kService);
        CFakeClock linkClock;
        StuckPeer host, reader;
        CWrenComm driver;
        driver.SetClock(&linkClock);
        driver.SetSendBuffer(0); // the system's, which a pause overflows
        ASSERT_EQ(host.Start(-1), 1);
        ASSERT_EQ(reader.Start(-1), 1);
        ASSERT_TRUE(WaitFor([&] { return host.handle != 0 && reader.handle != 0; }));
        const auto self = static_cast<std::uint32_t>(platform::Process::CurrentId());
        const auto now = static_cast<std::int32_t>(SystemClock().NowSeconds());
        ASSERT_NO_FATAL_FAILURE(WriteLinkSlot(mem, optex, 0, {now, self, host.handle.load()}));
        ASSERT_NO_FATAL_FAILURE(WriteLinkSlot(mem, optex, 2, {now, self, reader.handle.load()}));
        ASSERT_EQ(driver.Start(1, mem, optex), 1);
        ASSERT_TRUE(WaitFor([&] {
            return driver.IsLinked() && host.ReceivedCount() == 1 && reader.ReceivedCount() == 1;
        })); // "linked"
        int madeWhole = 0;
        driver.SetWholeStateHandler([&](int target, link_loss::PeerLoss lost) {
            ++madeWhole;
            h.service->MakeWhole(target, lost);
        });
        h.s.h.context.host = &driver.Sender();

        // The whole market, to both peers.
        std::map<std::int32_t, mltest::Quote> market;
        std::vector<mltest::Quote> quotes;
        for (int i = 0; i < kStocks; ++i) {
            mltest::Quote q;
            q.code = kFirstCode + i;
            q.volume = 1000 + i;
            market[q.code] = q;
            quotes.push_back(q);
        }
        const NodePath basic{kMarket, 0xFFFF, 0xFFFF}, update{kMarket, 0xFFFF, 0xFFFE};
        std::int32_t sequence = 1;
        h.StorePiece(basic, 1, sequence, mltest::BasicBytes(quotes, 9));
        h.StorePiece(update, 1, sequence, "", 0);
        h.Arrived(update);
        h.Arrived(basic);
        CMarketReader atHost(host), atReader(reader);
        ASSERT_TRUE(WaitFor([&] { return atHost.Newest(market) && atReader.Newest(market); }));

        // One delivery of 2,000 stocks, each moved once; the reader takes it
        // before the next.
        std::mt19937 random(11);
        std::vector<std::int32_t> codes;
        for (const auto& [code, quote] : market)
            codes.push_back(code);
        std::size_t updates = kStocks;
        auto deliver = [&] {
            std::shuffle(codes.begin(), codes.end(), random);
            std::vector<std::pair<mltest::Quote, mltest::Quote>> changes;
            for (int i = 0; i < kPerDelivery; ++i) {
                mltest::Quote& q = market[codes[static_cast<std::size_t>(i)]];
                const mltest::Quote before = q;
                q.volume += 100;
                q.last += 1;
                changes.emplace_back(before, q);
            }
            h.StorePiece(update, 1, ++sequence, mltest::UpdateBytes(changes, 9), 0);
            h.Arrived(update);
            updates += kPerDelivery;
            ASSERT_TRUE(WaitFor([&] {
                atReader.Read();
                return atReader.seen.size() == updates;
            })) << atReader.seen.size()
                << " of " << updates;
        };
        struct Rhythm
        {
            int paused;  // deliveries while the host stands still
            int reading; // and after, while it reads
        };
        // The market's whole state, as the basic snapshot carried it.
        const auto wholeState = static_cast<std::int64_t>(reader.ReceivedSince(1).at(0).size());
        for (const Rhythm rhythm : {Rhythm{3, 12}, Rhythm{10, 10}, Rhythm{3, 12}}) {
            host.Hold();
            for (int i = 0; i < rhythm.paused; ++i)
                ASSERT_NO_FATAL_FAILURE(deliver());
            // Each stock once, newest (a frame is cut once more than half
            // of it is stale): within twice the market's whole state, where
            // ten deliveries are four times it.
            EXPECT_LE(driver.Counts().waitingBytes, 2 * wholeState) << rhythm.paused << " deliveries";
            host.Release();
            // The pause ends: once the host read what the link wrote, every
            // stock's newest state is its.
            ASSERT_TRUE(WaitFor([&] { return atHost.Newest(market); }))
                << driver.Counts().waitingMessages << " waiting";
            for (int i = 0; i < rhythm.reading; ++i)
                ASSERT_NO_FATAL_FAILURE(deliver());
        }
        ASSERT_TRUE(WaitFor([&] { return atHost.Newest(market); }));
        EXPECT_EQ(madeWhole, 0);
        EXPECT_EQ(driver.Counts().lostMessages, 0);
        EXPECT_EQ(driver.Counts().droppedMessages, 0);
        EXPECT_EQ(atReader.seen.size(), updates) << "every update reached the reader";
        EXPECT_LT(atHost.seen.size(), updates) << "the paused host got stale entries replaced";
        h.s.h.context.host = &h.s.h.host; // before the driver goes
    }
    UnlinkTheLink(mem, optex);
}
