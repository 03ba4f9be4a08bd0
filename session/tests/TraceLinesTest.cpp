// The trace lines of a followed stock: each record builder and sender writes
// its "SEND-..." line for every record it sends while the settings follow the
// stock (or, for the market-level lists, the market), and none otherwise. The
// expected lines are the formats filled in by hand (times in the tests' zone,
// Asia/Shanghai).
#include "session/CStkHistory.h"
#include "session/CStkSnapshot.h"
#include "session/CStkTick.h"
#include "session/tests/RecordTestSupport.h"
#include "testsupport/LogLineCheck.h"

#include <functional>

namespace {

constexpr std::int32_t kTraceCode = 600000;
constexpr std::uint16_t kService = 513;
const std::string kLabel = "600000";

struct TraceCase
{
    const char* what;
    bool marketLevel; // followed through the market (an empty label), not the stock
    std::function<void(CServiceHarness&, CBaseService&)> send;
    std::vector<std::string> lines; // without the line end
};

Level3TickRecord Level3()
{
    // Time, price, volume, amount, bid prices and volumes, ask prices.
    return {kQuoteTime, 10.75f, 1000, 10750, {10.5f, 10.0f, 9.5f}, {}, {10.75f, 11.0f, 12.5f}};
}

const std::vector<TraceCase>& Cases()
{
    static const std::vector<TraceCase> cases = {
        {"plain ticks",
         false,
         [](CServiceHarness& s, CBaseService&) {
             TickRecord t;
             t.time = kQuoteTime;
             t.price = 10.75f;
             t.volume = 5e9; // "amount" is the volume cut to 32 bits
             t.amount = 1;
             t.buyPrice = 10.5f;
             t.sellPrice = 11.0f;
             CStkTick::SendTickData(*s.h.settings.catalogue.GetService(kService), std::vector<TickRecord>{t},
                                    kTraceCode);
         },
         {"SEND-TICK: code=600000; label=600000; time:2024-01-02 09:30:00; price:10.750; amount=705032704; "
          "buy=10.500; sell=11.000;"}},
        {"three-level ticks",
         false,
         [](CServiceHarness& s, CBaseService&) {
             CStkTick::SendTickDataExForLvl3(*s.h.settings.catalogue.GetService(kService),
                                             std::vector<Level3TickRecord>{Level3()}, kTraceCode);
         },
         {"SEND-TICK: code=600000; label=600000; time:2024-01-02 09:30:00; price:10.750; amount=1000; "
          "buy1=10.500; sell1=10.750;"}},
        {"partner ticks",
         false,
         [](CServiceHarness& s, CBaseService&) {
             KPQLevel3TickRecord r;
             r.tick = Level3();
             CStkTick::SendTickDataForTWKPQvl3(*s.h.settings.catalogue.GetService(kService), kTraceCode,
                                               std::vector<KPQLevel3TickRecord>{r}, 0);
         },
         {"SEND-TICKDATA: code=600000; label=600000; time=2024-01-02 09:30:00; price=10.750; "
          "volume=1000.000000;",
          "SEND-TICKDATA code=600000; label=600000; record=1"}},
        {"day bars",
         false,
         [](CServiceHarness& s, CBaseService&) {
             // Time, open, high, low, close, volume, amount.
             const HistoryRecord bar{kQuoteTime, 10.0f, 11.0f, 9.5f, 10.5f, 100, 1050};
             CStkHistory::SendHistoryDataEx(*s.h.settings.catalogue.GetService(kService), kTraceCode, 0xF003,
                                            std::vector<HistoryRecord>{bar}, 0, 0);
         },
         {"SEND-DAY: label=SH600000; time:2024-01-02 09:30:00; open=10.000; high=11.000, low=9.500, "
          "close=10.500, vol=100.000, amt=1050.000"}},
        {"a stock's quote",
         false,
         [](CServiceHarness&, CBaseService& service) {
             CStkSnapshot object(service, kTraceCode, 5, 0.0f);
             // Time, last close, open, high, low, last, volume, amount.
             object.m_snapshot = {kQuoteTime, 10.0f, 10.5f, 11.0f, 9.5f, 10.75f, 300, 3225};
             object.SendSnapshot();
         },
         {"SEND-STKDATA: code=600000; label=600000; time=2024-01-02 09:30:00; lastclose:10.000; open:10.500; "
          "high:11.000; low:9.500; new:10.750; volume:300.000000; amount:3225.000000;"}},
        {"the whole market's quote",
         false,
         [](CServiceHarness&, CBaseService& service) {
             // Time, last close, open, high, low, last, volume, amount.
             service.m_mapSnapshot[kTraceCode] = {kQuoteTime, 10.0f, 10.125f, 11.0f, 9.5f, 10.75f, 100, 1075};
             service.SendMktSnapshot({kTraceCode}, true);
         },
         {"SEND-MARKETDATA: code=600000; label=600000; time=2024-01-02 09:30:00; lastclose=10.000; "
          "open=10.125; "
          "high=11.000; low=9.500; new=10.750; volume=100.000000; amount=1075.000000;"}},
        {"the code table",
         true,
         [](CServiceHarness&, CBaseService& service) { service.SendStkInfoEx2({kTraceCode}); },
         {"SEND-CODETABLE: code=600000; label=600000; name=Pufa; prefix=PF;"}},
        {"the references",
         true,
         [](CServiceHarness&, CBaseService& service) {
             // 00:00 of 2024-01-02, opening, last close, high, low, volume, amount.
             service.m_mapStkRef[kTraceCode] = {
                 kQuoteTime - (9 * 3600 + 30 * 60), 930, 10.0f, 11.0f, 9.5f, 100, 1075};
             service.SendStkRef({kTraceCode});
         },
         {"SEND-REF: code=600000; label=600000; time=2024-01-02 09:30:00; lastclose=10.000; high=11.000; "
          "low=9.500; volume=100.000000; amount=1075.000000;"}},
    };
    return cases;
}

// The "SEND-" lines of the captured log, without their line ends.
std::vector<std::string> SendLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (std::size_t at = log.find("SEND-"); at != std::string::npos; at = log.find("SEND-", at + 1)) {
        const auto end = log.find_first_of("\r\n", at);
        lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? log.size() - 1 : end;
    }
    return lines;
}

} // namespace

TEST(TraceLines, EachSenderWritesItsLineForAFollowedStockOnly)
{
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.what);
        for (const bool followed : {false, true}) {
            CServiceHarness s;
            auto& service = s.Kind(kService);
            service.SetLabel("SH");
            service.m_bRunning = 1;
            service.m_mapStkInfo[kTraceCode] = StkInfo{kTraceCode, "Pufa", kLabel, "PF"};
            service.m_mapLabelCode[kLabel] = kTraceCode;
            if (followed)
                s.h.settings.trackSpots.insert({kService, c.marketLevel ? std::string() : kLabel});
            testing::internal::CaptureStderr();
            c.send(s, service);
            const auto lines = SendLines(testing::internal::GetCapturedStderr());
            EXPECT_FALSE(s.h.host.messages.empty()) << "the records went out";
            if (followed)
                EXPECT_EQ(lines, c.lines);
            else
                EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
}

// A stock's label is the server's text: every trace line writes it escaped and
// bounded on its own line, however the server made it.
TEST(TraceLines, AServersLabelIsWrittenEscapedAndBoundedOnTheLine)
{
    int n = 0;
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string marker = "t" + std::to_string(++n) + ":";
        const std::string label = logcheck::Hostile(marker);
        CServiceHarness s;
        auto& service = s.Kind(kService);
        service.SetLabel("SH");
        service.m_bRunning = 1;
        service.m_mapStkInfo[kTraceCode] = StkInfo{kTraceCode, "Pufa", label, "PF"};
        service.m_mapLabelCode[label] = kTraceCode;
        s.h.settings.trackSpots.insert({kService, c.marketLevel ? std::string() : label});
        const logcheck::CLogLines log;
        c.send(s, service);
        // Its "SEND-" lines and, for the market's quote, the remark on its day.
        log.ExpectEscapedLines(marker, c.lines.size(), c.lines.size() + 1);
    }
}
