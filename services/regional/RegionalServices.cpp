#include "services/regional/RegionalServices.h"

#include "services/regional/CDummyService.h"
#include "services/regional/CTWService.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/CTWServiceSyncForL2.h"
#include "settings/CServiceFactory.h"

void RegisterRegionalServices(CServiceFactory& factory)
{
    factory.Register("CTWServiceSync",
                     [](SessionContext& context) { return std::make_unique<CTWServiceSync>(context); });
    factory.Register("CTWServiceSyncForL2",
                     [](SessionContext& context) { return std::make_unique<CTWServiceSyncForL2>(context); });
    factory.Register("CDummyService",
                     [](SessionContext& context) { return std::make_unique<CDummyService>(context); });
    factory.Register("CTWService",
                     [](SessionContext& context) { return std::make_unique<CTWService>(context); });
}
