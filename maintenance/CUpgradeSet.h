// What waits in the program folder for installation: the staged files below
// TopDir and the manifest that records them. A set is pending only while every
// file it records still matches its size and SHA-256; a set that does not is
// moved to the quarantine folder whole, and so is every file of TopDir it does
// not record, every ".reg" file of the program folder (nothing is ever
// imported into a registry) and a package zip that does not stage.
#pragma once

#include "maintenance/UpgradeManifest.h"
#include "maintenance/UpgradeTarget.h"
#include "platform/FolderHandle.h"

#include <optional>
#include <string>
#include <vector>

class CUpgradeSet
{
public:
    // The quarantine folders kept (one per run that quarantined something);
    // older ones are removed when a new one is made.
    static constexpr std::size_t kKeptQuarantines = 5;

    explicit CUpgradeSet(UpgradeFolders folders);
    ~CUpgradeSet();

    // Something may wait: the package zip, a ".reg" file (any letter case) in
    // the program folder, a file anywhere below TopDir, the manifest or an
    // installation journal. Changes nothing.
    static bool HasPending(const UpgradeFolders& folders);

    // The manifest as it stands (not checked against TopDir); none when it is
    // missing, and *why set when it does not parse.
    std::optional<UpgradeManifest> ReadManifest(std::string* why) const;
    bool WriteManifest(const UpgradeManifest& manifest, std::string* why);

    // The set that may be installed: the manifest with every file matching.
    // Quarantines what does not belong (see above); none when nothing is left.
    std::optional<UpgradeManifest> Verify();
    // Moves the program folder's ".reg" files to the quarantine folder.
    void QuarantineRegistryFiles();
    // Moves the file `name` of the program folder to the quarantine folder.
    bool QuarantineProgramFile(const std::string& name, const std::string& reason);
    // Removes the set: the manifest first, then every file it records.
    void Drop();

    // The versions that failed (see UpgradeFolders::kFailed); none when missing or unreadable.
    UpgradeVersions ReadFailed() const;
    // Adds `versions` to the record of failed versions (a higher one wins).
    bool RecordFailed(const UpgradeVersions& versions);

private:
    // Moves `name` of `from` into the quarantine folder as `as` (a path below it).
    bool Quarantine(const platform::FolderHandle& from, const std::string& name, const std::string& as,
                    const std::string& reason);
    // Quarantines everything below TopDir and the manifest.
    void QuarantineWholeSet(const std::string& reason);

    UpgradeFolders m_folders;
    std::optional<platform::FolderHandle> m_quarantine; // made on first use
};

// Removes all but the newest kKeptQuarantines folders of the quarantine folder `root`.
void PruneQuarantine(const platform::FolderHandle& root);

// Every entry below `folder` that is not a folder, as paths ("/" between parts),
// links included (never followed).
std::vector<std::string> EntriesBelow(const platform::FolderHandle& folder);
