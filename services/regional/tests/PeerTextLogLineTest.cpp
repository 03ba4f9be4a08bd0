// The places of the regional services that log a server's text (a notice's
// title, the main index's label, code-table lines, stock labels): each writes
// the text on one escaped, bounded line, whatever the server put into it.
#include "services/regional/CTWServiceSyncForL2.h"
#include "services/regional/tests/OlderServiceTestSupport.h"
#include "session/LocalCalendar.h"
#include "testsupport/LogLineCheck.h"

#include <functional>

using namespace regionaltest;

namespace {

using logcheck::Hostile;

constexpr std::int32_t kTextKey = (1 << 16) | 1101;
constexpr std::int32_t kMidnight = 1704124800; // 2024-01-02 00:00 in UTC+8
// A text inside one code-table line: no line end splits it, a lone return
// would still take a terminal back to the line's start.
const std::string kInLine = "a\r2026-01-01 00:00:00 forged\x1b[2J";

class PeerTextLogLine : public CRegionalFixture
{
protected:
    // A synchronising service whose one stock has `label` and no trading rule.
    CTestSync& Market(std::int32_t id, const std::string& label)
    {
        auto& s = Sync(id);
        s.m_strMarketDefine =
            Definition("<block mask=\"^23\" clearjob=\"8:30\" closejob=\"13:30\" timezone=\"8\"/>");
        s.ParseMarketDefine();
        s.m_mapStkInfo[kTextKey].code = kTextKey;
        s.m_mapStkInfo[kTextKey].label = label;
        s.m_mapLabelCode[label] = kTextKey;
        StkRefEntry reference;
        reference.baseTime = kMidnight;
        reference.openingTime = 830;
        reference.lastClose = 10.25f;
        reference.decimals = 2;
        s.m_mapStkRef[kTextKey] = reference;
        return s;
    }

    COffsetZone offsetZone{8};
    std::unique_ptr<ILocalCalendar> calendar = MakeLocalCalendar("Asia/Taipei");
};

} // namespace

TEST_F(PeerTextLogLine, EachPlaceLogsAServersTextOnOneEscapedBoundedLine)
{
    const struct
    {
        const char* marker;
        std::string escaped; // the forged text's start as the line shows it
        std::function<void(const char* marker)> feed;
    } cases[] = {
        {"g1:", logcheck::kForgedStart,
         [this](const char* marker) {
             auto& s = Make<CRecorded<CTWServiceSyncForL2>>(102);
             s.SetLocalTimeProvider(&offsetZone);
             s.SetCalendar(calendar.get());
             std::string record = Le32(1) + Le32(1'700'000'000) + Hostile(marker, 300);
             record.resize(268);
             Put(NodePath{102, 0x7013, 1}, 1, 1, record);
             s.OnReceiveNodeData(NodePath{102, 0x7013, 1}, NodeInfo{}, NodeInfo{});
         }},
        {"g2:", "a\\n2026", // the XML reader makes a line end "\n"
         [this](const char* marker) {
             auto& s = Sync(3);
             s.m_strMarketDefine = Definition("<block mask=\".+\"/>", Hostile(marker));
             s.ParseMarketDefine();
         }},
        {"g3:", "a\\r2026",
         [this](const char* marker) {
             Sync(4).ParseCodeTable("/" + std::string(marker) + kInLine + std::string(1 << 20, 'x') + "\r\n",
                                    1);
         }},
        {"g4:", "a\\r2026",
         [this](const char* marker) {
             h.settings.trackSpots.insert({5, std::string()});
             Sync(5).ParseCodeTable("A001000548=" + std::string(marker) + kInLine + "\t55=n\r\n", 1);
         }},
        {"g5:", logcheck::kForgedStart,
         [this](const char* marker) {
             Market(6, Hostile(marker)).ParseStkRef(RefRecord(1, 1101, 20240102, kPd10));
         }},
        {"g6:", logcheck::kForgedStart,
         [this](const char* marker) {
             auto& s = Market(7, Hostile(marker));
             s.m_strMarketDefine = Definition("<block mask=\".+\" timezone=\"8\"/>");
             s.ParseMarketDefine();
             Quote quote;
             quote.time = 250000; // no such hour
             CEntryStream stream;
             stream.Basic(kTextKey, quote);
             Put(NodePath{7, 0x710A, 1}, 1, 1, MarketNode(stream.bytes));
             s.GetMktBasicSnapshot();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        const logcheck::CLogLines log;
        c.feed(c.marker);
        log.ExpectOneEscapedLine(c.marker, c.escaped);
    }
}
