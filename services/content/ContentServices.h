// The content services' registration with the service factory (by class name;
// the factory's table maps the service ids to class names), and the
// process-wide link to the external quote library they share.
#pragma once

#include "services/content/ContentDeps.h"

#include <cstdint>
#include <optional>

class CServiceFactory;
class IMachineRegistry;

// What the start-up hands the content services.
struct ContentServiceSetup
{
    // The machine registry (HKLM "SOFTWARE\zaravEza" "Driver" names the quote
    // library when none lies beside the program folder); null: none. Outlives
    // the services.
    const IMachineRegistry* registry = nullptr;
    // The identification value for the quote library (a setting); nothing: ours.
    std::optional<std::uint32_t> kelvanorIdentification;
    // What the sector list, extended data and market history services take
    // from above: the host's folder, the clock, the zone, the label lookup.
    ContentDeps services{};
};

// Registers "CBKService" (48 and 2059), "CExtDataService" (2056),
// "CMktHistService" (3073) and "CKelvanorService" (every id from 0x4000001 to
// 0x400FFFF), and sets up the process's quote-library link. Start-up, on the user-interface thread
// (the link's receive window belongs to the calling thread).
void RegisterContentServices(CServiceFactory& factory, const ContentServiceSetup& setup = {});

// Part of RegisterContentServices: "CTJIndexService" (2062), "CTop2Service"
// (2060), "CTop3Service" (2061), "CIMService" (2058) and "CIGService" (2048,
// 2049, through deps.groupInfoUi).
void RegisterIndexRankMineServices(CServiceFactory& factory, const ContentDeps& deps);

// At exit, after the service types have stopped and while the event loop
// still exists: quits (DRQuit) and frees the quote library if it is loaded.
void ShutdownContentServices();
