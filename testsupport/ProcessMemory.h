// What this process holds in memory, for the tests and scripts that measure
// floods: the resident set from /proc/self/status.
#pragma once

#include <cstdint>

// The resident set in bytes ("VmRSS"); 0 when it cannot be read.
std::int64_t ResidentBytes();
