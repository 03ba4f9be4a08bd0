// The sessions' catalogue: look-ups by id, a service's own type, the run set.
#include "testsupport/SessionTestSupport.h"

TEST(CServiceCatalogue, FindsServersTypesAndServicesByIdAndNothingForAMissingId)
{
    CSessionHarness h;
    CServer& server = h.AddServer(7, 1);
    CServiceType& first = h.AddType(1, {7}, {513, 514});
    CServiceType& second = h.AddType(2, {7}, {516});
    CServiceCatalogue& catalogue = h.settings.catalogue;
    // Services get the harness's context, so the look-ups below mean something only if that
    // context points at this same catalogue; the test stops here otherwise.
    ASSERT_EQ(h.context.catalogue, &catalogue);

    EXPECT_EQ(catalogue.FindServer(7), &server);
    EXPECT_EQ(catalogue.FindServiceType(1), &first);
    EXPECT_EQ(catalogue.FindServiceType(2), &second);
    // 514 is the second service of type 1 and 516 belongs to type 2, so the search has to go past
    // the first entry and the first type.
    EXPECT_EQ(catalogue.GetService(514), first.m_mapService.at(514).get());
    EXPECT_EQ(catalogue.GetService(516), second.m_mapService.at(516).get());

    EXPECT_EQ(catalogue.FindServer(8), nullptr);
    EXPECT_EQ(catalogue.FindServiceType(3), nullptr);
    // 515 lies between the held ids 514 and 516, so a look-up that settled for the nearest id
    // would fail here.
    EXPECT_EQ(catalogue.GetService(515), nullptr);
    EXPECT_EQ(catalogue.ServiceTypeIds(), (std::vector<int>{1, 2}));
}

TEST(CServiceCatalogue, AServiceTakenOutOfItsTypeIsNoLongerFound)
{
    CSessionHarness h;
    CServiceType& type = h.AddType(1, {}, {513, 514});
    CServiceCatalogue& catalogue = h.settings.catalogue;
    ASSERT_NE(catalogue.GetService(513), nullptr);
    // The entry goes straight from the type's map without telling the catalogue, so GetService has
    // to follow what the map holds now; a remembered pointer would show up here.
    type.m_mapService.erase(513);
    EXPECT_EQ(catalogue.GetService(513), nullptr);
    // Entered again under the same id: the new service is found.
    auto* again = type.AddService(std::make_unique<CRecordingService>(h.context, 513, "again"));
    EXPECT_EQ(catalogue.GetService(513), again);
}

TEST(CServiceCatalogue, AServiceInTwoTypesIsTheLowerTypes)
{
    CSessionHarness h;
    // Type 5 is added before type 2, so the result shows that the lower type id decides, not the
    // order of adding.
    CServiceType& high = h.AddType(5, {}, {513});
    CServiceType& low = h.AddType(2, {}, {513});
    EXPECT_EQ(h.settings.catalogue.GetService(513), low.m_mapService.at(513).get());
    EXPECT_NE(h.settings.catalogue.GetService(513), high.m_mapService.at(513).get());
}

TEST(CServiceCatalogue, AServiceHoldsTheTypeThatTookIt)
{
    CSessionHarness h;
    CServiceType& first = h.AddType(1, {}, {513});
    CServiceType& second = h.AddType(2, {}, {516});
    EXPECT_EQ(h.Service(513).Type(), &first);
    EXPECT_EQ(h.Service(513).m_nTypeID, 1);
    EXPECT_EQ(h.Service(516).Type(), &second);
    // Built with the context alone and never passed to AddService, so no type has taken it.
    CRecordingService loose(h.context, 600, "loose");
    EXPECT_EQ(loose.Type(), nullptr) << "a service of no type";
}

TEST(CServiceCatalogue, LabelLookUpsTakeTheFirstAndOnlyRunningServicesWhenAsked)
{
    CSessionHarness h;
    h.AddType(1, {}, {513, 514});
    h.Service(513).m_strLabel = "SH";
    h.Service(514).m_strLabel = "SH";
    CServiceCatalogue& catalogue = h.settings.catalogue;
    EXPECT_EQ(catalogue.GetServiceByLabel("SH"), &h.Service(513));
    EXPECT_EQ(catalogue.GetStartedServiceByLabel("SH"), nullptr);
    // Only 514 is marked as running; the look-up for started services must pass over 513, although
    // it has the same label and comes first.
    h.Service(514).m_bRunning = 1;
    EXPECT_EQ(catalogue.GetStartedServiceByLabel("SH"), &h.Service(514));
    EXPECT_EQ(catalogue.GetServiceByLabel("SZ"), nullptr);
}

TEST(CServiceCatalogue, TheRunSetHoldsTheStartedSessionsUntilCleared)
{
    CSessionHarness h;
    CLoopbackQuoteServer peer;
    h.AddServer(1, peer.Port());
    CServiceType& type = h.AddType(1, {1}, {513});
    CServiceCatalogue& catalogue = h.settings.catalogue;
    EXPECT_TRUE(catalogue.RunServers().empty());
    // The server's id is in the run set as soon as Start returns, so no wait for the connection is
    // needed.
    type.Start(1);
    EXPECT_EQ(catalogue.RunServers(), (std::set<int>{1})) << "the started session";
    // RunServers hands out the set itself, so 9 goes in without any such server; Clear must then
    // empty {1, 9}.
    catalogue.RunServers().insert(9);
    catalogue.Clear();
    EXPECT_TRUE(catalogue.RunServers().empty());
    EXPECT_EQ(catalogue.FindServiceType(1), nullptr);
    EXPECT_EQ(catalogue.FindServer(1), nullptr);
}
