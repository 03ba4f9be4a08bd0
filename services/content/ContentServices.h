// The content services' registration with the service factory, by class name
// (the catalogue maps service ids to class names), and the process-wide parts
// they share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CBaseService;
class IMachineRegistry;
struct SessionContext;

// Makes one service; the factory stores the id, label and type in it.
using ContentServiceCreator = std::function<std::unique_ptr<CBaseService>(SessionContext& context)>;
// Receives one creator per class name.
using RegisterContentService =
    std::function<void(const std::string& className, ContentServiceCreator creator)>;

// What the start-up hands the content services.
struct ContentServiceSetup
{
    // The machine registry (HKLM "SOFTWARE\zaravEza" "Driver" names the quote
    // library when none lies beside the program folder); null: none.
    const IMachineRegistry* registry = nullptr;
    // The identification value for the quote library (a setting); nothing: ours.
    std::optional<std::uint32_t> kelvanorIdentification;
};

// Registers "CKelvanorService" (every id from 0x4000001 to 0x400FFFF) and sets
// up the process's quote-library link. Start-up, user-interface thread.
void RegisterContentServices(const RegisterContentService& registerService,
                             const ContentServiceSetup& setup = {});

// At exit, before the event loop goes: quits (DRQuit) and frees the quote library.
void ShutdownContentServices();
