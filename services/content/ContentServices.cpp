#include "services/content/ContentServices.h"

#include "services/content/CDRQuoteLink.h"
#include "services/content/CKelvanorService.h"

void RegisterContentServices(const RegisterContentService& registerService, const ContentServiceSetup& setup)
{
    auto& link = CDRQuoteLink::GetInstance();
    link.Dll().SetRegistry(setup.registry);
    if (setup.kelvanorIdentification)
        link.SetIdentification(*setup.kelvanorIdentification);
    if (!registerService)
        return;
    registerService("CKelvanorService", [](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CKelvanorService>(context);
    });
}

void ShutdownContentServices()
{
    CDRQuoteLink::DestroyInstance();
}
