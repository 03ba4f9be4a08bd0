// The registration of the regional service classes with the service factory.
#pragma once

class CServiceFactory;

// Registers the creators of the regional classes built so far (CTWServiceSync).
void RegisterRegionalServices(CServiceFactory& factory);
