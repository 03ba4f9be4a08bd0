// The settings object as the sessions see it: its catalogue maps, the host
// information's product texts, the shared sign-in members and the stop of
// every type and server at the end.
#include "SettingsTestSupport.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class CSettingsManagerSession : public testing::Test
{
protected:
    // Builds a type with its services and hands it to the settings object. The id is set before
    // the services are added, because AddService gives each service its type id; this helper never
    // sets that itself.
    CServiceType& AddType(int id, std::vector<int> services)
    {
        auto type = std::make_unique<CServiceType>(m_settings.Session());
        type->m_nID = id;
        for (int serviceId : services) {
            auto service = std::make_unique<CBaseService>(m_settings.Session());
            service->m_nServiceID = serviceId;
            type->AddService(std::move(service));
        }
        // Taken before the move. Moving a unique_ptr passes on the pointer and leaves the object
        // where it is, so the reference stays good while the map holds the type.
        auto& ref = *type;
        m_settings.m_mapServiceType[id] = std::move(type);
        return ref;
    }

    CSettingsManagerSession() { m_settings.SetSecretStore(&m_store); }

    TempProgramFolder m_folder;
    CMemorySecretStore m_store;
    CSettingsManager m_settings{"CHS"};
};

} // namespace

TEST_F(CSettingsManagerSession, FindsTypesServersAndServicesOfItsMaps)
{
    EXPECT_EQ(m_settings.Session().settings, &m_settings);
    auto& first = AddType(1, {513, 514});
    auto& second = AddType(2, {600});
    m_settings.m_mapServer[7] = std::make_unique<CServer>(m_settings.Session());
    EXPECT_EQ(m_settings.FindServiceType(2), &second);
    EXPECT_EQ(m_settings.FindServiceType(3), nullptr);
    EXPECT_EQ(m_settings.FindServer(7), m_settings.m_mapServer[7].get());
    EXPECT_EQ(m_settings.FindServer(8), nullptr);
    // The search goes across all types: 514 is the second service of the first type, and 600
    // belongs to the second type.
    EXPECT_EQ(m_settings.GetService(514), first.m_mapService.at(514).get());
    EXPECT_EQ(m_settings.GetService(600), second.m_mapService.at(600).get());
    EXPECT_EQ(m_settings.GetService(601), nullptr);
    // Nothing in this test sets the type id of a service, so the 1 comes from adding it to its
    // type.
    EXPECT_EQ(m_settings.GetService(514)->m_nTypeID, 1);
}

TEST_F(CSettingsManagerSession, ProductTextsStayInsideTheirTwentyByteFields)
{
    std::string first, second;
    m_settings.GetProductTexts(first, second);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());

    // The second text lies at bytes 8 to 27 and the first at 28 to 47. The digits from byte 48
    // belong to neither and must not show up in a result.
    std::string record(180, '\0');
    // Filling the field to its last byte leaves the field length as the only stop; a read up to a
    // zero would run on into "first".
    record.replace(8, 20, std::string(20, 'B')); // no terminating zero inside the field
    record.replace(28, 5, "first");
    record.replace(48, 5, "70416");
    m_settings.SetHostInfo(5, "Host", record);
    m_settings.GetProductTexts(first, second);
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, std::string(20, 'B'));

    // The record now ends two bytes into the field that starts at 28, so the text is cut to "fi"
    // instead of being read past the end.
    m_settings.SetHostInfo(5, "Host", record.substr(0, 30));
    m_settings.GetProductTexts(first, second);
    EXPECT_EQ(first, "fi");
}

TEST_F(CSettingsManagerSession, SignInMembersAreTheSettingsOwn)
{
    EXPECT_FALSE(m_settings.IsSerialSignIn());
    m_settings.m_bSignedIn = true;
    EXPECT_TRUE(m_settings.IsSerialSignIn());
    EXPECT_EQ(m_settings.SignInState(), -1);
    m_settings.SetSignInState(3);
    EXPECT_EQ(m_settings.m_nSignInProgress, 3);
    m_settings.SignInWaiting().insert(4);
    EXPECT_EQ(m_settings.m_setSignInWaiting, std::set<std::int32_t>{4});
    m_settings.SetGroupName(513, 5, "news");
    EXPECT_EQ(m_settings.m_mapGroupNames.at({513, 5}), "news");
    // The count goes from 0 to 1 here, and the stop on the next line brings it back to 0.
    EXPECT_EQ(m_settings.RaiseConnectedServers(), 1);
    m_settings.OnServerStopped();
    EXPECT_EQ(m_settings.m_nConnectedServers, 0);
    EXPECT_FALSE(m_settings.IsAutoDownEnabled());
    // One of the two automatic downloads is enough; the other switch is still off.
    m_settings.m_nAutoDownSplitEnable = 1;
    EXPECT_TRUE(m_settings.IsAutoDownEnabled());
    m_settings.m_user.userName = "alice";
    m_settings.m_user.password = "pw";
    EXPECT_EQ(m_settings.StoredUser(), "alice");
    EXPECT_EQ(m_settings.StoredPassword(), "pw");
    m_settings.m_nNetType = 2;
    EXPECT_EQ(m_settings.PreferredNetType(), 2);
    EXPECT_EQ(m_settings.LngText("Server", "SignIned1"), Gbk("登录成功"));
}

TEST_F(CSettingsManagerSession, StopAllStopsAndDropsEveryTypeAndServer)
{
    auto& type = AddType(1, {513});
    // A type counts as started even when it found no server, so StopAll has to handle it as well.
    type.Start(0); // no candidates: started without a server
    ASSERT_EQ(type.m_bStarted, 1);
    m_settings.m_mapServer[7] = std::make_unique<CServer>(m_settings.Session());
    // The server is entered as running without a connection, to show that StopAll empties this set
    // too and not just the two maps.
    m_settings.m_setRunServer.insert(7);
    m_settings.StopAll();
    EXPECT_TRUE(m_settings.m_mapServiceType.empty());
    EXPECT_TRUE(m_settings.m_mapServer.empty());
    EXPECT_TRUE(m_settings.m_setRunServer.empty());
}
