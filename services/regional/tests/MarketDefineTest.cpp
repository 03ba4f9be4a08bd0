/*
 * These tests hand trading-hour rules to a regional service and check which rule a stock label
 * then gets, once for the newer and once for the older variant. Some write the markup straight
 * into `m_strMarketDefine` and call `ParseMarketDefine`; the others put a packed node into the
 * store and let `OnReceiveMarketDefine` unpack and parse it. `FindOpenCloseEntry` then answers
 * from the parsed rules and caches what it found, so a new definition has to replace both rules
 * and cache. The log and the store belong to the fixture and show how a bad definition was turned
 * down.
 */
#include "services/regional/tests/RegionalTestSupport.h"
#include "testsupport/CCountedPugiMemory.h"
#include "testsupport/LogLineCheck.h"

namespace {

using namespace regionaltest;

// The rules overlap on purpose: 2330 fits all three, 2317 fits both masks and 1101 fits just ".+",
// so the rule returned shows which one took precedence.
const std::string kRules =
    "<block mask=\"^23\" tradetime=\"9:00-13:30\" clearjob=\"8:30\" closejob=\"13:30\" "
    "timezone=\"8\" dst=\"none\"/>"
    "<block mask=\".+\" tradetime=\"9:00-11:30;13:00-15:00\" clearjob=\"8:00\" "
    "closejob=\"15:00\" timezone=\"8\" dst=\"usa\"/>"
    "<stock code=\"2330\" tradetime=\"9:00-11:30;\" clearjob=\"7:45\" closejob=\"14:00\" "
    "timezone=\"-5\" dst=\"Eur\"/>";

class MarketDefine : public CRegionalFixture, public ::testing::WithParamInterface<bool>
{
protected:
    CRegionalServiceBase& Service()
    {
        if (GetParam())
            return Older(1);
        return Sync(1);
    }
};

TEST_P(MarketDefine, FindsTheCodeRuleThenTheFirstMatchingMask)
{
    auto& s = Service();
    s.m_strMarketDefine = Definition(kRules);
    s.ParseMarketDefine();
    EXPECT_EQ(s.m_strCharset, "BIG5");
    EXPECT_EQ(s.m_strMainIndexLabel, "TSE");
    const auto* code = s.FindOpenCloseEntry("2330");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->kind, 'S');
    // Times are held as hours times 100 plus minutes, so "7:45" becomes 745.
    EXPECT_EQ(code->ClearTime(), 745);
    EXPECT_EQ(code->closeTime, 1400);
    EXPECT_EQ(code->timeZone, -5);
    EXPECT_EQ(code->dstRule, 2);
    // The semicolon that ends "9:00-11:30;" must not add an empty second period.
    EXPECT_EQ(code->periods, (std::vector<std::pair<std::int32_t, std::int32_t>>{{900, 1130}}));
    const auto* first = s.FindOpenCloseEntry("2317");
    ASSERT_NE(first, nullptr);
    // Both masks match 2317; the one written first in the definition wins.
    EXPECT_EQ(first->key, "^23");
    EXPECT_EQ(first->dstRule, 0);
    const auto* last = s.FindOpenCloseEntry("1101");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->key, ".+");
    EXPECT_EQ(last->dstRule, 1);
    // Even ".+" needs one character, so an empty label has no rule.
    EXPECT_EQ(s.FindOpenCloseEntry(""), nullptr);
    // The interface of the quote objects sees the clear time as the open time.
    const OpenCloseRule* rule = s.FindOpenClose("2330");
    EXPECT_EQ(rule->openTime, 745);
}

TEST_P(MarketDefine, ACachedAnswerStaysUntilTheNextDefinition)
{
    auto& s = Service();
    s.m_strMarketDefine = Definition("<block mask=\"^9\" dst=\"CHN\"/>");
    s.ParseMarketDefine();
    EXPECT_EQ(s.FindOpenCloseEntry("1101"), nullptr);
    // A miss is cached as well. If parsing left the cache alone, 1101 would stay without a rule
    // after "^1" arrives, and 9101 would keep a rule that is gone.
    EXPECT_EQ(s.m_mapOpenCloseCache.count("1101"), 1u);
    EXPECT_EQ(s.FindOpenCloseEntry("9101")->dstRule, 0);
    s.m_strMarketDefine = Definition("<block mask=\"^1\"/>");
    s.ParseMarketDefine();
    EXPECT_NE(s.FindOpenCloseEntry("1101"), nullptr);
    EXPECT_EQ(s.FindOpenCloseEntry("9101"), nullptr);
}

TEST_P(MarketDefine, ABadMaskIsLoggedOnceAndMatchesNothing)
{
    auto& s = Service();
    s.m_strMarketDefine = Definition("<block mask=\"(23\"/><block mask=\"^2\" timezone=\"9\"/>");
    s.ParseMarketDefine();
    // Four lookups over three labels meet the broken mask, whose group is never closed, yet one
    // log line is expected. 2330 must get past it to "^2".
    for (const char* label : {"2330", "2317", "2330", "1101"})
        s.FindOpenCloseEntry(label);
    EXPECT_EQ(log.Count("is not a regular expression"), 1);
    EXPECT_EQ(s.FindOpenCloseEntry("2330")->timeZone, 9);
    EXPECT_EQ(s.FindOpenCloseEntry("1101"), nullptr);
}

TEST_P(MarketDefine, AFailedUnpackingKeepsTheRulesAndBadXmlEmptiesThem)
{
    auto& s = Service();
    Put(NodePath{1, 0x7101}, 1, 1, Sized(Definition(kRules)));
    s.OnReceiveMarketDefine();
    ASSERT_NE(s.FindOpenCloseEntry("2330"), nullptr);
    // The length in front looks plausible, but what follows cannot be inflated, so this delivery
    // fails before there is any markup to parse.
    Put(NodePath{1, 0x7101}, 2, 1, Le32(500) + "not a zlib stream");
    s.OnReceiveMarketDefine();
    // 2317 was not asked for before, so this answer has to come from the surviving rules and not
    // from a cached one.
    EXPECT_NE(s.FindOpenCloseEntry("2317"), nullptr);
    EXPECT_EQ(log.Count("does not unpack"), 1);
    Put(NodePath{1, 0x7101}, 3, 1, Sized("<market><general"));
    s.OnReceiveMarketDefine();
    EXPECT_EQ(log.Count("xml.SetDoc return false"), 1);
    // 2330 was answered earlier, so a null here shows that the cached answer went together with
    // the rules.
    EXPECT_EQ(s.FindOpenCloseEntry("2330"), nullptr);
}

// Mended: the unpacked definition was loaded whole: 16 MiB of tiny elements
// cost the parse over 260 MB. Now the markup reader refuses it before it
// builds anything, with one line, and the rules are emptied as for bad XML.
TEST_P(MarketDefine, AFloodOfTinyElementsCostsTheParseAFewMegabytes)
{
    auto& s = Service();
    Put(NodePath{1, 0x7101}, 1, 1, Sized(Definition(kRules)));
    s.OnReceiveMarketDefine();
    ASSERT_NE(s.FindOpenCloseEntry("2330"), nullptr);
    Put(NodePath{1, 0x7101}, 2, 1,
        Sized(TinyElementFlood("<market><general charset=\"BIG5\"/>", std::size_t{16} << 20, "</market>")));
    logcheck::CLogLines lines;
    {
        // The counter lives just around the call, so the peak is that of this parse; it is read
        // before the counter goes out of scope.
        CCountedPugiMemory counted;
        s.OnReceiveMarketDefine();
        EXPECT_LT(PugiMemory::peak, kFloodParseBytesAtMost);
    }
    EXPECT_EQ(s.FindOpenCloseEntry("2330"), nullptr);
    const std::string& text = lines.Since();
    const auto first = text.find("market definition of 16777214 bytes is dropped, unread");
    EXPECT_NE(first, std::string::npos) << text.substr(0, 2000);
    // If the first search found nothing, `first + 1` wraps to 0 and the whole text is searched
    // again, which does no harm.
    EXPECT_EQ(text.find("market definition of", first + 1), std::string::npos) << "one line";
    // The refusal comes from the size check in front of the XML library, so the library's own
    // failure line must be absent.
    EXPECT_EQ(log.Count("xml.SetDoc return false"), 0);
}

// Mended: a refused definition stayed in the service for the program's life
// (four markets refused one each held 64 MB to the quit). Nothing of it
// stays now: its text is let go, memory and all.
TEST_P(MarketDefine, ARefusedDefinitionLeavesNothingBehind)
{
    const std::string flood =
        Sized(TinyElementFlood("<market><general charset=\"BIG5\"/>", std::size_t{16} << 20, "</market>"));
    const std::string notXml = Sized(std::string(std::size_t{4} << 20, '<'));
    // Odd ids get the flood and even ids the run of "<" characters, so both ways of being refused
    // are tried on separate services.
    for (std::int32_t id = 1; id <= 4; ++id) {
        SCOPED_TRACE(id);
        auto& s = GetParam() ? static_cast<CRegionalServiceBase&>(Older(id)) : Sync(id);
        Put(NodePath{static_cast<std::uint16_t>(id), 0x7101}, 1, 1, id % 2 ? flood : notXml);
        s.OnReceiveMarketDefine();
        EXPECT_EQ(s.FindOpenCloseEntry("2330"), nullptr);
        EXPECT_TRUE(s.m_strMarketDefine.empty());
        // Clearing a string usually keeps its buffer, so being empty is not enough; the capacity
        // must be back to that of a new string.
        EXPECT_EQ(s.m_strMarketDefine.capacity(), std::string().capacity());
    }
    // A good one stays, to be read again.
    auto& s = Service();
    // Service 1 already received version 1 in the loop, hence version 2.
    Put(NodePath{1, 0x7101}, 2, 1, Sized(Definition(kRules)));
    s.OnReceiveMarketDefine();
    EXPECT_NE(s.FindOpenCloseEntry("2330"), nullptr);
    EXPECT_FALSE(s.m_strMarketDefine.empty());
}

INSTANTIATE_TEST_SUITE_P(BothVariants, MarketDefine, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Older" : "Sync"; });

} // namespace
