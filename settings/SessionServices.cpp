#include "settings/SessionServices.h"

#include "settings/CServiceFactory.h"

void RegisterSessionServices(CServiceFactory& factory)
{
    (void)factory;
    // COORDINATOR: the common service is not on main yet. Once
    // session/CCommonService.h is there, include it and replace the line
    // "(void)factory;" above by the registration below:
    // factory.Register("CCommonService", [] { return std::make_unique<CCommonService>(); });
}
