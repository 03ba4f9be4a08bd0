/*
 * Puts plain results in front of the calls of a CStorage: a function takes the store from its
 * caller, refuses a null one, makes the call and turns the storage code into a bool or a small
 * number. Codes that count as failures go to WriteStorageErrorLog, which formats the message and
 * hands it to WriteEntry for the log file and the debugger output. Failures while opening the
 * store are shown in a message box too. Stores belong to the callers; the only state kept here is
 * the lock around the error log.
 */
#include "foundation/store/CSOLFS_FileAndDirUtils.h"

#include "foundation/core/DebugOutput.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/Prompt.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CStorage.h"
#include "platform/File.h"
#include "platform/LocalTime.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <system_error>

namespace {

// Texts in the program's code page (GBK); the readable form is above each.
// 文件损坏，无法自动恢复\r\n请关掉程序后，手工删除文件:%s
constexpr const char kTextUnrepairable[] =
    "\xce\xc4\xbc\xfe\xcb\xf0\xbb\xb5\xa3\xac\xce\xde\xb7\xa8\xd7\xd4\xb6\xaf\xbb\xd6\xb8\xb4\r\n\xc7\xeb\xb9"
    "\xd8\xb5\xf4\xb3\xcc\xd0\xf2\xba\xf3\xa3\xac\xca\xd6\xb9\xa4\xc9\xbe\xb3\xfd\xce\xc4\xbc\xfe:%s";
// %s目录不存在,是否创建?
constexpr const char kTextAskCreateDir[] =
    "%s\xc4\xbf\xc2\xbc\xb2\xbb\xb4\xe6\xd4\xda,\xca\xc7\xb7\xf1\xb4\xb4\xbd\xa8?";
// 创建目录失败,错误号:%d path:%s
constexpr const char kTextCreateDirFailed[] =
    "\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbc\xca\xa7\xb0\xdc,\xb4\xed\xce\xf3\xba\xc5:%d path:%s";
// %s(%d):不能创建文件:%s ret:%d ErrorStrings:%s\r\n
constexpr const char kTextCannotCreate[] =
    "%s(%d):\xb2\xbb\xc4\xdc\xb4\xb4\xbd\xa8\xce\xc4\xbc\xfe:%s ret:%d ErrorStrings:%s\r\n";
// 文件:%s 文件长度:%d 或数据长度:%d
constexpr const char kTextLargeWrite[] =
    "\xce\xc4\xbc\xfe:%s \xce\xc4\xbc\xfe\xb3\xa4\xb6\xc8:%d \xbb\xf2\xca\xfd\xbe\xdd\xb3\xa4\xb6\xc8:%d";
// %s:读取文件:%s长度失败,err:%d, ErrorStrings:%s\r\n
constexpr const char kTextReadLengthFailed[] =
    "%s:\xb6\xc1\xc8\xa1\xce\xc4\xbc\xfe:%s\xb3\xa4\xb6\xc8\xca\xa7\xb0\xdc,err:%d, ErrorStrings:%s\r\n";
// %s:写文件:%s数据失败,err:%d, ErrorStrings:%s\r\n
constexpr const char kTextWriteFailed[] =
    "%s:\xd0\xb4\xce\xc4\xbc\xfe:%s\xca\xfd\xbe\xdd\xca\xa7\xb0\xdc,err:%d, ErrorStrings:%s\r\n";
// %s:读取文:%s数据失败,err:%d, ErrorStrings:%s\r\n
constexpr const char kTextReadFailed[] =
    "%s:\xb6\xc1\xc8\xa1\xce\xc4:%s\xca\xfd\xbe\xdd\xca\xa7\xb0\xdc,err:%d, ErrorStrings:%s\r\n";
// 不能删除文件:%s，错误码:%d, ErrorStrings:%s\r\n
constexpr const char kTextDeleteFailed[] = "\xb2\xbb\xc4\xdc\xc9\xbe\xb3\xfd\xce\xc4\xbc\xfe:%"
                                           "s\xa3\xac\xb4\xed\xce\xf3\xc2\xeb:%d, ErrorStrings:%s\r\n";

// Another driver on the same program folder has the store: nothing is wrong
// with the file, it is just not this driver's to use.
constexpr const char kTextInUse[] =
    "The data file %s is in use by another driver; this driver runs without stored data.\r\n";

// 10,485,760 bytes. The size is compared before an entry is appended, so the file can end up
// longer than this by its last entry.
constexpr std::uintmax_t kErrorLogLimit = 0xA00000;
// Not a limit on writes: longer data is noted in the error log and then written as usual.
constexpr std::size_t kLargeWrite = 0xA00000;

// Keeps the size check, the rename and the append of one entry together. Without it two threads
// could both find the log too long and both rename it.
std::mutex g_errorLogLock;

// The values of an entry, in the order its format's conversions take them.
class ListedValues final : public logformat::ArgSource
{
public:
    // Views the caller's array without copying it, so the source must not outlive the values it
    // was made from.
    explicit ListedValues(std::span<const StorageLogValue> values) : m_values(values) {}

    // Hands the values out strictly by position. The request is not looked at, so a call site must
    // list its values in the order of the format's conversions.
    bool Next(const logformat::Request&, logformat::Arg& arg) override
    {
        if (m_next == m_values.size())
            return false;
        arg = m_values[m_next++].Arg();
        return true;
    }

private:
    std::span<const StorageLogValue> m_values;
    std::size_t m_next = 0;
};

// The values may view temporaries, such as the string GetStorageErrorText returns, which live only
// until the caller's full expression ends. The result is a string of its own and can be kept.
std::string MakeMessage(std::string_view format, std::initializer_list<StorageLogValue> values)
{
    std::string message;
    ListedValues source(std::span<const StorageLogValue>(values.begin(), values.size()));
    logformat::AppendMessage(message, format, source);
    return message;
}

bool AppendStorageErrorLog(std::string_view text);

// The file comes first, so that the debugger line can say whether the entry reached it. A failed
// append is not passed on to the caller.
void WriteEntry(std::string_view message)
{
    // The mutex is not recursive: nothing called from here may log a storage error itself, or the
    // thread would block on its own lock. That is why AppendStorageErrorLog answers with false.
    std::lock_guard lock(g_errorLogLock);
    const bool written = AppendStorageErrorLog(message);
    // The log lies on the store's own disk: a full disk that fails the store
    // fails the log too, so the error is said on the debugger output as well.
    std::string_view line = message;
    // Many formats end in "\r\n"; without the cut, the suffix added below would land on a line of
    // its own.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::string said = "storage error: " + std::string(line);
    if (!written)
        said += " (the storage error log could not be written)";
    DebugOutput(said);
}

void LogNullStorage(const char* operation)
{
    WriteStorageErrorLog("%s:pStorage is NULL\r\n", {operation});
}

// Logs the entry and shows its message in a message box (opening the store only).
void LogAndShow(std::string_view format, std::initializer_list<StorageLogValue> values = {})
{
    // Formatted once, so the log and the box carry the same text. The box opens after WriteEntry
    // has released the log lock, so other threads can log while it waits for the user.
    const std::string message = MakeMessage(format, values);
    WriteEntry(message);
    GetPrompt().ShowMessage(GbkText(message));
}

void LogCallFailure(const char* call, int code)
{
    LogAndShow("%s error:%d, ErrorStrings:%s\r\n", {call, code, GetStorageErrorText(code)});
}

// Removes the database file and the journal files that belong to it.
bool RemoveStorageFile(const std::string& path, std::string& error)
{
    std::error_code ec;
    // The database goes first: if it cannot be removed, its journals stay too, since "-wal" may
    // hold committed changes not yet in the database file. A file that is already absent is no
    // error to remove().
    std::filesystem::remove(path, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The result speaks for the database file alone; what happens to the journals does not change
    // it.
    std::filesystem::remove(path + "-wal", ec);
    std::filesystem::remove(path + "-shm", ec);
    return true;
}

// Appends one entry to SOLFSWriteError.log, rolled over past kErrorLogLimit;
// false when the entry could not be written. Under g_errorLogLock.
bool AppendStorageErrorLog(std::string_view text)
{
    std::error_code ec;
    std::filesystem::path folder = ProgramPath("\\solfslog");
    platform::CreateSharedDirectories(folder.string());
    // The directory test decides, whatever the creation did: without the log folder, the entry
    // goes to a file in the module's folder.
    if (!std::filesystem::is_directory(folder, ec))
        folder = GetModuleDir();
    std::filesystem::path file = folder / "SOLFSWriteError.log";
    auto size = std::filesystem::file_size(file, ec);
    // The error must be tested first. For a log that does not exist yet, file_size returns the
    // largest possible value, which would otherwise look like a file to roll over.
    if (!ec && size > kErrorLogLimit) {
        // The time is added after the extension, giving "SOLFSWriteError.log" and 14 digits. If
        // the rename fails the entry is dropped, so a log past its limit does not go on growing.
        std::filesystem::rename(file, file.string() + platform::LocalTimeText("%Y%m%d%H%M%S"), ec);
        if (ec)
            return false;
    }
    std::string line = "\r\n-----------NewLog-----------\r\n";
    line += platform::LocalTimeText("%Y-%m-%d %H:%M:%S: ");
    // Counts the bytes of the message with its own line end, but not the banner or the time:
    // "abc\r\n" gives 5.
    line += FormatString("(Length=%d)", static_cast<int>(text.size()));
    line.append(text);
    line += "\r\n";
    return platform::AppendToFile(file.string(), line);
}

const char* const kWriteName = "CSOLFS_FileAndDirUtils::WriteSOLFSFile";
const char* const kReadName = "CSOLFS_FileAndDirUtils::ReadSOLFSFile";

} // namespace

namespace CSOLFS_FileAndDirUtils {

// Only a corrupted file that was removed leads to another pass. With passes at 2, the first
// damaged file is removed and leaves 1; a second one is removed as well and leaves 0, which ends
// the loop in failure. Every other outcome leaves at once.
bool SOLFS_CreateST(const std::string& folder, const std::string& name, std::shared_ptr<CStorage>& handle)
{
    const std::string path = folder + '/' + name;
    for (int passes = 2; passes > 0;) {
        // The handle is also an input: a store the caller still has in it is closed first.
        // Resetting alone would not do, as other owners could keep the store open, and
        // CStorage::Open refuses a path that a store of this process holds.
        if (handle) {
            handle->Close();
            handle.reset();
        }
        int rc = CStorage::Open(path, handle);
        // Kept apart from the other codes to give the user a fitting text. The file is in use, not
        // damaged, so it must not get near the removal below.
        if (rc == STORAGE_SHARING_VIOLATION) {
            LogAndShow(kTextInUse, {path});
            return false;
        }
        if (rc != STORAGE_OK) {
            LogCallFailure("StorageOpen", rc);
            return false;
        }
        bool corrupted = false;
        // Open also succeeds on a file that is not a database, so damage shows only here. A check
        // that fails to give an answer is not taken as damage, and the file stays.
        if ((rc = handle->IsCorruptedAtOpen(corrupted)) != STORAGE_OK) {
            if (rc == STORAGE_SHARING_VIOLATION)
                LogAndShow(kTextInUse, {path});
            else
                LogCallFailure("StorageIsCorrupted", rc);
            handle->Close();
            handle.reset();
            return false;
        }
        if (corrupted) {
            // Closing before the removal gives up the connection and this process's claim on the
            // path, which the next pass needs to open it again.
            handle->Close();
            handle.reset();
            std::string error;
            if (!RemoveStorageFile(path, error)) {
                WriteStorageErrorLog("StorageIsCorrupted, CFile::Remove File(%s) Err:%s\r\n", {path, error});
                break;
            }
            WriteStorageErrorLog("StorageIsCorrupted,  Remove:%s\r\n", {path});
            --passes;
            continue;
        }
        bool readOnly = false;
        // Open lets a read-only file through as well. If the question itself fails, the store is
        // given up in the same way.
        if ((rc = handle->IsReadOnly(readOnly)) != STORAGE_OK || readOnly) {
            if (rc != STORAGE_OK)
                LogCallFailure("StorageIsReadOnly", rc);
            else
                LogAndShow("SolFSStorage open ReadOnly");
            // The store is not used, so it is not left open either.
            handle->Close();
            handle.reset();
            return false;
        }
        return true;
    }
    // Reached after a failed removal or when the passes are used up; the handle is empty in both
    // cases.
    LogAndShow(kTextUnrepairable, {path});
    return false;
}

bool SOLFS_CheckAndCreateDir(const std::string& path, bool ask, CStorage* storage)
{
    if (!storage) {
        LogNullStorage("CSOLFS_FileAndDirUtils::SOLFS_CheckAndCreateDir");
        return false;
    }
    if (path.empty())
        return true;
    std::uint32_t attributes = 0;
    // A failed lookup is treated like a missing directory: the creation below then meets the
    // problem and its code is logged.
    if (storage->GetFileAttributes(path, attributes) == STORAGE_OK && (attributes & kStorageAttrDirectory))
        return true;
    // A refusal by the user returns false without a log entry.
    if (ask && !GetPrompt().AskYesNo(GbkText(FormatString(kTextAskCreateDir, path.c_str()))))
        return false;
    int rc = SOLFS_WriteDirectory(storage, path);
    if (rc != 0) {
        WriteStorageErrorLog(kTextCreateDirFailed, {rc, path});
        return false;
    }
    return true;
}

// Recurses to the top before creating anything, because the store refuses a directory whose parent
// is missing. For "\4\515\7" the calls go down to "\4", where the last backslash is at 0 and the
// recursion stops; then "\4", "\4\515" and the full path are made in that order.
int SOLFS_WriteDirectory(CStorage* storage, const std::string& path)
{
    if (!storage) {
        LogNullStorage("CSOLFS_FileAndDirUtils::SOLFS_WriteDirectory");
        return 0;
    }
    auto last = path.rfind('\\');
    if (last == std::string::npos || path == "\\" || path == "\\\\")
        return 0;
    if (last > 0)
        if (int rc = SOLFS_WriteDirectory(storage, path.substr(0, last)); rc != 0)
            return rc;
    std::uint32_t attributes = 0;
    // The code can be ignored: attributes are 0 after a failure, so CreateDirectory runs and its
    // result is the one reported.
    storage->GetFileAttributes(path, attributes);
    if (attributes & kStorageAttrDirectory)
        return 0;
    int rc = storage->CreateDirectory(path);
    // The lookup and the creation lock the store separately, so another thread may make the
    // directory in between; that counts as success.
    return rc == STORAGE_ALREADY_EXISTS ? 0 : rc;
}

void SOLFS_DeleteDirectoryAllFileWithName(const std::string& pattern, CStorage* storage,
                                          std::string directory)
{
    if (!storage) {
        LogNullStorage("CSOLFS_FileAndDirUtils::SOLFS_DeleteDirectoryAllFileWithName");
        return;
    }
    // An empty directory becomes "\", which the store takes as the top level.
    if (directory.empty() || directory.back() != '\\')
        directory += '\\';
    int rc = storage->DeleteFilesByMask(directory, pattern);
    // A pattern that matches nothing gives STORAGE_OK and so no log entry.
    if (rc < 0)
        WriteStorageErrorLog("StorageDeleteFile return:%d ErrorStrings: %s\r\n",
                             {rc, GetStorageErrorText(rc)});
}

bool WriteSOLFSFile(const SolfsFileOptions& options, std::string_view data, CStorage* storage)
{
    if (!storage) {
        LogNullStorage(kWriteName);
        return false;
    }
    if (data.size() > kLargeWrite) {
        std::int64_t size = 0;
        // The length before this write, for the log entry only; it stays 0 when the file does not
        // exist.
        storage->GetFileSize(options.path, size);
        WriteStorageErrorLog(kTextLargeWrite, {options.path, size, data.size()});
    }
    // The cap matters only to an append, where the oldest bytes give way: with a cap of 100,
    // adding 50 bytes to a file of 80 drops the first 30. Data appended to an empty or new file is
    // stored whole even beyond the cap.
    auto mode = options.rewrite ? CStorage::WriteMode::Rewrite : CStorage::WriteMode::Append;
    int rc = storage->WriteFile(options.path, data, mode, options.cap);
    if (rc == STORAGE_OK)
        return true;
    // The store does not make missing parents on a write; the directory has to be created
    // beforehand, for example with SOLFS_CheckAndCreateDir.
    if (rc == STORAGE_PATH_NOT_FOUND)
        WriteStorageErrorLog(kTextCannotCreate, {kWriteName, 578, options.path, rc, GetStorageErrorText(rc)});
    else
        WriteStorageErrorLog(kTextWriteFailed, {kWriteName, options.path, rc, GetStorageErrorText(rc)});
    return false;
}

// Compare the result with 1: -1 for a missing file is also non-zero. An empty file gives 1 with
// empty data, so emptiness does not tell the two apart. A path that names a directory counts as
// missing.
int ReadSOLFSFile(const SolfsFileOptions& options, std::string& data, CStorage* storage)
{
    data.clear();
    if (!storage) {
        LogNullStorage(kReadName);
        return 0;
    }
    int rc = storage->ReadFile(options.path, data);
    if (rc == STORAGE_OK)
        return 1;
    if (rc == STORAGE_FILE_NOT_FOUND)
        return -1;
    WriteStorageErrorLog(kTextReadFailed, {kReadName, options.path, rc, GetStorageErrorText(rc)});
    return 0;
}

// A negative `from` reads from the start. For a file of 100 bytes, 90 gives the last 10; 100 or
// more gives empty data and still returns 1 with `size` at 100. Failures are logged under the name
// of ReadSOLFSFile.
int ReadSOLFSFileFrom(const std::string& path, std::int64_t from, std::string& data, std::int64_t& size,
                      CStorage* storage)
{
    data.clear();
    size = 0;
    if (!storage) {
        LogNullStorage(kReadName);
        return 0;
    }
    int rc = storage->ReadFileFrom(path, from, data, size);
    if (rc == STORAGE_OK)
        return 1;
    if (rc == STORAGE_FILE_NOT_FOUND)
        return -1;
    WriteStorageErrorLog(kTextReadFailed, {kReadName, path, rc, GetStorageErrorText(rc)});
    return 0;
}

int GetSOLFSFileSize(const std::string& path, std::int64_t& size, CStorage* storage)
{
    // A missing file leaves 0 here just as an empty one does; only the result tells them apart.
    size = 0;
    if (!storage) {
        LogNullStorage("CSOLFS_FileAndDirUtils::GetSOLFSFileSize");
        return 0;
    }
    int rc = storage->GetFileSize(path, size);
    if (rc == STORAGE_OK)
        return 1;
    if (rc == STORAGE_FILE_NOT_FOUND)
        return -1;
    WriteStorageErrorLog(kTextReadLengthFailed,
                         {"CSOLFS_FileAndDirUtils::GetSOLFSFileSize", path, rc, GetStorageErrorText(rc)});
    return 0;
}

// Removes files only: for the path of a directory the store answers "not found", so the result is
// -1 and the directory stays.
int DeleteSOLFFile(const std::string& path, CStorage* storage)
{
    if (!storage) {
        LogNullStorage("CSOLFS_FileAndDirUtils::DeleteSOLFFile");
        return 0;
    }
    int rc = storage->DeleteFile(path);
    if (rc == STORAGE_OK)
        return 1;
    if (rc == STORAGE_FILE_NOT_FOUND)
        return -1;
    WriteStorageErrorLog(kTextDeleteFailed, {path, rc, GetStorageErrorText(rc)});
    return 0;
}

} // namespace CSOLFS_FileAndDirUtils

void WriteStorageErrorLog(std::string_view format, std::initializer_list<StorageLogValue> values)
{
    // The message is complete before WriteEntry takes the log lock, so formatting does not hold up
    // other threads.
    WriteEntry(MakeMessage(format, values));
}

std::string GetStorageErrorText(int code)
{
    // The position is the meaning: code -1 is the first text, -10 the tenth, "Sharing violation".
    // Adding or removing a text in the middle, even one that appears twice, would shift the codes
    // after it.
    static const char* const kTexts[] = {
        "Invalid storage file",
        "Invalid page size",
        "Storage file corrupted",
        "Too many transactions commiting",
        "File or directory already exists",
        "Active transaction already exists",
        "Tag already exists in the file",
        "File not found",
        "Path not found",
        "Sharing violation",
        "Seek beyond EOF",
        "No more files",
        "Invalid file name",
        "Can not perform this opeartion on active storage",
        "Can not perform this opeartion on not active storage",
        "Invalid password",
        "Can not perform this opeartion on read only storage",
        "You can't use custom encryption because encryption handlers have not been set",
        "Out of memory",
        "Symbolic link destination file not found",
        "File is not a symbolic link",
        "Buffer is too small to contain the requested value",
        "Corrupted compressed data",
        "Invalid parameter",
        "Storage full",
        "Interrupted by user",
        "Tag not found",
        "Directory not empty",
        "Handle already closed",
        "Invalid file/stream handle",
        "Access to file/stream is denied",
        "You can't use custom encryption because encryption handlers have not been set",
        "Fuction is not implemented in this version of SolFS",
    };
    if (code == 0)
        return "Success";
    if (code == -35)
        return "Driver is not installed";
    // Covers -1 to -33, the length of the table. -35 lies outside it and is answered above; -34
    // and positive codes fall through to strerror.
    if (code < 0 && code >= -static_cast<int>(std::size(kTexts)))
        return kTexts[-code - 1];
    return std::strerror(code);
}
