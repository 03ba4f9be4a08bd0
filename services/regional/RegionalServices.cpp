#include "services/regional/RegionalServices.h"

#include "services/regional/CTWServiceSync.h"
#include "settings/CServiceFactory.h"

void RegisterRegionalServices(CServiceFactory& factory)
{
    factory.Register("CTWServiceSync",
                     [](SessionContext& context) { return std::make_unique<CTWServiceSync>(context); });
}
