#include "services/content/ContentServices.h"

#include "services/content/CDRQuoteLink.h"
#include "services/content/CKelvanorService.h"
#include "settings/CServiceFactory.h"

void RegisterContentServices(CServiceFactory& factory, const ContentServiceSetup& setup)
{
    auto& link = CDRQuoteLink::GetInstance();
    link.Dll().SetRegistry(setup.registry);
    if (setup.kelvanorIdentification)
        link.SetIdentification(*setup.kelvanorIdentification);
    factory.Register("CKelvanorService", [](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CKelvanorService>(context);
    });
}

void ShutdownContentServices()
{
    CDRQuoteLink::DestroyInstance();
}
