/*
 * Gathers the start-up facts and shares them with the whole process through one atomic pointer.
 * Collect fills a CStartupFacts, Publish moves it to the heap and installs it, and Get reads it
 * without a lock. The free functions hold the parsing rules: the host id must be digits
 * throughout, while the InitInstance text is read leniently through LeadingInt.
 */
#include "foundation/core/CStartupFacts.h"

#include "foundation/core/PathUtil.h"
#include "platform/File.h"
#include "platform/FileRead.h"
#include "platform/Process.h"

#include <atomic>
#include <climits>
#include <filesystem>
#include <memory>

namespace {

// Published once and never freed: readers on other threads may hold a
// reference until the process ends.
std::atomic<const CStartupFacts*> g_published{nullptr};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

bool CStartupFacts::Publish(CStartupFacts facts)
{
    auto candidate = std::make_unique<const CStartupFacts>(std::move(facts));
    // The exchange succeeds only while the pointer is still null, so one caller wins and a loser's
    // copy is freed by candidate. Its release order pairs with the acquire load in Get, which
    // therefore sees the facts complete.
    const CStartupFacts* expected = nullptr;
    if (!g_published.compare_exchange_strong(expected, candidate.get(), std::memory_order_acq_rel))
        return false;
    (void)candidate.release(); // kept for the life of the process
    return true;
}

const CStartupFacts& CStartupFacts::Get()
{
    // A reference to these defaults stays on them even after Publish; only a new call of Get gives
    // the published facts.
    static const CStartupFacts defaults;
    const CStartupFacts* published = g_published.load(std::memory_order_acquire);
    return published ? *published : defaults;
}

CStartupFacts CStartupFacts::Collect(int hostPid)
{
    CStartupFacts facts;
    auto dirs = DirsOfProgramFolder(GetModuleDir());
    facts.appDir = std::move(dirs.appDir);
    facts.parentDir = std::move(dirs.parentDir);
    // A folder that is not there (yet) is not known to be shut.
    std::error_code error;
    facts.programFolderWritable =
        !std::filesystem::is_directory(facts.appDir, error) || platform::MayWriteFolder(facts.appDir);
    facts.hostProcessId = hostPid;
    // If the open fails, host stays null while hostProcessId keeps the id.
    if (auto host = platform::Process::Open(hostPid))
        facts.host = std::make_shared<platform::Process>(std::move(*host));
    facts.hostExePath = platform::Process::ExecutablePath(hostPid);
    return facts;
}

int LeadingInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // One above INT_MAX is kept because the sign is applied last: "-2147483648" needs
        // 2147483648 here, while "2147483648" is brought down to INT_MAX at the end.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // saturated; more digits change nothing
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int HostProcessIdFromCommandLine(std::string_view commandLine)
{
    if (commandLine.empty())
        return 0;
    long long value = 0;
    for (char c : commandLine) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value stays far below the long long limit however long the
        // text is. "0123" gives 123.
        if (value > INT_MAX)
            return 0;
    }
    return static_cast<int>(value);
}

std::string InstanceLockName(int hostPid)
{
    return "TICKPUMP_" + std::to_string(hostPid);
}

std::optional<std::string> ReadInitInstanceText(const std::string& appDir, std::string* why)
{
    const std::string path = appDir + "/InitInstance.ini";
    platform::FileRead read = platform::ReadBoundedFile(path, kInitInstanceBytes);
    if (!read) {
        // A missing file leaves *why untouched, so a caller can tell it from a file that was there
        // but not read.
        if (why && read.status != platform::FileReadStatus::Missing)
            *why = path + " " + read.Why();
        return std::nullopt;
    }
    return std::move(read.bytes);
}

bool IsModelessStart(const std::optional<std::string>& initInstanceText)
{
    return initInstanceText && LeadingInt(*initInstanceText) != 0;
}

ProgramDirs DirsOfExecutable(std::string_view executablePath)
{
    return DirsOfProgramFolder(GetDirFromPath(executablePath));
}

ProgramDirs DirsOfProgramFolder(std::string_view appDir)
{
    return ProgramDirs{std::string(appDir), GetDirFromPath(appDir)};
}
