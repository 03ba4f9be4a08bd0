// Limits a process puts on itself, which the kernel then holds it to: its
// processor time, its address space, its open files, no core file, no file
// written, and its end with its parent. For a child that works on what a
// peer sent (a page), so that the kernel bounds work no model can price.
#pragma once

#include <cstdint>

namespace platform {

class CProcessLimits
{
public:
    // From now on the process may take `seconds` more of the processor (whole
    // seconds as the kernel counts them, at least one more than it took so
    // far) before the kernel ends it (SIGXCPU); each call sets the limit anew
    // from what it took by then.
    static bool ProcessorBackstop(int seconds);
    // The process's address space at most `bytes`: an allocation past it fails.
    // Not under AddressSanitizer or ThreadSanitizer, whose shadow memory
    // reserves terabytes: false, nothing applied (AddressSpaceLimitable).
    static bool AddressSpace(std::uint64_t bytes);
    static bool AddressSpaceLimitable();
    // At most `count` descriptors open (the lowest numbers).
    static bool OpenFiles(unsigned count);
    // No core file when the kernel ends it, and no file it writes grows
    // beyond nothing (a write to a file ends it).
    static bool NoCoreNoFileWrites();
    // The process yields the processor to others: its nice value raised by
    // `steps` (at most to 19).
    static bool Yield(int steps);
    // The kernel kills the process (SIGKILL) once the thread that started it
    // ends; false (the parent is gone already) when its parent is no longer
    // `parent`.
    static bool EndWithParent(int parent);
};

} // namespace platform
