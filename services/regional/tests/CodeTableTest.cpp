/*
 * Checks how the regional services turn code table text into stock maps, and what the arrival of a
 * table sets off. Most tests pass text straight to ParseCodeTable and then read the service's maps
 * and the captured log. The later ones store nodes with Put first and call OnReceiveCodeTable,
 * since that path reads its text from the stored nodes. The last tests attach a fake download
 * resume, either directly or through the factory, and check what reaches it.
 */
#include "foundation/core/StringUtil.h"
#include "services/regional/CDummyService.h"
#include "services/regional/RegionalServices.h"
#include "services/regional/tests/RegionalTestSupport.h"
#include "session/tests/FakeDownloadResume.h"
#include "settings/CServiceFactory.h"

namespace {

using namespace regionaltest;

const std::string kName = "\xcc\xa8\xbb\xfd\xb5\xe7"; // GBK text

TEST_F(CRegionalFixture, CodeTableLinesAddUpdateAndDeleteStocks)
{
    auto& s = Sync(1);
    s.ParseCodeTable("A001233048=2330\t55=" + kName +
                         "\t60=ES\r\n"
                         "A000233048=2330B\t55=x\r\n",
                     1);
    // The digits after the A are three for the market and four for the code, and the first field
    // follows them with no separator: 001, 2330, then 48=2330. The market goes above bit 16, so
    // the key is 65536 + 2330 = 67866.
    const std::int32_t key = (1 << 16) | 2330;
    // Asserted before the lookups below, because operator[] on a map inserts a missing key and
    // would hide that the stock was never added.
    ASSERT_EQ(s.m_mapStkInfo.count(key), 1u);
    EXPECT_EQ(s.m_mapStkInfo[key].label, "2330");
    EXPECT_EQ(s.m_mapStkInfo[key].name, kName);
    EXPECT_EQ(s.m_mapStkInfo[key].prefix, "ES");
    EXPECT_EQ(s.m_mapStkInfo[key].code, key);
    EXPECT_EQ(s.m_mapLabelCode["2330"], key);
    EXPECT_EQ(s.m_mapStkInfo[2330].label, "2330B"); // below 10000: no market part

    s.ParseCodeTable("D001233048=2330\t55=" + kName + "\r\n", 2);
    EXPECT_EQ(s.m_mapStkInfo.count(key), 0u);
    EXPECT_EQ(s.m_mapLabelCode.count("2330"), 0u);
    // The deleted set holds the label, not the numeric key; adding the same stock again takes the
    // label back out.
    EXPECT_EQ(s.m_setDeletedStocks, (std::set<std::string>{"2330"}));
    s.ParseCodeTable("A001233048=2330\r\n", 2);
    EXPECT_TRUE(s.m_setDeletedStocks.empty());
    EXPECT_EQ(s.m_mapStkInfo.count(key), 1u);
}

TEST_F(CRegionalFixture, CodeTableFieldsAreCutToTheirRecords)
{
    auto& s = Sync(1);
    s.ParseCodeTable("A001000148=ABCDEFGHIJKLMN\t55=" + std::string(40, 'n') + "\t60=0123456789\t99=x\r\n",
                     1);
    const auto& info = s.m_mapStkInfo[(1 << 16) | 1];
    // Each text is cut to a fixed length: the 14-letter label to 11, the 40-letter name to 31 and
    // the 10-digit prefix to 7. The unknown field 99 does no harm.
    EXPECT_EQ(info.label, "ABCDEFGHIJK");
    EXPECT_EQ(info.name, std::string(31, 'n'));
    EXPECT_EQ(info.prefix, "0123456");
}

TEST_F(CRegionalFixture, ABadCodeTableLineLogsItselfAndTheRestIsParsed)
{
    auto& s = Sync(1);
    s.ParseCodeTable("/comment line here\r\n"
                     "A001\r\n"
                     "A001000248=2\tbad\t55=late\r\n"
                     "A001000348=3\r\n",
                     1);
    // A line that fails before its fields are read is logged under strData, while one that fails
    // at a field is logged under strLine.
    EXPECT_EQ(log.Count("strData = /comment line here\r\n"), 1);
    EXPECT_EQ(log.Count("strData = A001\r\n"), 1);
    EXPECT_EQ(log.Count("strLine = A001000248=2\tbad\t55=late\r\n"), 1);
    EXPECT_EQ(log.Count("A001000348"), 0);
    // Fields before the bad one stay; the line's key is not registered.
    EXPECT_EQ(s.m_mapStkInfo[(1 << 16) | 2].label, "2");
    // The name is empty because reading stops at the field without an equals sign, so the 55 after
    // it is never reached.
    EXPECT_EQ(s.m_mapStkInfo[(1 << 16) | 2].name, "");
    EXPECT_EQ(s.m_mapStkInfo[(1 << 16) | 3].label, "3");
}

TEST_F(CRegionalFixture, BadCodeTableLinesAreLoggedBounded)
{
    auto& s = Sync(1);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "/x\r\n";
    s.ParseCodeTable(text + "A001000348=3\r\n", 1);
    // Only the first kMaxLinesLogged bad lines are logged one by one; a single closing line stands
    // for the rest. The good line after the hundred bad ones is still parsed.
    EXPECT_EQ(log.Count("strData"), CRegionalServiceBase::kMaxLinesLogged);
    EXPECT_EQ(log.Count("further bad lines"), 1);
    EXPECT_EQ(s.m_mapStkInfo.size(), 1u);
}

TEST_F(CRegionalFixture, AStockAboveMarket255IsRefused)
{
    auto& s = Sync(1);
    s.ParseCodeTable("A256000148=X\r\nA255000148=Y\r\n", 1);
    // 255 is the highest market accepted. Refusing 256 drops only that line, and the next one is
    // still added.
    EXPECT_EQ(s.m_mapStkInfo.count((256 << 16) | 1), 0u);
    EXPECT_EQ(s.m_mapStkInfo.count((255 << 16) | 1), 1u);
    EXPECT_EQ(log.Count("outside the markets"), 1);
}

TEST_F(CRegionalFixture, ATextWithoutAWholeFirstLineIsNotParsed)
{
    auto& s = Sync(1);
    // This text begins with a line end, so its first line is empty; the next text has no line end
    // at all. Neither adds a stock.
    s.ParseCodeTable("\r\nA0010003\t48=3\r\n", 1);
    s.ParseCodeTable("A001000448=4", 1);
    EXPECT_TRUE(s.m_mapStkInfo.empty());
}

TEST_F(CRegionalFixture, NamesFollowTheProgramsLanguage)
{
    auto& s = Sync(1);
    s.m_strCharset = "GB2312";
    s.m_strLanguage = "CHT";
    s.ParseCodeTable("A001000148=1\t55=" + kName + "\r\n", 1);
    // The charset says how the incoming name is encoded and the language picks the stored
    // encoding: CHT turns GB2312 into Big5, and CHS turns BIG5 back into GBK.
    EXPECT_EQ(s.m_mapStkInfo[(1 << 16) | 1].name, GbkToBig5(kName));
    s.m_strLanguage = "CHS";
    s.m_strCharset = "BIG5";
    s.ParseCodeTable("A001000248=2\t55=" + GbkToBig5(kName) + "\r\n", 1);
    EXPECT_EQ(s.m_mapStkInfo[(1 << 16) | 2].name, kName);
}

TEST_F(CRegionalFixture, TheOlderVariantReadsSixDigitsAndDeletesWithoutFields)
{
    auto& s = Older(1);
    // The older variant takes 001233 as the whole key and skips the 9 before 48=. Read the newer
    // way, the same digits would give market 1 and code 2339. It also ignores field 60 and logs
    // nothing for the two malformed lines.
    s.ParseCodeTable("A001233948=2330\t55=n\t60=ES\r\n/c\r\nA00\r\n", 1);
    const std::int32_t key = 1233; // six digits: 001233
    EXPECT_EQ(s.m_mapStkInfo[key].label, "2330");
    EXPECT_EQ(s.m_mapStkInfo[key].prefix, "");
    EXPECT_EQ(log.lines.size(), 0u);
    // The delete needs only the six digits, so the unreadable rest of the line does not stop it.
    // Unlike the newer variant, it leaves the deleted set empty.
    s.ParseCodeTable("D0012339broken\r\n", 2);
    EXPECT_EQ(s.m_mapStkInfo.count(key), 0u);
    EXPECT_EQ(s.m_mapLabelCode.count("2330"), 0u);
    EXPECT_TRUE(s.m_setDeletedStocks.empty());
}

TEST_F(CRegionalFixture, CodeTableNodesOfBothKindsReachTheMapAndTheDownloadPage)
{
    auto& s = Sync(1);
    Put(NodePath{1, 0x7102, 1}, 1, 1, Sized("A001000148=1\r\n"));
    Put(NodePath{1, 0x7102, 2}, 1, 1, "A001000248=2\r\n");
    s.OnReceiveCodeTable(1, {}, {});
    // Kind 1 fills the map but does not mark the table as loaded; that flag, like the page's list,
    // waits for kind 2.
    EXPECT_EQ(s.m_mapStkInfo.size(), 1u);
    EXPECT_EQ(s.m_bCodeTableLoaded, 0);
    s.OnReceiveCodeTable(2, {}, {});
    EXPECT_EQ(s.m_mapStkInfo.size(), 2u);
    EXPECT_EQ(s.m_bCodeTableLoaded, 1);
    EXPECT_EQ(h.downloads.listFills, 1);
    EXPECT_EQ(h.downloads.marketAdds, std::vector<int>{1});
}

// A restored service whose changes code table arrives presses the download
// button for the download that ran when the store was reset: once, and only to
// start or continue it. The full code table alone does not.
TEST_F(CRegionalFixture, ARestoredServiceResumesTheDownloadOnceItsChangesCodeTableArrives)
{
    Put(NodePath{1, 0x7102, 1}, 1, 1, Sized("A001000148=1\r\n"));
    Put(NodePath{1, 0x7102, 2}, 1, 1, "A001000248=2\r\n");
    for (const auto& c : DownloadResumeCases()) {
        CFakeDownloadResume resume;
        c.Prepare(resume);
        auto& s = Sync(1);
        s.m_pDownloadResume = &resume;
        s.m_restore = c.restore;
        s.OnReceiveCodeTable(1, {}, {});
        EXPECT_TRUE(resume.actions.empty()) << c.what;
        // Repeated arrivals must give the same actions as a single one.
        for (int i = 0; i < 3; ++i)
            s.OnReceiveCodeTable(2, {}, {});
        EXPECT_EQ(resume.actions, c.actions) << c.what;
        // The fake lives only for this pass of the loop, so the service must not keep a pointer to
        // it.
        s.m_pDownloadResume = nullptr;
    }
}

// The once holds for one start: a service that starts again, still restored,
// resumes again. The placeholder services start on their own path.
TEST_F(CRegionalFixture, EachRestoredStartResumesTheDownloadAgain)
{
    for (std::int32_t id : {1, 203}) {
        const auto svc = static_cast<std::uint16_t>(id);
        Put(NodePath{svc, 0x7102, 2}, 1, 1, "A001000248=2\r\n");
        CFakeDownloadResume resume;
        // Both branches are cast to the shared base because a conditional expression needs one
        // common type.
        CTWServiceSync& s = id == 1 ? static_cast<CTWServiceSync&>(Sync(id))
                                    : static_cast<CTWServiceSync&>(Make<CRecorded<CDummyService>>(id));
        s.m_pDownloadResume = &resume;
        s.m_restore = 1;
        s.OnReceiveCodeTable(2, {}, {});
        s.OnReceiveCodeTable(2, {}, {});
        // Two arrivals before this call give one start. OnStart arms the resume again, so the
        // third arrival gives the second.
        s.OnStart();
        s.OnReceiveCodeTable(2, {}, {});
        EXPECT_EQ(resume.actions, (std::vector<std::string>{"start 0", "start 0"})) << id;
        s.m_pDownloadResume = nullptr;
    }
}

TEST_F(CRegionalFixture, TheFactoryHandsTheDownloadResumeToTheSynchronisingServices)
{
    // Declared ahead of the factory and services so that it outlives them, as they hold only its
    // address.
    CFakeDownloadResume resume;
    RegionalServiceSetup setup;
    setup.downloadResume = &resume;
    CServiceFactory factory;
    RegisterRegionalServices(factory, setup);
    for (std::int32_t id : {1, 102, 105}) {
        auto service = factory.Create(id, h.context);
        auto* regional = dynamic_cast<CTWServiceSync*>(service.get());
        ASSERT_NE(regional, nullptr) << id;
        EXPECT_EQ(regional->m_pDownloadResume, &resume) << id;
    }
}

} // namespace
