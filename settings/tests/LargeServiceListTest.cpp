// Server lists as large as the driver takes: a list at every bound arrives
// whole (every service, candidate and server reachable, and saved and read
// back the same), the services behind the bound in all are left out, and a
// handled answer leaves no copy of its text behind.
#include "CatalogueTestSupport.h"
#include "ServiceListGenerator.h"
#include "platform/HeapMemory.h"
#include "settings/ServiceListDoc.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int kTypes = static_cast<int>(ServiceListDoc::kMaxTypes);
constexpr int kServices = static_cast<int>(ServiceListDoc::kMaxServices);
constexpr int kCandidates = static_cast<int>(ServiceListDoc::kMaxCandidatesPerType);
constexpr int kServers = static_cast<int>(ServiceListDoc::kMaxServers);
constexpr std::size_t kListBytes = 4'000'000; // the answer may be 4 MiB

struct LargeList
{
    LargeList()
    {
        settings.SetSecretStore(&store);
        RegisterRecordingServices(settings.ServiceFactory(), events);
    }

    TempProgramFolder folder;
    CMemorySecretStore store;
    std::vector<std::string> events;
    CSettingsManager settings{"CHS"};
};

// The generator's rules (ServiceListGenerator.h), written out.
std::string LabelOf(int serviceId)
{
    const int digits = serviceId % 100;
    return std::string("M") + static_cast<char>('0' + digits / 10) + static_cast<char>('0' + digits % 10);
}

} // namespace

TEST(LargeServiceList, EveryEntryOfAListAtTheBoundsArrives)
{
    const ServiceListShape shape{kTypes, kServices, kCandidates, kServers, kListBytes};
    const std::string text = GeneratedServiceList(shape);
    ASSERT_LE(text.size(), std::size_t{4} << 20) << "the list is one the driver takes";
    ASSERT_GE(text.size(), std::size_t{3} << 20);

    LargeList list;
    ASSERT_EQ(list.settings.ParseServiceXML(text), 1);
    ASSERT_EQ(list.settings.m_mapServiceType.size(), static_cast<std::size_t>(kTypes));
    const int perType = kServices / kTypes;
    for (int serviceId = 1; serviceId <= kServices; ++serviceId) {
        CBaseService* service = list.settings.GetService(serviceId);
        ASSERT_NE(service, nullptr) << serviceId;
        const bool same = service->m_nServiceID == serviceId &&
                          service->m_nTypeID == (serviceId - 1) / perType + 1 &&
                          service->m_strLabel == LabelOf(serviceId) &&
                          service->m_strName.rfind("Market " + std::to_string(serviceId) + "x", 0) == 0 &&
                          service->m_nStartOrder == serviceId % 3;
        ASSERT_TRUE(same) << "service " << serviceId << ": type " << service->m_nTypeID << ", label "
                          << service->m_strLabel << ", level " << service->m_nStartOrder;
    }
    // Labels repeat every 100 services: the first of them is found.
    EXPECT_EQ(list.settings.GetServiceByLabel("M07"), list.settings.GetService(7));
    const int step = kServers / kCandidates;
    for (int typeId = 1; typeId <= kTypes; ++typeId) {
        SCOPED_TRACE(typeId);
        CServiceType* type = list.settings.FindServiceType(typeId);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->m_strTypeName, "Type " + std::to_string(typeId));
        EXPECT_EQ(type->m_mapService.size(), static_cast<std::size_t>(perType));
        std::set<int> candidates;
        for (int c = 0; c < kCandidates; ++c)
            candidates.insert((typeId - 1 + c * step) % kServers + 1);
        EXPECT_EQ(type->m_setServer, candidates);
    }
    for (int serverId = 1; serverId <= kServers; ++serverId) {
        CServer* server = list.settings.FindServer(serverId);
        ASSERT_NE(server, nullptr) << serverId;
        EXPECT_EQ(server->m_strServerName, "server " + std::to_string(serverId));
        EXPECT_EQ(server->m_nNetType, 1 + serverId % 2);
    }

    // Saved and read again, the catalogue is the same.
    const std::string picture = DescribeCatalogue(list.settings);
    list.settings.SaveServiceXML();
    LargeList again;
    std::string saved;
    ASSERT_TRUE(ReadSettingsFile(list.folder.File("service.xml"), saved));
    ASSERT_EQ(again.settings.ParseServiceXML(saved), 1);
    EXPECT_EQ(DescribeCatalogue(again.settings), picture);
}

// The list: 117 types, 57,066 services and 1,000 servers in 4 MB.
TEST(LargeServiceList, ServicesBehindTheBoundInAllAreLeftOut)
{
    const ServiceListShape shape{117, 57066, 64, 1000, kListBytes};
    LargeList list;
    ASSERT_EQ(list.settings.ParseServiceXML(GeneratedServiceList(shape)), 1);
    std::size_t services = 0;
    int lastType = 0;
    for (const auto& [typeId, type] : list.settings.m_mapServiceType) {
        services += type->m_mapService.size();
        lastType = typeId;
    }
    EXPECT_EQ(services, static_cast<std::size_t>(kServices));
    // The first ones in the list's order: services 1 to the bound, in the
    // types that hold them; the types behind them name no service and go.
    EXPECT_NE(list.settings.GetService(kServices), nullptr);
    EXPECT_EQ(list.settings.GetService(kServices + 1), nullptr);
    const int perType = 57066 / 117 + 1; // the first types hold one more
    EXPECT_EQ(lastType, (kServices - 1) / perType + 1);
    EXPECT_EQ(list.settings.m_mapServer.size(), 1000u);
}

// A 3.5 MB answer that is no list: once it is handled, the heap holds no more
// than before it came (the downloader keeps no buffer of its size). The test
// peer keeps the one copy it sent.
TEST(LargeServiceList, AHandledAnswerLeavesNoCopyOfItsText)
{
    const std::size_t before = platform::HeapBytesInUse();
    auto probe = std::make_unique<char[]>(std::size_t{4} << 20);
    std::fill_n(probe.get(), std::size_t{4} << 20, 1);
    if (platform::HeapBytesInUse() < before + (std::size_t{4} << 20))
        GTEST_SKIP() << "this allocator keeps no statistics";
    probe.reset();

    constexpr std::size_t kAnswer = 3'500'000;
    std::string script = "answer /server_v4/serverlist.php type=text/plain body=text:nochange\n"
                         "answer /server_v4/serverlist.php type=text/xml body=text:<Other>";
    script.append(kAnswer, 'x');
    script += "</Other>\n";
    CFixturePeer peer(script);
    script = std::string();
    LargeList list;
    list.settings.SetHostInfo(2, "Host");
    // A first, small answer: the connection and its buffers are set up.
    ASSERT_EQ(list.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(WaitFor([&] { return list.settings.m_nServiceListState != 1; }));
    ASSERT_EQ(list.settings.m_nServiceListState, 2);

    const std::size_t held = platform::HeapBytesInUse();
    ASSERT_EQ(list.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(WaitFor([&] { return list.settings.m_nServiceListState != 1; }));
    EXPECT_EQ(list.settings.m_nServiceListState, 3) << "no list: a retry follows";
    const std::size_t after = platform::HeapBytesInUse();
    EXPECT_LT(after, held + kAnswer + (std::size_t{1} << 20))
        << "held " << held << " bytes before the answer, " << after << " after it";
}
