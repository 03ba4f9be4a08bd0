// What a process holds in memory, for the tests and scripts that measure
// floods: the resident set and its peak from /proc/<pid>/status.
#pragma once

#include <cstdint>

// The resident set in bytes ("VmRSS") of this process, or of process `pid`;
// 0 when it cannot be read.
std::int64_t ResidentBytes(std::int64_t pid = 0);
// The first child process of process `pid` (from /proc); 0 when it has none.
std::int64_t ChildProcess(std::int64_t pid);
// The peak of the resident set in bytes ("VmHWM") of this process, or of
// process `pid` (one of the same user); 0 when it cannot be read.
std::int64_t PeakResidentBytes(std::int64_t pid = 0);
// Starts the peak again from the present resident set (Linux's clear_refs);
// false when the process's peak cannot be reset.
bool ResetPeakResident(std::int64_t pid = 0);
