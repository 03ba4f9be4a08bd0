/*
 * Derives a link's names from the user id and process id alone, so that participants computing
 * them separately arrive at the same strings.
 */
#include "hostlink/link/HostLinkNames.h"

#include "platform/Process.h"

std::string HostLinkNames::SlotEvent(int slot) const
{
    return SlotEventName(sharedMem, optex, slot);
}

HostLinkNames LinkNamesOf(int hostPid)
{
    return LinkNamesOf(hostPid, platform::Process::CurrentUserId());
}

HostLinkNames LinkNamesOf(int hostPid, unsigned uid)
{
    const std::string user = "u" + std::to_string(uid) + "-";
    const std::string pid = std::to_string(hostPid);
    return HostLinkNames{user + "LumenwareShareMem" + pid, user + "LumenwareOptexName" + pid};
}

std::string SlotEventName(const std::string& sharedMem, const std::string& optex, int slot)
{
    // The slot needs no separator: process 4 with slot 23 and process 42 with slot 3 already
    // differ within `sharedMem`.
    return sharedMem + optex + std::to_string(slot);
}
