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

#if defined(__SANITIZE_ADDRESS__)
#define TP_PROCESS_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TP_PROCESS_MEMORY_ASAN 1
#endif
#endif
// How much a process may grow by whatever a peer sends: the README's 80 MB
// above idle (kDriverGrowthBoundBytes), and for a flood of which the node
// store keeps nothing in memory that less the store's 16 MiB, 64 MB
// (kFloodGrowthBoundBytes, the stricter). A tree built with AddressSanitizer
// keeps freed memory in its quarantine (256 MiB by default) before reusing
// it, so there the resident size also holds what a flood freed; the bounds
// grow by that quarantine and the shadow of what the process touched.
#ifdef TP_PROCESS_MEMORY_ASAN
inline constexpr std::int64_t kDriverGrowthBoundBytes = (std::int64_t{80} + 256 + 64) << 20;
inline constexpr std::int64_t kFloodGrowthBoundBytes = (std::int64_t{64} + 256 + 64) << 20;
#else
inline constexpr std::int64_t kDriverGrowthBoundBytes = std::int64_t{80} << 20;
inline constexpr std::int64_t kFloodGrowthBoundBytes = std::int64_t{64} << 20;
#endif

#if defined(__SANITIZE_THREAD__)
#define TP_PROCESS_MEMORY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TP_PROCESS_MEMORY_TSAN 1
#endif
#endif
// What a byte the process touches adds to its resident set: ThreadSanitizer
// keeps a shadow four times its size beside it, so a bound on what a test's
// process may grow is this many times the bound of a plain build.
#ifdef TP_PROCESS_MEMORY_TSAN
inline constexpr std::int64_t kResidentPerTouchedByte = 5;
#else
inline constexpr std::int64_t kResidentPerTouchedByte = 1;
#endif
