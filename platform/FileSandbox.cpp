/*
 * Builds a Landlock ruleset fitted to the running kernel and puts the process under it. A right
 * that the ruleset handles is denied unless a rule allows it, so the rules only give back reading,
 * and running where asked, beneath the given paths. RestrictTo asks Abi first, adds one rule for
 * each path it can open, and applies the ruleset last.
 */
#include "platform/FileSandbox.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The rights of the ABI versions the system's header may not name yet.
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsAllV1 = (1ULL << 13) - 1; // execute .. make a link
constexpr std::uint64_t kFsRefer = 1ULL << 13;       // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;    // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;    // ABI 5
constexpr std::uint64_t kNetBindConnectTcp = 3;      // ABI 4
constexpr std::uint64_t kScopeSocketsSignals = 3;    // ABI 6: abstract Unix sockets, signals
constexpr std::uint32_t kVersionFlag = 1;            // LANDLOCK_CREATE_RULESET_VERSION

// The ruleset's attributes as ABI 6 reads them (a shorter size for older ones).
struct RulesetAttributes
{
    std::uint64_t handledFs = 0;
    std::uint64_t handledNet = 0;
    std::uint64_t scoped = 0;
};

// Packed to 12 bytes (8 and 4), the layout the kernel reads; unpacked it would be padded to 16.
struct PathBeneath
{
    std::uint64_t allowed = 0;
    std::int32_t parent = -1;
} __attribute__((packed));

long CreateRuleset(const RulesetAttributes* attributes, std::size_t size, std::uint32_t flags)
{
    return syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

std::string Said(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

int CFileSandbox::Abi()
{
    // With the version flag the call returns the ABI number, not a descriptor; a failure is
    // negative and becomes 0.
    const long abi = CreateRuleset(nullptr, 0, kVersionFlag);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

CFileSandbox::Result CFileSandbox::RestrictTo(const std::vector<Path>& paths, std::string* why)
{
    const int abi = Abi();
    if (abi <= 0) {
        *why = "the kernel has no Landlock";
        return Result::Unsupported;
    }
    RulesetAttributes attributes;
    // A kernel refuses rights it does not know, so each is added from its own ABI on: ABI 3 gets
    // bits 0 to 14.
    attributes.handledFs =
        kFsAllV1 | (abi >= 2 ? kFsRefer : 0) | (abi >= 3 ? kFsTruncate : 0) | (abi >= 5 ? kFsIoctlDev : 0);
    // The size grows with the fields in use: 8 bytes up to ABI 3, 16 for ABI 4 and 5, 24 from ABI
    // 6.
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attributes.handledNet = kNetBindConnectTcp;
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = kScopeSocketsSignals;
        size = sizeof attributes;
    }
    const int ruleset = static_cast<int>(CreateRuleset(&attributes, size, 0));
    if (ruleset < 0) {
        *why = Said("landlock_create_ruleset");
        return Result::Failed;
    }
    for (const Path& path : paths) {
        const int fd = open(path.path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st
        {
        };
        PathBeneath rule;
        rule.parent = fd;
        rule.allowed = kFsReadFile | (path.run ? kFsExecute : 0);
        // The kernel refuses the right to list folders in a rule for a plain file.
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
            rule.allowed |= kFsReadDir;
        const long added = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        close(fd);
        if (added != 0) {
            *why = Said(("landlock_add_rule " + path.path).c_str());
            close(ruleset);
            return Result::Failed;
        }
    }
    // An unprivileged process must give up gaining privileges before Landlock lets it restrict
    // itself.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        *why = Said("landlock_restrict_self");
        close(ruleset);
        return Result::Failed;
    }
    close(ruleset);
    return Result::Restricted;
}

} // namespace platform
