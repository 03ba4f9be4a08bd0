// The record of a staged upgrade set, written last when a download has been
// staged: every staged file (its path below TopDir, size, SHA-256 and mode)
// and the "\LastFiles.xml" entries that installing the set records. Only a set
// whose files still match it is installed.
#pragma once

#include "maintenance/UpgradeFileList.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class FolderHandle;
struct FileError;
struct NewEntryMode;
} // namespace platform

struct StagedFile
{
    std::string path; // below TopDir, "/" between the parts
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hex digits
    unsigned mode = 0644;

    friend bool operator==(const StagedFile&, const StagedFile&) = default;
};

struct UpgradeManifest
{
    std::map<std::string, StagedFile> files; // by path
    UpgradeVersions lastFiles;

    bool Empty() const { return files.empty(); }
    void Put(StagedFile file) { files[file.path] = std::move(file); }
    std::string Serialize() const;
    // Nothing (with *why) for text that does not parse or holds a bad entry.
    static std::optional<UpgradeManifest> Parse(std::string_view text, std::string* why);

    friend bool operator==(const UpgradeManifest&, const UpgradeManifest&) = default;
};

// Writes `bytes` as the file `name` of `folder` whole or not at all: a new
// file beside it, synced, renamed over it, the folder synced. New files get
// `mode`; a replaced file keeps its own, and with a shared `mode`
// (platform::SharedMode) both get at least the sharing of `folder`.
bool WriteFileWhole(const platform::FolderHandle& folder, const std::string& name, std::string_view bytes,
                    platform::NewEntryMode mode, platform::FileError* error);
// The whole file `name` of `folder` (at most `limit` bytes,
// FolderHandle::ReadBounded); nothing when it is missing, longer, a link, not
// a regular file or unreadable (*error: the name and why).
std::optional<std::string> ReadFileWhole(const platform::FolderHandle& folder, const std::string& name,
                                         std::size_t limit, platform::FileError* error);
