#include "foundation/store/CStorage.h"

#include "foundation/core/CMutex.h"
#include "foundation/store/CStorageSync.h"
#include "platform/File.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Layout of the database: one row per file or directory in `entries`, keyed by
// its full path. A small file written whole (node.info, node.seq, most pieces)
// lives in its row (`inline_data`), so rewriting it changes one row. Any other
// file's bytes are the rows of `chunks` whose key lies in the file's range
// (entry id << 32 | chunk number), in key order, less the first `skip` bytes of
// the first chunk. An append adds one chunk, so it never reads or rewrites what
// the file already holds; a rewrite replaces all chunks by one; a capped append
// deletes the oldest chunks and moves `skip` past dropped bytes.

namespace {

std::atomic<IStorageFaults*> g_faults{nullptr};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS entries("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE,"
    " parent TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " is_dir INTEGER NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0,"
    " next_chunk INTEGER NOT NULL DEFAULT 0,"
    " skip INTEGER NOT NULL DEFAULT 0,"
    " inline_data BLOB);"
    "CREATE TABLE IF NOT EXISTS chunks(k INTEGER PRIMARY KEY, data BLOB NOT NULL);";

enum Sql : std::size_t
{
    kSavepoint,
    kRelease,
    kRollbackTo,
    kFindEntry,
    kInsertEntry,
    kSetEntrySize,
    kSetInline,
    kDeleteEntry,
    kReadChunks,
    kReadChunksBackward,
    kChunkLengths,
    kInsertChunk,
    kDeleteChunkRange,
    kDeleteChunk,
    kFindByMask,
    kBegin,
    kCommit,
    kRollback,
    kSqlCount
};

constexpr std::array<const char*, kSqlCount> kSqlText = {
    "SAVEPOINT op",
    "RELEASE op",
    "ROLLBACK TO op",
    "SELECT id, is_dir, size, next_chunk, skip, inline_data FROM entries WHERE path = ?1",
    "INSERT INTO entries(path, parent, name, is_dir) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE entries SET size = ?2, next_chunk = ?3, skip = ?4, inline_data = NULL WHERE id = ?1",
    "UPDATE entries SET size = ?2, next_chunk = 0, skip = 0, inline_data = ?3 WHERE id = ?1",
    "DELETE FROM entries WHERE id = ?1",
    "SELECT data FROM chunks WHERE k BETWEEN ?1 AND ?2 ORDER BY k",
    "SELECT data FROM chunks WHERE k BETWEEN ?1 AND ?2 ORDER BY k DESC",
    "SELECT k, length(data) FROM chunks WHERE k BETWEEN ?1 AND ?2 ORDER BY k",
    "INSERT INTO chunks(k, data) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET data = excluded.data",
    "DELETE FROM chunks WHERE k BETWEEN ?1 AND ?2",
    "DELETE FROM chunks WHERE k = ?1",
    // The folder's entries lie between "<folder>\" and "<folder>]" (']' follows '\').
    "SELECT id, path FROM entries WHERE path > ?1 AND path < ?2 AND parent = ?3 AND is_dir = 0 AND name GLOB "
    "?4",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

int FromSqlite(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return STORAGE_OK;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return STORAGE_CORRUPTED;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return STORAGE_READ_ONLY;
    case SQLITE_FULL:
        return STORAGE_FULL;
    case SQLITE_NOMEM:
        return STORAGE_OUT_OF_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return STORAGE_SHARING_VIOLATION;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
        return STORAGE_INVALID_PARAMETER;
    default:
        return STORAGE_INVALID_FILE;
    }
}

int Inject(StorageOp op, std::string_view path)
{
    IStorageFaults* faults = g_faults.load();
    if (!faults)
        return STORAGE_OK;
    int rc = faults->FailOperation(op, path);
    return rc < 0 ? rc : STORAGE_OK;
}

// A path is "\a\b\c": a leading backslash and non-empty parts.
bool ValidPath(std::string_view path)
{
    if (path.size() < 2 || path.front() != '\\' || path.back() == '\\')
        return false;
    return path.find("\\\\") == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

// The checks every call on a path starts with: an open store, a well-formed
// path, and no fault that a test injected for this step.
int Admit(bool open, StorageOp op, std::string_view path)
{
    if (!open)
        return STORAGE_NOT_ACTIVE;
    if (!ValidPath(path))
        return STORAGE_INVALID_NAME;
    return Inject(op, path);
}

std::pair<std::string_view, std::string_view> SplitPath(std::string_view path)
{
    auto last = path.rfind('\\');
    return {path.substr(0, last), path.substr(last + 1)};
}

// A DOS-style mask as a GLOB pattern: "*.*" (and "*") match every name, '['
// is taken literally.
std::string MaskToGlob(std::string_view mask)
{
    if (mask == "*.*" || mask.empty())
        return "*";
    std::string glob;
    for (char c : mask) {
        if (c == '[')
            glob += "[[]";
        else
            glob += c;
    }
    return glob;
}

constexpr std::int64_t ChunkKey(std::int64_t entry, std::int64_t chunk)
{
    return (entry << 32) | (chunk & 0xFFFFFFFF);
}

struct Entry
{
    std::int64_t id = 0;
    bool isDir = false;
    std::int64_t size = 0;
    std::int64_t nextChunk = 0;
    std::int64_t skip = 0; // bytes of the first chunk that are no longer content
    bool inlined = false;  // the content is `inlineData`, not chunks
    std::string inlineData;
};

// How long opening waits for the file's lock, and how long a call waits later.
constexpr int kOpenLockWaitMs = 100;
constexpr int kBusyWaitMs = 5000;

// The file's user version while no driver has it open: written by Close and
// taken away at the next open, so a file without it ended uncleanly.
constexpr int kCleanEndMark = 0x54504345;

// One integer answer of a pragma of the store's file; -1 when it gives none.
std::int64_t PragmaNumber(sqlite3* db, const char* pragma)
{
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

// Files written whole up to this size live in their entry row.
constexpr std::size_t kInlineLimit = 512;

// The system's file layer that holds the file for this process alone (other
// processes find it locked, as sqlite3 does while the driver runs) and keeps
// the log's index in memory, shared by the process's connections to it: the
// store's own and its sync thread's.
constexpr const char* kExclusiveFileLayer = "unix-excl";

// The files the stores of this process have open: the file layer lets a
// second connection of the process in, which only the sync thread's may be.
CMutex g_claimLock;
std::vector<std::string> g_claimed TP_GUARDED_BY(g_claimLock);

// Claims `path` for one store of the process; false when another holds it.
bool Claim(const std::string& path)
{
    CMutexLock lock(g_claimLock);
    for (const std::string& held : g_claimed) {
        std::error_code ec;
        if (held == path || std::filesystem::equivalent(held, path, ec))
            return false;
    }
    g_claimed.push_back(path);
    return true;
}

void Unclaim(const std::string& path)
{
    CMutexLock lock(g_claimLock);
    const auto at = std::find(g_claimed.begin(), g_claimed.end(), path);
    if (at != g_claimed.end())
        g_claimed.erase(at);
}

} // namespace

struct CStorage::Impl
{
    sqlite3* db = nullptr;
    std::array<sqlite3_stmt*, kSqlCount> stmts{};
    int setupError = SQLITE_OK; // the first failure while opening (e.g. not a database)
    int batchDepth = 0;
    bool closedCleanly = false;  // the file carried the clean-end mark when opened
    bool foundCorrupted = false; // a check found damage: Close does not mark the end clean
    std::string claimed;         // the path this store claimed in the process (Claim)
    // The checkpoints off the callers' threads; null when it could not start
    // (the connection then checkpoints at its commits).
    std::unique_ptr<CStorageSync> sync;

    ~Impl()
    {
        sync.reset(); // before the connection it checkpoints for
        for (auto* stmt : stmts)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        if (!claimed.empty())
            Unclaim(claimed);
    }

    // A cached statement, reset and unbound; null when it cannot be prepared (rc set).
    sqlite3_stmt* Get(Sql which, int& rc)
    {
        sqlite3_stmt*& stmt = stmts[which];
        if (!stmt) {
            rc = sqlite3_prepare_v3(db, kSqlText[which], -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
            if (rc != SQLITE_OK) {
                stmt = nullptr;
                return nullptr;
            }
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        rc = SQLITE_OK;
        return stmt;
    }

    // Runs a statement without result rows; the SQLite code.
    int Run(sqlite3_stmt* stmt)
    {
        int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    }

    int Simple(Sql which)
    {
        int rc;
        auto* stmt = Get(which, rc);
        return stmt ? Run(stmt) : rc;
    }

    static void BindText(sqlite3_stmt* stmt, int index, std::string_view text)
    {
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }

    // STORAGE_OK with the entry, STORAGE_FILE_NOT_FOUND, or a failure.
    // The checks every call on a file starts with (`impl` is null once the
    // store is closed), then the file's entry: a folder is no file.
    static int FindFile(Impl* impl, StorageOp op, std::string_view path, Entry& entry)
    {
        if (int rc = Admit(impl != nullptr, op, path); rc != STORAGE_OK)
            return rc;
        if (int rc = impl->Find(path, entry); rc != STORAGE_OK)
            return rc;
        return entry.isDir ? STORAGE_FILE_NOT_FOUND : STORAGE_OK;
    }

    int Find(std::string_view path, Entry& entry)
    {
        int rc;
        auto* stmt = Get(kFindEntry, rc);
        if (!stmt)
            return FromSqlite(rc);
        BindText(stmt, 1, path);
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            entry.id = sqlite3_column_int64(stmt, 0);
            entry.isDir = sqlite3_column_int(stmt, 1) != 0;
            entry.size = sqlite3_column_int64(stmt, 2);
            entry.nextChunk = sqlite3_column_int64(stmt, 3);
            entry.skip = sqlite3_column_int64(stmt, 4);
            entry.inlined = sqlite3_column_type(stmt, 5) != SQLITE_NULL;
            if (entry.inlined) {
                auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 5));
                entry.inlineData.assign(bytes ? bytes : "",
                                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 5)));
            }
        }
        sqlite3_reset(stmt);
        if (rc == SQLITE_ROW)
            return STORAGE_OK;
        return rc == SQLITE_DONE ? STORAGE_FILE_NOT_FOUND : FromSqlite(rc);
    }

    // The parent of `path` must be a directory (or the top).
    int CheckParent(std::string_view path)
    {
        auto parent = SplitPath(path).first;
        if (parent.empty())
            return STORAGE_OK;
        Entry dir;
        int rc = Find(parent, dir);
        if (rc == STORAGE_FILE_NOT_FOUND || (rc == STORAGE_OK && !dir.isDir))
            return STORAGE_PATH_NOT_FOUND;
        return rc;
    }

    int Insert(std::string_view path, bool isDir, std::int64_t& id)
    {
        int rc;
        auto* stmt = Get(kInsertEntry, rc);
        if (!stmt)
            return FromSqlite(rc);
        auto [parent, name] = SplitPath(path);
        BindText(stmt, 1, path);
        BindText(stmt, 2, parent);
        BindText(stmt, 3, name);
        sqlite3_bind_int(stmt, 4, isDir ? 1 : 0);
        rc = Run(stmt);
        id = sqlite3_last_insert_rowid(db);
        return FromSqlite(rc);
    }

    int SetSize(std::int64_t id, std::int64_t size, std::int64_t nextChunk, std::int64_t skip)
    {
        int rc;
        auto* stmt = Get(kSetEntrySize, rc);
        if (!stmt)
            return FromSqlite(rc);
        sqlite3_bind_int64(stmt, 1, id);
        sqlite3_bind_int64(stmt, 2, size);
        sqlite3_bind_int64(stmt, 3, nextChunk);
        sqlite3_bind_int64(stmt, 4, skip);
        return FromSqlite(Run(stmt));
    }

    int SetInline(std::int64_t id, std::string_view data)
    {
        int rc;
        auto* stmt = Get(kSetInline, rc);
        if (!stmt)
            return FromSqlite(rc);
        sqlite3_bind_int64(stmt, 1, id);
        sqlite3_bind_int64(stmt, 2, static_cast<std::int64_t>(data.size()));
        if (data.empty())
            sqlite3_bind_zeroblob(stmt, 3, 0);
        else
            sqlite3_bind_blob(stmt, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        return FromSqlite(Run(stmt));
    }

    int DeleteChunks(std::int64_t id)
    {
        int rc;
        auto* stmt = Get(kDeleteChunkRange, rc);
        if (!stmt)
            return FromSqlite(rc);
        sqlite3_bind_int64(stmt, 1, ChunkKey(id, 0));
        sqlite3_bind_int64(stmt, 2, ChunkKey(id, 0xFFFFFFFF));
        return FromSqlite(Run(stmt));
    }

    int AddChunk(std::int64_t id, std::int64_t chunk, std::string_view data)
    {
        int rc;
        auto* stmt = Get(kInsertChunk, rc);
        if (!stmt)
            return FromSqlite(rc);
        sqlite3_bind_int64(stmt, 1, ChunkKey(id, chunk));
        sqlite3_bind_blob(stmt, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        return FromSqlite(Run(stmt));
    }

    // Drops `drop` more bytes from the front of the file: whole chunks are
    // deleted, and `skip` (bytes of the first chunk already dropped) moves on.
    int DropFront(std::int64_t id, std::int64_t drop, std::int64_t& skip)
    {
        int rc;
        auto* lengths = Get(kChunkLengths, rc);
        if (!lengths)
            return FromSqlite(rc);
        sqlite3_bind_int64(lengths, 1, ChunkKey(id, 0));
        sqlite3_bind_int64(lengths, 2, ChunkKey(id, 0xFFFFFFFF));
        std::int64_t remove = skip + drop; // counted from the start of the first chunk
        std::vector<std::int64_t> whole;
        while (true) {
            rc = sqlite3_step(lengths);
            if (rc != SQLITE_ROW)
                break;
            std::int64_t length = sqlite3_column_int64(lengths, 1);
            if (length > remove)
                break;
            whole.push_back(sqlite3_column_int64(lengths, 0));
            remove -= length;
        }
        sqlite3_reset(lengths);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return FromSqlite(rc);
        for (auto key : whole) {
            auto* stmt = Get(kDeleteChunk, rc);
            if (!stmt)
                return FromSqlite(rc);
            sqlite3_bind_int64(stmt, 1, key);
            if ((rc = FromSqlite(Run(stmt))) != STORAGE_OK)
                return rc;
        }
        skip = remove;
        return STORAGE_OK;
    }

    int DeleteEntry(std::int64_t id, bool hasChunks)
    {
        int rc = hasChunks ? DeleteChunks(id) : STORAGE_OK;
        if (rc != STORAGE_OK)
            return rc;
        auto* stmt = Get(kDeleteEntry, rc);
        if (!stmt)
            return FromSqlite(rc);
        sqlite3_bind_int64(stmt, 1, id);
        return FromSqlite(Run(stmt));
    }

    // Runs `body` inside a savepoint: all of it stays, or none of it.
    template <typename Body> int Atomic(Body&& body)
    {
        int rc = Simple(kSavepoint);
        if (rc != SQLITE_OK)
            return FromSqlite(rc);
        int result = body();
        if (result != STORAGE_OK) {
            Simple(kRollbackTo);
            Simple(kRelease);
            return result;
        }
        rc = Simple(kRelease);
        if (rc != SQLITE_OK) {
            Simple(kRollbackTo);
            Simple(kRelease);
            // Outside a batch the release was the commit: a transaction left
            // open would swallow every later call.
            if (batchDepth == 0 && !sqlite3_get_autocommit(db))
                Simple(kRollback);
            return FromSqlite(rc) == STORAGE_OK ? STORAGE_INVALID_FILE : FromSqlite(rc);
        }
        return STORAGE_OK;
    }
};

CStorage::CStorage(std::string diskPath) : m_diskPath(std::move(diskPath)), m_impl(std::make_unique<Impl>())
{}

CStorage::~CStorage() = default;

void CStorage::SetFaults(IStorageFaults* faults)
{
    g_faults.store(faults);
}

int CStorage::Open(const std::string& diskPath, std::shared_ptr<CStorage>& out)
{
    out.reset();
    if (int rc = Inject(StorageOp::Open, diskPath); rc != STORAGE_OK)
        return rc;
    std::shared_ptr<CStorage> storage(new CStorage(diskPath));
    Impl& impl = *storage->m_impl;
    // A new file takes its folder's sharing, one of this user found there at
    // least that (and a journal left by an end without a close too); SQLite
    // gives a new journal the file's mode, and the folder its group.
    platform::CreateSharedFile(diskPath);
    for (const char* journal : {"-wal", "-shm"})
        platform::ShareFoundFile(diskPath + journal);
    if (!Claim(diskPath))
        return STORAGE_SHARING_VIOLATION; // another store of this process has it
    impl.claimed = diskPath;
    IStorageFaults* faults = g_faults.load();
    const char* layer = faults && faults->FileLayer() ? faults->FileLayer() : kExclusiveFileLayer;
    int rc = sqlite3_open_v2(diskPath.c_str(), &impl.db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, layer);
    if (rc != SQLITE_OK)
        return FromSqlite(rc) == STORAGE_OK ? STORAGE_INVALID_FILE : FromSqlite(rc);
    sqlite3_extended_result_codes(impl.db, 1);
    // One process owns the file (the program runs once per host): its file
    // layer takes the file's lock at the first step (the empty exclusive
    // transaction) and holds it while the process has the file open, and
    // keeps the log's index in memory. Another driver that holds it already
    // is found at once: the setup waits only briefly for it. The log is
    // synced only by checkpoints, which the sync thread runs.
    // The page cache stays small (4 MiB): SQLite scans the whole cache when a
    // commit has split a page, so a large cache makes every growing commit
    // slower, while reads are served from the system's file cache anyway.
    // The log is cut back as it starts over (CStorageSync::kLogLimitBytes).
    sqlite3_busy_timeout(impl.db, kOpenLockWaitMs);
    const std::string logLimit = "PRAGMA journal_size_limit=" + std::to_string(CStorageSync::kLogLimitBytes);
    for (const char* setup :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=-4096", logLimit.c_str(),
          kSchema, "BEGIN EXCLUSIVE", "COMMIT"}) {
        rc = sqlite3_exec(impl.db, setup, nullptr, nullptr, nullptr);
        if (FromSqlite(rc) == STORAGE_SHARING_VIOLATION)
            return STORAGE_SHARING_VIOLATION; // the file is another process's
        // A file that is not a database, or a read-only one, still opens: the
        // corruption and read-only checks report it to the caller.
        if (rc != SQLITE_OK && impl.setupError == SQLITE_OK)
            impl.setupError = rc;
    }
    sqlite3_busy_timeout(impl.db, kBusyWaitMs);
    if (impl.setupError == SQLITE_OK) {
        impl.closedCleanly = PragmaNumber(impl.db, "PRAGMA main.user_version") == kCleanEndMark;
        // From now on an end without Close is an unclean one.
        if (impl.closedCleanly)
            sqlite3_exec(impl.db, "PRAGMA main.user_version = 0", nullptr, nullptr, nullptr);
        impl.sync = CStorageSync::Start(impl.db, diskPath, layer);
    }
    out = std::move(storage);
    return STORAGE_OK;
}

int CStorage::Close()
{
    std::lock_guard lock(m_mutex);
    if (!m_impl)
        return STORAGE_NOT_ACTIVE;
    m_impl->sync.reset(); // the last checkpoint is the connection's own, as it closes
    // The mark that lets the next open skip the whole-file check; only a file
    // that opened sound and holds no unfinished transaction gets it.
    if (m_impl->setupError == SQLITE_OK && !m_impl->foundCorrupted && m_impl->batchDepth == 0 &&
        sqlite3_get_autocommit(m_impl->db))
        sqlite3_exec(m_impl->db, ("PRAGMA main.user_version = " + std::to_string(kCleanEndMark)).c_str(),
                     nullptr, nullptr, nullptr);
    m_impl.reset();
    return STORAGE_OK;
}

bool CStorage::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_impl != nullptr;
}

std::int64_t CStorage::Checkpoints() const
{
    std::lock_guard lock(m_mutex);
    return m_impl && m_impl->sync ? m_impl->sync->Checkpoints() : 0;
}

int CStorage::IsCorrupted(bool& corrupted)
{
    std::lock_guard lock(m_mutex);
    corrupted = false;
    if (!m_impl)
        return STORAGE_NOT_ACTIVE;
    IStorageFaults* faults = g_faults.load();
    if ((faults && faults->ReportCorrupted()) || FromSqlite(m_impl->setupError) == STORAGE_CORRUPTED) {
        corrupted = true;
        m_impl->foundCorrupted = true;
        return STORAGE_OK;
    }
    if (int rc = Inject(StorageOp::WholeCheck, m_diskPath); rc != STORAGE_OK)
        return rc;
    // Only the store's own file: an unqualified check also opens the temp
    // database, and every later transaction would then begin and commit it too.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_impl->db, "PRAGMA main.quick_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            corrupted = !text || std::string_view(text) != "ok";
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) {
        // The check itself cannot read the file: that is corruption, not a failed answer.
        if (FromSqlite(rc) == STORAGE_CORRUPTED) {
            corrupted = true;
            m_impl->foundCorrupted = true;
            return STORAGE_OK;
        }
        return FromSqlite(rc) == STORAGE_OK ? STORAGE_INVALID_FILE : FromSqlite(rc);
    }
    m_impl->foundCorrupted = m_impl->foundCorrupted || corrupted;
    return STORAGE_OK;
}

int CStorage::IsCorruptedAtOpen(bool& corrupted)
{
    std::lock_guard lock(m_mutex);
    corrupted = false;
    if (!m_impl)
        return STORAGE_NOT_ACTIVE;
    IStorageFaults* faults = g_faults.load();
    const bool reported = (faults && faults->ReportCorrupted()) || m_impl->setupError != SQLITE_OK;
    // After a clean end the file only has to be whole: as many pages on disk
    // as its header counts. Otherwise, or when that does not hold, every page
    // is checked (seconds on a large store).
    if (m_impl->closedCleanly && !reported) {
        std::error_code ec;
        const auto onDisk = std::filesystem::file_size(m_diskPath, ec);
        const std::int64_t pages = PragmaNumber(m_impl->db, "PRAGMA main.page_count");
        const std::int64_t pageSize = PragmaNumber(m_impl->db, "PRAGMA main.page_size");
        if (!ec && pages > 0 && pageSize > 0 && static_cast<std::int64_t>(onDisk) >= pages * pageSize)
            return STORAGE_OK;
    }
    return IsCorrupted(corrupted);
}

int CStorage::IsReadOnly(bool& readOnly)
{
    std::lock_guard lock(m_mutex);
    readOnly = false;
    if (!m_impl)
        return STORAGE_NOT_ACTIVE;
    IStorageFaults* faults = g_faults.load();
    readOnly = (faults && faults->ReportReadOnly()) || sqlite3_db_readonly(m_impl->db, "main") == 1 ||
               FromSqlite(m_impl->setupError) == STORAGE_READ_ONLY;
    return STORAGE_OK;
}

int CStorage::GetFileAttributes(std::string_view path, std::uint32_t& attributes)
{
    std::lock_guard lock(m_mutex);
    attributes = 0;
    if (int rc = Admit(m_impl != nullptr, StorageOp::GetAttributes, path); rc != STORAGE_OK)
        return rc;
    Entry entry;
    int rc = m_impl->Find(path, entry);
    if (rc == STORAGE_OK)
        attributes = entry.isDir ? kStorageAttrDirectory : 0;
    return rc;
}

int CStorage::CreateDirectory(std::string_view path)
{
    std::lock_guard lock(m_mutex);
    if (int rc = Admit(m_impl != nullptr, StorageOp::CreateDirectory, path); rc != STORAGE_OK)
        return rc;
    return m_impl->Atomic([&]() -> int {
        Entry entry;
        int rc = m_impl->Find(path, entry);
        if (rc == STORAGE_OK)
            return STORAGE_ALREADY_EXISTS;
        if (rc != STORAGE_FILE_NOT_FOUND)
            return rc;
        if ((rc = m_impl->CheckParent(path)) != STORAGE_OK)
            return rc;
        std::int64_t id;
        return m_impl->Insert(path, true, id);
    });
}

int CStorage::FileExists(std::string_view path, bool& exists)
{
    std::lock_guard lock(m_mutex);
    exists = false;
    if (int rc = Admit(m_impl != nullptr, StorageOp::FileExists, path); rc != STORAGE_OK)
        return rc;
    Entry entry;
    int rc = m_impl->Find(path, entry);
    if (rc == STORAGE_FILE_NOT_FOUND)
        return STORAGE_OK;
    exists = rc == STORAGE_OK && !entry.isDir;
    return rc;
}

int CStorage::ReadFile(std::string_view path, std::string& data)
{
    std::lock_guard lock(m_mutex);
    data.clear();
    Entry entry;
    int rc = Impl::FindFile(m_impl.get(), StorageOp::ReadFile, path, entry);
    if (rc != STORAGE_OK)
        return rc;
    if (entry.inlined) {
        data = std::move(entry.inlineData);
        return static_cast<std::int64_t>(data.size()) == entry.size ? STORAGE_OK : STORAGE_CORRUPTED;
    }
    auto* stmt = m_impl->Get(kReadChunks, rc);
    if (!stmt)
        return FromSqlite(rc);
    sqlite3_bind_int64(stmt, 1, ChunkKey(entry.id, 0));
    sqlite3_bind_int64(stmt, 2, ChunkKey(entry.id, 0xFFFFFFFF));
    data.reserve(static_cast<std::size_t>(entry.size));
    std::int64_t skip = entry.skip;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        std::int64_t length = sqlite3_column_bytes(stmt, 0);
        std::int64_t from = std::min(skip, length);
        skip -= from;
        if (bytes && length > from)
            data.append(bytes + from, static_cast<std::size_t>(length - from));
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
        data.clear();
        return FromSqlite(rc) == STORAGE_OK ? STORAGE_INVALID_FILE : FromSqlite(rc);
    }
    if (static_cast<std::int64_t>(data.size()) != entry.size) {
        data.clear();
        return STORAGE_CORRUPTED;
    }
    return STORAGE_OK;
}

int CStorage::ReadFileFrom(std::string_view path, std::int64_t from, std::string& data, std::int64_t& size)
{
    std::lock_guard lock(m_mutex);
    data.clear();
    size = 0;
    Entry entry;
    int rc = Impl::FindFile(m_impl.get(), StorageOp::ReadFile, path, entry);
    if (rc != STORAGE_OK)
        return rc;
    size = entry.size;
    from = std::max<std::int64_t>(from, 0);
    if (from >= entry.size)
        return STORAGE_OK;
    const std::int64_t want = entry.size - from;
    if (entry.inlined) {
        if (static_cast<std::int64_t>(entry.inlineData.size()) != entry.size)
            return STORAGE_CORRUPTED;
        data = entry.inlineData.substr(static_cast<std::size_t>(from));
        return STORAGE_OK;
    }
    // The newest chunks, back to front, until they cover the tail asked for:
    // a file's skipped bytes lie only in its first chunk, before any content.
    auto* stmt = m_impl->Get(kReadChunksBackward, rc);
    if (!stmt)
        return FromSqlite(rc);
    sqlite3_bind_int64(stmt, 1, ChunkKey(entry.id, 0));
    sqlite3_bind_int64(stmt, 2, ChunkKey(entry.id, 0xFFFFFFFF));
    std::vector<std::string> parts;
    std::int64_t got = 0;
    while (got < want && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        const int length = sqlite3_column_bytes(stmt, 0);
        parts.emplace_back(bytes ? std::string(bytes, static_cast<std::size_t>(length)) : std::string());
        got += length;
    }
    sqlite3_reset(stmt);
    if (got < want) {
        if (rc != SQLITE_DONE)
            return FromSqlite(rc) == STORAGE_OK ? STORAGE_INVALID_FILE : FromSqlite(rc);
        return STORAGE_CORRUPTED;
    }
    data.reserve(static_cast<std::size_t>(got));
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        data += *part;
    data.erase(0, static_cast<std::size_t>(got - want));
    return STORAGE_OK;
}

int CStorage::GetFileSize(std::string_view path, std::int64_t& size)
{
    std::lock_guard lock(m_mutex);
    size = 0;
    Entry entry;
    if (int rc = Impl::FindFile(m_impl.get(), StorageOp::FileSize, path, entry); rc != STORAGE_OK)
        return rc;
    size = entry.size;
    return STORAGE_OK;
}

int CStorage::WriteFile(std::string_view path, std::string_view data, WriteMode mode, std::size_t cap)
{
    std::lock_guard lock(m_mutex);
    if (!m_impl)
        return STORAGE_NOT_ACTIVE;
    if (!ValidPath(path))
        return STORAGE_INVALID_NAME;
    if (data.size() > 0x7FFFFFFF)
        return STORAGE_INVALID_PARAMETER;
    if (int rc = Inject(StorageOp::WriteFile, path); rc != STORAGE_OK)
        return rc;
    return m_impl->Atomic([&]() -> int {
        Entry entry;
        int rc = m_impl->Find(path, entry);
        if (rc == STORAGE_FILE_NOT_FOUND) {
            if ((rc = m_impl->CheckParent(path)) != STORAGE_OK)
                return rc;
            rc = m_impl->Insert(path, false, entry.id);
        } else if (rc == STORAGE_OK && entry.isDir) {
            rc = STORAGE_ALREADY_EXISTS;
        }
        if (rc != STORAGE_OK)
            return rc;

        // A small file kept in its row is written whole again when appended to.
        std::string merged;
        if (mode == WriteMode::Append && entry.inlined) {
            merged = entry.inlineData;
            merged.append(data);
            if (cap > 0 && entry.size > 0 && merged.size() > cap)
                merged.erase(0, merged.size() - cap);
            data = merged;
            mode = WriteMode::Rewrite;
        }
        if (mode == WriteMode::Rewrite && data.size() <= kInlineLimit) {
            if (!entry.inlined && entry.nextChunk > 0 && (rc = m_impl->DeleteChunks(entry.id)) != STORAGE_OK)
                return rc;
            if ((rc = Inject(StorageOp::WriteStep, path)) != STORAGE_OK)
                return rc;
            if (entry.inlined && entry.inlineData == data)
                return STORAGE_OK;
            return m_impl->SetInline(entry.id, data);
        }

        auto length = static_cast<std::int64_t>(data.size());
        std::int64_t size = entry.size + length;
        std::int64_t chunk = entry.nextChunk;
        std::int64_t skip = entry.skip;
        if (chunk >= 0xFFFFFFFF && mode == WriteMode::Append)
            return STORAGE_FULL; // 4 billion appends to one file without a rewrite
        if (mode == WriteMode::Rewrite) {
            // A file held in one chunk is overwritten in place (a same-size
            // rewrite such as node.info then touches one row only).
            bool inPlace = !entry.inlined && entry.nextChunk == 1 && entry.skip == 0 && length > 0;
            if (!inPlace && (rc = m_impl->DeleteChunks(entry.id)) != STORAGE_OK)
                return rc;
            size = length;
            chunk = 0;
            skip = 0;
        } else if (cap > 0 && entry.size > 0 && size > static_cast<std::int64_t>(cap)) {
            std::int64_t capBytes = static_cast<std::int64_t>(cap);
            if (length >= capBytes) {
                rc = m_impl->DeleteChunks(entry.id);
                data = data.substr(data.size() - cap);
                length = capBytes;
                skip = 0;
            } else {
                rc = m_impl->DropFront(entry.id, size - capBytes, skip);
            }
            if (rc != STORAGE_OK)
                return rc;
            size = capBytes;
        }
        if ((rc = Inject(StorageOp::WriteStep, path)) != STORAGE_OK)
            return rc;
        if (length > 0 && (rc = m_impl->AddChunk(entry.id, chunk++, data)) != STORAGE_OK)
            return rc;
        if (!entry.inlined && size == entry.size && chunk == entry.nextChunk && skip == entry.skip)
            return STORAGE_OK;
        return m_impl->SetSize(entry.id, size, chunk, skip);
    });
}

int CStorage::DeleteFile(std::string_view path)
{
    std::lock_guard lock(m_mutex);
    if (int rc = Admit(m_impl != nullptr, StorageOp::DeleteFile, path); rc != STORAGE_OK)
        return rc;
    return m_impl->Atomic([&]() -> int {
        Entry entry;
        int rc = m_impl->Find(path, entry);
        if (rc != STORAGE_OK)
            return rc;
        if (entry.isDir)
            return STORAGE_FILE_NOT_FOUND;
        return m_impl->DeleteEntry(entry.id, !entry.inlined && entry.nextChunk > 0);
    });
}

int CStorage::DeleteFilesByMask(std::string_view directory, std::string_view mask,
                                std::vector<std::string>* deleted)
{
    std::lock_guard lock(m_mutex);
    if (!m_impl)
        return STORAGE_NOT_ACTIVE;
    while (!directory.empty() && directory.back() == '\\')
        directory.remove_suffix(1);
    if (!directory.empty() && !ValidPath(directory))
        return STORAGE_INVALID_NAME;
    if (int rc = Inject(StorageOp::DeleteByMask, directory); rc != STORAGE_OK)
        return rc;
    std::vector<std::string> removed;
    int result = m_impl->Atomic([&]() -> int {
        int rc;
        auto* stmt = m_impl->Get(kFindByMask, rc);
        if (!stmt)
            return FromSqlite(rc);
        std::string glob = MaskToGlob(mask);
        std::string from = std::string(directory) + '\\';
        std::string to = std::string(directory) + ']';
        Impl::BindText(stmt, 1, from);
        Impl::BindText(stmt, 2, to);
        Impl::BindText(stmt, 3, directory);
        Impl::BindText(stmt, 4, glob);
        std::vector<std::int64_t> ids;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(stmt, 0));
            removed.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        }
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            return FromSqlite(rc) == STORAGE_OK ? STORAGE_INVALID_FILE : FromSqlite(rc);
        for (auto id : ids)
            if ((rc = m_impl->DeleteEntry(id, true)) != STORAGE_OK)
                return rc;
        return STORAGE_OK;
    });
    if (result == STORAGE_OK && deleted)
        *deleted = std::move(removed);
    return result;
}

CStorage::CBatch::CBatch(CStorage* storage) : m_storage(storage)
{
    if (!m_storage)
        return;
    m_storage->m_mutex.lock();
    Impl* impl = m_storage->m_impl.get();
    if (!impl)
        return;
    if (impl->batchDepth++ == 0)
        m_begun = impl->Simple(kBegin) == SQLITE_OK;
    m_open = m_begun;
}

int CStorage::CBatch::Commit()
{
    if (!m_storage || !m_open)
        return STORAGE_OK;
    m_open = false;
    Impl* impl = m_storage->m_impl.get();
    if (!impl)
        return STORAGE_NOT_ACTIVE;
    int rc = Inject(StorageOp::Commit, m_storage->m_diskPath);
    if (rc == STORAGE_OK) {
        rc = FromSqlite(impl->Simple(kCommit));
        if (rc == STORAGE_OK)
            return STORAGE_OK;
    }
    impl->Simple(kRollback); // a failed commit may have rolled back already
    return rc;
}

CStorage::CBatch::~CBatch()
{
    if (!m_storage)
        return;
    Commit();
    if (Impl* impl = m_storage->m_impl.get())
        --impl->batchDepth;
    m_storage->m_mutex.unlock();
}
