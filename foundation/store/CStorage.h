// The single-file store under the node store: directories and files addressed by
// backslash paths ("\4\515\7\node.info") inside one SQLite database file. Every
// operation is atomic (one transaction, or one savepoint inside a CBatch), and one
// open store may be used from every thread. A commit is in the file's log when it
// returns; the syncs of the file run on a thread of the store's own
// (CStorageSync), so no call waits for the disk. Failures are negative result
// codes (EStorageResult); 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Result codes of the store; the texts are those of GetStorageErrorText.
enum EStorageResult : int
{
    STORAGE_OK = 0,
    STORAGE_INVALID_FILE = -1,
    STORAGE_CORRUPTED = -3,
    STORAGE_ALREADY_EXISTS = -5,
    STORAGE_FILE_NOT_FOUND = -8,
    STORAGE_PATH_NOT_FOUND = -9,
    STORAGE_SHARING_VIOLATION = -10,
    STORAGE_INVALID_NAME = -13,
    STORAGE_NOT_ACTIVE = -15,
    STORAGE_READ_ONLY = -17,
    STORAGE_OUT_OF_MEMORY = -19,
    STORAGE_INVALID_PARAMETER = -24,
    STORAGE_FULL = -25,
};

// Attribute bit of a directory entry.
constexpr std::uint32_t kStorageAttrDirectory = 0x02;

// The steps a test may make fail (IStorageFaults::FailOperation).
enum class StorageOp
{
    Open,
    GetAttributes,
    CreateDirectory,
    FileExists,
    ReadFile,
    FileSize,
    WriteFile, // before anything of a write is changed
    WriteStep, // inside a write, after the old content was removed (a crash mid-write)
    DeleteFile,
    DeleteByMask,
    Commit,     // the end of a CBatch: nothing of the batch stays
    WholeCheck, // IsCorrupted reads every page (the file did not end cleanly)
};

// The fault seam: tests install one to make operations fail, or the store look
// corrupted or read-only, without touching file permissions.
class IStorageFaults
{
public:
    virtual ~IStorageFaults() = default;
    // A negative result code fails the step with that code (nothing of the
    // operation stays applied); 0 lets it run.
    virtual int FailOperation(StorageOp op, std::string_view path) = 0;
    virtual bool ReportCorrupted() { return false; }
    virtual bool ReportReadOnly() { return false; }
    // The SQLite file layer (a registered VFS) the store opens its file
    // through: a test's wrapper of the system's exclusive one ("unix-excl"),
    // to hold or fail its syncs; null: the system's.
    virtual const char* FileLayer() { return nullptr; }
};

class CStorage
{
public:
    enum class WriteMode
    {
        Rewrite, // the file's content becomes the data
        Append,  // the data goes at the end
    };

    ~CStorage();
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // Opens the database file at diskPath, creating it (with its folder's
    // sharing, platform::FolderSharing, and its schema) when missing; an
    // existing file is kept. A file that is not a store
    // opens too: IsCorrupted then answers true. STORAGE_SHARING_VIOLATION at
    // once when another process (another driver), or another open store of
    // this process, has the file open.
    static int Open(const std::string& diskPath, std::shared_ptr<CStorage>& out);

    // Installs the process-wide fault seam (not owned; null removes it).
    static void SetFaults(IStorageFaults* faults);

    // Closes the file, marking it cleanly ended; every later call fails with
    // STORAGE_NOT_ACTIVE. Waits for a call in progress on another thread.
    int Close();
    bool IsOpen() const;
    const std::string& DiskPath() const { return m_diskPath; }
    // The checkpoints the store's sync thread has done (0 without one).
    std::int64_t Checkpoints() const;

    // The schema check of Open, then `PRAGMA quick_check` over the whole file.
    int IsCorrupted(bool& corrupted);
    // The check of a start: as IsCorrupted, but after a clean end (Close wrote
    // its mark) of a file whose pages are all on disk, the schema check alone.
    int IsCorruptedAtOpen(bool& corrupted);
    int IsReadOnly(bool& readOnly);

    // Attributes of a file (0) or directory (kStorageAttrDirectory);
    // STORAGE_FILE_NOT_FOUND when nothing has that path.
    int GetFileAttributes(std::string_view path, std::uint32_t& attributes);
    // Creates one directory; its parent must exist (STORAGE_PATH_NOT_FOUND).
    int CreateDirectory(std::string_view path);
    int FileExists(std::string_view path, bool& exists);
    // The whole content; STORAGE_FILE_NOT_FOUND when missing.
    int ReadFile(std::string_view path, std::string& data);
    // The content from byte `from` on (empty at or past the end), reading only
    // the chunks that hold it, and the file's whole length in `size`.
    int ReadFileFrom(std::string_view path, std::int64_t from, std::string& data, std::int64_t& size);
    // The length in bytes without reading the content; STORAGE_FILE_NOT_FOUND when missing.
    int GetFileSize(std::string_view path, std::int64_t& size);
    // Creates the file when missing (its folder must exist). With a cap above 0,
    // an append keeps only the newest `cap` bytes when the file already held
    // data (a first write is never trimmed). All or nothing.
    int WriteFile(std::string_view path, std::string_view data, WriteMode mode, std::size_t cap = 0);
    int DeleteFile(std::string_view path);
    // Deletes the files (not directories) directly in `directory` whose names
    // match `mask` ('*' any run, '?' one character; "*.*" matches every name).
    // `deleted` (optional) receives the paths deleted.
    int DeleteFilesByMask(std::string_view directory, std::string_view mask,
                          std::vector<std::string>* deleted = nullptr);

    // Groups the calls made while it lives into one transaction, committed by
    // Commit or when it ends; each call stays atomic on its own (a failed call
    // undoes only itself). Holds the store for the calling thread while it lives.
    // A batch inside another one leaves the commit to the outer batch.
    class CBatch
    {
    public:
        explicit CBatch(CStorage* storage);
        ~CBatch();
        CBatch(const CBatch&) = delete;
        CBatch& operator=(const CBatch&) = delete;

        // Commits what the batch holds. STORAGE_OK, or the failure (disk full,
        // I/O error, store busy) after which nothing of the batch is in the
        // file: the caller must not report its calls as done. Later calls of
        // this batch's lifetime each commit on their own.
        int Commit();

    private:
        CStorage* m_storage;
        bool m_begun = false;
        bool m_open = false; // the transaction waits for its commit
    };

private:
    struct Impl;
    explicit CStorage(std::string diskPath);

    std::string m_diskPath;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<Impl> m_impl; // null once closed
};
