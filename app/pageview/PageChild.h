// The program that reads, lays out and draws the views' pages for the driver
// (tickpump-page), started by it for each view with its end of a socket as
// descriptor 3: it puts the kernel's limits on itself (its processor time for
// each request, its address space, its files, no socket, its end with the
// driver), says it is ready, and answers the driver's requests one by one
// until the driver closes its end. What its limits are is said here and in
// the README.
#pragma once

#include "app/pageview/PageProtocol.h"

#include <cstdint>
#include <string>

struct PageChildLimits
{
    // The processor seconds a request may take before the kernel ends the
    // child: a backstop behind the driver's own budget, which it watches.
    static constexpr int kBackstopSeconds = 5;
    // The address space (not under the sanitizers, whose shadow reserves terabytes).
    static constexpr std::uint64_t kAddressBytes = std::uint64_t{2} << 30;
    // How far it yields the processor to the driver (and the quotes it serves).
    static constexpr int kNiceSteps = 10;
    // Descriptors open at once.
    static constexpr unsigned kOpenFiles = 64;
    // The descriptor the driver hands it.
    static constexpr int kChannel = 3;
};

namespace platform {
class CStreamSocket;
}

// What reading the driver's next request gave.
enum class RequestRead
{
    Read,
    Closed, // the driver closed its end (or went)
    Bad,    // a request past its kind's bound, or of no kind it sends
};
// Reads the driver's next request from `channel` (blocking): its kind and body.
RequestRead ReadRequest(platform::CStreamSocket& channel, page_protocol::Kind* kind, std::string* body);

// The program's whole run: argv[1] names the driver's process id. Its exit
// status: 0 when the driver closed its end, 2 when its parent is not the
// driver, 3 when the channel is bad or a request does not read.
int RunPageChild(int argc, char** argv);
