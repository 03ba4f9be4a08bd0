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

void LogFailure(const char* format, const std::string& path, const platform::FileError& error)
{
    WriteErrorLog(FormatString(format, path.c_str()) +
                      FormatString(" last error %d: %s", error.code, error.text.c_str()),
                  __FILE__, "CFuncs::DelWrenData");
}

struct ClearResult
{
    bool failed = false; // something that was to go is still there
    bool kept = false;   // something was kept below
};

// Clears the entries of the open folder.
ClearResult ClearEntries(const platform::FolderHandle& folder, std::int32_t productId, int depth)
{
    ClearResult result;
    platform::FileError error;
    auto entries = folder.List(&error);
    if (!entries) {
        LogFailure("list path %s failed.", folder.Path(), error);
        result.failed = true;
        return result;
    }
    for (const auto& [name, type] : *entries) {
        const std::string path = folder.PathOf(name);
        if (type == platform::EntryType::Folder) {
            if (CFuncs::IsKeptFolder(name, productId)) {
                result.kept = true;
                continue;
            }
            // Reached by its name without following a link: a folder that was
            // replaced by a link meanwhile is refused here.
            auto child = folder.Child(name, false, 0700, &error);
            if (!child || depth > 256) {
                LogFailure("open path %s failed.", path, error);
                result.failed = true;
                continue;
            }
            const ClearResult below = ClearEntries(*child, productId, depth + 1);
            result.failed |= below.failed;
            if (below.kept) {
                result.kept = true; // the folder stays for what it keeps
                continue;
            }
            if (!folder.RemoveFolder(name, &error)) {
                LogFailure("delete path %s failed.", path, error);
                result.failed = true;
            }
            continue;
        }
        if (type == platform::EntryType::File && CFuncs::IsKeptFile(name)) {
            result.kept = true;
            continue;
        }
        // Files, links (the link itself) and anything else.
        if (!folder.Remove(name, &error)) {
            LogFailure("delete file %s failed.", path, error);
            result.failed = true;
        }
    }
    return result;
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
    return name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".QRT") &&
           !EqualsNoCase(name, "REPORT.QRT");
}

bool CFuncs::DelWrenData(const std::string& folder, std::int32_t productId)
{
    try {
        std::string trimmed = folder;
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
        auto self = parent->Child(name, false, 0700, &error);
        if (!self) {
            LogFailure("open path %s failed.", folder, error);
            return false;
        }
        const ClearResult result = ClearEntries(*self, productId, 0);
        if (result.kept)
            return !result.failed;
        if (!parent->RemoveFolder(name, &error)) {
            LogFailure("delete path %s failed.", folder, error);
            return false;
        }
        return !result.failed;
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
    while (process.IsAlive()) {
        if (timeLimitMs >= 0 && time.TickMs() >= end)
            return -1;
        QEventLoop loop;
        QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return 0;
}
