#include "services/regional/RegionalServices.h"

#include "services/regional/CDummyService.h"
#include "services/regional/CTWService.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/CTWServiceSyncForL2.h"
#include "settings/CServiceFactory.h"

void RegisterRegionalServices(CServiceFactory& factory, const RegionalServiceSetup& setup)
{
    CTWServiceSync::SetHostBuildSource(setup.hostBuild);
    const std::string language = setup.language;
    auto withLanguage = [language](auto service) -> std::unique_ptr<CBaseService> {
        service->m_strLanguage = language;
        return service;
    };
    factory.Register("CTWServiceSync", [withLanguage](SessionContext& context) {
        return withLanguage(std::make_unique<CTWServiceSync>(context));
    });
    factory.Register("CTWServiceSyncForL2", [withLanguage](SessionContext& context) {
        return withLanguage(std::make_unique<CTWServiceSyncForL2>(context));
    });
    factory.Register("CDummyService", [withLanguage](SessionContext& context) {
        return withLanguage(std::make_unique<CDummyService>(context));
    });
    factory.Register("CTWService", [withLanguage](SessionContext& context) {
        return withLanguage(std::make_unique<CTWService>(context));
    });
}
