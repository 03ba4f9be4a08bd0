/*
 * Installs a staged set of files into the host's tree so that a run cut off part way can be
 * undone. Prepare resolves each target, names all of them in a journal and writes every new file
 * under a temporary name beside its target; Commit then keeps backups and renames the new files
 * into place. The journal stands until Finish removes it, or until Abandon (before any rename) or
 * Rollback (after one may have happened) has cleaned up. RecoverJournal rebuilds the item list
 * from a journal left behind and picks one of those two by its phase, so it has to run before the
 * next Prepare.
 */
#include "maintenance/CUpgradeInstaller.h"

#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "maintenance/CUpgradeStaging.h"
#include "maintenance/Refusal.h"
#include "maintenance/UpgradeHash.h"
#include "platform/FolderHandle.h"
#include "settings/XmlText.h"

#include <algorithm>
#include <exception>
#include <pugixml.hpp>
#include <set>

namespace {

using platform::EntryType;
using platform::FileError;
using platform::FolderHandle;

// New folders of the host's tree, and the journal: the next installation, by
// whichever user's driver, writes into those folders or rolls the journal back.
constexpr platform::NewEntryMode kFolderMode = platform::SharedMode(0755);
constexpr platform::NewEntryMode kJournalMode = platform::SharedMode(0600);
// Files are copied 1 MiB at a time, so memory use does not grow with the size of a staged file.
constexpr std::size_t kCopyPiece = 1 << 20;
constexpr std::uint64_t kMaxJournalSize = 16 << 20;
constexpr const char* kBackupSuffix = ".BAK";

// Needs at least one component, since end() - 1 of an empty vector is undefined. A target with a
// single name gives an empty list.
std::vector<std::string> FolderPart(const std::vector<std::string>& target)
{
    return std::vector<std::string>(target.begin(), target.end() - 1);
}

// Folds ASCII letters only: bytes outside A to Z, such as those of accented letters in UTF-8, stay
// as they are, so names differing only in the case of such letters count as different.
std::string LowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Copies the open `from` into `to` (both positioned at their start); the
// bytes' SHA-256 goes to *sha256 when asked.
bool CopyBytes(platform::FileHandle& from, platform::FileHandle& to, std::uint64_t* copied,
               std::string* sha256, FileError* error)
{
    CSha256 hash;
    std::string piece(kCopyPiece, '\0');
    *copied = 0;
    for (;;) {
        const std::int64_t got = from.Read(piece.data(), piece.size(), error);
        // A negative count is a read error and zero is the end of the file. On a false return the
        // target may already hold some pieces; the callers give up that temporary file.
        if (got < 0)
            return false;
        if (got == 0)
            break;
        const std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
        if (sha256)
            hash.Add(bytes);
        if (!to.Write(bytes, error))
            return false;
        *copied += static_cast<std::uint64_t>(got);
    }
    if (sha256)
        *sha256 = hash.HexResult();
    return true;
}

// Removes what a backup copy of `name` left half made (".X.BAK.??????.tpnew").
void RemoveBackupCopies(const FolderHandle& folder, const std::string& name)
{
    const std::string prefix = "." + name + kBackupSuffix + ".";
    auto entries = folder.List(nullptr);
    if (!entries)
        return;
    // The length test keeps other files out: for a.dll the prefix .a.dll.BAK. has 11 characters,
    // and six letters plus the six of .tpnew make exactly 23. The set's own new file, .a.dll. with
    // its letters, lacks the .BAK. part and is not matched.
    for (const auto& [entry, type] : *entries)
        if (type == EntryType::File && entry.size() == prefix.size() + 6 + 6 && entry.rfind(prefix, 0) == 0 &&
            entry.ends_with(".tpnew"))
            folder.Remove(entry, nullptr);
}

} // namespace

CUpgradeInstaller::CUpgradeInstaller(UpgradeFolders folders, InstallFault fault)
    : m_folders(std::move(folders)), m_fault(std::move(fault))
{}

// Cleans nothing on disk. An installer destroyed between Prepare and Finish leaves its new files
// and its journal for RecoverJournal.
CUpgradeInstaller::~CUpgradeInstaller() = default;

// Lets m_fault make a step fail. It is asked just before the real action, so an injected failure
// takes the same way out as a real one; with an empty m_fault the answer is false.
bool CUpgradeInstaller::Fails(InstallStep step, const std::string& target) const
{
    return m_fault && m_fault(step, target);
}

// On false, Fail has already cleaned up, and that includes deleting the journal under its fixed
// name. An earlier run's journal must therefore have been recovered before this is called. No
// target is changed here, only temporary files and new folders are made.
bool CUpgradeInstaller::Prepare(const UpgradeManifest& manifest, std::string* why)
{
    m_items.clear();
    m_createdFolders.clear();
    m_journalWritten = false;
    try {
        // One manifest path serves both ends: lib/a.so is read from lib/a.so below the staged top
        // folder and goes to lib/a.so below the host's parent folder.
        for (const auto& [path, file] : manifest.files) {
            Item item;
            item.target = SplitComponents(path);
            item.source = path;
            item.sha256 = file.sha256;
            item.size = file.size;
            item.mode = file.mode;
            m_items.push_back(std::move(item));
        }
        // This item has no source, which tells WriteItem to take its bytes from memory. Being last
        // in m_items it is also renamed last, after all the staged files, and is the first one
        // Rollback looks at.
        if (!manifest.lastFiles.empty()) {
            Item item;
            item.target = {m_folders.AppName(), UpgradeFolders::kLastFiles};
            item.bytes = BuildLastFiles(manifest.lastFiles);
            item.size = item.bytes.size();
            m_items.push_back(std::move(item));
        }
        // The upgrade's own files are never a set's targets.
        std::set<std::string> reserved;
        for (const char* own : {UpgradeFolders::kJournal, UpgradeFolders::kManifest, UpgradeFolders::kFailed,
                                UpgradeFolders::kTopDir, UpgradeFolders::kQuarantine})
            reserved.insert(LowerCase(m_folders.AppName() + "/" + own));
        std::set<std::string> targets;
        for (auto& item : m_items) {
            // Compared in lower case, so another spelling of a reserved name is refused too. The
            // test with the slash also covers paths below a reserved folder, without refusing a
            // longer name that merely begins the same way.
            const std::string folded = LowerCase(JoinComponents(item.target));
            for (const auto& own : reserved)
                if (!item.source.empty() && (folded == own || folded.rfind(own + "/", 0) == 0))
                    return Fail(why, JoinComponents(item.target) + " is the upgrade's own file");
            // ResolveItem has already put its reason into why, so the empty reason given to Fail
            // keeps it.
            if (!ResolveItem(item, why))
                return Fail(why, {});
            // Lib/a.so and lib/A.so both fold to lib/a.so and the second is refused. With two
            // items for one target, the second commit would back up the first one's new file in
            // place of the file that must be restorable.
            if (!targets.insert(LowerCase(JoinComponents(item.target))).second)
                return Fail(why, JoinComponents(item.target) + " is named twice in the set");
        }
        // The journal names every file before the first is written, so that
        // a run that dies anywhere leaves nothing a start does not clean.
        if (!WriteJournal(false, why))
            return Fail(why, {});
        for (auto& item : m_items)
            if (!WriteItem(item, why))
                return Fail(why, {});
        // Only now, with every new file written and synced, does the phase change to commit. From
        // here on a recovery goes through Rollback instead of Abandon.
        if (!WriteJournal(true, why))
            return Fail(why, {});
        return true;
    } catch (const std::exception& e) {
        return Fail(why, e.what());
    }
}

// Records the path down to and including component index: for app/lib/x/f.so and index 1 that is
// app/lib. Several files may share a new folder, hence the search. Parents are recorded before
// their children, an order RemoveCreatedFolders relies on.
void CUpgradeInstaller::RememberNewFolder(const std::vector<std::string>& target, std::size_t index)
{
    const std::string prefix = JoinComponents(
        std::vector<std::string>(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(index) + 1));
    if (std::find(m_createdFolders.begin(), m_createdFolders.end(), prefix) == m_createdFolders.end())
        m_createdFolders.push_back(prefix);
}

// The common way out of Prepare: adds a reason if there is one, undoes what was written so far and
// returns false.
bool CUpgradeInstaller::Fail(std::string* why, const std::string& reason)
{
    if (!reason.empty())
        Refuse(why, reason);
    Abandon();
    return false;
}

// Only looks at the disk and creates nothing, because the journal is not written yet. It fills in
// what the journal needs: the target in its existing spelling, whether it existed, and the
// temporary name.
bool CUpgradeInstaller::ResolveItem(Item& item, std::string* why)
{
    FileError error;
    auto root = FolderHandle::Open(m_folders.parentDir, &error);
    if (!root)
        return Refuse(why, "the host's folder cannot be opened: " + error.text);

    // The target's folders: existing names in their case; missing ones are
    // made once the journal names them.
    std::optional<FolderHandle> folder = std::move(root);
    // Stops before the last component, the file name. For app/new/sub/f with only app present, app
    // is opened, app/new is found missing and recorded, folder is emptied, and app/new/sub is then
    // recorded without a lookup. The file name is not looked up either.
    for (std::size_t i = 0; i + 1 < item.target.size(); ++i) {
        if (!folder) {
            // Below a folder still to be made: this one is made too.
            RememberNewFolder(item.target, i);
            continue;
        }
        auto match = MatchExistingName(*folder, item.target[i]);
        if (!match)
            return Refuse(why,
                          folder->PathOf(item.target[i]) + " is met by several names that differ in case");
        item.target[i] = *match;
        const EntryType type = folder->Stat(*match).type;
        // Following a link could take the installation out of the host's tree.
        if (type == EntryType::Symlink)
            return Refuse(why, folder->PathOf(*match) + " is a link");
        if (type != EntryType::Folder && type != EntryType::Missing)
            return Refuse(why, folder->PathOf(*match) + " is not a folder");
        if (type == EntryType::Missing) {
            folder.reset();
            RememberNewFolder(item.target, i);
            continue;
        }
        auto next = folder->Child(*match, false, 0, &error);
        if (!next)
            return Refuse(why, folder->PathOf(*match) + ": " + error.text);
        folder = std::move(next);
    }

    std::string& name = item.target.back();
    if (folder) {
        auto match = MatchExistingName(*folder, name);
        if (!match)
            return Refuse(why, folder->PathOf(name) + " is met by several names that differ in case");
        name = *match;
        const platform::EntryStat existing = folder->Stat(name);
        if (existing.type != EntryType::Missing && existing.type != EntryType::File)
            return Refuse(why, folder->PathOf(name) + " is not a file");
        item.existed = existing.type == EntryType::File;
        // A replaced file's own permissions win over the staged mode. The mask keeps the nine
        // read, write and execute bits and drops set-user-ID, set-group-ID and sticky.
        if (item.existed)
            item.mode = existing.mode & 0777;
    }
    // The temporary file lies in the target's own folder, so the later rename stays within one
    // directory. Its name is chosen now so that the first journal can hold it before the file
    // exists.
    item.temp = "." + name + "." + platform::RandomLetters() + ".tpnew";
    return true;
}

// Writes and syncs one new file without touching its target. A failure may leave the temporary
// file or new folders behind; Prepare then calls Fail, which removes them.
bool CUpgradeInstaller::WriteItem(Item& item, std::string* why)
{
    const std::string target = JoinComponents(item.target);
    if (Fails(InstallStep::Write, target))
        return Refuse(why, "writing beside " + target + " failed (injected)");
    FileError error;
    auto root = FolderHandle::Open(m_folders.parentDir, &error);
    auto folder =
        root ? OpenFolderPath(*root, FolderPart(item.target), true, kFolderMode, why) : std::nullopt;
    if (!folder)
        return Refuse(why, "the folder of " + target + " cannot be made");
    // A replaced file keeps its mode exactly; a new one has the staged mode
    // with at least the sharing of its folder, so that a later set, whoever
    // installs it, keeps a backup of it and replaces it.
    auto out = folder->CreateNew(
        item.temp, item.existed ? platform::NewEntryMode(item.mode) : platform::SharedMode(item.mode),
        &error);
    if (!out)
        return Refuse(why, "a new file beside " + target + " cannot be made: " + error.text);
    if (item.source.empty()) {
        if (!out->Write(item.bytes, &error))
            return Refuse(why, "writing beside " + target + " failed: " + error.text);
    } else {
        auto parts = SplitComponents(item.source);
        const std::string file = parts.back();
        parts.pop_back();
        auto app = FolderHandle::Open(m_folders.appDir, &error);
        auto top = app ? app->Child(UpgradeFolders::kTopDir, false, 0, &error) : std::nullopt;
        auto from = top ? OpenFolderPath(*top, parts, false, 0, why) : std::nullopt;
        if (!from)
            return Refuse(why, "the staged " + item.source + " cannot be reached");
        auto in = from->OpenRead(file, &error);
        std::uint64_t copied = 0;
        // The hash is taken over the pieces as they are written, so the comparison below speaks
        // for the bytes copied into the new file and not for a separate, earlier reading of the
        // staged one.
        std::string sha256;
        if (!in || !CopyBytes(*in, *out, &copied, &sha256, &error))
            return Refuse(why, "writing beside " + target + " failed: " + error.text);
        // The staged file may have changed since it was checked.
        if (copied != item.size || sha256 != item.sha256)
            return Refuse(why, "the staged " + item.source + " no longer matches the set");
    }
    if (Fails(InstallStep::Sync, target))
        return Refuse(why, "syncing the new " + target + " failed (injected)");
    // The content must be on disk before the journal says commit; otherwise a crash after the
    // rename could leave a target whose name is in place but whose bytes are not.
    if (!out->Sync(&error))
        return Refuse(why, "syncing the new " + target + " failed: " + error.text);
    return true;
}

// Called twice under the same file name, the second text taking the place of the first. Source,
// hash and mode are left out because a recovery only removes files or puts them back. The element
// and attribute names must match those RecoverJournal reads.
bool CUpgradeInstaller::WriteJournal(bool complete, std::string* why)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("UpgradeJournal");
    // "write": the new files are being written; "commit": every one is whole.
    root.append_attribute("Phase").set_value(complete ? "commit" : "write");
    for (const auto& folder : m_createdFolders)
        root.append_child("Folder").append_attribute("Path").set_value(folder.c_str());
    for (const auto& item : m_items) {
        pugi::xml_node node = root.append_child("File");
        node.append_attribute("Path").set_value(JoinComponents(item.target).c_str());
        node.append_attribute("Temp").set_value(item.temp.c_str());
        // Decides what Rollback does with a renamed file: 1 puts the backup back, 0 removes the
        // new file.
        node.append_attribute("Existed").set_value(item.existed ? "1" : "0");
    }
    if (Fails(complete ? InstallStep::Journal : InstallStep::JournalFirst, UpgradeFolders::kJournal))
        return Refuse(why, "writing the journal failed (injected)");
    FileError error;
    auto app = FolderHandle::Open(m_folders.appDir, &error);
    if (!app || !WriteFileWhole(*app, UpgradeFolders::kJournal, SaveXmlText(doc), kJournalMode, &error))
        return Refuse(why, "writing the journal failed: " + error.text);
    m_journalWritten = true;
    return true;
}

// Undoes a run in which nothing was renamed: it deletes temporary files and new folders but
// restores no target, so it must not be used once Commit has begun.
void CUpgradeInstaller::Abandon()
{
    // The journal goes last: while it is there a start cleans what it names.
    if (auto root = FolderHandle::Open(m_folders.parentDir, nullptr)) {
        for (const auto& item : m_items) {
            // When ResolveItem refuses an item, that one and those after it have no temporary name
            // yet.
            if (item.temp.empty())
                continue;
            if (auto folder = OpenFolderPath(*root, FolderPart(item.target), false, 0, nullptr))
                folder->Remove(item.temp, nullptr);
        }
    }
    // Has to follow the removal of the temporary files, as only empty folders can go.
    RemoveCreatedFolders();
    RemoveJournal();
    m_items.clear();
}

void CUpgradeInstaller::RemoveJournal()
{
    if (auto app = FolderHandle::Open(m_folders.appDir, nullptr)) {
        app->Remove(UpgradeFolders::kJournal, nullptr);
        // Makes the removal itself last. If the journal came back after a crash, the next start
        // would roll back a finished installation.
        app->Sync(nullptr);
    }
    m_journalWritten = false;
}

// Backs up the existing target, if there was one, and renames the new file over it. A failure
// before the rename leaves the temporary file in place, and by that Rollback sees that this target
// needs no restoring.
bool CUpgradeInstaller::CommitItem(const Item& item, std::string* why)
{
    const std::string target = JoinComponents(item.target);
    FileError error;
    auto root = FolderHandle::Open(m_folders.parentDir, &error);
    auto folder = root ? OpenFolderPath(*root, FolderPart(item.target), false, 0, why) : std::nullopt;
    if (!folder)
        return Refuse(why, "the folder of " + target + " cannot be opened");
    const std::string& name = item.target.back();
    if (item.existed) {
        // This run's backup replaces an older one; the file keeps its place meanwhile.
        const std::string backup = name + kBackupSuffix;
        // The backup's name must be free for Link. The older backup is gone from here on, even if
        // this run is rolled back later.
        if (folder->Stat(backup).type != EntryType::Missing && !folder->RemoveTree(backup, &error))
            return Refuse(why, "the old backup of " + target + " cannot be removed: " + error.text);
        if (Fails(InstallStep::Backup, target))
            return Refuse(why, "the backup of " + target + " failed (injected)");
        // A second name for the same file needs no copying. The rename below moves only the
        // target's name to the new file, so the old bytes stay reachable under .BAK.
        if (!folder->Link(name, backup, &error)) {
            // A file system without second names: a copy then.
            std::string temp;
            auto in = folder->OpenRead(name, &error);
            // The copy is made under a temporary name and renamed when whole and synced, so .BAK
            // does not name a half-written file. If a crash leaves the copy behind,
            // RemoveBackupCopies finds it by this prefix and ending.
            auto out =
                in ? folder->CreateTemp("." + backup + ".", ".tpnew", folder->Stat(name).mode, &temp, &error)
                   : std::nullopt;
            std::uint64_t copied = 0;
            const bool copiedWhole =
                out && CopyBytes(*in, *out, &copied, nullptr, &error) && out->Sync(&error);
            if (!copiedWhole || !folder->ReplaceDurably(temp, *folder, backup, &error)) {
                if (!temp.empty())
                    folder->Remove(temp, nullptr);
                return Refuse(why, "the backup of " + target + " failed: " + error.text);
            }
        }
    }
    if (Fails(InstallStep::Rename, target))
        return Refuse(why, "renaming the new " + target + " failed (injected)");
    // The folders are synced once every file is in.
    if (!folder->ReplaceDurably(item.temp, *folder, name, &error, false))
        return Refuse(why, "renaming the new " + target + " failed: " + error.text);
    return true;
}

// Call only after Prepare returned true: a failed Prepare leaves an empty list, for which this
// returns true without doing anything. On success the journal still stands, and until Finish is
// called a restart would put the old files back.
bool CUpgradeInstaller::Commit(std::string* why)
{
    try {
        for (const auto& item : m_items) {
            if (!CommitItem(item, why)) {
                LOG_ERROR("installation failed: %s; every file is put back", why ? why->c_str() : "");
                Rollback();
                return false;
            }
        }
        // The renames reach the disk before the journal goes.
        if (auto root = FolderHandle::Open(m_folders.parentDir, nullptr)) {
            std::set<std::string> synced;
            for (const auto& item : m_items) {
                const auto parts = FolderPart(item.target);
                // Each folder is synced once, however many of the set's files it holds.
                if (!synced.insert(JoinComponents(parts)).second)
                    continue;
                if (auto folder = OpenFolderPath(*root, parts, false, 0, nullptr))
                    folder->Sync(nullptr);
            }
        }
        return true;
    } catch (const std::exception& e) {
        Rollback();
        return Refuse(why, e.what());
    }
}

// Serves both a failed Commit and a recovery, so it judges each item by what is on disk, not by
// how far a run remembers having come. Items are handled in the reverse of commit order.
void CUpgradeInstaller::Rollback()
{
    auto root = FolderHandle::Open(m_folders.parentDir, nullptr);
    for (auto it = m_items.rbegin(); root && it != m_items.rend(); ++it) {
        const Item& item = *it;
        const std::string target = JoinComponents(item.target);
        auto folder = OpenFolderPath(*root, FolderPart(item.target), false, 0, nullptr);
        if (!folder) {
            LOG_ERROR("the folder of %s is gone; it cannot be put back", target.c_str());
            continue;
        }
        FileError error;
        const std::string& name = item.target.back();
        RemoveBackupCopies(*folder, name);
        if (!item.temp.empty() && folder->Stat(item.temp).type == EntryType::File) {
            // Not renamed yet: the target is as it was.
            folder->Remove(item.temp, nullptr);
            continue;
        }
        // After a commit of a.so the old bytes are in a.so.BAK and the new ones in a.so. Moving
        // the backup over the name restores the file and uses up the backup.
        if (item.existed) {
            // Renamed: this run's backup holds the file it replaced.
            if (!folder->ReplaceDurably(name + kBackupSuffix, *folder, name, &error))
                LOG_ERROR("%s cannot be put back from its backup: %s", target.c_str(), error.text.c_str());
            else
                LOG_LINE("%s put back", target.c_str());
        } else if (!folder->Remove(name, &error)) {
            LOG_ERROR("the new %s cannot be removed: %s", target.c_str(), error.text.c_str());
        }
        folder->Sync(nullptr);
    }
    RemoveCreatedFolders();
    RemoveJournal();
}

void CUpgradeInstaller::RemoveCreatedFolders()
{
    auto root = FolderHandle::Open(m_folders.parentDir, nullptr);
    if (!root)
        return;
    // Goes backwards so that app/new/sub is removed before app/new, which would not be empty
    // otherwise. Errors are ignored, as a recorded folder may not have been made yet.
    for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it) {
        auto parts = SplitComponents(*it);
        const std::string name = parts.back();
        parts.pop_back();
        // Only an empty folder goes: what else came into it stays.
        if (auto folder = OpenFolderPath(*root, parts, false, 0, nullptr))
            folder->RemoveFolder(name, nullptr);
    }
    m_createdFolders.clear();
}

// Makes a successful Commit final: without the journal no later start rolls it back. Calling it
// straight after Prepare would leave temporary files that nothing names any more. The .BAK files
// stay.
void CUpgradeInstaller::Finish()
{
    RemoveJournal();
    m_items.clear();
    m_createdFolders.clear();
}

// True means a journal was found and dealt with; false means there was none, the application's
// folder could not be opened, or an exception was caught.
bool CUpgradeInstaller::RecoverJournal(const UpgradeFolders& folders)
{
    try {
        auto app = FolderHandle::Open(folders.appDir, nullptr);
        if (!app || app->Stat(UpgradeFolders::kJournal).type == EntryType::Missing)
            return false;
        FileError error;
        auto text = ReadFileWhole(*app, UpgradeFolders::kJournal, kMaxJournalSize, &error);
        pugi::xml_document doc;
        CUpgradeInstaller installer(folders);
        bool writing = false;
        if (text && LoadXmlText(doc, *text, XmlTextRoad::File)) {
            // pugixml gives empty results for a missing node or attribute, so text without this
            // root yields no entries and no write phase.
            pugi::xml_node root = doc.child("UpgradeJournal");
            // A journal without a phase is of a run whose files were all whole.
            writing = std::string_view(root.attribute("Phase").value()) == "write";
            for (pugi::xml_node node : root.children("Folder"))
                installer.m_createdFolders.push_back(node.attribute("Path").value());
            for (pugi::xml_node node : root.children("File")) {
                Item item;
                item.target = SplitComponents(node.attribute("Path").value());
                item.temp = node.attribute("Temp").value();
                item.existed = std::string_view(node.attribute("Existed").value()) == "1";
                // Rollback and Abandon use back() and FolderPart, which need at least one
                // component, and they expect plain names. An entry that fails the test is skipped
                // while the others are still handled.
                bool usable = !item.target.empty() && platform::IsSingleName(item.temp);
                for (const auto& part : item.target)
                    usable = usable && platform::IsSingleName(part);
                if (usable)
                    installer.m_items.push_back(std::move(item));
            }
        } else {
            LOG_ERROR("the installation journal cannot be read: %s",
                      text ? "it does not parse" : error.text.c_str());
        }
        // Rollback would be wrong in this phase. If the run died while writing a.so, the next file
        // b.so has no temporary file yet; Rollback would take it as renamed and move an older
        // b.so.BAK over the current b.so.
        if (writing) {
            // Nothing was renamed yet: what was written goes.
            LOG_ERROR("an installation did not finish writing: its %zu new files are removed",
                      installer.m_items.size());
            installer.Abandon();
            return true;
        }
        // Also reached with an empty list when the journal could not be read; Rollback then only
        // takes the journal away.
        LOG_ERROR("an installation did not finish: its %zu files are put back", installer.m_items.size());
        installer.Rollback();
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return false;
    }
}
