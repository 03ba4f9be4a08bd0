/*
 * Compares names without regard to ASCII letter case, clears a data folder except for the names to
 * be kept, and waits for a process while events run. DelWrenData splits the path into parent and
 * name, checks what stands there, and gives ClearTree two callbacks: one asks IsKeptFolder and
 * IsKeptFile, the other logs failures. Nothing is remembered between calls.
 */
#include "settings/CFuncs.h"

#include "foundation/core/Clock.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "platform/FolderHandle.h"
#include "platform/Process.h"

#include <QEventLoop>
#include <QTimer>

namespace {

constexpr std::int32_t kProductLhtm = 172;

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return CFuncs::ToUpper(a) == CFuncs::ToUpper(b);
}

// The format must hold exactly one %s, for the path; the error's code and text are appended after
// it.
void LogFailure(const char* format, const std::string& path, const platform::FileError& error)
{
    WriteErrorLog(FormatString(format, path.c_str()) +
                      FormatString(" last error %d: %s", error.code, error.text.c_str()),
                  __FILE__, "CFuncs::DelWrenData");
}

} // namespace

std::string CFuncs::ToUpper(std::string_view text)
{
    std::string upper(text);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return upper;
}

bool CFuncs::IsKeptFolder(std::string_view name, std::int32_t productId)
{
    return EqualsNoCase(name, "NOTE") || (productId == kProductLhtm && EqualsNoCase(name, "LHTMData"));
}

bool CFuncs::IsKeptFile(std::string_view name)
{
    if (EqualsNoCase(name, "StkData.sif"))
        return true;
    // The length test guards the substr and also means that a file named just ".QRT" is not kept;
    // "a.qrt" is, "report.qrt" is not.
    return name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".QRT") &&
           !EqualsNoCase(name, "REPORT.QRT");
}

bool CFuncs::DelWrenData(const std::string& folder, std::int32_t productId)
{
    try {
        std::string trimmed = folder;
        // Trailing slashes would leave an empty name. "/data/wren/" gives parent "/data" and name
        // "wren"; "/wren" gives parent "/", and a bare "wren" gives ".".
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        const auto cut = trimmed.find_last_of('/');
        const std::string parentPath = cut == std::string::npos ? "."
                                       : cut == 0               ? "/"
                                                                : trimmed.substr(0, cut);
        const std::string name = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
        platform::FileError error;
        auto parent = platform::FolderHandle::Open(parentPath, &error);
        if (!parent || !platform::IsSingleName(name)) {
            LogFailure("open path %s failed.", folder, error);
            return false;
        }
        const platform::EntryStat stat = parent->Stat(name);
        if (stat.type == platform::EntryType::Missing)
            return true;
        if (stat.type != platform::EntryType::Folder) {
            // A link or a file in the folder's place is not the host's data folder.
            LogFailure("path %s is no plain folder; nothing is deleted.", folder, error);
            return false;
        }
        // The handle is not used further on; opening it makes a folder that cannot be opened fail,
        // with a log line, before anything is deleted.
        auto self = parent->Child(name, false, 0700, &error);
        if (!self) {
            LogFailure("open path %s failed.", folder, error);
            return false;
        }
        // Any depth, without recursion; links are removed, never followed.
        platform::TreeRemoval removal;
        // An entry that is neither folder nor file is never kept, so a link named "StkData.sif" is
        // removed.
        removal.keep = [productId](std::string_view entry, platform::EntryType type) {
            if (type == platform::EntryType::Folder)
                return IsKeptFolder(entry, productId);
            return type == platform::EntryType::File && IsKeptFile(entry);
        };
        removal.onFailure = [](platform::TreeStep step, const std::string& path,
                               const platform::FileError& e) {
            // Indexed by the value of TreeStep, so the order must match that enumeration, and a
            // step added there needs a format here.
            static constexpr const char* kFormats[] = {"open path %s failed.", "list path %s failed.",
                                                       "delete file %s failed.", "delete path %s failed."};
            LogFailure(kFormats[static_cast<int>(step)], path, e);
        };
        return parent->ClearTree(name, removal);
    } catch (const std::exception& e) {
        LOG_ERROR("clearing %s failed: %s", folder.c_str(), e.what());
        return false;
    }
}

int CFuncs::WaitPumping(platform::Process& process, int timeLimitMs, const IClock* clock)
{
    constexpr int kPollMs = 20;
    const IClock& time = clock ? *clock : SystemClock();
    const std::int64_t end = time.TickMs() + timeLimitMs;
    // The process is looked at before the limit, so one that has already ended gives 0 even with a
    // limit of 0. The limit is tested between polls: a limit of 50 ms is noticed at about 60.
    while (process.IsAlive()) {
        if (timeLimitMs >= 0 && time.TickMs() >= end)
            return -1;
        // Handlers of the calling thread run inside this loop, so the caller must expect its own
        // state to change during the wait. A supplied clock measures the limit only; the polls use
        // Qt's timer.
        QEventLoop loop;
        QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return 0;
}
