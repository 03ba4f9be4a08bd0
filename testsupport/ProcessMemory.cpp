/*
 * Reads a process's memory figures and first child from Linux's /proc, opening the file anew on
 * each call.
 */
#include "testsupport/ProcessMemory.h"

#include <fstream>
#include <string>

namespace {

std::string ProcFile(std::int64_t pid, const char* name)
{
    return "/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/" + name;
}

// The value of the "<key>:    1234 kB" line of the process's status, in bytes.
std::int64_t StatusBytes(std::int64_t pid, const std::string& key)
{
    std::ifstream status(ProcFile(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) != 0)
            continue;
        try {
            // stoll skips the padding and stops before the unit: 1234 kB gives 1234 * 1024 =
            // 1263616 bytes.
            return std::stoll(line.substr(key.size() + 1)) * 1024;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

} // namespace

std::int64_t ResidentBytes(std::int64_t pid)
{
    return StatusBytes(pid, "VmRSS");
}

std::int64_t ChildProcess(std::int64_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::int64_t child = 0;
    // The extraction fails on an empty list as on a file that did not open; both give 0.
    return children >> child ? child : 0;
}

std::int64_t PeakResidentBytes(std::int64_t pid)
{
    return StatusBytes(pid, "VmHWM");
}

bool ResetPeakResident(std::int64_t pid)
{
    std::ofstream clear(ProcFile(pid, "clear_refs"));
    clear << "5";
    // The stream buffers the write, so only after the flush does its state show whether the kernel
    // refused it.
    clear.flush();
    return static_cast<bool>(clear);
}
