// Reads zip archives (downloaded and upgrade packages, the packed language
// tables) from a file or from memory, walks their entries and extracts them into
// a folder or into memory. Never writes an archive. One thread per object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class CUnzipper
{
public:
    struct EntryInfo
    {
        std::string name; // as stored, with "/" separators
        std::string comment;
        std::uint32_t versionMadeBy = 0;
        std::uint32_t versionNeeded = 0;
        std::uint32_t flags = 0;
        std::uint32_t compressionMethod = 0;
        std::uint32_t dosDateTime = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        std::uint32_t internalAttributes = 0;
        std::uint32_t externalAttributes = 0;
        bool folder = false; // the name ends with a separator
    };

    // The largest entry ReadEntry brings into memory; larger entries are refused
    // before anything is allocated.
    static constexpr std::uint64_t kMaxReadSize = std::uint64_t{256} << 20;
    // Extraction reads and writes in pieces of this size.
    static constexpr std::size_t kPieceSize = 20480;

    CUnzipper();
    virtual ~CUnzipper();
    CUnzipper(const CUnzipper&) = delete;
    CUnzipper& operator=(const CUnzipper&) = delete;

    // Opens the archive at `zipPath` (closing an open one first) and remembers the
    // path without its last extension as the default output folder. 1 when open.
    int OpenArchive(const std::string& zipPath);
    // Opens an archive held in memory; the bytes are copied, so the caller's buffer
    // may go at once. There is no default folder. 1 when open.
    int OpenArchiveFromMemory(std::string_view bytes);
    // The same taking the bytes over (no copy of a large archive).
    int OpenArchiveFromMemory(std::string&& bytes);
    // 1 when the archive closed cleanly (or none was open).
    int CloseArchive();
    bool IsOpen() const;
    const std::string& GetDefaultFolder() const { return m_defaultFolder; }

    // OpenArchive, then ExtractAll into `folder`.
    int ExtractArchive(const std::string& zipPath, const std::string& folder);
    // Writes every entry under `folder` (empty: the default folder). The names of
    // all entries are checked first: an archive with a name that is absolute or
    // climbs out of the folder writes nothing. 1 when every entry was written; the
    // first entry that fails ends with 0.
    int ExtractAll(const std::string& folder);

    // The number of entries; -1 when no archive is open or it cannot be read.
    int GetEntryCount();
    // 1 on success; 0 past the last entry or without an archive.
    int MoveToFirstEntry();
    int MoveToNextEntry();
    // 1 when the 0-based index exists.
    int MoveToEntry(int index);
    // 1 when an entry of that name (compared without regard to case) exists.
    int MoveToEntry(std::string_view name);
    // 1 when the current entry's information was read.
    int GetEntryInfo(EntryInfo& info);

    // Writes the current entry under `folder` (empty: the default folder),
    // replacing a file of the same name. The entry goes to a temporary file that
    // replaces the target only when its length and CRC are right: a failed entry
    // leaves no file behind and an existing file as it was. A folder entry is done
    // at once. 0 for an unsafe name, a read or write failure, a bad CRC.
    int ExtractEntry(const std::string& folder);
    // The current entry's bytes, checked against its length and CRC. 1 on
    // success; 0 with `out` empty otherwise (also above kMaxReadSize).
    int ReadEntry(std::string& out);
    // MoveToEntry(name), then ReadEntry.
    int ReadEntry(std::string_view name, std::string& out);
    // The current entry's bytes handed to `take` a piece at a time (at most
    // kPieceSize bytes each), so that an entry of any size costs no more
    // memory than a piece; its length and CRC are checked as it goes and at
    // its end. 1 when the entry came whole and intact and `take` took every
    // piece; 0 otherwise (also when `take` returns false, which ends the
    // read), and then what `take` was given is not the entry and is to be
    // dropped.
    int ReadEntryInPieces(const std::function<bool(std::string_view piece)>& take);

    // 1 when `path` is (or has been made) a folder.
    static int EnsureFolder(const std::string& path);
    // EnsureFolder of the part before the last "/"; 0 when there is none.
    static int EnsureParentFolder(const std::string& path);
    // The entry name as a path relative to the target folder ("/" separators,
    // "\" taken as a separator too, "." parts dropped); empty when the name is
    // empty, absolute, has a drive letter or a ".." part.
    static std::string SafeRelativePath(std::string_view entryName);

private:
    struct Archive;
    std::unique_ptr<Archive> m_archive;
    std::string m_defaultFolder;
};
