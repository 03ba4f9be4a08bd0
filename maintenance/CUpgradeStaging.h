// Staging of downloaded upgrade files: a file's zip archive is checked and
// unpacked into a fresh folder of the program folder, and only when every
// entry came out whole are its files moved below TopDir. Nothing of a file
// with one bad entry is staged, and nothing is written outside the program
// folder: the host's tree is only looked at, without following links, to
// match existing names in their letter case. What is staged takes the program
// folder's sharing on top of its own mode (platform::SharedMode: folders 0700
// where only the folder's owner writes it), so that the driver of any user who
// may write the folder installs or drops a set another one staged.
#pragma once

#include "maintenance/UpgradeManifest.h"
#include "maintenance/UpgradeTarget.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FolderHandle;
struct NewEntryMode;
} // namespace platform

class CUpgradeStaging
{
public:
    explicit CUpgradeStaging(UpgradeFolders folders) : m_folders(std::move(folders)) {}

    // Stages the entries of the zip `archive` below TopDir/<target> (the
    // components ResolveUpgradePath gave). Each entry must have a safe relative
    // name (no "..", not absolute), be a plain file or folder (no link, no
    // device), and unpack whole with its recorded size and CRC; at most
    // kMaxEntries entries unpacking to at most kMaxUnpackedSize bytes. A file
    // of the host's tree that is a link, or a folder where a file goes (or the
    // other way), refuses the archive too. True with the staged files added to
    // `staged`; false with the reason in *why and nothing staged.
    bool StageArchive(std::string archive, const std::vector<std::string>& target,
                      std::vector<StagedFile>& staged, std::string* why);

private:
    UpgradeFolders m_folders;
};

// The folder `components` below `root`, each part reached without following a
// link; with `create` missing parts are made with `mode`.
std::optional<platform::FolderHandle> OpenFolderPath(const platform::FolderHandle& root,
                                                     const std::vector<std::string>& components, bool create,
                                                     platform::NewEntryMode mode, std::string* why);
