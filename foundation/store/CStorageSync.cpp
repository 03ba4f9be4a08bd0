#include "foundation/store/CStorageSync.h"

#include <sqlite3.h>
#include <string>
#include <system_error>

std::unique_ptr<CStorageSync> CStorageSync::Start(sqlite3* writer, const std::string& path, const char* vfs)
{
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, vfs) !=
        SQLITE_OK) {
        sqlite3_close_v2(own);
        return nullptr;
    }
    // A checkpoint reads the log and writes the file directly: the
    // connection's own page cache stays small. Its write that starts the log
    // over syncs nothing as it commits (as the store's own writes), so that
    // it holds the log's write lock only for a moment, and cuts the log back
    // as the store does. The read opens the log, which the first checkpoint
    // then finds.
    const std::string setup =
        "PRAGMA cache_size=-256; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=" +
        std::to_string(kLogLimitBytes) + "; PRAGMA journal_mode";
    if (sqlite3_exec(own, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(own);
        return nullptr;
    }
    std::unique_ptr<CStorageSync> sync(new CStorageSync(writer, own));
    try {
        sync->m_thread = std::thread(&CStorageSync::Run, sync.get());
    } catch (const std::system_error&) {
        return nullptr; // the destructor hands the checkpoints back to the writer
    }
    // From now on the writer's commits only tell the thread; they never
    // checkpoint themselves.
    sqlite3_wal_hook(writer, &CStorageSync::OnCommit, sync.get());
    return sync;
}

CStorageSync::CStorageSync(sqlite3* writer, sqlite3* own) : m_writer(writer), m_db(own) {}

CStorageSync::~CStorageSync()
{
    {
        CMutexLock lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    sqlite3_wal_autocheckpoint(m_writer, kCheckpointPages);
    sqlite3_close_v2(m_db);
}

std::int64_t CStorageSync::Checkpoints() const
{
    CMutexLock lock(m_lock);
    return m_checkpoints;
}

int CStorageSync::OnCommit(void* self, sqlite3*, const char*, int pages)
{
    auto* sync = static_cast<CStorageSync*>(self);
    bool due = false;
    {
        CMutexLock lock(sync->m_lock);
        if (pages < sync->m_copied)
            sync->m_copied = 0; // the log started over
        due = !sync->m_due && pages - sync->m_copied >= kCheckpointPages;
        sync->m_due = sync->m_due || due;
    }
    if (due)
        sync->m_wake.notify_one();
    return SQLITE_OK;
}

void CStorageSync::StartOver()
{
    // The file's user version, written back as it is: a write that changes
    // nothing. A store that writes meanwhile is left to it at once.
    sqlite3_stmt* read = nullptr;
    std::int64_t version = -1;
    if (sqlite3_prepare_v2(m_db, "PRAGMA main.user_version", -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW)
        version = sqlite3_column_int64(read, 0);
    sqlite3_finalize(read);
    if (version >= 0)
        sqlite3_exec(m_db, ("PRAGMA main.user_version = " + std::to_string(version)).c_str(), nullptr,
                     nullptr, nullptr);
}

void CStorageSync::Run()
{
    for (;;) {
        {
            CMutexUniqueLock lock(m_lock);
            m_wake.wait(lock.Native(), [this] {
                m_lock.AssertHeld();
                return m_due || m_stopping;
            });
            if (m_stopping)
                return;
            m_due = false;
        }
        // Passive: it copies what no reader still needs and never waits for
        // the writer, nor the writer for it.
        int logged = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
        if (rc != SQLITE_OK || copied < 0)
            continue;
        if (copied == logged && logged > 0)
            StartOver();
        CMutexLock lock(m_lock);
        ++m_checkpoints;
        // What the writer added meanwhile counted towards the next one: the
        // pages this one was copying were still waiting then, so a commit
        // beside it made the next one due already.
        m_copied = copied;
    }
}
