/*
 * Builds a seccomp filter that allows all system calls but three, loads it into the kernel and
 * releases the library's copy, the loaded filter staying in force.
 */
#include "platform/SocketFilter.h"

#include <cerrno>
#include <cstring>
#include <seccomp.h>

namespace platform {

bool CSocketFilter::RefuseNewSockets(std::string* why)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        *why = "seccomp_init failed";
        return false;
    }
    int failed = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    // After a failure the remaining steps are skipped and the first error is kept. io_uring_setup
    // is listed because a ring can create sockets without a socket() call.
    for (const int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(io_uring_setup)})
        failed = failed != 0 ? failed : seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0);
    failed = failed != 0 ? failed : seccomp_load(filter);
    seccomp_release(filter);
    if (failed != 0) {
        *why = std::string("seccomp: ") + std::strerror(-failed);
        return false;
    }
    return true;
}

} // namespace platform
