#include "services/regional/RegionalServices.h"

#include "services/regional/CTWServiceSync.h"
#include "settings/CServiceFactory.h"

void RegisterRegionalServices(CServiceFactory& factory, const RegionalServiceSetup& setup)
{
    CTWServiceSync::SetHostBuildSource(setup.hostBuild);
    const std::string language = setup.language;
    factory.Register("CTWServiceSync", [language](SessionContext& context) -> std::unique_ptr<CBaseService> {
        auto service = std::make_unique<CTWServiceSync>(context);
        service->m_strLanguage = language;
        return service;
    });
}
