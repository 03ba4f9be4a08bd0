// What the content services need from the layers above them, handed to each
// by the registration: the host's folder, the clock of their time-outs, the
// zone of the host's local times and the lookup of a running market service
// by label. Every member may be left empty; the defaults are the process's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class CBaseService;
class IBulletinWindow;
class IClock;
class IGroupInfoUi;
class ILocalZone;

struct ContentDeps
{
    // The host's folder (the folder that holds the program folder, no
    // trailing separator); empty: the start-up facts' parent folder.
    std::string hostDir;
    // The clock of the services' time-outs; null: the sessions' clock.
    IClock* clock = nullptr;
    // The zone of the host's local dates and times; null: the machine's zone.
    // The market history service converts on its send thread: a zone given
    // here must not be used by another thread at the same time.
    const ILocalZone* zone = nullptr;
    // The running service whose label is `label` (GetStartedServiceByLabel);
    // empty: the settings object's, when the sessions' settings are one.
    std::function<CBaseService*(std::string_view label)> startedServiceByLabel;
    // The message window, notices, sound and viewers of the group information
    // services; null: those services register no group.
    IGroupInfoUi* groupInfoUi = nullptr;
    // Makes the bulletin window of the server-computed content service (once,
    // when its first bulletins arrive); empty or null: bulletins are only logged.
    std::function<std::unique_ptr<IBulletinWindow>()> makeBulletinWindow;
    // The name the sign-in's access list gave the group {service id, group id}
    // (GBK; empty when none); empty: the settings object's map.
    std::function<std::string(std::int32_t serviceId, std::int32_t groupId)> groupName;
};
