// Zip reading on minizip. See CUnzipper.h.
#include "foundation/codec/CUnzipper.h"

#include "foundation/log/Log.h"
#include "platform/File.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <minizip/unzip.h>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// An archive image in memory, read through minizip's file functions.
struct MemoryFile
{
    // The handle reads out of this string through the callbacks below, so its contents must stay
    // as they are while the archive is open.
    std::string bytes;
    // Stays at or below bytes.size(): MemSeek refuses anything beyond it and MemRead advances by
    // no more than what is left. MemRead's unsigned subtraction relies on that.
    std::uint64_t pos = 0;
};

// The stream handed back is the MemoryFile itself, so one image has one cursor and serves one open
// stream at a time. The file name is ignored, and a mode other than plain reading is refused with
// null.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    static_cast<MemoryFile*>(opaque)->pos = 0;
    return opaque;
}

// Near the end the count comes out short instead of failing: with 100 bytes, pos 90 and a request
// for 20, it copies 10 and returns 10; the next read returns 0.
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* file = static_cast<MemoryFile*>(stream);
    const std::uint64_t left = file->bytes.size() - file->pos;
    const uLong n = static_cast<uLong>(std::min<std::uint64_t>(size, left));
    std::memcpy(buf, file->bytes.data() + file->pos, n);
    file->pos += n;
    return n;
}

uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream)
{
    return static_cast<MemoryFile*>(stream)->pos;
}

// Returns 0 on success and -1 otherwise, with pos untouched on failure. The offset is unsigned, so
// a seek goes forward from its origin; from the end only an offset of 0 is accepted.
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<MemoryFile*>(stream);
    const std::uint64_t size = file->bytes.size();
    std::uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = size;
        break;
    default:
        return -1;
    }
    // Written without base + offset, which could wrap. The first test keeps size - offset from
    // going below zero. With size 100 and base 60, offset 40 passes and lands on the end, while 50
    // fails because 60 > 50.
    if (offset > size || base > size - offset)
        return -1; // never past the end of the image
    file->pos = base + offset;
    return 0;
}

// Frees nothing, because the image belongs to Archive::memory and goes with it.
int ZCALLBACK MemClose(voidpf, voidpf)
{
    return 0;
}

// There is no error state to report; a reader notices the end of the data by the short count from
// MemRead.
int ZCALLBACK MemError(voidpf, voidpf)
{
    return 0;
}

// Sets the file's last-write time to the entry's DOS date-time, read as local time.
void SetFileTimeFromDos(const fs::path& path, const tm_unz& date)
{
    std::tm tm{};
    // minizip gives the full year while std::tm counts from 1900, so 2024 becomes 124. The month
    // needs no shift, as both count it from 0.
    tm.tm_year = static_cast<int>(date.tm_year) - 1900;
    tm.tm_mon = static_cast<int>(date.tm_mon);
    tm.tm_mday = static_cast<int>(date.tm_mday);
    tm.tm_hour = static_cast<int>(date.tm_hour);
    tm.tm_min = static_cast<int>(date.tm_min);
    tm.tm_sec = static_cast<int>(date.tm_sec);
    // A negative value makes mktime work out itself whether daylight saving time applied on that
    // date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // The date has no time_t equivalent; the file keeps the time it got when it was written.
    if (t == static_cast<std::time_t>(-1))
        return;
    // The error is dropped on purpose of the overload: a file whose time cannot be set still
    // counts as extracted.
    std::error_code ec;
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t)),
                        ec);
}

// A name for the temporary file beside `target`, unique within the process.
fs::path TemporaryPath(const fs::path& target)
{
    // Two calls can read the same clock value; the counter still tells their names apart, and
    // being atomic it does so across threads.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Extending the target's own path keeps the temporary file in the same folder, so the later
    // rename does not have to cross file systems.
    fs::path tmp = target;
    tmp += ".~unzip" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1));
    return tmp;
}

// Both kinds count on every platform, since entry names may have been written with either.
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

// Owns the minizip handle together with the image it may read from. The destructor body runs
// before the members are destroyed, so unzClose can still call MemClose on a living MemoryFile.
struct CUnzipper::Archive
{
    unzFile handle = nullptr;
    std::unique_ptr<MemoryFile> memory; // set for archives opened from memory
    // Set by the MoveTo methods and required by GetEntryInfo, and through it by reading and
    // extracting. A newly opened archive has no current entry until one of them succeeds.
    bool hasCurrent = false;

    ~Archive()
    {
        if (handle)
            unzClose(handle);
    }
};

CUnzipper::CUnzipper() = default;

CUnzipper::~CUnzipper()
{
    CloseArchive();
}

bool CUnzipper::IsOpen() const
{
    return m_archive && m_archive->handle;
}

// Whatever was open before is closed first, so a failed open leaves no archive rather than the old
// one.
int CUnzipper::OpenArchive(const std::string& zipPath)
{
    try {
        CloseArchive();
        auto archive = std::make_unique<Archive>();
        archive->handle = unzOpen64(zipPath.c_str());
        if (!archive->handle)
            return 0;
        m_archive = std::move(archive);
        const fs::path path(zipPath);
        // The folder used when a caller passes an empty one: "/data/pack.zip" gives "/data/pack".
        m_defaultFolder = (path.parent_path() / path.stem()).string();
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("open %s failed: %s", zipPath.c_str(), e.what());
    }
    return 0;
}

// Copies the bytes into a string of its own and passes that to the rvalue overload, so the
// caller's buffer need not outlive the call.
int CUnzipper::OpenArchiveFromMemory(std::string_view bytes)
{
    try {
        return OpenArchiveFromMemory(std::string(bytes));
    } catch (const std::exception& e) {
        LOG_ERROR("open from memory failed: %s", e.what());
    }
    return 0;
}

// Takes over the string without copying it. CloseArchive has emptied m_defaultFolder and nothing
// sets it here, so extraction from memory needs an explicit folder.
int CUnzipper::OpenArchiveFromMemory(std::string&& bytes)
{
    try {
        CloseArchive();
        auto archive = std::make_unique<Archive>();
        archive->memory = std::make_unique<MemoryFile>();
        archive->memory->bytes = std::move(bytes);
        zlib_filefunc64_def functions{};
        functions.zopen64_file = MemOpen;
        functions.zread_file = MemRead;
        functions.zwrite_file = MemWrite;
        functions.ztell64_file = MemTell;
        functions.zseek64_file = MemSeek;
        functions.zclose_file = MemClose;
        functions.zerror_file = MemError;
        // Points at the heap object, not at the unique_ptr, so the address stays good when
        // `archive` is moved into m_archive below.
        functions.opaque = archive->memory.get();
        // minizip copies the function table, so the local one may go out of scope. The name only
        // fills the parameter; MemOpen does not look at it.
        archive->handle = unzOpen2_64("memory", &functions);
        if (!archive->handle)
            return 0;
        m_archive = std::move(archive);
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("open from memory failed: %s", e.what());
    }
    return 0;
}

// Closing with nothing open counts as success. The result is 0 only when unzClose reports an
// error, and the archive is gone in that case too.
int CUnzipper::CloseArchive()
{
    m_defaultFolder.clear();
    if (!m_archive)
        return 1;
    int rc = UNZ_OK;
    if (m_archive->handle) {
        // Ends an entry that may still be open before its archive goes. With none open it merely
        // returns an error code, which is ignored.
        unzCloseCurrentFile(m_archive->handle);
        rc = unzClose(m_archive->handle);
        // Without this, ~Archive would close the same handle a second time in the reset below.
        m_archive->handle = nullptr;
    }
    m_archive.reset();
    return rc == UNZ_OK ? 1 : 0;
}

// The archive stays open afterwards, whatever the outcome of the extraction. An empty `folder`
// means the default one derived from zipPath.
int CUnzipper::ExtractArchive(const std::string& zipPath, const std::string& folder)
{
    return OpenArchive(zipPath) ? ExtractAll(folder) : 0;
}

// Walks the entries twice, first checking names and then writing. A failure in the second walk
// stops there, and files already extracted stay in place.
int CUnzipper::ExtractAll(const std::string& folder)
{
    try {
        const std::string target = folder.empty() ? m_defaultFolder : folder;
        // An archive without entries gives 0 as well, though by then the target folder has been
        // created.
        if (!IsOpen() || !EnsureFolder(target) || GetEntryCount() <= 0)
            return 0;
        // Every name is checked before anything is written.
        EntryInfo info;
        for (int rc = MoveToFirstEntry(); rc; rc = MoveToNextEntry()) {
            if (!GetEntryInfo(info))
                return 0;
            if (SafeRelativePath(info.name).empty()) {
                LOG_LINE("archive refused: entry \"%s\" would leave the target folder", info.name.c_str());
                return 0;
            }
        }
        for (int rc = MoveToFirstEntry(); rc; rc = MoveToNextEntry())
            if (!ExtractEntry(target))
                return 0;
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("extract into %s failed: %s", folder.c_str(), e.what());
    }
    return 0;
}

// Returns -1 when nothing is open, when minizip fails, or when the count does not fit the int
// result.
int CUnzipper::GetEntryCount()
{
    if (!IsOpen())
        return -1;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_archive->handle, &global) != UNZ_OK || global.number_entry > INT32_MAX)
        return -1;
    return static_cast<int>(global.number_entry);
}

int CUnzipper::MoveToFirstEntry()
{
    if (!IsOpen())
        return 0;
    m_archive->hasCurrent = unzGoToFirstFile(m_archive->handle) == UNZ_OK;
    return m_archive->hasCurrent ? 1 : 0;
}

// Stepping past the last entry clears the current one, so further calls keep returning 0 until
// another move succeeds.
int CUnzipper::MoveToNextEntry()
{
    if (!IsOpen() || !m_archive->hasCurrent)
        return 0;
    m_archive->hasCurrent = unzGoToNextFile(m_archive->handle) == UNZ_OK;
    return m_archive->hasCurrent ? 1 : 0;
}

// Walks from the start, so the cost grows with the index: index 3 takes one first move and three
// next moves. An index out of range fails before anything moves, leaving the current entry alone.
int CUnzipper::MoveToEntry(int index)
{
    const int count = GetEntryCount();
    if (index < 0 || index >= count || !MoveToFirstEntry())
        return 0;
    for (int i = 0; i < index; ++i)
        if (!MoveToNextEntry())
            return 0;
    return 1;
}

int CUnzipper::MoveToEntry(std::string_view name)
{
    if (!IsOpen())
        return 0;
    // unzLocateFile needs a zero-terminated string, which a string_view does not promise.
    const std::string wanted(name);
    // The 2 asks minizip for a comparison that ignores case. A failed search leaves no current
    // entry, even if there was one before.
    m_archive->hasCurrent = unzLocateFile(m_archive->handle, wanted.c_str(), 2) == UNZ_OK;
    return m_archive->hasCurrent ? 1 : 0;
}

// `info` is written only after both minizip calls have succeeded, so an entry that cannot be read
// leaves the caller's old values in it.
int CUnzipper::GetEntryInfo(EntryInfo& info)
{
    try {
        if (!IsOpen() || !m_archive->hasCurrent)
            return 0;
        unz_file_info64 raw{};
        if (unzGetCurrentFileInfo64(m_archive->handle, &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return 0;
        // Sized from the first call, so long names are never cut.
        std::string name(raw.size_filename, '\0');
        std::string comment(raw.size_file_comment, '\0');
        if (unzGetCurrentFileInfo64(m_archive->handle, &raw, name.data(), static_cast<uLong>(name.size()),
                                    nullptr, 0, comment.data(), static_cast<uLong>(comment.size())) != UNZ_OK)
            return 0;
        // Cuts at the first zero byte; with none, find returns npos and substr keeps the whole
        // name.
        info.name = name.substr(0, name.find('\0'));
        info.comment = comment.substr(0, comment.find('\0'));
        info.versionMadeBy = static_cast<std::uint32_t>(raw.version);
        info.versionNeeded = static_cast<std::uint32_t>(raw.version_needed);
        info.flags = static_cast<std::uint32_t>(raw.flag);
        info.compressionMethod = static_cast<std::uint32_t>(raw.compression_method);
        info.dosDateTime = static_cast<std::uint32_t>(raw.dosDate);
        info.crc = static_cast<std::uint32_t>(raw.crc);
        info.compressedSize = raw.compressed_size;
        info.uncompressedSize = raw.uncompressed_size;
        info.internalAttributes = static_cast<std::uint32_t>(raw.internal_fa);
        info.externalAttributes = static_cast<std::uint32_t>(raw.external_fa);
        // Judged by the trailing separator alone; the attributes are not consulted.
        info.folder = !info.name.empty() && IsSeparator(info.name.back());
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("entry information failed: %s", e.what());
    }
    return 0;
}

// Writes the current entry to a temporary file beside its target and renames it only after length
// and CRC have been checked, so a damaged entry does not touch an existing file.
int CUnzipper::ExtractEntry(const std::string& folder)
{
    // Declared outside the try so that the cleanup at the end can still see it after an exception.
    // Non-empty means there may be a file to remove.
    fs::path temporary;
    try {
        const std::string base = folder.empty() ? m_defaultFolder : folder;
        EntryInfo info;
        if (!EnsureFolder(base) || !GetEntryInfo(info))
            return 0;
        const std::string relative = SafeRelativePath(info.name);
        if (relative.empty()) {
            LOG_LINE("entry \"%s\" refused: it would leave the target folder", info.name.c_str());
            return 0;
        }
        if (info.folder)
            return 1; // folders come into being with the files in them

        const fs::path target = fs::path(base) / relative;
        if (!EnsureParentFolder(target.string()))
            return 0;
        // Fetched again for tmu_date, the date already split into fields; EntryInfo keeps only the
        // packed form.
        unz_file_info64 raw{};
        if (unzGetCurrentFileInfo64(m_archive->handle, &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return 0;

        temporary = TemporaryPath(target);
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        bool written = static_cast<bool>(file);
        // If the file did not open, the entry is not read at all. `written` going false inside the
        // callback also ends the reading.
        const bool whole =
            written && ReadEntryInPieces([&](std::string_view piece) {
                written = file.write(piece.data(), static_cast<std::streamsize>(piece.size())).good();
                return written;
            });
        // Closing flushes what the stream still buffers, so a full disk may show only now; that is
        // why fail() is tested after it.
        file.close();
        if (!whole || !written || file.fail()) {
            if (!written || file.fail())
                LOG_LINE("entry \"%s\" not extracted: its file %s cannot be written", info.name.c_str(),
                         temporary.string().c_str());
            std::error_code ec;
            fs::remove(temporary, ec);
            return 0;
        }
        // Replaces an existing file in one step, the new one whole on the disk first.
        std::string why;
        // Throwing leads to the shared handler, which logs the reason and lets the cleanup below
        // remove the temporary file.
        if (!platform::ReplaceFileByRename(temporary.string(), target.string(), &why))
            throw std::runtime_error(target.string() + ": " + why);
        // After the rename that name is gone, so the cleanup must have nothing left to do.
        temporary.clear();
        SetFileTimeFromDos(target, raw.tmu_date);
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("extract entry into %s failed: %s", folder.c_str(), e.what());
    }
    if (!temporary.empty()) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
    return 0;
}

// Succeeds only if the entry delivers exactly its declared length and its CRC matches; otherwise
// `out` comes back empty.
int CUnzipper::ReadEntry(std::string& out)
{
    out.clear();
    try {
        EntryInfo info;
        if (!GetEntryInfo(info))
            return 0;
        // Checked against the declared size before the resize below, so a huge declaration costs
        // no memory.
        if (info.uncompressedSize > kMaxReadSize) {
            LOG_LINE("entry \"%s\" refused: %llu bytes", info.name.c_str(),
                     static_cast<unsigned long long>(info.uncompressedSize));
            return 0;
        }
        if (unzOpenCurrentFile(m_archive->handle) != UNZ_OK)
            return 0;
        out.resize(static_cast<std::size_t>(info.uncompressedSize));
        std::size_t filled = 0;
        bool ok = true;
        while (filled < out.size()) {
            // minizip takes an unsigned length but returns an int, so a request is held to 1 GiB
            // to keep the count representable.
            const auto want = static_cast<unsigned>(std::min<std::size_t>(out.size() - filled, 1u << 30));
            const int n = unzReadCurrentFile(m_archive->handle, out.data() + filled, want);
            // Inside this loop 0 is a failure too: the entry ended before its declared length.
            if (n <= 0) {
                ok = false;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        char extra = 0;
        ok = ok &&
             unzReadCurrentFile(m_archive->handle, &extra, 1) == 0; // no bytes beyond the declared length
        const int closeRc = unzCloseCurrentFile(m_archive->handle);
        const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data()),
                                static_cast<uInt>(out.size()));
        if (ok && closeRc == UNZ_OK && crc == info.crc)
            return 1;
        LOG_LINE("entry \"%s\" could not be read whole and intact", info.name.c_str());
    } catch (const std::exception& e) {
        LOG_ERROR("read entry failed: %s", e.what());
    }
    out.clear();
    return 0;
}

// Hands the entry to `take` piece by piece, so memory use does not grow with its size. The length
// and CRC are known only at the end, so a caller must discard what it received when the result is
// 0. Each view is valid only during its call, because the buffer is reused.
int CUnzipper::ReadEntryInPieces(const std::function<bool(std::string_view piece)>& take)
{
    bool open = false;
    try {
        EntryInfo info;
        if (!GetEntryInfo(info) || unzOpenCurrentFile(m_archive->handle) != UNZ_OK)
            return 0;
        open = true;
        std::vector<char> piece(kPieceSize);
        std::uint64_t read = 0;
        uLong crc = crc32(0, nullptr, 0);
        bool ok = true;
        bool refused = false; // by `take`: its own failure, said by its caller
        for (;;) {
            const int n =
                unzReadCurrentFile(m_archive->handle, piece.data(), static_cast<unsigned>(piece.size()));
            if (n <= 0) {
                // 0 is the regular end of the entry, a negative value an error.
                ok = n == 0;
                break;
            }
            read += static_cast<std::uint64_t>(n);
            // No bytes beyond the declared length: an entry that would go on is not taken on.
            if (read > info.uncompressedSize) {
                ok = false;
                break;
            }
            crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(n));
            if (!take(std::string_view(piece.data(), static_cast<std::size_t>(n)))) {
                ok = false;
                refused = true;
                break;
            }
        }
        // Cleared before the close so that the cleanup after the catch does not close the entry
        // again.
        open = false;
        const int closeRc = unzCloseCurrentFile(m_archive->handle);
        // The read loop stops an entry that is too long; this length comparison catches one that
        // is too short.
        if (ok && closeRc == UNZ_OK && read == info.uncompressedSize && crc == info.crc)
            return 1;
        if (!refused)
            LOG_LINE("entry \"%s\" could not be read whole and intact", info.name.c_str());
    } catch (const std::exception& e) {
        LOG_ERROR("read entry failed: %s", e.what());
    }
    // Reached with `open` still set when something threw in between, such as the buffer allocation
    // or `take` itself.
    if (open)
        unzCloseCurrentFile(m_archive->handle);
    return 0;
}

// Makes the named entry the current one as a side effect. An unknown name gives 0 with `out`
// empty.
int CUnzipper::ReadEntry(std::string_view name, std::string& out)
{
    out.clear();
    return MoveToEntry(name) ? ReadEntry(out) : 0;
}

// Creates missing parent folders too. A path that exists but is not a folder gives 0.
int CUnzipper::EnsureFolder(const std::string& path)
{
    if (path.empty())
        return 0;
    std::error_code ec;
    if (fs::exists(path, ec))
        return fs::is_directory(path, ec) ? 1 : 0;
    fs::create_directories(path, ec);
    return !ec && fs::is_directory(path, ec) ? 1 : 0;
}

// For "out/a/b.txt" this ensures "out/a". A slash only at the front means the root, which needs no
// creating and gives 1; a path without "/" gives 0.
int CUnzipper::EnsureParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return slash == 0 ? 1 : 0;
    return EnsureFolder(path.substr(0, slash));
}

// Rebuilds the name from its parts, joined by "/", dropping empty and "." parts: "a\.\b//c.txt"
// becomes "a/b/c.txt". Empty means refused. Any ".." part refuses the name, even in "a/../b",
// which would stay inside the folder.
std::string CUnzipper::SafeRelativePath(std::string_view name)
{
    if (name.empty() || IsSeparator(name.front()))
        return {};
    if (name.size() >= 2 && name[1] == ':')
        return {}; // a drive letter
    std::string out;
    std::size_t start = 0;
    // `<=` lets a trailing separator yield one last empty part, which is dropped: "a/" gives "a".
    // The loop ends because start becomes end + 1, which is size + 1 after the last part.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return {};
        if (!part.empty() && part != ".") {
            if (part.find('\0') != std::string_view::npos)
                return {};
            if (!out.empty())
                out.push_back('/');
            out.append(part);
        }
        start = end + 1;
    }
    return out;
}
