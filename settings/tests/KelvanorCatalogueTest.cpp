// The external quote library's part of the catalogue: its markets from
// "\kelvanor.xml" and its servers from "\kelservice.xml".
#include "CatalogueTestSupport.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own temp folder, secret store, event list and manager, so no catalogue or
// file carries over from another test. A test writes or hands over XML, calls one of the manager's
// readers or savers, then checks the return value, the objects in the manager and the bytes left
// in the folder.
class KelvanorCatalogue : public testing::Test
{
protected:
    KelvanorCatalogue()
    {
        // Both calls come before anything is read, so that the services the manager makes later
        // are the recording ones. The cast to CEventRecordingService in the first test depends on
        // that.
        m_settings.SetSecretStore(&m_store);
        RegisterRecordingServices(m_settings.ServiceFactory(), m_events);
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        // A fatal assertion leaves only this helper, not the test that called it, so a failed
        // write also shows up in the checks that follow.
        ASSERT_TRUE(WriteSettingsFile(m_folder.File(name), bytes));
    }
    std::string Read(const std::string& name)
    {
        std::string bytes;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(ReadSettingsFile(m_folder.File(name), bytes)) << name;
        return bytes;
    }
    // Null until a file with the kelvanor root has been read, so tests that expect the type load
    // the markets first.
    CServiceType* Type8888() { return m_settings.FindServiceType(8888); }
    void LoadMarkets()
    {
        Write("kelvanor.xml", kMarkets);
        ASSERT_EQ(m_settings.ReadKelvanorSettings(), 1);
    }
    static std::string Servers(int count)
    {
        std::string text = "<servers>";
        for (int i = 1; i <= count; ++i)
            text += "<server name=\"k" + std::to_string(i) + "\" ip=\"10.0.0." + std::to_string(i) +
                    "\" port=\"90" + std::to_string(i) + "\" type=\"2\"/>";
        return text + "</servers>";
    }

    // The three-byte tag stands between the two-byte ones, so a reader that stopped at it instead
    // of skipping it would lose HK.
    static constexpr const char* kMarkets = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
                                            "<kelvanor name=\"Partner\" autorun=\"1\">\r\n"
                                            "\t<SQ name=\"sq\"/>\r\n\t<SHF name=\"shf\"/>\r\n"
                                            "\t<HK name=\"hk\"/>\r\n</kelvanor>\r\n";

    TempProgramFolder m_folder;
    CMemorySecretStore m_store;
    std::vector<std::string> m_events;
    // Declared last and so destroyed first, while the store and the event list it was given still
    // exist.
    CSettingsManager m_settings{"CHS"};
};

// 0x4000000 plus the first byte low, the second high.
constexpr int kSqService = 0x4000000 + ('S' | ('Q' << 8));
// 'H' is 0x48 and 'K' is 0x4B, which gives 0x4004B48.
constexpr int kHK = 0x4000000 + ('H' | ('K' << 8));

} // namespace

TEST_F(KelvanorCatalogue, MarketsWithTwoByteTagsBecomeType8888)
{
    EXPECT_EQ(m_settings.ReadKelvanorSettings(), 0) << "no file";
    LoadMarkets();
    auto* type = Type8888();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->m_nID, 8888);
    EXPECT_EQ(type->m_strTypeName, "Partner");
    EXPECT_EQ(type->m_bSelected, 1);
    ASSERT_EQ(type->m_mapService.size(), 2u) << "SHF is skipped";
    auto& sq = *type->m_mapService.at(kSqService);
    // 'S' is 0x53 and 'Q' is 0x51. The id is written out here so that the check does not lean on
    // the formula used for the lookup key.
    EXPECT_EQ(sq.m_nServiceID, 0x4005153);
    EXPECT_EQ(sq.m_nTypeID, 8888);
    EXPECT_EQ(sq.m_strName, "sq");
    EXPECT_EQ(sq.m_strLabel, "SQ");
    // The cast keeps the low 16 bits, so the comparison holds whether or not the field is signed.
    EXPECT_EQ(static_cast<std::uint16_t>(sq.m_nMarket), 0x5153);
    EXPECT_EQ(static_cast<CEventRecordingService&>(sq).m_class, "CKelvanorService");
    EXPECT_TRUE(type->m_mapService.contains(kHK));

    // The bytes of the tag are matched, not the name attribute: "SQ" is a market while its name
    // "sq" is none, and a single byte is too short to match.
    EXPECT_TRUE(m_settings.IsKelvanorMarket("SQ"));
    EXPECT_TRUE(m_settings.IsKelvanorMarket("SQ2")) << "the first two bytes count";
    EXPECT_FALSE(m_settings.IsKelvanorMarket("S"));
    EXPECT_FALSE(m_settings.IsKelvanorMarket("sq"));
}

// The return value tells whether the text could be parsed, not whether a type was added: a
// well-formed file with another root gives 1, a broken one gives 0.
TEST_F(KelvanorCatalogue, AnotherRootAddsNothingAndBrokenTextIsLogged)
{
    Write("kelvanor.xml", "<other name=\"x\"><SQ/></other>");
    EXPECT_EQ(m_settings.ReadKelvanorSettings(), 1);
    EXPECT_EQ(Type8888(), nullptr);
    Write("kelvanor.xml", "<Kelvanor><SQ");
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_settings.ReadKelvanorSettings(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kelvanor.xml setDoc return false"),
              std::string::npos);
    EXPECT_EQ(Type8888(), nullptr);
}

TEST_F(KelvanorCatalogue, SavingChangesOnlyAutorun)
{
    LoadMarkets();
    Type8888()->m_bSelected = 0;
    m_settings.SaveKelvanorSettings();
    std::string expected = kMarkets;
    // The text autorun="1" is 11 characters long and its replacement has the same length, so
    // nothing else in the expected file moves.
    expected.replace(expected.find("autorun=\"1\""), 11, "autorun=\"0\"");
    auto saved = Read("kelvanor.xml");
    // The layout of the file stays (the writer may drop the blank before "/>").
    auto strip = [](std::string text) {
        // Searching from the start after each removal also clears a run of several blanks before
        // "/>".
        for (auto at = text.find(" />"); at != std::string::npos; at = text.find(" />"))
            text.erase(at, 1);
        for (auto at = text.find("\r"); at != std::string::npos; at = text.find("\r"))
            text.erase(at, 1);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    // Both sides lose the same characters, so everything else has to match exactly, including the
    // SHF line that never became a service.
    EXPECT_EQ(strip(saved), strip(expected));
}

// An id is 888800 plus the place in the list, so "k2" becomes 888802. The markets have to be
// loaded first, because the servers are attached to type 8888 and the list is refused without it.
TEST_F(KelvanorCatalogue, ServersOfTheDirectoryListGetIdsFrom888801)
{
    EXPECT_EQ(m_settings.ReadKelvanorServices(Servers(2)), 0) << "no type 8888";
    LoadMarkets();
    ASSERT_EQ(m_settings.ReadKelvanorServices(Servers(3)), 1);
    EXPECT_EQ(Read("kelservice.xml"), Servers(3));
    EXPECT_EQ(Type8888()->m_setServer, (std::set<std::int32_t>{888801, 888802, 888803}));
    auto* second = m_settings.FindServer(888802);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->m_strServerName, "k2");
    EXPECT_EQ(second->m_strAddress, "10.0.0.2");
    EXPECT_EQ(second->m_nPort, 902);
    EXPECT_EQ(second->m_nNetType, 2);

    // The same list again changes nothing.
    EXPECT_EQ(m_settings.ReadKelvanorServices(Servers(3)), 0);
    // The pointer is compared, not the contents: a list equal to the last one must leave the
    // server objects in place.
    EXPECT_EQ(m_settings.FindServer(888802), second);

    // A shorter one leaves the candidate ids whose servers are gone.
    ASSERT_EQ(m_settings.ReadKelvanorServices(Servers(1)), 1);
    EXPECT_EQ(Type8888()->m_setServer, (std::set<std::int32_t>{888801, 888802, 888803}));
    EXPECT_NE(m_settings.FindServer(888801), nullptr);
    EXPECT_EQ(m_settings.FindServer(888802), nullptr);
    EXPECT_EQ(m_settings.FindServer(888803), nullptr);
}

TEST_F(KelvanorCatalogue, AnEmptyTextReadsTheFile)
{
    LoadMarkets();
    // Written straight to the folder and not through an earlier call, so the servers can only come
    // from the file.
    Write("kelservice.xml", Servers(2));
    ASSERT_EQ(m_settings.ReadKelvanorServices({}), 1);
    EXPECT_NE(m_settings.FindServer(888802), nullptr);
}

TEST_F(KelvanorCatalogue, ABadDirectoryListKeepsTheFileAndTheServers)
{
    LoadMarkets();
    ASSERT_EQ(m_settings.ReadKelvanorServices(Servers(2)), 1);
    // A text that breaks off, a well-formed page with another root, and text that is no XML at
    // all.
    for (const std::string bad : {"<servers><server", "<html><body>proxy</body></html>", "x"}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(m_settings.ReadKelvanorServices(bad), 0);
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
        EXPECT_EQ(Read("kelservice.xml"), Servers(2));
        EXPECT_NE(m_settings.FindServer(888801), nullptr);
        EXPECT_NE(m_settings.FindServer(888802), nullptr);
    }
}

// The first entry fails on its address and the second on port 0. Skipped entries still use up
// their number, so the third server gets 888803 and not 888801.
TEST_F(KelvanorCatalogue, ServersWithABadAddressOrPortAreSkipped)
{
    LoadMarkets();
    ASSERT_EQ(m_settings.ReadKelvanorServices("<servers><server name=\"a\" ip=\"1.2.3.4;x\" port=\"1\"/>"
                                              "<server name=\"b\" ip=\"h\" port=\"0\"/>"
                                              "<server name=\"c\" ip=\"h.example\" port=\"9\"/></servers>"),
              1);
    EXPECT_EQ(Type8888()->m_setServer, (std::set<std::int32_t>{888803}));
    EXPECT_EQ(m_settings.FindServer(888801), nullptr);
}

TEST_F(KelvanorCatalogue, ARunningType8888GoesOnWithTheNewServers)
{
    LoadMarkets();
    ASSERT_EQ(m_settings.ReadKelvanorServices(Servers(1)), 1);
    auto* type = Type8888();
    type->Start(888801);
    ASSERT_EQ(type->m_bStarted, 1);
    ASSERT_TRUE(m_settings.RunServers().contains(888801));

    ASSERT_EQ(m_settings.ReadKelvanorServices(Servers(2)), 1);
    // Looked up again after the read, so the checks hold even if the type object was replaced.
    type = Type8888();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->m_bStarted, 1);
    EXPECT_TRUE(type->m_timer.IsRunning()) << "a started type whose timer died never connects again";
    EXPECT_EQ(type->m_setServer, (std::set<std::int32_t>{888801, 888802}));
}

TEST_F(KelvanorCatalogue, TheListReaderSkipsTheLibrarysMarketsAndTheWriterType8888)
{
    LoadMarkets();
    ASSERT_EQ(m_settings.ReadKelvanorServices(Servers(1)), 1);
    // SQ is one of the loaded markets and is left out. SH is not, and gives type 1 a service to
    // hold. The markets must be loaded before this list is parsed for the filter to know them.
    ASSERT_EQ(m_settings.ParseServiceXML("<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"7\" L=\"SQ\"/>"
                                         "<S1 ID=\"8\" L=\"SH\"/></T></Wren>"),
              1);
    EXPECT_EQ(m_settings.FindServiceType(1)->m_mapService.count(7), 0u);
    EXPECT_NE(m_settings.FindServer(888801), nullptr) << "the library's servers stay";
    m_settings.SaveServiceXML();
    auto saved = Read("service.xml");
    EXPECT_EQ(saved.find("<T ID=\"8888\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("<S ID=\"888801\""), std::string::npos) << "its servers are written";
}
