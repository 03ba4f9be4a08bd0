/*
 * Fills the service factory with a creator per class name and prepares the process-wide quote
 * link. No service is built during registration: each creator makes a new one for the session
 * context it is called with. The dependencies are copied into the creators, but pointers among
 * them stay plain pointers, so what they point to must outlive the services. Shutdown destroys the
 * link.
 */
#include "services/content/ContentServices.h"

#include "services/content/CBKService.h"
#include "services/content/CDRQuoteLink.h"
#include "services/content/CExtDataService.h"
#include "services/content/CIGService.h"
#include "services/content/CIMService.h"
#include "services/content/CKelvanorService.h"
#include "services/content/CMCService.h"
#include "services/content/CMktHistService.h"
#include "services/content/CServerCalcService.h"
#include "services/content/CTJIndexService.h"
#include "services/content/CTopServices.h"
#include "services/content/CWTService.h"
#include "services/content/CZT4Service.h"
#include "services/content/CZTService.h"
#include "settings/CServiceFactory.h"

void RegisterContentServices(CServiceFactory& factory, const ContentServiceSetup& setup)
{
    auto& link = CDRQuoteLink::GetInstance();
    // Set before any creator is registered, so a service made through the factory finds it in
    // place; null is passed on as well.
    link.Dll().SetRegistry(setup.registry);
    // Tests whether a value was given, not the number itself: a given 0 is still set, and with
    // none the link keeps what it has.
    if (setup.kelvanorIdentification)
        link.SetIdentification(*setup.kelvanorIdentification);
    factory.Register("CKelvanorService", [](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CKelvanorService>(context);
    });
    // The creators capture this by value. A reference into setup would dangle after the call,
    // above all when setup is the default argument's temporary.
    const ContentDeps deps = setup.services;
    factory.Register("CBKService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CBKService>(context, deps);
    });
    factory.Register("CExtDataService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CExtDataService>(context, deps);
    });
    factory.Register("CMktHistService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CMktHistService>(context, deps);
    });
    factory.Register("CServerCalcService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CServerCalcService>(context, deps);
    });
    factory.Register("CMCService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CMCService>(context, deps);
    });
    // Built from the session context alone, so its creator captures nothing.
    factory.Register("CWTService", [](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CWTService>(context);
    });
    factory.Register("CZT4Service", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CZT4Service>(context, deps);
    });
    factory.Register("CZTService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CZTService>(context, deps);
    });
    RegisterIndexRankMineServices(factory, deps);
}

void RegisterIndexRankMineServices(CServiceFactory& factory, const ContentDeps& deps)
{
    // deps is only a reference here; each creator keeps its own copy, so the caller's object need
    // not outlive this call.
    factory.Register("CTJIndexService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CTJIndexService>(context, deps);
    });
    factory.Register("CTop2Service", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CTop2Service>(context, deps);
    });
    factory.Register("CTop3Service", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CTop3Service>(context, deps);
    });
    factory.Register("CIMService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CIMService>(context, deps);
    });
    factory.Register("CIGService", [deps](SessionContext& context) -> std::unique_ptr<CBaseService> {
        // Read from the captured copy when the service is made: changing the caller's ContentDeps
        // after registration has no effect.
        return std::make_unique<CIGService>(context, deps.groupInfoUi, deps);
    });
}

void ShutdownContentServices()
{
    CDRQuoteLink::DestroyInstance();
}
