/*
 * Unzips an archive into a temporary folder inside the target, then swaps the files in by renames
 * that can be undone. On one object Unpack comes first: it fills the stage's "n" folder and
 * m_files. CheckTarget then turns those paths into the spellings found on disk (m_targets), and
 * MoveIn, which calls it itself, pairs both lists into ArchiveMove steps, writes them as the
 * journal and applies them, keeping old files in "o". RollBackMoves undoes the same steps, taken
 * from memory when one fails or parsed from the journal when RecoverLeftovers finds a stage from
 * an earlier run.
 */
#include "maintenance/CArchiveStage.h"

#include "foundation/codec/CUnzipper.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "maintenance/Refusal.h"
#include "maintenance/UpgradeManifest.h"
#include "maintenance/UpgradeTarget.h"
#include "maintenance/ZipEntryCheck.h"

#include <exception>
#include <set>

namespace {

using platform::EntryType;
using platform::FileError;
using platform::FolderHandle;

// What an archive brings, the folders made for it and the staging folder
// with its journal: the sharing of the folder they are made in on top, so
// that the driver of any user who may write the target moves the archive in
// again, or puts back a move-in another one left half-way.
constexpr platform::NewEntryMode kFileMode = platform::SharedMode(0644);
constexpr platform::NewEntryMode kFolderMode = platform::SharedMode(0755);
constexpr platform::NewEntryMode kStageMode = platform::SharedMode(0700);
constexpr platform::NewEntryMode kJournalMode = platform::SharedMode(0600);

constexpr const char* kStagePrefix = ".unpack-";
constexpr const char* kNewFolder = "n"; // the unpacked files, as the archive names them
constexpr const char* kOldFolder = "o"; // the files they replace, while the journal stands
constexpr const char* kJournalName = "journal";
// Limits only what RecoverLeftovers reads back into memory; BuildArchiveJournal does not check
// against it.
constexpr std::uint64_t kMaxJournalBytes = 64 << 20;

bool IsStageName(const std::string& name)
{
    // The length must match exactly, 8 characters of prefix plus 6, because RecoverLeftovers
    // deletes whole trees by this test: ".unpack-a1b2c3" is a stage, while ".unpack-old" is left
    // alone.
    return name.size() == std::string_view(kStagePrefix).size() + 6 && name.rfind(kStagePrefix, 0) == 0;
}

// The type of the entry at `parts` below `root` (Missing when a folder on the way is missing).
EntryType TargetType(const FolderHandle& root, const std::vector<std::string>& parts)
{
    // Works on a duplicate, since the walk replaces the handle at each step. For {a, b, c} it
    // enters a and b and looks up c. A folder that cannot be opened for another reason also ends
    // as Missing.
    std::optional<FolderHandle> folder = root.Duplicate(nullptr);
    for (std::size_t i = 0; folder && i + 1 < parts.size(); ++i)
        folder = folder->Child(parts[i], false, 0, nullptr);
    return folder ? folder->Stat(parts.back()).type : EntryType::Missing;
}

// Walks the first `count` components of `parts` and returns the folder reached; callers pass the
// size less one to get a file's parent. A count of 0 gives a second handle on `root` itself. With
// `create`, missing folders on the way are made.
std::optional<FolderHandle> FolderAt(const FolderHandle& root, const std::vector<std::string>& parts,
                                     std::size_t count, bool create, FileError* error)
{
    std::optional<FolderHandle> folder = root.Duplicate(error);
    for (std::size_t i = 0; folder && i < count; ++i)
        folder = folder->Child(parts[i], create, kFolderMode, error);
    return folder;
}

// Writes two lower-case digits a byte, so that a space or line break in a file name cannot be
// taken for the journal's own separators: "a b" becomes "612062". The bytes are read as unsigned,
// which keeps both indexes within 0 to 15.
std::string Hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The reverse of Hex, accepting only what Hex writes: an odd length, an upper-case digit or any
// other character gives nullopt. Empty text gives an empty string, which UnhexPath then refuses.
std::optional<std::string> Unhex(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// One line a move: "M" (a new file) or "R" (an old file that goes), "1" when
// the target existed, the target's path below the folder and (for a new
// file) its path below "n", both in hex digits.
std::string BuildArchiveJournal(const std::vector<ArchiveMove>& moves)
{
    std::string text = "TPARCHIVE1\n";
    for (const auto& move : moves) {
        // Replacing an existing file "ab" gives "M 1 6162 6162", and retiring it gives "R 1 6162".
        // Target and source are both kept because CheckTarget may have changed the letter case of
        // the target.
        text += std::string(move.retire ? "R " : "M ") + (move.existed ? "1 " : "0 ") +
                Hex(JoinComponents(move.target));
        if (!move.retire)
            text += " " + Hex(JoinComponents(move.source));
        text += "\n";
    }
    return text;
}

// The components of `hex` when they are all single names.
std::optional<std::vector<std::string>> UnhexPath(std::string_view hex)
{
    auto path = Unhex(hex);
    if (!path)
        return std::nullopt;
    auto parts = SplitComponents(*path);
    // Joining the parts again must give the same text, so a path in any other form than the one
    // BuildArchiveJournal writes is refused. The rollback renames and removes files by these
    // names, so each one must be a single name.
    bool usable = !parts.empty() && JoinComponents(parts) == *path;
    for (const auto& part : parts)
        usable = usable && platform::IsSingleName(part);
    if (!usable)
        return std::nullopt;
    return parts;
}

// One bad line fails the whole parse, so a rollback never works from part of a list.
std::optional<std::vector<ArchiveMove>> ParseArchiveJournal(std::string_view text)
{
    constexpr std::string_view kHead = "TPARCHIVE1\n";
    if (text.substr(0, kHead.size()) != kHead)
        return std::nullopt;
    text.remove_prefix(kHead.size());
    std::vector<ArchiveMove> moves;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // The shortest line is four characters of head, such as "M 1 ", and at least one of path;
        // testing `end` first also keeps the indexes 1 and 3 inside the text. A last line without
        // its line break, as a write cut short would leave, is refused.
        if (end == std::string_view::npos || end < 5 || text[1] != ' ' || text[3] != ' ')
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if ((line[0] != 'M' && line[0] != 'R') || (line[2] != '0' && line[2] != '1'))
            return std::nullopt;
        const bool retire = line[0] == 'R';
        const std::string_view paths = line.substr(4);
        const auto space = paths.find(' ');
        // A retired file has one path and a new file has two, so a second space must be there
        // exactly when the line is an "M" line.
        if (retire != (space == std::string_view::npos))
            return std::nullopt;
        auto target = UnhexPath(paths.substr(0, space));
        auto source = retire ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                             : UnhexPath(paths.substr(space + 1));
        // ApplyMove and RollBackMoves use the target's depth to walk the source as well, so both
        // must have the same number of components; a shorter source would be read past its end.
        if (!target || !source || (!retire && source->size() != target->size()))
            return std::nullopt;
        moves.push_back(ArchiveMove{retire, line[2] == '1', std::move(*target), std::move(*source)});
    }
    return moves;
}

// Puts one file in place: the old one keeps a second name in the stage's "o"
// (the target is never without a file), then the new one, whose data is on
// the disk already, replaces it; or an old file that goes moves into "o".
bool ApplyMove(const FolderHandle& target, const FolderHandle& stage, const ArchiveMove& move,
               std::string* failure)
{
    FileError error;
    const std::string& name = move.target.back();
    const std::size_t depth = move.target.size() - 1;
    // Missing folders are made only for a new file; a file to retire must already have its folder.
    auto into = FolderAt(target, move.target, depth, !move.retire, &error);
    // "o" repeats the target's folder structure, so old files of the same name from different
    // folders do not collide.
    auto oldRoot = stage.Child(kOldFolder, true, kStageMode, &error);
    auto old = oldRoot ? FolderAt(*oldRoot, move.target, depth, true, &error) : std::nullopt;
    if (!into || !old) {
        *failure = error.text;
        return false;
    }
    if (move.retire) {
        if (!into->Rename(name, *old, name, &error)) {
            *failure = error.text;
            return false;
        }
        return true;
    }
    // The second name is tried first because it leaves the old file in place. Where the file
    // system refuses it, the old file is moved instead, and the name stays empty until the rename
    // below; RollBackMoves recognises that state too.
    if (move.existed && !into->Link(name, *old, name, &error) && !into->Rename(name, *old, name, &error)) {
        *failure = "its old file cannot be kept: " + error.text;
        return false;
    }
    auto newRoot = stage.Child(kNewFolder, false, 0, &error);
    auto from = newRoot ? FolderAt(*newRoot, move.source, depth, false, &error) : std::nullopt;
    // The rename also takes the file out of "n". Its absence there is how RollBackMoves later
    // knows that this step was done.
    if (!from || !from->Rename(move.source.back(), *into, name, &error)) {
        *failure = error.text;
        return false;
    }
    return true;
}

// Returns an empty string on success, otherwise the text of the first failure. Folders are told
// apart by their joined path, so three files in one folder and one in the target itself cost two
// syncs.
std::string SyncTargetFolders(const FolderHandle& target, const std::vector<ArchiveMove>& moves)
{
    std::set<std::string> done;
    for (const auto& move : moves) {
        const std::vector<std::string> folder(move.target.begin(), move.target.end() - 1);
        if (!done.insert(JoinComponents(folder)).second)
            continue;
        FileError error;
        auto handle = FolderAt(target, move.target, folder.size(), false, &error);
        if (!handle || !handle->Sync(&error))
            return "syncing " + target.PathOf(JoinComponents(folder)) + " failed: " + error.text;
    }
    return {};
}

// Puts every target of the journal back as it was, the last move first.
void RollBackMoves(const FolderHandle& target, const FolderHandle& stage,
                   const std::vector<ArchiveMove>& moves)
{
    // Either folder can be missing when the run ended early, so every use below allows for an
    // empty handle.
    auto oldRoot = stage.Child(kOldFolder, false, 0, nullptr);
    auto newRoot = stage.Child(kNewFolder, false, 0, nullptr);
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        const ArchiveMove& move = *it;
        const std::string& name = move.target.back();
        const std::size_t depth = move.target.size() - 1;
        const std::string path = target.PathOf(JoinComponents(move.target));
        auto into = FolderAt(target, move.target, depth, false, nullptr);
        auto old = oldRoot ? FolderAt(*oldRoot, move.target, depth, false, nullptr) : std::nullopt;
        auto fresh =
            newRoot && !move.retire ? FolderAt(*newRoot, move.source, depth, false, nullptr) : std::nullopt;
        const bool kept = old && old->Stat(name).type != EntryType::Missing;
        // The state is read from the disk, not from a count of finished steps, so the whole list
        // can be passed even when only some moves were made. A new file counts as moved once it is
        // gone from "n"; a retired file has no source, so only `kept` tells whether it went.
        const bool moved =
            move.retire || !fresh || fresh->Stat(move.source.back()).type == EntryType::Missing;
        FileError error;
        if (!into) {
            if (move.existed)
                LOG_ERROR("the folder of %s is gone; it cannot be put back", path.c_str());
            continue;
        }
        // With the old file kept but the new one still in "n", the step stopped between the two.
        // If the target still has a file it is the old one, and nothing is needed; if the name is
        // empty, the old file was moved away and must return.
        if (kept && (moved || into->Stat(name).type == EntryType::Missing)) {
            if (!old->ReplaceDurably(name, *into, name, &error))
                LOG_ERROR("%s cannot be put back: %s", path.c_str(), error.text.c_str());
            continue;
        }
        // Only a file this archive added is removed. When `existed` is set but "o" holds nothing,
        // the step had not begun or an earlier rollback already restored the file, so what is
        // there stays. Running an interrupted rollback again is therefore harmless to replaced
        // files.
        if (moved && !move.retire && !move.existed && into->Stat(name).type != EntryType::Missing &&
            !into->Remove(name, &error))
            LOG_ERROR("the new %s cannot be removed: %s", path.c_str(), error.text.c_str());
    }
    SyncTargetFolders(target, moves);
}

// The existing entry of `folder` that `name` means (see MatchExistingName).
bool MatchName(const FolderHandle& folder, std::string& name, std::string* why)
{
    // `name` is overwritten with the spelling found on disk, so callers pass a copy they can let
    // change. Several matches are refused because choosing one could replace the wrong file.
    auto match = MatchExistingName(folder, name);
    if (!match)
        return Refuse(why, folder.PathOf(name) + " is met by several names that differ in case");
    name = *match;
    return true;
}

} // namespace

std::optional<FolderHandle> OpenTreeFolder(const std::string& root,
                                           const std::vector<std::string>& components, bool create,
                                           std::string* why)
{
    FileError error;
    auto folder = FolderHandle::Open(root, &error);
    if (!folder) {
        Refuse(why, root + " cannot be opened: " + error.text);
        return std::nullopt;
    }
    // Each component is copied because MatchName rewrites it. The link test comes before Child so
    // that the refusal can name the link. Folders already made stay when a later component fails.
    for (std::string part : components) {
        if (!MatchName(*folder, part, why))
            return std::nullopt;
        if (folder->Stat(part).type == EntryType::Symlink) {
            Refuse(why, folder->PathOf(part) + " is a link");
            return std::nullopt;
        }
        auto next = folder->Child(part, create, kFolderMode, &error);
        if (!next) {
            Refuse(why, folder->PathOf(part) + ": " + error.text);
            return std::nullopt;
        }
        folder = std::move(next);
    }
    return folder;
}

CArchiveStage::CArchiveStage(FolderHandle target, ArchiveLimits limits)
    : m_target(std::move(target)), m_limits(limits)
{}

CArchiveStage::~CArchiveStage()
{
    Discard();
}

void CArchiveStage::Discard()
{
    // Makes a second call harmless, so each failure path and the destructor can call this freely.
    // m_files and m_targets are kept, and Files() can still be read after MoveIn has dropped the
    // stage.
    if (!m_stage)
        return;
    // The handle is closed before its folder is removed by name. A failed removal is not reported
    // here; RecoverLeftovers takes the leftover at the next start.
    m_stage.reset();
    m_target.RemoveTree(m_stageName, nullptr);
    m_stageName.clear();
}

bool CArchiveStage::Unpack(const std::string& zipPath, std::string* why)
{
    // The object can be used again: the earlier stage and its lists go first, so m_files only ever
    // describes the current archive.
    Discard();
    m_files.clear();
    m_targets.clear();
    m_lastEntry.clear();
    FileError error;
    m_stage = m_target.CreateTempFolder(kStagePrefix, kStageMode, &m_stageName, &error);
    if (!m_stage)
        return Refuse(why, "no staging folder in " + m_target.Path() + ": " + error.text);

    CUnzipper zip;
    if (!zip.OpenArchive(zipPath)) {
        Discard();
        return Refuse(why, "the file is not a zip archive");
    }
    const int count = zip.GetEntryCount();
    if (count < 0) {
        Discard();
        return Refuse(why, "the archive's entries cannot be read");
    }
    if (static_cast<std::size_t>(count) > m_limits.maxEntries) {
        Discard();
        return Refuse(
            why, FormatString("the archive holds %d entries, more than %zu", count, m_limits.maxEntries));
    }

    // Names are compared without regard to case because "A.txt" and "a.txt" could both be matched
    // to one existing file in CheckTarget, where the second would overwrite the first.
    std::set<std::string> seen;
    // One checker serves all entries, since the byte limit covers the archive as a whole and not
    // each file.
    CZipEntryCheck check(m_limits.maxBytes);
    try {
        for (int rc = zip.MoveToFirstEntry(); rc; rc = zip.MoveToNextEntry()) {
            CUnzipper::EntryInfo info;
            if (!zip.GetEntryInfo(info)) {
                Discard();
                return Refuse(why, "an entry's information cannot be read");
            }
            std::string relative;
            if (!check.Admit(info, relative, why)) {
                Discard();
                return false;
            }
            // Folder entries pass the same check and count as the last entry, though nothing is
            // made for them: a bad folder name refuses the archive, and an empty folder does not
            // appear in the target.
            m_lastEntry = info.name;
            if (info.folder)
                continue; // folders come with the files in them
            if (!seen.insert(CaseFoldedName(relative)).second) {
                Discard();
                return Refuse(why, "the entry \"" + info.name + "\" is in the archive twice");
            }
            std::vector<std::string> parts = SplitComponents(relative);
            const std::string name = parts.back();
            parts.pop_back();
            FileError fileError;
            auto folder = m_stage->Child(kNewFolder, true, kStageMode, &fileError);
            for (const auto& part : parts) {
                if (!folder)
                    break;
                folder = folder->Child(part, true, kStageMode, &fileError);
            }
            std::optional<platform::FileHandle> file;
            if (folder)
                file = folder->CreateNew(name, kFileMode, &fileError);
            // Written a piece at a time as it unpacks: an entry costs a piece of memory.
            bool written = file.has_value();
            // Two flags keep the causes apart. A failed write clears `written` and stops the
            // unpacking, so a full disk is reported as such; only when every write succeeded is a
            // false result put down to the entry's data.
            const bool whole = written && zip.ReadEntryInPieces([&](std::string_view piece) {
                written = file->Write(piece, &fileError);
                return written;
            });
            if (!written) {
                Discard();
                return Refuse(why, "unpacking \"" + info.name + "\" failed: " + fileError.text);
            }
            if (!whole) {
                Discard();
                return Refuse(why, "the entry \"" + info.name + "\" does not unpack with its size and CRC");
            }
            m_files.push_back(relative);
        }
    } catch (const std::exception& e) {
        Discard();
        return Refuse(why, e.what());
    }
    if (m_files.empty()) {
        Discard();
        return Refuse(why, "the archive holds no file");
    }
    return true;
}

bool CArchiveStage::CheckTarget(std::string* why)
{
    // There is no stage before Unpack, after a refusal or after a finished MoveIn, so an archive
    // cannot be moved in twice.
    if (!m_stage)
        return Refuse(why, "nothing is staged");
    // Every name first: a link or a name of the other type anywhere refuses
    // the archive before anything moves.
    std::vector<std::vector<std::string>> targets;
    for (const auto& relative : m_files) {
        std::vector<std::string> parts = SplitComponents(relative);
        std::optional<FolderHandle> live = m_target.Duplicate(nullptr);
        for (std::size_t i = 0; i < parts.size() && live; ++i) {
            if (!MatchName(*live, parts[i], why)) {
                Discard();
                return false;
            }
            const bool last = i + 1 == parts.size();
            const EntryType type = live->Stat(parts[i]).type;
            // Nothing exists below a missing name, so the walk ends and the remaining parts keep
            // the archive's spelling. With "Data" on disk but no "New" in it, "data/New/a.txt"
            // becomes "Data/New/a.txt".
            if (type == EntryType::Missing) {
                live.reset();
                break;
            }
            if (type == EntryType::Symlink || type != (last ? EntryType::File : EntryType::Folder)) {
                const std::string path = live->PathOf(parts[i]);
                Discard();
                return Refuse(why, path + (type == EntryType::Symlink ? " is a link" : " is in the way"));
            }
            if (!last)
                live = live->Child(parts[i], false, 0, nullptr);
        }
        targets.push_back(std::move(parts));
    }
    // Stored only when every file has passed, with one entry for each of m_files in the same
    // order; MoveIn pairs the two by index.
    m_targets = std::move(targets);
    return true;
}

bool CArchiveStage::MoveIn(std::string* why, const std::vector<std::string>& retire)
{
    if (!CheckTarget(why))
        return false;
    std::vector<ArchiveMove> moves;
    std::set<std::string> targets;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        const auto& parts = m_targets[i];
        ArchiveMove move;
        move.retire = false;
        move.target = parts;
        move.source = SplitComponents(m_files[i]);
        // Must be read before any move, because afterwards the new file would be taken for an old
        // one. The rollback depends on it to choose between restoring a file and removing it.
        move.existed = TargetType(m_target, parts) == EntryType::File;
        targets.insert(CaseFoldedName(JoinComponents(parts)));
        moves.push_back(std::move(move));
    }
    for (const auto& name : retire) {
        const EntryType type = m_target.Stat(name).type;
        // Skips names the archive itself brings, in any letter case, since retiring one would take
        // away the file just moved in. Missing names and folders are skipped too.
        if (targets.count(CaseFoldedName(name)) || (type != EntryType::File && type != EntryType::Symlink))
            continue;
        moves.push_back(ArchiveMove{true, true, {name}, {}});
    }
    // Every new file reaches the disk before any of them replaces an old one,
    // all at once: one sync of each a while would take seconds for thousands.
    FileError error;
    if (!m_stage->SyncFileSystem(&error)) {
        Discard();
        return Refuse(why, "the unpacked files cannot be written to the disk in " + m_target.Path() + ": " +
                               error.text);
    }
    // The journal first: a run that dies from here on is rolled back at start.
    if (!WriteFileWhole(*m_stage, kJournalName, BuildArchiveJournal(moves), kJournalMode, &error)) {
        // No target has been touched yet, so dropping the stage is enough and no rollback is
        // needed.
        Discard();
        return Refuse(why,
                      "the archive's journal cannot be written in " + m_target.Path() + ": " + error.text);
    }
    std::string failure;
    for (std::size_t i = 0; i < moves.size() && failure.empty(); ++i) {
        if (m_moveFault)
            m_moveFault(i);
        if (!ApplyMove(m_target, *m_stage, moves[i], &failure))
            failure = JoinComponents(moves[i].target) + ": " + failure;
    }
    if (failure.empty())
        failure = SyncTargetFolders(m_target, moves);
    if (!failure.empty()) {
        // The rollback must come before Discard, because the old files lie in the stage that
        // Discard deletes.
        RollBackMoves(m_target, *m_stage, moves);
        Discard();
        return Refuse(why, "moving the archive into " + m_target.Path() +
                               " failed (everything put back): " + failure);
    }
    // Every file is in: without its journal the stage is only a leftover.
    m_stage->Remove(kJournalName, nullptr);
    // The journal's removal is synced before the tree goes. Otherwise a run that died while
    // deleting could leave the journal beside a half-emptied stage, and the next start would undo
    // a finished move-in, removing the files it had added.
    m_stage->Sync(nullptr);
    Discard();
    return true;
}

void CArchiveStage::RecoverLeftovers(const FolderHandle& target)
{
    auto entries = target.List(nullptr);
    if (!entries)
        return;
    for (const auto& [name, type] : *entries) {
        if (type != EntryType::Folder || !IsStageName(name))
            continue;
        auto stage = target.Child(name, false, 0, nullptr);
        if (stage && stage->Stat(kJournalName).type == EntryType::File) {
            FileError error;
            auto text = ReadFileWhole(*stage, kJournalName, kMaxJournalBytes, &error);
            // MoveIn starts moving only after the journal is written whole, so one cut short
            // during its writing belongs to a run that had changed nothing in the target.
            auto moves = text ? ParseArchiveJournal(*text) : std::nullopt;
            if (moves) {
                LOG_ERROR("an archive's move into %s did not finish: its %zu files are put back",
                          target.Path().c_str(), moves->size());
                RollBackMoves(target, *stage, *moves);
            } else {
                LOG_ERROR("the archive journal in %s cannot be read: %s", target.PathOf(name).c_str(),
                          text ? "it does not parse" : error.text.c_str());
            }
        }
        FileError error;
        // Reached for stages with and without a journal; it comes after the rollback, which still
        // needs the files in "o" and "n". A failure is logged and the loop goes on to the next
        // leftover.
        if (!target.RemoveTree(name, &error))
            LOG_ERROR("the unpacking leftover %s cannot be removed: %s", target.PathOf(name).c_str(),
                      error.text.c_str());
        else
            LOG_LINE("the unpacking leftover %s is removed", target.PathOf(name).c_str());
    }
}
