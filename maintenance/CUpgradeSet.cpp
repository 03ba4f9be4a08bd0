/*
 * Decides whether the files staged below TopDir may be installed and clears away what may not. The
 * manifest is the authority: Verify hashes the files it records, and a single mismatch sends the
 * whole set to quarantine, while unrecorded files go there one by one. These moves pass through
 * Quarantine, which makes one folder on first use, keeps it for the life of the object and falls
 * back to removal. A set is taken apart manifest first, so that an interruption leaves stray files
 * for a later Verify to collect. A separate record of failed versions is merged, keeping the
 * higher version for an id.
 */
#include "maintenance/CUpgradeSet.h"

#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "maintenance/CUpgradeStaging.h"
#include "maintenance/UpgradeHash.h"

#include <QDateTime>
#include <algorithm>
#include <exception>
#include <set>

namespace {

using platform::EntryType;
using platform::FileError;
using platform::FolderHandle;

// 16 MiB, the bound for reading the manifest and also the record of failed versions.
constexpr std::uint64_t kMaxManifestSize = 16 << 20;
// The set's files and the quarantine: whoever may write the program folder
// installs, drops or quarantines what another user's driver staged.
constexpr platform::NewEntryMode kSetFileMode = platform::SharedMode(0600);
constexpr platform::NewEntryMode kQuarantineMode = platform::SharedMode(0700);
// 64 KiB: Matches reads a file in pieces of this size, so memory use does not grow with the file.
constexpr std::size_t kHashPiece = 1 << 16;

// Only the part from the last dot counts: "a.Reg" and a bare ".reg" match, "a.reg.txt" does not.
bool IsRegistryFileName(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot != std::string::npos && SameNameNoCase(name.substr(dot), ".REG");
}

// Collects paths depth first, with `prefix` carrying the folders passed so far. Folders themselves
// are not listed, so a tree of empty folders yields nothing. Links are listed as entries and not
// entered.
void Walk(const FolderHandle& folder, const std::string& prefix, std::vector<std::string>& out)
{
    auto entries = folder.List(nullptr);
    if (!entries)
        return;
    for (const auto& [name, type] : *entries) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (type != EntryType::Folder) {
            out.push_back(path);
            continue;
        }
        if (auto child = folder.Child(name, false, 0, nullptr))
            Walk(*child, path, out);
    }
}

// True when the file at `path` below `top` is a regular file of the recorded size and hash.
bool Matches(const FolderHandle& top, const StagedFile& file, std::string* why)
{
    // The path needs at least one component, since its last one is taken as the file's name. `why`
    // must not be null here, unlike in ReadManifest.
    auto parts = SplitComponents(file.path);
    const std::string name = parts.back();
    parts.pop_back();
    auto folder = OpenFolderPath(top, parts, false, 0, why);
    if (!folder)
        return false;
    FileError error;
    auto handle = folder->OpenRead(name, &error);
    if (!handle) {
        *why = file.path + ": " + error.text;
        return false;
    }
    auto info = handle->Stat(&error);
    // The size is compared first, so a file of another length is refused without being read.
    if (!info || info->size != file.size) {
        *why = file.path + " is not of the recorded size";
        return false;
    }
    CSha256 hash;
    std::string piece(kHashPiece, '\0');
    for (;;) {
        const std::int64_t got = handle->Read(piece.data(), piece.size(), &error);
        if (got < 0) {
            *why = file.path + ": " + error.text;
            return false;
        }
        // Zero bytes mark the end of the file; a negative count, handled above, is a read error.
        if (got == 0)
            break;
        hash.Add(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    }
    if (hash.HexResult() != file.sha256) {
        *why = file.path + " does not match its recorded SHA-256";
        return false;
    }
    return true;
}

// A quarantine folder's name: "yyyyMMdd-HHmmss-" and six letters or digits.
bool IsQuarantineName(const std::string& name)
{
    // 8 digits, a dash, 6 digits, a dash and 6 more characters make 22, which puts the dashes at
    // indexes 8 and 15. The last six characters are not checked.
    if (name.size() != 22 || name[8] != '-' || name[15] != '-')
        return false;
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && (name[i] < '0' || name[i] > '9'))
            return false;
    return true;
}

} // namespace

// Considers only folders whose names have the quarantine form, so anything else placed in `root`
// is left alone and does not count towards the limit.
void PruneQuarantine(const FolderHandle& root)
{
    auto entries = root.List(nullptr);
    if (!entries)
        return;
    std::vector<std::string> folders;
    for (const auto& [name, type] : *entries)
        if (type == EntryType::Folder && IsQuarantineName(name))
            folders.push_back(name);
    if (folders.size() <= CUpgradeSet::kKeptQuarantines)
        return;
    // The names begin with their time: the oldest sort first.
    std::sort(folders.begin(), folders.end());
    // Adding to i instead of subtracting from the size keeps the unsigned arithmetic from
    // wrapping. With 7 folders and 5 kept, i = 0 and 1 are removed, and 2 + 5 < 7 ends the loop. A
    // folder that cannot be removed is logged and the rest are still tried.
    for (std::size_t i = 0; i + CUpgradeSet::kKeptQuarantines < folders.size(); ++i) {
        FileError error;
        if (root.RemoveTree(folders[i], &error))
            LOG_LINE("the old quarantine folder %s is removed", root.PathOf(folders[i]).c_str());
        else
            LOG_ERROR("the old quarantine folder %s cannot be removed: %s", root.PathOf(folders[i]).c_str(),
                      error.text.c_str());
    }
}

std::vector<std::string> EntriesBelow(const FolderHandle& folder)
{
    std::vector<std::string> out;
    Walk(folder, {}, out);
    return out;
}

CUpgradeSet::CUpgradeSet(UpgradeFolders folders) : m_folders(std::move(folders)) {}

CUpgradeSet::~CUpgradeSet() = default;

// Presence alone is enough for true; sizes and hashes are left to Verify. A program folder that
// cannot be opened counts as nothing pending.
bool CUpgradeSet::HasPending(const UpgradeFolders& folders)
{
    auto app = FolderHandle::Open(folders.appDir, nullptr);
    if (!app)
        return false;
    for (const char* name : {UpgradeFolders::kPackage, UpgradeFolders::kManifest, UpgradeFolders::kJournal})
        if (app->Stat(name).type != EntryType::Missing)
            return true;
    if (auto entries = app->List(nullptr))
        for (const auto& [name, type] : *entries)
            if (type != EntryType::Folder && IsRegistryFileName(name))
                return true;
    auto top = app->Child(UpgradeFolders::kTopDir, false, 0, nullptr);
    // Only files and links count. Drop leaves TopDir's folders standing, and these must not make a
    // set look pending.
    return top && !EntriesBelow(*top).empty();
}

std::optional<UpgradeManifest> CUpgradeSet::ReadManifest(std::string* why) const
{
    FileError error;
    auto app = FolderHandle::Open(m_folders.appDir, &error);
    // A missing manifest, or a program folder that cannot be opened, returns none without touching
    // *why. Verify therefore looks for the manifest itself to tell "missing" from "unusable".
    if (!app || app->Stat(UpgradeFolders::kManifest).type == EntryType::Missing)
        return std::nullopt;
    auto text = ReadFileWhole(*app, UpgradeFolders::kManifest, kMaxManifestSize, &error);
    if (!text) {
        if (why)
            *why = "the manifest cannot be read: " + error.text;
        return std::nullopt;
    }
    return UpgradeManifest::Parse(*text, why);
}

bool CUpgradeSet::WriteManifest(const UpgradeManifest& manifest, std::string* why)
{
    FileError error;
    auto app = FolderHandle::Open(m_folders.appDir, &error);
    if (!app ||
        !WriteFileWhole(*app, UpgradeFolders::kManifest, manifest.Serialize(), kSetFileMode, &error)) {
        if (why)
            *why = "the manifest cannot be written: " + error.text;
        return false;
    }
    return true;
}

// Works in a fixed order: an unusable manifest or a recorded file that fails its check condemns
// the whole set, and only after that are unrecorded files picked out. The caller gets a manifest
// only when each file in it has just matched.
std::optional<UpgradeManifest> CUpgradeSet::Verify()
{
    try {
        FileError error;
        auto app = FolderHandle::Open(m_folders.appDir, &error);
        if (!app) {
            LOG_ERROR("the program folder %s cannot be opened: %s", m_folders.appDir.c_str(),
                      error.text.c_str());
            return std::nullopt;
        }
        const bool hasManifest = app->Stat(UpgradeFolders::kManifest).type != EntryType::Missing;
        std::string why;
        auto manifest = ReadManifest(&why);
        if (hasManifest && !manifest) {
            QuarantineWholeSet("its manifest is unusable: " + why);
            return std::nullopt;
        }
        auto top = app->Child(UpgradeFolders::kTopDir, false, 0, &error);
        // Listed once, before anything is moved, so the loop further down does not walk a tree it
        // is changing.
        const std::vector<std::string> present = top ? EntriesBelow(*top) : std::vector<std::string>{};
        if (manifest) {
            for (const auto& [path, file] : manifest->files) {
                // Without TopDir, Matches is not called and `why` stays as it was; an empty `why`
                // then selects the "TopDir is missing" text.
                if (!top || !Matches(*top, file, &why)) {
                    QuarantineWholeSet(why.empty() ? "TopDir is missing" : why);
                    return std::nullopt;
                }
            }
        }
        // What the manifest does not record came from elsewhere.
        for (const auto& path : present) {
            // With no manifest at all, the test fails for every path and all of TopDir's files are
            // quarantined.
            if (manifest && manifest->files.count(path))
                continue;
            auto parts = SplitComponents(path);
            const std::string name = parts.back();
            parts.pop_back();
            if (auto folder = OpenFolderPath(*top, parts, false, 0, nullptr))
                Quarantine(*folder, name, "TopDir/" + path, "TopDir holds it outside the staged set");
        }
        // An empty manifest leaves nothing to install. If it stayed, HasPending would go on
        // answering true because of it.
        if (manifest && manifest->Empty()) {
            app->Remove(UpgradeFolders::kManifest, nullptr);
            return std::nullopt;
        }
        return manifest;
    } catch (const std::exception& e) {
        // An exception gives the caller the same answer as having no set, so nothing is offered
        // for installation.
        LOG_ERROR("%s", e.what());
        return std::nullopt;
    }
}

void CUpgradeSet::QuarantineRegistryFiles()
{
    auto app = FolderHandle::Open(m_folders.appDir, nullptr);
    if (!app)
        return;
    auto entries = app->List(nullptr);
    if (!entries)
        return;
    // Looks only at direct entries of the program folder. Links with such a name are moved too,
    // folders are not.
    for (const auto& [name, type] : *entries)
        if (type != EntryType::Folder && IsRegistryFileName(name))
            Quarantine(*app, name, "program/" + name, "registry files are never imported");
}

// True means the file has left the program folder, not that a copy was kept: Quarantine also
// reports success when it could only remove it.
bool CUpgradeSet::QuarantineProgramFile(const std::string& name, const std::string& reason)
{
    auto app = FolderHandle::Open(m_folders.appDir, nullptr);
    return app && Quarantine(*app, name, "program/" + name, reason);
}

void CUpgradeSet::QuarantineWholeSet(const std::string& reason)
{
    auto app = FolderHandle::Open(m_folders.appDir, nullptr);
    if (!app)
        return;
    // The manifest goes before the files. If the run stops in between, the remaining files are
    // unrecorded and the next Verify quarantines them.
    if (app->Stat(UpgradeFolders::kManifest).type != EntryType::Missing)
        Quarantine(*app, UpgradeFolders::kManifest, UpgradeFolders::kManifest, reason);
    auto top = app->Child(UpgradeFolders::kTopDir, false, 0, nullptr);
    if (!top)
        return;
    for (const auto& path : EntriesBelow(*top)) {
        auto parts = SplitComponents(path);
        const std::string name = parts.back();
        parts.pop_back();
        if (auto folder = OpenFolderPath(*top, parts, false, 0, nullptr))
            Quarantine(*folder, name, "TopDir/" + path, reason);
    }
}

bool CUpgradeSet::Quarantine(const FolderHandle& from, const std::string& name, const std::string& as,
                             const std::string& reason)
{
    FileError error;
    // The first call makes the folder and later calls reuse it, so everything one object
    // quarantines ends up together. `error` holds the failure of whichever step stopped the chain.
    if (!m_quarantine) {
        auto app = FolderHandle::Open(m_folders.appDir, &error);
        auto root =
            app ? app->Child(UpgradeFolders::kQuarantine, true, kQuarantineMode, &error) : std::nullopt;
        std::string made;
        if (root) {
            const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-").toStdString();
            m_quarantine = root->CreateTempFolder(stamp, kQuarantineMode, &made, &error);
            // Pruning waits until the new folder exists, so the new one is among the five that are
            // counted.
            if (m_quarantine)
                PruneQuarantine(*root);
        }
        if (!m_quarantine) {
            LOG_ERROR("no quarantine folder: %s; %s is removed instead", error.text.c_str(),
                      from.PathOf(name).c_str());
            // Without a quarantine folder the entry is still taken away; left in place, it would
            // be found as pending again.
            return from.RemoveTree(name, nullptr);
        }
    }
    // `as` becomes folders plus a file name: "TopDir/a/b.bin" makes TopDir and a in the quarantine
    // folder, then renames the entry to b.bin inside a.
    auto parts = SplitComponents(as);
    const std::string last = parts.back();
    parts.pop_back();
    std::string why;
    auto into = OpenFolderPath(*m_quarantine, parts, true, kQuarantineMode, &why);
    if (!into || !from.Rename(name, *into, last, &error)) {
        // The failed step decides which text is valid: `why` when the destination folder could not
        // be opened, `error` when the rename failed.
        LOG_ERROR("%s cannot be quarantined (%s): %s; it is removed", from.PathOf(name).c_str(),
                  into ? error.text.c_str() : why.c_str(), reason.c_str());
        return from.RemoveTree(name, nullptr);
    }
    LOG_ERROR("%s quarantined in %s: %s", from.PathOf(name).c_str(), into->PathOf(last).c_str(),
              reason.c_str());
    return true;
}

UpgradeVersions CUpgradeSet::ReadFailed() const
{
    auto app = FolderHandle::Open(m_folders.appDir, nullptr);
    // Having no record is the normal case and is not logged; a record that exists but cannot be
    // read or parsed is.
    if (!app || app->Stat(UpgradeFolders::kFailed).type == EntryType::Missing)
        return {};
    FileError error;
    auto text = ReadFileWhole(*app, UpgradeFolders::kFailed, kMaxManifestSize, &error);
    std::string why;
    UpgradeVersions versions = text ? ParseLastFiles(*text, &why) : UpgradeVersions{};
    // A parse failure shows only in `why`, since ParseLastFiles returns a value either way.
    if (!text || !why.empty())
        LOG_ERROR("%s cannot be read: %s", app->PathOf(UpgradeFolders::kFailed).c_str(),
                  text ? why.c_str() : error.text.c_str());
    return versions;
}

bool CUpgradeSet::RecordFailed(const UpgradeVersions& versions)
{
    UpgradeVersions all = ReadFailed();
    for (const auto& [id, version] : versions) {
        // emplace leaves an existing entry alone. With version 3 recorded for an id, a new 5
        // replaces it and a new 2 changes nothing.
        auto [it, added] = all.emplace(id, version);
        if (!added && it->second < version)
            it->second = version;
    }
    FileError error;
    auto app = FolderHandle::Open(m_folders.appDir, &error);
    if (!app || !WriteFileWhole(*app, UpgradeFolders::kFailed, BuildLastFiles(all), kSetFileMode, &error)) {
        LOG_ERROR("the failed upgrade versions cannot be recorded: %s", error.text.c_str());
        return false;
    }
    return true;
}

void CUpgradeSet::Drop()
{
    auto app = FolderHandle::Open(m_folders.appDir, nullptr);
    if (!app)
        return;
    // Read before the manifest is removed, because it is the only list of the files to delete.
    auto manifest = ReadManifest(nullptr);
    // Without the manifest nothing of the set is pending any more.
    app->Remove(UpgradeFolders::kManifest, nullptr);
    // Asks for the removal to reach the disk before any file goes. Otherwise a crash could bring
    // back a manifest whose files are gone, and Verify would quarantine that set as damaged.
    app->Sync(nullptr);
    auto top = app->Child(UpgradeFolders::kTopDir, false, 0, nullptr);
    if (!manifest || !top)
        return;
    for (const auto& [path, file] : manifest->files) {
        auto parts = SplitComponents(path);
        const std::string name = parts.back();
        parts.pop_back();
        // A failed removal is ignored: the file is no longer recorded, so a later Verify
        // quarantines it. Emptied folders stay.
        if (auto folder = OpenFolderPath(*top, parts, false, 0, nullptr))
            folder->Remove(name, nullptr);
    }
}
