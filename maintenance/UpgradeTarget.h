// Where the self-upgrade puts things. The host's folder (the parent folder)
// holds the program folder; TopDir in the program folder is the staging
// folder, whose tree mirrors the host's folder (the program folder's own
// files under TopDir/<its name>). A file's Path names its target:
//   "."          the program folder        -> TopDir/<program folder's name>
//   ".\X"        the program folder's X    -> TopDir/<program folder's name>/X
//   "..", "..\"  the host's folder         -> TopDir
//   "..\X"       the host's folder's X     -> TopDir/X
// Anything else (an absolute path, another "..", ".x" without a separator)
// is refused. Names keep their case; an existing folder or file of the host's
// tree that differs only in letter case is the one meant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FolderHandle;
}

struct UpgradeFolders
{
    std::string appDir;    // the program folder
    std::string parentDir; // the host's folder, which holds the program folder

    // The program folder's own name (its last component).
    std::string AppName() const;
    static constexpr const char* kTopDir = "TopDir";
    static constexpr const char* kManifest = "UpgradeSet.xml";
    static constexpr const char* kJournal = "UpgradeJournal.xml";
    static constexpr const char* kQuarantine = "Quarantine";
    static constexpr const char* kLastFiles = "LastFiles.xml";
    static constexpr const char* kPackage = "WrenTrader.zip";
    // The versions of sets that failed to install, in the form of
    // "\LastFiles.xml": such a version is not fetched again, a newer one is
    // (a download that failed is fetched again after a wait).
    static constexpr const char* kFailed = "UpgradeFailed.xml";
};

// The components below TopDir (and below the host's folder) that a file's Path
// names; nothing, with the reason in *why, for a Path that is refused.
std::optional<std::vector<std::string>> ResolveUpgradePath(std::string_view path, std::string_view appName,
                                                           std::string* why);

// ASCII letters compared without regard to case (other bytes exactly).
bool SameNameNoCase(std::string_view a, std::string_view b);

// The entry of `folder` that `name` means: the name itself when it exists,
// else the one entry equal to it without regard to case, else `name` (a new
// one). Nothing when several entries match without regard to case and none exactly.
std::optional<std::string> MatchExistingName(const platform::FolderHandle& folder, const std::string& name);

// The layout that installation relies on: the program folder named "System"
// (any letter case) directly in the host's folder. Nothing when it holds, else why.
std::optional<std::string> CheckInstallLayout(const UpgradeFolders& folders);

// "a/b/c" of components.
std::string JoinComponents(const std::vector<std::string>& components);
// The components of "a/b/c".
std::vector<std::string> SplitComponents(std::string_view path);
