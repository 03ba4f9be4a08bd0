// The names of the process link's shared objects. The host makes them from its
// own process id: the peer table's shared section "LumenwareShareMem<pid>", the
// lock over it "LumenwareOptexName<pid>", and one event per slot named by the
// two names and the slot number written together.
#pragma once

#include <string>

struct HostLinkNames
{
    std::string sharedMem; // the peer table's shared section
    std::string optex;     // the lock over the table

    // The event of `slot` of this link.
    std::string SlotEvent(int slot) const;
};

// The names of the link of the host whose process id is `hostPid`.
HostLinkNames LinkNamesOf(int hostPid);

// The event of `slot` of the link whose table and lock have these names.
std::string SlotEventName(const std::string& sharedMem, const std::string& optex, int slot);
