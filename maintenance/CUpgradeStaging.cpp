#include "maintenance/CUpgradeStaging.h"

#include "foundation/codec/CUnzipper.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "maintenance/Refusal.h"
#include "maintenance/UpgradeHash.h"
#include "maintenance/UpgradeTypes.h"
#include "maintenance/ZipEntryCheck.h"
#include "platform/FolderHandle.h"

#include <exception>
#include <set>

namespace {

using platform::EntryType;
using platform::FileError;
using platform::FolderHandle;

// The permission bits a staged file keeps of its entry's Unix attributes (the
// high half of its external attributes), and the mode of one without them.
constexpr unsigned kMostMode = 0755;
constexpr unsigned kDefaultMode = 0644;
// The staging folders and TopDir's: the user's alone where only the program
// folder's owner writes it, shared with its other writers otherwise.
constexpr platform::NewEntryMode kStagingFolderMode = platform::SharedMode(0700);

// The staged file's mode: the entry's permission bits, at most 0755.
unsigned EntryMode(const CUnzipper::EntryInfo& info)
{
    const unsigned mode = (info.externalAttributes >> 16) & kMostMode;
    return mode != 0 ? mode : kDefaultMode;
}

// Follows `parts` through the host's tree from `live`, replacing each part by
// the existing name it means. `live` becomes empty once a part is new. The
// last part is a file when `lastIsFile`.
bool MatchParts(std::optional<FolderHandle>& live, std::vector<std::string>& parts, bool lastIsFile,
                std::string* why)
{
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!live)
            return true;
        auto match = MatchExistingName(*live, parts[i]);
        if (!match)
            return Refuse(why, live->PathOf(parts[i]) + " is met by several names that differ in case");
        parts[i] = *match;
        const bool last = i + 1 == parts.size();
        const EntryType type = live->Stat(parts[i]).type;
        if (type == EntryType::Symlink)
            return Refuse(why, live->PathOf(parts[i]) + " is a link");
        if (type == EntryType::Missing) {
            live.reset();
            continue;
        }
        if (last && lastIsFile) {
            if (type != EntryType::File)
                return Refuse(why, live->PathOf(parts[i]) + " is not a file");
            continue;
        }
        if (type != EntryType::Folder)
            return Refuse(why, live->PathOf(parts[i]) + " is not a folder");
        FileError error;
        live = live->Child(parts[i], false, 0, &error);
        if (!live)
            return Refuse(why, FormatString("%s cannot be opened: %s", parts[i].c_str(), error.text.c_str()));
    }
    return true;
}

struct UnpackedEntry
{
    std::vector<std::string> parts; // below TopDir
    StagedFile file;
};

} // namespace

std::optional<FolderHandle> OpenFolderPath(const FolderHandle& root,
                                           const std::vector<std::string>& components, bool create,
                                           platform::NewEntryMode mode, std::string* why)
{
    FileError error;
    auto folder = root.Duplicate(&error);
    if (!folder) {
        Refuse(why, root.Path() + " cannot be opened: " + error.text);
        return std::nullopt;
    }
    for (const auto& part : components) {
        auto next = folder->Child(part, create, mode, &error);
        if (!next) {
            Refuse(why, folder->PathOf(part) + ": " + error.text);
            return std::nullopt;
        }
        folder = std::move(next);
    }
    return folder;
}

bool CUpgradeStaging::StageArchive(std::string archive, const std::vector<std::string>& target,
                                   std::vector<StagedFile>& staged, std::string* why)
{
    FileError error;
    auto app = FolderHandle::Open(m_folders.appDir, &error);
    if (!app)
        return Refuse(why, "the program folder cannot be opened: " + error.text);

    CUnzipper zip;
    if (!zip.OpenArchiveFromMemory(std::move(archive)))
        return Refuse(why, "the file is not a zip archive");
    const int count = zip.GetEntryCount();
    if (count <= 0)
        return Refuse(why, "the archive holds no entry");
    if (static_cast<std::size_t>(count) > UpgradeLimits::kMaxEntries)
        return Refuse(why, FormatString("the archive holds %d entries", count));

    // The target folder as the host's tree names it.
    std::vector<std::string> base = target;
    std::optional<FolderHandle> baseLive = FolderHandle::Open(m_folders.parentDir, &error);
    if (!baseLive)
        return Refuse(why, "the host's folder cannot be opened: " + error.text);
    if (!MatchParts(baseLive, base, false, why))
        return false;

    std::string freshName;
    auto fresh = app->CreateTempFolder(".upgrade-", kStagingFolderMode, &freshName, &error);
    if (!fresh)
        return Refuse(why, "no staging folder: " + error.text);
    auto discard = [&]() { app->RemoveTree(freshName, nullptr); };

    std::vector<UnpackedEntry> unpacked;
    std::set<std::string> seen;
    CZipEntryCheck check(UpgradeLimits::kMaxUnpackedSize);
    try {
        for (int rc = zip.MoveToFirstEntry(); rc; rc = zip.MoveToNextEntry()) {
            CUnzipper::EntryInfo info;
            if (!zip.GetEntryInfo(info)) {
                discard();
                return Refuse(why, "an entry's information cannot be read");
            }
            std::string relative;
            if (!check.Admit(info, relative, why)) {
                discard();
                return false;
            }
            if (info.folder)
                continue; // folders come with the files in them

            UnpackedEntry entry;
            entry.parts = SplitComponents(relative);
            std::optional<FolderHandle> live;
            if (baseLive)
                live = baseLive->Duplicate(nullptr);
            if (!MatchParts(live, entry.parts, true, why)) {
                discard();
                return false;
            }
            entry.parts.insert(entry.parts.begin(), base.begin(), base.end());
            const std::string path = JoinComponents(entry.parts);
            if (!seen.insert(CaseFoldedName(path)).second) {
                discard();
                return Refuse(why, "the entry \"" + info.name + "\" is in the archive twice");
            }

            std::vector<std::string> folder(entry.parts.begin(), entry.parts.end() - 1);
            auto into = OpenFolderPath(*fresh, folder, true, kStagingFolderMode, why);
            if (!into) {
                discard();
                return false;
            }
            entry.file.path = path;
            entry.file.mode = EntryMode(info);
            // The manifest keeps the entry's own mode, which a new file installed from it gets.
            auto file = into->CreateNew(entry.parts.back(), platform::SharedMode(entry.file.mode), &error);
            if (!file) {
                discard();
                return Refuse(why, "unpacking \"" + info.name + "\" failed: " + error.text);
            }
            // Written a piece at a time as it unpacks: an entry costs a piece of memory.
            CSha256 hash;
            std::uint64_t size = 0;
            bool written = true;
            const bool whole = zip.ReadEntryInPieces([&](std::string_view piece) {
                hash.Add(piece);
                size += piece.size();
                written = file->Write(piece, &error);
                return written;
            });
            if (!written) {
                discard();
                return Refuse(why, "unpacking \"" + info.name + "\" failed: " + error.text);
            }
            if (!whole) {
                discard();
                return Refuse(why, "the entry \"" + info.name + "\" does not unpack with its size and CRC");
            }
            entry.file.size = size;
            entry.file.sha256 = hash.HexResult();
            unpacked.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        discard();
        return Refuse(why, e.what());
    }
    if (unpacked.empty()) {
        discard();
        return Refuse(why, "the archive holds no file");
    }

    // Every entry came out whole: into TopDir with them.
    auto top = app->Child(UpgradeFolders::kTopDir, true, kStagingFolderMode, &error);
    if (!top) {
        discard();
        return Refuse(why, "TopDir cannot be opened: " + error.text);
    }
    // A file moved before a later one failed stays in TopDir outside the
    // manifest, where the next installation check quarantines it.
    for (const auto& entry : unpacked) {
        std::vector<std::string> folder(entry.parts.begin(), entry.parts.end() - 1);
        auto from = OpenFolderPath(*fresh, folder, false, 0, why);
        auto to = OpenFolderPath(*top, folder, true, kStagingFolderMode, why);
        if (!from || !to || !from->ReplaceDurably(entry.parts.back(), *to, entry.parts.back(), &error)) {
            discard();
            return Refuse(why, "moving " + entry.file.path + " into TopDir failed: " + error.text);
        }
    }
    discard();
    for (const auto& entry : unpacked)
        staged.push_back(entry.file);
    return true;
}
