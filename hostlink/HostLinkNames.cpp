/*
 * Builds the link's object names by plain concatenation: for process 42 and slot 3 the event is
 * LumenwareShareMem42LumenwareOptexName423.
 */
#include "hostlink/HostLinkNames.h"

std::string HostLinkNames::SlotEvent(int slot) const
{
    return SlotEventName(sharedMem, optex, slot);
}

HostLinkNames LinkNamesOf(int hostPid)
{
    const std::string pid = std::to_string(hostPid);
    return HostLinkNames{"LumenwareShareMem" + pid, "LumenwareOptexName" + pid};
}

std::string SlotEventName(const std::string& sharedMem, const std::string& optex, int slot)
{
    return sharedMem + optex + std::to_string(slot);
}
