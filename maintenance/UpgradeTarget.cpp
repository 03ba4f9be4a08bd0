/*
 * Maps the paths of the server's file list to components below the install's parent folder, and
 * checks that the folders have the expected layout. ResolveUpgradePath accepts only paths starting
 * at "." (the program folder) or ".." (its parent) and lets SplitRest vet what follows, so no
 * later part can climb out again. MatchExistingName then fits a single name to the case found on
 * disk, and the split and join helpers convert between component lists and "/" paths.
 */
#include "maintenance/UpgradeTarget.h"

#include "foundation/core/AsciiText.h"
#include "platform/FolderHandle.h"

namespace {

using AsciiText::Lower;

constexpr std::size_t kMaxDepth = 32;

std::string LastComponent(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes go first, otherwise "/opt/App/System/" would give an empty name instead of
    // "System". The size test leaves the root "/" whole.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string ParentOf(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return {};
    // A folder directly below the root has "/" as its parent, where the plain cut would give an
    // empty text.
    return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

// The components of the text after "." or "..": separated by "\" or "/",
// empty ones skipped; false for "." or ".." parts, drive-like parts and zero bytes.
bool SplitRest(std::string_view rest, std::vector<std::string>& out, std::string* why)
{
    std::string part;
    auto flush = [&]() {
        // An empty part is no error, so doubled and trailing separators are passed over.
        if (part.empty())
            return true;
        if (part == "." || part == ".." || part.find(':') != std::string::npos ||
            part.find('\0') != std::string::npos) {
            if (why)
                *why = "the path holds the part \"" + part + "\"";
            return false;
        }
        out.push_back(part);
        part.clear();
        return true;
    };
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!flush())
                return false;
        } else {
            part.push_back(c);
        }
    }
    // The last part has no separator behind it and is still pending here.
    if (!flush())
        return false;
    // The count includes what the caller had already put in: after ".\" the program folder's name
    // uses one of the 32 places.
    if (out.size() > kMaxDepth) {
        if (why)
            *why = "the path is too deep";
        return false;
    }
    return true;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

std::string UpgradeFolders::AppName() const
{
    return LastComponent(appDir);
}

std::optional<std::vector<std::string>> ResolveUpgradePath(std::string_view path, std::string_view appName,
                                                           std::string* why)
{
    std::vector<std::string> components;
    if (path == ".") {
        components.emplace_back(appName);
        return components;
    }
    // With the name "System", ".\Data\a.dll" becomes System, Data, a.dll, while "..\Data\a.dll" in
    // the next branch becomes Data, a.dll.
    if (path.size() >= 2 && path[0] == '.' && IsSeparator(path[1])) {
        components.emplace_back(appName);
        if (!SplitRest(path.substr(2), components, why))
            return std::nullopt;
        return components;
    }
    if (path == ".." || (path.size() >= 3 && path.substr(0, 2) == ".." && IsSeparator(path[2]))) {
        // The minimum keeps substr in range for a bare "..", which has two characters; the result
        // is then an empty list, not a failure.
        if (!SplitRest(path.substr(std::min<std::size_t>(3, path.size())), components, why))
            return std::nullopt;
        return components;
    }
    if (why)
        *why = "the path is neither \".\", \".\\X\", \"..\" nor \"..\\X\"";
    return std::nullopt;
}

bool SameNameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::optional<std::string> MatchExistingName(const platform::FolderHandle& folder, const std::string& name)
{
    // An exact hit wins at once, even if another entry differs from it only in case.
    if (folder.Stat(name).type != platform::EntryType::Missing)
        return name;
    // When the folder cannot be listed, the name is used as given.
    auto entries = folder.List(nullptr);
    if (!entries)
        return name;
    std::optional<std::string> match;
    for (const auto& [entry, type] : *entries) {
        if (!SameNameNoCase(entry, name))
            continue;
        if (match)
            return std::nullopt; // two entries differ only in case: neither is meant
        match = entry;
    }
    // Without a match the wanted name itself is returned, so a new file keeps the spelling asked
    // for.
    return match ? *match : name;
}

std::optional<std::string> CheckInstallLayout(const UpgradeFolders& folders)
{
    if (folders.appDir.empty() || folders.parentDir.empty())
        return std::string("the program folder is not known");
    if (!SameNameNoCase(folders.AppName(), "System"))
        return "the program folder " + folders.appDir + " is not named System";
    // The parent is compared as text, so parentDir must be spelled without a trailing slash:
    // "/opt/App" fits "/opt/App/System", "/opt/App/" does not.
    if (ParentOf(folders.appDir) != folders.parentDir)
        return "the program folder " + folders.appDir + " does not lie directly in " + folders.parentDir;
    return std::nullopt;
}

std::string JoinComponents(const std::vector<std::string>& components)
{
    std::string path;
    for (const auto& part : components) {
        if (!path.empty())
            path += '/';
        path += part;
    }
    return path;
}

std::vector<std::string> SplitComponents(std::string_view path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty())
                parts.push_back(std::move(part));
            // Also puts the string back into a known state after the move above.
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}
