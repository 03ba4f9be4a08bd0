/*
 * Renames a full log to a time-stamped name and trims the older ones. MoveLogAside tries the names
 * and, after a successful rename, calls RemoveOldRolledLogs, which recognises the rolled files
 * through RolledOrder, sorts them and deletes from the oldest end. Age comes from the names alone,
 * not from file times.
 */
#include "foundation/log/LogRollOver.h"

#include "foundation/core/DebugOutput.h"
#include "platform/File.h"
#include "platform/LocalTime.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Names taken when the time's own name is in use.
constexpr int kNameAttempts = 10;
constexpr std::size_t kStampDigits = 14;

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The order of a rolled file of `base`: its time stamp, then its number (0
// for none); false for a name that is not a rolled file of `base`.
bool RolledOrder(std::string_view name, std::string_view base, std::pair<std::string, int>& order)
{
    // The length is checked first, so the substr calls below cannot start past the end.
    if (name.size() < base.size() + kStampDigits || name.substr(0, base.size()) != base)
        return false;
    const auto stamp = name.substr(base.size(), kStampDigits);
    auto rest = name.substr(base.size() + kStampDigits);
    if (!AllDigits(stamp))
        return false;
    int number = 0;
    if (!rest.empty()) {
        // At most nine digits after the '_', so the number fits an int.
        if (rest.front() != '_' || rest.size() > 10 || !AllDigits(rest.substr(1)))
            return false;
        std::from_chars(rest.data() + 1, rest.data() + rest.size(), number);
    }
    // Stamps have equal length, so comparing them as text orders them by time.
    order = {std::string(stamp), number};
    return true;
}

} // namespace

bool MoveLogAside(const std::string& path, std::size_t keep, std::string* error)
{
    // The time is read once: the attempts share one stamp and differ in their suffix.
    const auto target = path + platform::LocalTimeText("%Y%m%d%H%M%S");
    bool moved = false;
    for (int attempt = 0; attempt < kNameAttempts && !moved; ++attempt)
        moved = platform::RenameNoReplace(
            path, attempt == 0 ? target : target + "_" + std::to_string(attempt), error);
    if (moved)
        RemoveOldRolledLogs(path, keep);
    return moved;
}

void RemoveOldRolledLogs(const std::string& path, std::size_t keep)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    const std::string base = file.filename().string();
    fs::path folder = file.parent_path();
    // A bare file name has an empty parent, which cannot be listed.
    if (folder.empty())
        folder = ".";
    std::vector<std::pair<std::pair<std::string, int>, fs::path>> rolled;
    std::error_code ec;
    try {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::pair<std::string, int> order;
            if (RolledOrder(it->path().filename().string(), base, order))
                rolled.emplace_back(std::move(order), it->path());
        }
    } catch (...) {
        return; // out of memory: the history is trimmed at the next roll-over
    }
    if (rolled.size() <= keep)
        return;
    std::sort(rolled.begin(), rolled.end());
    // With 12 files and keep 10, this removes indexes 0 and 1, the oldest two.
    for (std::size_t i = 0; i + keep < rolled.size(); ++i) {
        // remove returns false without an error when the file is already gone; that is not
        // reported.
        if (!fs::remove(rolled[i].second, ec) && ec)
            DebugOutput("error RemoveOldRolledLogs: " + rolled[i].second.string() +
                        " could not be removed: " + ec.message());
    }
}
