// The mainland services' registration with the service factory (by class
// name; the factory's table maps the service ids to class names).
#pragma once

#include "services/mainland/MainlandPeers.h"

class CServiceFactory;

// Registers "CSHService" (515), "CSHServiceHisSyns" (513, 514, 769, 770,
// 775-777), "COFService" (516) and "CSFService" (517). The setup's peers outlive the services. Start-up,
// user-interface thread.
void RegisterMainlandServices(CServiceFactory& factory, const MainlandServiceSetup& setup = {});
