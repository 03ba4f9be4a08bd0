// Installing a staged set into the host's folder, in two halves around the
// host's stop. Prepare, while the host still runs: every target is resolved
// (names matched in their letter case, no link followed or replaced; the
// upgrade's own files are refused as targets), a journal names every new file
// and folder before the first is made, every new file is written beside its
// target under a temporary name and synced, the new "\LastFiles.xml" too, and
// the journal is written again to say that every new file is whole.
// Commit, once the host has ended: each replaced file keeps a second name
// X.BAK (this run's backup), then the new file is renamed over it. Any failure
// puts every file back as it was and removes what was new; a journal found at
// start (a run that did not finish) is rolled back the same way. Files keep
// their mode; new files get the staged mode (at most 0755), new folders 0755,
// each with at least the sharing of the folder they are made in, and the
// journal that sharing too (platform::SharedMode), so that the driver of any
// user who may write the folders takes up or replaces what another installed.
#pragma once

#include "maintenance/UpgradeManifest.h"
#include "maintenance/UpgradeTarget.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The steps a test can make fail (the file seam).
enum class InstallStep
{
    Write,        // writing a new file beside its target
    Sync,         // syncing it
    JournalFirst, // writing the journal before the first new file
    Journal,      // writing it again once every new file is whole
    Backup,       // the backup name of a file about to be replaced
    Rename,       // the new file renamed over its target
};

// Called before each step with the target's path below the host's folder
// (the journal's step with the journal's name); true makes the step fail.
using InstallFault = std::function<bool(InstallStep step, const std::string& target)>;

class CUpgradeInstaller
{
public:
    explicit CUpgradeInstaller(UpgradeFolders folders, InstallFault fault = {});
    ~CUpgradeInstaller();
    CUpgradeInstaller(const CUpgradeInstaller&) = delete;
    CUpgradeInstaller& operator=(const CUpgradeInstaller&) = delete;

    // The first half (see above). On failure everything it made is gone again
    // and *why says what failed.
    bool Prepare(const UpgradeManifest& manifest, std::string* why);
    // Removes what Prepare made: the journal first, then the new files and folders.
    void Abandon();
    // The second half. On failure every replaced file is back, every new one
    // gone, the journal removed; false with *why.
    bool Commit(std::string* why);
    // The run is complete: the journal goes.
    void Finish();
    // A journal of a run that did not finish is rolled back and removed; true
    // when there was one.
    static bool RecoverJournal(const UpgradeFolders& folders);

    struct Item;

private:
    bool Fails(InstallStep step, const std::string& target) const;
    bool ResolveItem(Item& item, std::string* why);
    bool WriteItem(Item& item, std::string* why);
    void RememberNewFolder(const std::vector<std::string>& target, std::size_t index);
    // Abandons the run; false, with `reason` (when not empty) in *why.
    bool Fail(std::string* why, const std::string& reason);
    bool WriteJournal(bool complete, std::string* why);
    void RemoveJournal();
    bool CommitItem(const Item& item, std::string* why);
    void Rollback();
    void RemoveCreatedFolders();

    UpgradeFolders m_folders;
    InstallFault m_fault;
    std::vector<Item> m_items;
    std::vector<std::string> m_createdFolders; // below the host's folder, in the order made
    bool m_journalWritten = false;
};

struct CUpgradeInstaller::Item
{
    std::vector<std::string> target; // below the host's folder, names as they exist
    std::string source;              // the staged file below TopDir; empty: `bytes`
    std::string bytes;
    std::string sha256; // of the staged file
    std::uint64_t size = 0;
    unsigned mode = 0644; // of a new file
    std::string temp;     // the new file's temporary name beside the target
    bool existed = false; // the target existed (it gets a backup)
};
