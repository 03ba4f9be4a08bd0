/*
 * Chooses a private folder by trying up to three places in turn. ClaimFolder makes or finds a
 * candidate and then checks its type, owner and mode. The reasons for refusing one gather in a
 * single text, which goes into the notice when a later place is taken and into the error when none
 * is.
 */
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string UserName(unsigned uid)
{
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // The name found points into the local buffer, so it is returned as a string of its own.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

// "user <uid> (<name>)".
std::string OwnerText(unsigned uid)
{
    std::string owner = "user " + std::to_string(uid);
    const std::string name = UserName(uid);
    if (!name.empty())
        owner += " (" + name + ")";
    return owner;
}

std::string TemporaryFolder()
{
    // A relative TMPDIR is passed over, since its meaning would change with the working directory.
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? std::string(tmp) : std::string("/tmp");
}

// The machine's name as a file name may carry it.
std::string HostName()
{
    // One byte more than gethostname may fill stays zero, so a name cut short still ends.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    std::string text;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        // A '/' becomes '_' too, so the name cannot add a path component.
        text.push_back(plain ? c : '_');
    }
    return text.empty() || text == "." || text == ".." ? std::string("localhost") : text;
}

// True when `path` is a folder (not a link) of the user's that nobody but the
// user may change (`closedBits` of its mode clear).
bool OwnFolder(const char* path, unsigned closedBits)
{
    struct stat st
    {
    };
    return path && *path == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & closedBits) == 0;
}

// Makes `path` (mode 0700) or finds it made; empty when it is a folder of the
// user's own, closed to others, else why it is not used.
std::string ClaimFolder(const std::string& path)
{
    // A folder already in place is no failure here; the checks below decide on it. They use lstat,
    // so a link is seen as a link and refused even when it leads to a folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "mkdir " + path + ": " + std::strerror(errno);
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return path + " is not a folder (it belongs to " + OwnerText(st.st_uid) + ")";
    return ForeignOwnerText("folder", path, st.st_uid, st.st_mode);
}

} // namespace

std::string ForeignOwnerText(const std::string& what, const std::string& path, unsigned uid, unsigned mode,
                             unsigned closedBits)
{
    const std::string subject = what + " " + path;
    // The owner is checked ahead of the mode, so another user's folder is reported as such
    // whatever its mode. With closedBits 077 a mode of 0755 is refused (it leaves 055); with 022
    // it passes.
    if (uid != ::geteuid())
        return subject + " belongs to " + OwnerText(uid);
    if ((mode & closedBits) != 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
        return subject + " is open to other users (mode " + octal + ")";
    }
    return {};
}

std::string RuntimeFolder(std::string* error, std::string* notice)
{
    std::string refused;
    auto usable = [&](const std::string& path) {
        std::string why = ClaimFolder(path);
        if (why.empty())
            return true;
        refused += (refused.empty() ? "" : "; ") + why;
        return false;
    };
    auto found = [&](const std::string& path) {
        if (notice)
            *notice = refused.empty() ? std::string() : "not used: " + refused + "; using " + path;
        return path;
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or unsuitable $XDG_RUNTIME_DIR is passed over without a reason in the text; only a
    // failed claim leaves one.
    if (OwnFolder(runtime, 077) && usable(std::string(runtime) + "/tickpump"))
        return found(std::string(runtime) + "/tickpump");
    const std::string temporary = TemporaryFolder() + "/tickpump-" + std::to_string(::geteuid());
    if (usable(temporary))
        return found(temporary);
    const char* home = std::getenv("HOME");
    // Others may read the home folder but not write it, so 0755 will do here; the folder made
    // inside it must still be closed to them altogether.
    if (OwnFolder(home, 022)) {
        const std::string own = std::string(home) + "/.tickpump-run-" + HostName();
        if (usable(own))
            return found(own);
    }
    if (error)
        *error = "no folder of the user's own for the run-time objects: " + refused;
    return {};
}

ClosedAtEnd::~ClosedAtEnd()
{
    ::close(m_fd);
}

} // namespace platform
