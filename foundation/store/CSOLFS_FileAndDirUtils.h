// The node store's thin layer over its storage file (CStorage): opening with
// recovery from a corrupted file, directories, whole-file reads and writes, and
// deletes. Every failure of a storage call is written to the storage error log
// ("\solfslog\SOLFSWriteError.log") with its result code and text; the
// operations themselves return only success or failure. Any thread.
#pragma once

#include "foundation/log/LogFormat.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class CStorage;

// What a write or read takes: the file's path inside the storage file
// (backslash-separated, e.g. "\4\515\7\node.info") and, for a write, whether
// the content is replaced and the length cap of an append (0 = none).
struct SolfsFileOptions
{
    std::string path;
    bool rewrite = false;
    std::size_t cap = 0;
};

namespace CSOLFS_FileAndDirUtils {

// Opens "<folder>/<name>", creating it when missing. A corrupted file is deleted
// and made anew once; a file corrupted again, one that cannot be deleted, or a
// read-only one fails (logged and shown to the user). On success `handle` holds
// the open store; on failure it is empty.
bool SOLFS_CreateST(const std::string& folder, const std::string& name, std::shared_ptr<CStorage>& handle);

// True when the directory exists afterwards (or the path is empty). With `ask`
// the user is asked before it is made.
bool SOLFS_CheckAndCreateDir(const std::string& path, bool ask, CStorage* storage);

// Makes the directory and every missing parent, top first: 0, or the storage
// result code of the step that failed.
int SOLFS_WriteDirectory(CStorage* storage, const std::string& path);

// Deletes every file directly in `directory` whose name matches `pattern`
// ("*.*" = all); sub-directories and their files stay.
void SOLFS_DeleteDirectoryAllFileWithName(const std::string& pattern, CStorage* storage,
                                          std::string directory);

// Writes `data` as the options say. True: written whole; false: nothing of it
// was applied (every write is all or nothing).
bool WriteSOLFSFile(const SolfsFileOptions& options, std::string_view data, CStorage* storage);

// Reads the whole file into `data`. 1: read; 0: failed (logged); -1: the file
// does not exist (not logged).
int ReadSOLFSFile(const SolfsFileOptions& options, std::string& data, CStorage* storage);

// Reads the file from byte `from` on into `data`, and its whole length into
// `size`; results as ReadSOLFSFile.
int ReadSOLFSFileFrom(const std::string& path, std::int64_t from, std::string& data, std::int64_t& size,
                      CStorage* storage);
// The length of a file without reading it: 1 with `size` set; 0 failed
// (logged); -1 the file does not exist.
int GetSOLFSFileSize(const std::string& path, std::int64_t& size, CStorage* storage);

// 1: deleted; -1: the file was not there (not logged, not a failure);
// 0: the storage failed (logged).
int DeleteSOLFFile(const std::string& path, CStorage* storage);

} // namespace CSOLFS_FileAndDirUtils

// One value of a storage error log entry, a text or a number, as the entry's
// format takes it (a text is viewed, not copied: it lives as long as the call).
class StorageLogValue
{
public:
    StorageLogValue(std::string_view text) : m_arg{logformat::ArgKind::Text, 0, text} {}
    StorageLogValue(const char* text) : StorageLogValue(std::string_view(text ? text : "(null)")) {}
    StorageLogValue(const std::string& text) : StorageLogValue(std::string_view(text)) {}
    template <std::signed_integral T>
    StorageLogValue(T number)
        : m_arg{logformat::ArgKind::Signed, static_cast<std::uint64_t>(static_cast<std::int64_t>(number)), {}}
    {}
    template <std::unsigned_integral T>
    StorageLogValue(T number) : m_arg{logformat::ArgKind::Unsigned, static_cast<std::uint64_t>(number), {}}
    {}

    const logformat::Arg& Arg() const { return m_arg; }

private:
    logformat::Arg m_arg;
};

// Appends one entry to the storage error log: a banner, the local time,
// "(Length=%d)" and the message of `format` with `values`, made as a log
// line's message is (logformat::AppendMessage): the format's own text as it
// stands, every text value bounded and its control bytes escaped, so that a
// path or a storage text cannot break the entry or forge another. Rolls the
// file over past 10 MiB; the message goes to the debugger output as well. Any
// thread.
void WriteStorageErrorLog(std::string_view format, std::initializer_list<StorageLogValue> values = {});

// The text of a storage result code ("Success" for 0; strerror for unknown codes).
std::string GetStorageErrorText(int code);
