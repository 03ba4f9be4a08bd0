/*
 * Finds the program's folder from an environment variable or, failing that, from the link the
 * kernel keeps to the running executable, and compares a folder's owner with the effective user.
 */
#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

std::string ExecutablePath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string ProgramFolder()
{
    if (const char* home = std::getenv("TICKPUMP_HOME"); home && *home) {
        std::string folder(home);
        // Stops at one character so that "/" stays the root; "/opt/x//" becomes "/opt/x".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    auto exe = ExecutablePath();
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool OwnsFolder(const std::string& path)
{
    struct stat folder = {};
    return ::stat(path.c_str(), &folder) == 0 && folder.st_uid == ::geteuid();
}

} // namespace platform
