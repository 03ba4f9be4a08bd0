// The names of the process link's shared objects. The host makes them from its
// own process id: the peer table's shared section "LumenwareShareMem<pid>", the
// lock over it "LumenwareOptexName<pid>", and one event per slot named by the
// two names and the slot number written together.
//
// The host's system keeps such names apart per user session. Here the objects
// lie in the user's own run-time folder (platform::RuntimeFolder), which no
// other user may enter, and each name begins with the user ("u<uid>-") all the
// same: another user's host never meets ours, and no other user's object
// under our names is ever trusted (the objects check their owner too).
#pragma once

#include <string>

struct HostLinkNames
{
    std::string sharedMem; // the peer table's shared section
    std::string optex;     // the lock over the table

    // The event of `slot` of this link.
    std::string SlotEvent(int slot) const;
};

// The names of the link of the host whose process id is `hostPid`, for the
// current user (tickpump and the host simulator alike).
HostLinkNames LinkNamesOf(int hostPid);
// The same for the user `uid`.
HostLinkNames LinkNamesOf(int hostPid, unsigned uid);

// The event of `slot` of the link whose table and lock have these names.
std::string SlotEventName(const std::string& sharedMem, const std::string& optex, int slot);
