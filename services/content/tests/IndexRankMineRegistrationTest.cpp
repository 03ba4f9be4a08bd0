// The registration of the index, ranking, information mine and group
// information services: the factory makes each for its ids, and the router's
// queries find the request interfaces.
#include "services/content/CIGService.h"
#include "services/content/CIMService.h"
#include "services/content/CTJIndexService.h"
#include "services/content/CTopServices.h"
#include "services/content/ContentServices.h"
#include "services/content/tests/ContentTestSupport.h"
#include "settings/CServiceFactory.h"

using namespace content_test;

// Registers the content services in a fresh factory, creates them by id on one harness context and
// checks the concrete class behind each base pointer. For the index, ranking and mine services a
// second cast on the same object checks that the request interface can be reached from it.
TEST(ContentServices, TheFactoryMakesTheIndexRankingMineAndGroupServices)
{
    CSessionHarness h;
    CServiceFactory factory;
    RegisterContentServices(factory, {});
    auto index = factory.Create(2062, h.context);
    ASSERT_NE(dynamic_cast<CTJIndexService*>(index.get()), nullptr);
    EXPECT_NE(dynamic_cast<IIndexHistoryRequests*>(index.get()), nullptr);
    // The temporary smart pointer lives until the end of the full expression, so the cast result
    // is compared while the object still exists.
    EXPECT_NE(dynamic_cast<CTop2Service*>(factory.Create(2060, h.context).get()), nullptr);
    auto top3 = factory.Create(2061, h.context);
    ASSERT_NE(dynamic_cast<CTop3Service*>(top3.get()), nullptr);
    EXPECT_NE(dynamic_cast<IRankingRequests*>(top3.get()), nullptr);
    auto mine = factory.Create(2058, h.context);
    ASSERT_NE(dynamic_cast<CIMService*>(mine.get()), nullptr);
    EXPECT_NE(dynamic_cast<IInfoMineRequests*>(mine.get()), nullptr);
    // One class serves both ids, so the class alone proves little; the created object must also
    // carry the id it was asked for.
    for (std::int32_t id : {2048, 2049}) {
        auto group = factory.Create(id, h.context);
        ASSERT_NE(dynamic_cast<CIGService*>(group.get()), nullptr) << id;
        EXPECT_EQ(group->m_nServiceID, id);
    }
    EXPECT_TRUE(factory.HasCreator("CBKService")) << "beside the other content services";
    ShutdownContentServices();
}
