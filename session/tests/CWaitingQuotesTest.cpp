// Quote records toward a congested host link: while the link is congested a
// stock's records wait as its newest record of each depth (the hold of
// service 5 feeding it), and once the link clears the drain sends each
// waiting stock's newest record, a burst at a time, never ahead of a record
// that waited before it. Time is played with the drain and the cut timers
// called by hand on the fake clock; frames are read back with hostsim's
// decoders.
#include "session/CWaitingQuotes.h"

#include "session/CStkSnapshot.h"
#include "session/tests/RecordTestSupport.h"

#include <memory>

namespace {

constexpr std::int32_t kFirstCode = 600000;

SnapshotRecord Quote5(std::int32_t time, float price, double volume)
{
    SnapshotRecord r;
    r.time = time;
    r.newPrice = price;
    r.volume = volume;
    return r;
}

SnapshotRecord10 Quote10(std::int32_t time, float price, double volume)
{
    SnapshotRecord10 r;
    r.time = time;
    r.newPrice = price;
    r.volume = volume;
    return r;
}

// A service with the label "SH" and `stocks` quote objects of one depth.
struct CWaitingSetup
{
    explicit CWaitingSetup(std::int32_t serviceId, std::int32_t levels = 5, int stocks = 2)
        : service(s.Kind(serviceId))
    {
        service.SetLabel("SH");
        for (int i = 0; i < stocks; ++i)
            objects.push_back(std::make_unique<CStkSnapshot>(service, kFirstCode + i, levels, 0.0f));
    }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    std::size_t Sent() const { return s.h.host.messages.size(); }
    void Congest(bool on) { s.h.host.congested = on; }
    CWaitingQuotes& Waiting() { return service.m_waitingQuotes; }
    // The (code, price) of each record sent, in order.
    std::vector<std::pair<std::int64_t, double>> Sends()
    {
        std::vector<std::pair<std::int64_t, double>> out;
        for (const auto& frame : Frames())
            for (const auto& record : frame.records)
                out.emplace_back(record.Int("F"), record.Price("N"));
        return out;
    }

    CServiceHarness s;
    CBaseService& service;
    std::vector<std::unique_ptr<CStkSnapshot>> objects;
};

// How a case sends one record of its depth and form.
enum class Form
{
    Single5,
    Single10,
    List5,
    List10,
};

void SendOne(CStkSnapshot& object, Form form, std::int32_t time, float price, double volume)
{
    switch (form) {
    case Form::Single5:
        object.m_snapshot = Quote5(time, price, volume);
        object.SendSnapshot();
        break;
    case Form::Single10:
        object.m_snapshot10 = Quote10(time, price, volume);
        object.SendSnapshot10();
        break;
    case Form::List5:
        object.SendSnapshot(std::vector<SnapshotRecord>{Quote5(time - 1, price - 1, volume - 1),
                                                        Quote5(time, price, volume)});
        break;
    case Form::List10:
        // An undated record is never sent: the list's newest is the one before it.
        object.SendSnapshot10(std::vector<SnapshotRecord10>{Quote10(time, price, volume), Quote10(0, 0, 0)});
        break;
    }
}

} // namespace

// Nothing quote-like leaves while the link is congested; once it clears, the
// drain sends each waiting stock's newest record once, every field as sent,
// and the stocks' later records go straight again.
TEST(CWaitingQuotes, ACongestedLinkSendsEachStocksNewestRecordOnceItClears)
{
    struct Case
    {
        const char* name;
        Form form;
        std::int32_t levels;
        std::int32_t subType;
    };
    for (const Case c :
         {Case{"5 levels", Form::Single5, 5, 2}, Case{"10 levels", Form::Single10, 10, 276},
          Case{"5-level lists", Form::List5, 5, 2}, Case{"10-level lists", Form::List10, 10, 276}}) {
        CWaitingSetup t(513, c.levels);
        t.Congest(true);
        for (int step = 0; step < 5; ++step) {
            SendOne(*t.objects[0], c.form, kQuoteTime + step, 10.0f + static_cast<float>(step), 100 + step);
            SendOne(*t.objects[1], c.form, kQuoteTime + step, 20.0f + static_cast<float>(step), 200 + step);
        }
        EXPECT_EQ(t.Sent(), 0u) << c.name;
        EXPECT_EQ(t.Waiting().Size(), 2u) << c.name << ": each stock once";
        EXPECT_TRUE(t.Waiting().WaitsForLink()) << c.name;

        t.Waiting().Drain();
        EXPECT_EQ(t.Sent(), 0u) << c.name << ": still congested";

        t.Congest(false);
        t.Waiting().Drain();
        const auto frames = t.Frames();
        ASSERT_EQ(frames.size(), 2u) << c.name;
        std::map<std::int64_t, DecodedRecord> newest;
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.subType, c.subType) << c.name;
            ASSERT_EQ(frame.records.size(), 1u) << c.name;
            newest[frame.records[0].Int("F")] = frame.records[0];
        }
        EXPECT_EQ(newest[kFirstCode].Price("N"), 14.0) << c.name;
        EXPECT_EQ(newest[kFirstCode].Int("V"), 104) << c.name;
        EXPECT_EQ(newest[kFirstCode].Int("T"), kQuoteClock + 4) << c.name;
        EXPECT_EQ(newest[kFirstCode + 1].Price("N"), 24.0) << c.name;
        EXPECT_EQ(newest[kFirstCode + 1].Int("V"), 204) << c.name;
        EXPECT_EQ(t.Waiting().Size(), 0u) << c.name;
        EXPECT_FALSE(t.Waiting().WaitsForLink()) << c.name << ": the timer runs only while stocks wait";

        SendOne(*t.objects[0], c.form, kQuoteTime + 9, 19.0f, 109);
        ASSERT_EQ(t.Sent(), 3u) << c.name << ": live again";
        EXPECT_EQ(t.Frames()[2].records.back().Price("N"), 19.0) << c.name;
    }
}

// Once the link clears, a record of a stock still waiting does not overtake
// the waiting one: it replaces it, and the drain sends only the newest.
TEST(CWaitingQuotes, ARecordOfAWaitingStockNeverOvertakesItsWaitingRecord)
{
    CWaitingSetup t(513, 5, 1);
    CStkSnapshot& stock = *t.objects[0];
    t.Congest(true);
    SendOne(stock, Form::Single5, kQuoteTime, 10.0f, 100);
    t.Congest(false);
    SendOne(stock, Form::Single5, kQuoteTime + 1, 11.0f, 101);
    t.Waiting().Drain();
    SendOne(stock, Form::Single5, kQuoteTime + 2, 12.0f, 102);
    EXPECT_EQ(t.Sends(),
              (std::vector<std::pair<std::int64_t, double>>{{kFirstCode, 11.0}, {kFirstCode, 12.0}}));
}

// Service 5's hold keeps its meaning: a held record that would go out becomes
// the waiting one instead; the held record itself stays held.
TEST(CWaitingQuotes, Service5HeldRecordsThatWouldGoOutWaitInstead)
{
    CWaitingSetup t(5, 5, 1);
    CStkSnapshot& stock = *t.objects[0];
    t.Congest(true);
    SendOne(stock, Form::Single5, kQuoteTime, 10.0f, 100); // held
    EXPECT_EQ(t.Waiting().Size(), 0u) << "a held record waits for the hold, not for the link";
    SendOne(stock, Form::Single5, kQuoteTime + 1, 11.0f, 101); // the held 10.0 would go out
    EXPECT_EQ(t.Waiting().Size(), 1u);
    t.s.h.clock.Advance(1000);
    stock.OnCutTimer(); // the held 11.0 would go out
    EXPECT_EQ(t.Sent(), 0u);

    t.Congest(false);
    t.Waiting().Drain();
    EXPECT_EQ(t.Sends(), (std::vector<std::pair<std::int64_t, double>>{{kFirstCode, 11.0}}));
    EXPECT_EQ(stock.m_nHoldTick, 0u) << "nothing left for the cut timer";
    EXPECT_EQ(stock.m_fLastVolume, 101.0f) << "the last volume sent";
}

// A stock's object destroyed while it waits leaves the list: nothing of it is
// sent and nothing dangles (the sanitized build reads no freed memory).
TEST(CWaitingQuotes, AStockGoneWhileWaitingIsNotSent)
{
    CWaitingSetup t(513, 5, 3);
    t.Congest(true);
    for (int i = 0; i < 3; ++i)
        SendOne(*t.objects[static_cast<std::size_t>(i)], Form::Single5, kQuoteTime,
                10.0f + static_cast<float>(i), 100);
    t.objects[0].reset();
    t.objects[1].reset();
    EXPECT_EQ(t.Waiting().Size(), 1u);
    t.Congest(false);
    t.Waiting().Drain();
    EXPECT_EQ(t.Sends(), (std::vector<std::pair<std::int64_t, double>>{{kFirstCode + 2, 12.0}}));
    EXPECT_FALSE(t.Waiting().WaitsForLink());
}

// The drain asks the link again after each burst: when the link congests
// again it stops, and the rest wait for the next round.
TEST(CWaitingQuotes, TheDrainStopsWhenItsOwnBurstsCongestTheLinkAgain)
{
    constexpr int kStocks = 200;
    CWaitingSetup t(513, 5, kStocks);
    t.Congest(true);
    for (auto& object : t.objects)
        SendOne(*object, Form::Single5, kQuoteTime, 10.0f, 100);
    ASSERT_EQ(t.Waiting().Size(), static_cast<std::size_t>(kStocks));

    t.Congest(false);
    t.s.h.host.onSend = [&](std::string_view) { t.Congest(true); };
    t.Waiting().Drain();
    EXPECT_EQ(t.Sent(), CWaitingQuotes::kStocksPerBurst) << "one burst, then the link was congested";
    EXPECT_EQ(t.Waiting().Size(), kStocks - CWaitingQuotes::kStocksPerBurst);
    EXPECT_TRUE(t.Waiting().WaitsForLink());

    t.s.h.host.onSend = nullptr;
    t.Congest(false);
    t.Waiting().Drain();
    EXPECT_EQ(t.Sent(), static_cast<std::size_t>(kStocks));
    std::set<std::int64_t> codes;
    for (const auto& [code, price] : t.Sends())
        codes.insert(code);
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(kStocks)) << "every stock once";
}

// The list holds each stock once however many records it replaced, and gives
// its memory back when it drains.
TEST(CWaitingQuotes, TheListHoldsEachStockOnceAndGivesItsMemoryBack)
{
    constexpr int kStocks = 10;
    CWaitingSetup t(513, 5, kStocks);
    t.Congest(true);
    for (int round = 0; round < 100; ++round)
        for (auto& object : t.objects)
            SendOne(*object, Form::Single5, kQuoteTime + round, 10.0f, 100 + round);
    EXPECT_EQ(t.Waiting().Size(), static_cast<std::size_t>(kStocks));
    EXPECT_LE(t.Waiting().Capacity(), 2u * kStocks);
    t.Congest(false);
    t.Waiting().Drain();
    EXPECT_EQ(t.Sent(), static_cast<std::size_t>(kStocks));
    EXPECT_EQ(t.Waiting().Capacity(), 0u);
}
