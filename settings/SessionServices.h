// The service classes of the session library (the common service of service
// id 99), registered with the service factory by the settings object when it
// is built. The service libraries above register theirs at start-up the same
// way (RegisterMainlandServices and the like).
#pragma once

class CServiceFactory;

void RegisterSessionServices(CServiceFactory& factory);
