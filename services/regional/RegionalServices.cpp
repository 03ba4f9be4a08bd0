/*
 * Hands the factory one creator per regional class, each making a service for a session context
 * and filling in its settings before returning it. The language goes to all four classes, the host
 * folder and the download page to the three synchronising ones, CDummyService among them.
 */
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
    // The creators keep copies, since the setup may be a temporary that ends with this call. Of
    // the download page only the pointer is copied, so the page must outlive its use by the
    // services.
    const std::string hostFolder = setup.hostFolder;
    IDownloadResume* downloadResume = setup.downloadResume;
    auto synchronising = [withLanguage, hostFolder, downloadResume](auto service) {
        service->m_strHostFolder = hostFolder;
        service->m_pDownloadResume = downloadResume;
        return withLanguage(std::move(service));
    };
    factory.Register("CTWServiceSync", [synchronising](SessionContext& context) {
        return synchronising(std::make_unique<CTWServiceSync>(context));
    });
    factory.Register("CTWServiceSyncForL2", [synchronising](SessionContext& context) {
        return synchronising(std::make_unique<CTWServiceSyncForL2>(context));
    });
    factory.Register("CDummyService", [synchronising](SessionContext& context) {
        return synchronising(std::make_unique<CDummyService>(context));
    });
    factory.Register("CTWService", [withLanguage](SessionContext& context) {
        return withLanguage(std::make_unique<CTWService>(context));
    });
}
