/*
 * Gives the factory one creator for each mainland service class name; no service is built until a
 * creator runs, and each run makes a new one.
 */
#include "services/mainland/MainlandServices.h"

#include "services/mainland/COFService.h"
#include "services/mainland/CSFService.h"
#include "services/mainland/CSHServiceHisSyns.h"
#include "settings/CServiceFactory.h"

void RegisterMainlandServices(CServiceFactory& factory, const MainlandServiceSetup& setup)
{
    // The setup is captured by value because the reference may be to the default argument's
    // temporary. Its downloadResume pointer is copied only as a pointer.
    factory.Register("CSHService", [setup](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CSHService>(context, setup);
    });
    factory.Register("CSHServiceHisSyns", [setup](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CSHServiceHisSyns>(context, setup);
    });
    factory.Register("CSFService", [](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<CSFService>(context);
    });
    factory.Register("COFService", [](SessionContext& context) -> std::unique_ptr<CBaseService> {
        return std::make_unique<COFService>(context);
    });
}
