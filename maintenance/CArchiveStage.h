// Unpacking a downloaded zip archive into a folder of the host's or the
// program's tree without trusting it: the entries are written into a fresh
// staging folder inside the target, checked (safe relative names, plain files
// and folders only, whole with their size and CRC, within the entry and byte
// caps), and moved in only when every entry came out whole and no name on the
// way in the target is a link or of the other type. A refused archive leaves
// the target as it was, and so does a move-in that fails or dies half-way. The archives come over plain HTTP
// and nothing authenticates them: these checks keep them inside their folder, no more.
// What is made (the staging folder, its journal, the files and folders moved
// in: files 0644, folders 0755) has the sharing of the folder it is made in
// on top (platform::SharedMode), so that the driver of any user who may write
// the target moves an archive in again or puts back what another one left.
#pragma once

#include "platform/FolderHandle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One step of an archive's move-in, as its journal names it.
struct ArchiveMove
{
    bool retire = false;             // an old file that goes (not replaced by a new one)
    bool existed = false;            // the target was there before
    std::vector<std::string> target; // below the target folder
    std::vector<std::string> source; // a new file: below the stage's "n", as the archive names it
};

struct ArchiveLimits
{
    std::size_t maxEntries = 10000;
    std::uint64_t maxBytes = std::uint64_t{2} << 30; // unpacked, all entries together
};

class CArchiveStage
{
public:
    // Works in `target` (the folder the files are meant for), reached by the
    // caller without following links.
    CArchiveStage(platform::FolderHandle target, ArchiveLimits limits);
    // Removes the staging folder and whatever is still in it.
    ~CArchiveStage();
    CArchiveStage(const CArchiveStage&) = delete;
    CArchiveStage& operator=(const CArchiveStage&) = delete;

    // Unpacks the zip file `zipPath` into the staging folder. False with the
    // reason in *why when any entry is refused or fails; nothing is staged then.
    bool Unpack(const std::string& zipPath, std::string* why);
    // Checks where every staged file goes: an existing name that differs
    // only in letter case is the one meant; no name on the way may be a link,
    // a file where a folder goes or the other way. On failure the stage is dropped.
    bool CheckTarget(std::string* why);
    // Moves every staged file into the target (CheckTarget first), replacing
    // files of the same name, and moves out the files of the target named in
    // `retire` (single names; those the archive brings are replaced instead).
    // All or nothing: a journal in the staging folder names every move before
    // the first, each replaced file keeps a second name there until the end,
    // a failure puts everything back, and a run that dies half-way is put
    // back by RecoverLeftovers at the next start. Every new file is on the
    // disk before the first replaces an old one (one sync of their file
    // system), each touched folder is synced once after the renames.
    bool MoveIn(std::string* why, const std::vector<std::string>& retire = {});
    // At start: every staging folder left in `target` (".unpack-" and six
    // letters) goes, after a move-in its journal names has been put back.
    static void RecoverLeftovers(const platform::FolderHandle& target);

    // Tests: called before each step of MoveIn with its index (the new files
    // in archive order, then the old files that go); a test ends the process there.
    void SetMoveFault(std::function<void(std::size_t step)> fault) { m_moveFault = std::move(fault); }

    // The name of the archive's last entry as stored ("/" separators).
    const std::string& LastEntryName() const { return m_lastEntry; }
    // The staged files' paths relative to the target, in archive order.
    const std::vector<std::string>& Files() const { return m_files; }
    const platform::FolderHandle& Target() const { return m_target; }

private:
    void Discard();

    platform::FolderHandle m_target;
    ArchiveLimits m_limits;
    std::optional<platform::FolderHandle> m_stage;
    std::string m_stageName;
    std::string m_lastEntry;
    std::vector<std::string> m_files;
    std::vector<std::vector<std::string>> m_targets; // by CheckTarget, per file
    std::function<void(std::size_t)> m_moveFault;
};

// Opens `components` below `root` one name at a time, never through a link;
// each existing name is matched without regard to letter case (exactly one
// must match). With `create` missing folders are made (0755, shared as above).
std::optional<platform::FolderHandle> OpenTreeFolder(const std::string& root,
                                                     const std::vector<std::string>& components, bool create,
                                                     std::string* why);
