#include "testsupport/ProcessMemory.h"

#include <fstream>
#include <string>

std::int64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0)
            continue;
        try {
            return std::stoll(line.substr(6)) * 1024; // "VmRSS:    1234 kB"
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}
