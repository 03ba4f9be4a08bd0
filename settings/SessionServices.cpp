/*
 * Gives the factory a maker that builds a new CCommonService on the context it receives.
 */
#include "settings/SessionServices.h"

#include "session/CCommonService.h"
#include "settings/CServiceFactory.h"

void RegisterSessionServices(CServiceFactory& factory)
{
    factory.Register("CCommonService",
                     [](SessionContext& context) { return std::make_unique<CCommonService>(context); });
}
