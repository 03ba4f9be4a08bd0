// A system-call filter a process puts on itself (seccomp): from then on it
// makes no socket, so that it reaches no network and no local service, what
// it was handed at its start excepted. For a child that works on what a peer sent.
#pragma once

#include <string>

namespace platform {

class CSocketFilter
{
public:
    // Every later socket(), socketpair() and io_uring_setup() of the process
    // (every thread) fails with EACCES. False, nothing changed, when the
    // filter cannot be loaded; `why` says why.
    static bool RefuseNewSockets(std::string* why);
};

} // namespace platform
