// Small helpers shared by the settings and the pages: text, the recursive
// clearing of the host's data folder, and a wait that keeps the calling
// thread's event loop running.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class IClock;

namespace platform {
class Process;
}

class CFuncs
{
public:
    // A copy in which only the bytes 'a' to 'z' become capitals; every other
    // byte (GBK and Big5 bytes included) stays, so multi-byte text is never torn.
    static std::string ToUpper(std::string_view text);

    // Clears the host's data folder `folder` and removes it: every file and
    // sub-folder goes but what the host keeps there of its own, at any depth:
    // folders named "NOTE" (and "LHTMData" for host product 172), files named
    // "StkData.sif" and ".QRT" files other than "REPORT.QRT" (names compared
    // without regard to letter case); the folders that hold kept items stay.
    // A symbolic link is removed as a link and never followed, so nothing
    // outside the folder is touched. Each failed removal is logged and the
    // walk goes on. True when everything that was to go has gone (kept items
    // never count as failures); false when anything failed or the folder
    // could not be opened. A missing folder has nothing to clear (true).
    static bool DelWrenData(const std::string& folder, std::int32_t productId);

    // Whether DelWrenData keeps a folder or a file of that name.
    static bool IsKeptFolder(std::string_view name, std::int32_t productId);
    static bool IsKeptFile(std::string_view name);

    // Waits until the process has ended while the calling thread's events
    // (window messages, timers) go on running, at most `timeLimitMs`
    // (negative: without limit) on `clock` (null: the system clock). 0 when
    // the process has ended, -1 when the time limit passed first.
    static int WaitPumping(platform::Process& process, int timeLimitMs, const IClock* clock = nullptr);
};
