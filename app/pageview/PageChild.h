// The program that reads, lays out and draws the views' pages for the driver
// (tickpump-page), started by it for each view with its end of a socket as
// descriptor 3: it puts the kernel's limits on itself (its processor time for
// each request, its address space, its files, no socket, its end with the
// driver), says it is ready, and answers the driver's requests one by one
// until the driver closes its end. What its limits are is said here and in
// the README.
#pragma once

#include <cstdint>

struct PageChildLimits
{
    // The processor seconds a request may take before the kernel ends the
    // child: a backstop behind the driver's own budget, which it watches.
    static constexpr int kBackstopSeconds = 5;
    // The address space (not under the sanitizers, whose shadow reserves terabytes).
    static constexpr std::uint64_t kAddressBytes = std::uint64_t{2} << 30;
    // Descriptors open at once.
    static constexpr unsigned kOpenFiles = 64;
    // The descriptor the driver hands it.
    static constexpr int kChannel = 3;
};

// The program's whole run: argv[1] names the driver's process id. Its exit
// status: 0 when the driver closed its end, 2 when its parent is not the
// driver, 3 when the channel is bad or a request does not read.
int RunPageChild(int argc, char** argv);
