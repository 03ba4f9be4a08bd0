// The service factory: the id table, what it sets besides the id, and ids
// whose class has no creator yet.
#include "settings/CServiceFactory.h"

#include "CatalogueTestSupport.h"
#include "session/CCommonService.h"
#include "session/SessionPeers.h"

#include <gtest/gtest.h>

// Checks each id twice: by the table's answer, which needs no factory object, and by the object
// that Create makes, which shows that the creator is chosen by that same class name.
TEST(CServiceFactory, EachIdGetsTheClassOfTheTable)
{
    struct Case
    {
        std::int32_t id;
        const char* className;
    };
    // The last rows try the edges. 0 and -1 get CTWService like many listed ids. 0x4000001 and
    // 0x400FFFF get CKelvanorService, while their outer neighbours 0x4000000 and 0x4010000 do not,
    // so neither round number belongs to that range.
    const Case cases[] = {
        {1, "CTWServiceSync"},
        {6, "CTWServiceSync"},
        {7, "CTWService"},
        {8, "CTWServiceSync"},
        {9, "CTWService"},
        {10, "CTWService"},
        {11, "CTWServiceSync"},
        {16, "CTWService"},
        {19, "CTWService"},
        {30, "CTWServiceSync"},
        {31, "CTWService"},
        {32, "CTWServiceSync"},
        {33, "CWTService"},
        {40, "CTWServiceSync"},
        {41, "CTWService"},
        {47, "CTWServiceSync"},
        {48, "CBKService"},
        {50, "CTWServiceSync"},
        {51, "CTWService"},
        {53, "CTWServiceSync"},
        {54, "CTWService"},
        {98, "CTWService"},
        {99, "CCommonService"},
        {100, "CTWService"},
        {101, "CTWServiceSyncForL2"},
        {102, "CTWServiceSyncForL2"},
        {103, "CDummyService"},
        {106, "CDummyService"},
        {107, "CTWService"},
        {108, "CDummyService"},
        {109, "CTWService"},
        {143, "CTWService"},
        {144, "CTWServiceSync"},
        {145, "CTWService"},
        {203, "CDummyService"},
        {204, "CDummyService"},
        {300, "CTWService"},
        {301, "CTWServiceSync"},
        {304, "CTWServiceSync"},
        {305, "CTWService"},
        {306, "CTWServiceSync"},
        {513, "CSHServiceHisSyns"},
        {514, "CSHServiceHisSyns"},
        {515, "CSHService"},
        {516, "COFService"},
        {517, "CSFService"},
        {769, "CSHServiceHisSyns"},
        {770, "CSHServiceHisSyns"},
        {771, "CTWService"},
        {774, "CTWService"},
        {775, "CSHServiceHisSyns"},
        {777, "CSHServiceHisSyns"},
        {2048, "CIGService"},
        {2049, "CIGService"},
        {2050, "CZTService"},
        {2053, "CZTService"},
        {2054, "CMCService"},
        {2055, "CMCService"},
        {2056, "CExtDataService"},
        {2057, "CZTService"},
        {2058, "CIMService"},
        {2059, "CBKService"},
        {2060, "CTop2Service"},
        {2061, "CTop3Service"},
        {2062, "CTJIndexService"},
        {2063, "CZT4Service"},
        {2064, "CServerCalcService"},
        {2065, "CTWService"},
        {3072, "CTWService"},
        {3073, "CMktHistService"},
        {0, "CTWService"},
        {-1, "CTWService"},
        {0x4000000, "CTWService"},
        {0x4000001, "CKelvanorService"},
        {0x400FFFF, "CKelvanorService"},
        {0x4010000, "CTWService"},
    };
    std::vector<std::string> events;
    CServiceFactory factory;
    // A new factory has no creators, so these must be registered before the first Create. They
    // make recording services that remember the class name they were made for.
    RegisterRecordingServices(factory, events);
    SessionContext context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CServiceFactory::Lookup(c.id).className, c.className);
        auto service = factory.Create(c.id, context);
        ASSERT_NE(service, nullptr);
        // The cast is unchecked and holds only because this factory has nothing but recording
        // creators; a creator of a real service class would make it undefined.
        EXPECT_EQ(static_cast<CEventRecordingService&>(*service).m_class, c.className);
        EXPECT_EQ(service->m_nServiceID, c.id);
    }
}

// Both values follow the id and not the class. 513 and 775 are both CSHServiceHisSyns, yet the
// first gets main index 1 and the second 0.
TEST(CServiceFactory, SetsTheMainIndexCodeAndTheNoStartManagerFlag)
{
    struct Case
    {
        std::int32_t id;
        std::int32_t mainIndex;
        std::int32_t noStartManager;
    };
    // 107 lies between 106 and 108 but has no flag, so the flagged ids cannot be written as one
    // range from 103 to 108.
    const Case cases[] = {
        {513, 1, 0}, {769, 1, 0}, {514, 399001, 0}, {770, 399001, 0}, {775, 0, 0}, {776, 0, 0},
        {777, 0, 0}, {515, 0, 0}, {103, 0, 1},      {104, 0, 1},      {105, 0, 1}, {106, 0, 1},
        {108, 0, 1}, {203, 0, 1}, {204, 0, 1},      {107, 0, 0},      {101, 0, 0}, {99, 0, 0},
    };
    std::vector<std::string> events;
    CServiceFactory factory;
    RegisterRecordingServices(factory, events);
    SessionContext context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto service = factory.Create(c.id, context);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->m_nMainIndex, c.mainIndex);
        EXPECT_EQ(service->m_bNoStartManager, c.noStartManager);
    }
}

TEST(CServiceFactory, AnIdWhoseClassHasNoCreatorIsSkippedAndLoggedOnce)
{
    CServiceFactory factory;
    SessionContext context;
    std::vector<std::string> events;
    // Only CSHService gets a creator. 515 needs that class, while 513 and 2048 need others and so
    // give null.
    factory.Register("CSHService", [&](SessionContext& c) {
        return std::make_unique<CEventRecordingService>(c, "CSHService", events);
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(factory.Create(513, context), nullptr);
    EXPECT_EQ(factory.Create(513, context), nullptr);
    EXPECT_EQ(factory.Create(2048, context), nullptr);
    auto log = testing::internal::GetCapturedStderr();
    // Made after the capture has ended: the failures before it do not keep the factory from making
    // a service whose class is registered.
    EXPECT_NE(factory.Create(515, context), nullptr);

    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        // The search goes on one character after each match until none is left, so a repeated log
        // line would be counted and not hidden by the first.
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("service 513: no CSHServiceHisSyns can be made"), 1u);
    // 2048 has a line of its own although 513 was logged before it, so the first failure does not
    // silence the others.
    EXPECT_EQ(count("service 2048: no CIGService can be made"), 1u);
}

TEST(CServiceFactory, ALaterRegistrationReplacesTheCreator)
{
    CServiceFactory factory;
    SessionContext context;
    std::vector<std::string> events;
    factory.Register("CTWService", [&](SessionContext& c) {
        return std::make_unique<CEventRecordingService>(c, "first", events);
    });
    factory.Register("CTWService", [&](SessionContext& c) {
        return std::make_unique<CEventRecordingService>(c, "second", events);
    });
    // Id 7 belongs to CTWService, the name registered twice, so the object shows which of the two
    // creators was kept.
    auto service = factory.Create(7, context);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(static_cast<CEventRecordingService&>(*service).m_class, "second");
    EXPECT_TRUE(factory.HasCreator("CTWService"));
    // A name in the id table is not enough: CMktHistService is the class of id 3073, but nothing
    // was registered for it here.
    EXPECT_FALSE(factory.HasCreator("CMktHistService"));
}

TEST(CServiceFactory, TheSettingsObjectRegistersTheCommonService)
{
    // Declared before the settings, so the temporary folder is in place when they are built and is
    // removed only after they are gone.
    TempProgramFolder folder;
    CSettingsManager settings("CHS");
    auto common = settings.CreateService(99);
    ASSERT_NE(common, nullptr);
    // The settings register the real class, so the type itself is under test: a checked cast gives
    // null for any other service, where an unchecked one would hide it.
    EXPECT_NE(dynamic_cast<CCommonService*>(common.get()), nullptr);
    EXPECT_EQ(common->m_nServiceID, 99);
    // The failed creation writes a log line; capturing it keeps an expected message out of the
    // test's output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(settings.CreateService(513), nullptr) << "the mainland services register later";
    testing::internal::GetCapturedStderr();
}
