// What files a process may still reach, narrowed for good by the kernel
// (Landlock): read (and map to run, where asked) beneath a few paths, nothing
// written, made or removed anywhere, no TCP port bound or connected, no
// abstract Unix socket outside reached and no process outside signalled
// (where the kernel knows these). For a child that works on what a peer sent.
#pragma once

#include <string>
#include <vector>

namespace platform {

class CFileSandbox
{
public:
    struct Path
    {
        std::string path; // a folder (all beneath it) or a file; a missing one is left out
        bool run = false; // its files may be mapped to run (shared libraries)
    };
    enum class Result
    {
        Restricted,
        Unsupported, // the kernel has no Landlock: nothing changed
        Failed,      // nothing changed
    };
    // Narrows this process (every thread) to reading beneath `paths`; `why`
    // says what failed or what the kernel lacks.
    static Result RestrictTo(const std::vector<Path>& paths, std::string* why);
    // The kernel's Landlock ABI version; 0 when it has none.
    static int Abi();
};

} // namespace platform
