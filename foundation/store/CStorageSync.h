// The store file's checkpoints, run where no caller of the store waits for
// them: a thread with a connection of its own copies what the write-ahead log
// holds into the file and syncs both, while the store's connection goes on
// writing and reading beside it (the file is the process's alone, so both
// connections share its log index in memory). What the store promises stays:
// a commit is in the log before it returns, so a crash of the process loses
// nothing committed; a checkpoint syncs the log before it copies it and the
// file before the log may start over, so a power loss leaves the file whole
// (its newest commits may be lost), as SQLite's own checkpoints do. The log
// starts over from this thread too (see StartOver).
#pragma once

#include "foundation/core/CMutex.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct sqlite3;

class CStorageSync
{
public:
    // Pages of the log not yet in the file past which a checkpoint is due:
    // SQLite's own default (4 MiB of 4 KiB pages), so that the log stays as
    // long as it was while each commit checkpointed for itself.
    static constexpr int kCheckpointPages = 1000;
    // The length the log is cut back to as it starts over: twice what a
    // checkpoint is due at, so that a log that a burst of writes grew (while
    // its checkpoints ran beside them) gives its disk back.
    static constexpr std::int64_t kLogLimitBytes = std::int64_t{8} << 20;

    // Takes over the checkpoints of `writer`, the store's open connection to
    // the file `path` through the file layer `vfs` (the connection must
    // outlive this object). Null when its own connection or thread cannot be
    // had: the writer then checkpoints at its commits, as SQLite does by
    // default.
    static std::unique_ptr<CStorageSync> Start(sqlite3* writer, const std::string& path, const char* vfs);

    // Waits for a checkpoint under way, hands the checkpoints back to the
    // writer and closes its own connection. Called where no commit of the
    // writer runs (the store's lock held, or the store closing).
    ~CStorageSync();
    CStorageSync(const CStorageSync&) = delete;
    CStorageSync& operator=(const CStorageSync&) = delete;

    // The checkpoints done so far.
    std::int64_t Checkpoints() const;

private:
    CStorageSync(sqlite3* writer, sqlite3* own);

    // After each commit of the writer, on its thread, with the log's length
    // in pages: a checkpoint is due once enough of it waits. Returns at once.
    static int OnCommit(void* self, sqlite3* db, const char* name, int pages);
    void Run();
    // After a checkpoint that copied the whole log: a write of this
    // connection's that changes nothing starts the log over (and cuts it
    // back to its limit). The first write to a log that starts over syncs the
    // log's new head, holding the log's write lock: done here, it is not the
    // store's next write that syncs, on its caller's thread, nor waits for a
    // log that a burst grew to be cut back. Skipped when the store writes at
    // that moment: a store write that comes while it syncs waits for that
    // one page.
    void StartOver();

    sqlite3* const m_writer;
    sqlite3* const m_db; // used by the thread alone once it runs
    mutable CMutex m_lock;
    std::condition_variable m_wake;
    bool m_due TP_GUARDED_BY(m_lock) = false;
    bool m_stopping TP_GUARDED_BY(m_lock) = false;
    // The log's pages that the last checkpoint copied into the file: those
    // past them wait for the next one (a log that started over has fewer).
    int m_copied TP_GUARDED_BY(m_lock) = 0;
    std::int64_t m_checkpoints TP_GUARDED_BY(m_lock) = 0;
    std::thread m_thread;
};
