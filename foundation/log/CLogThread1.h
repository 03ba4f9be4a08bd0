// The log thread: writes the lines every thread posts into the error, log and
// data files of the program's "log" folder, rolling a file over past 10 MiB
// and keeping the newest kKeptRolledFiles rolled files of each.
//
// Every line travels in the thread's one queue, in the order posted: a line
// made by its thread is an item of its own (PostData); the records of
// deferred lines (DeferredLine.h), which the log thread makes into text,
// share the item at the queue's tail while it takes them (a group, up to
// kBatchBytes), so that a thread logging many lines allocates nothing per
// line and takes one lock. A new group wakes the thread only when its gather
// timer is off: once it has written a group, it comes back for the next ones
// at most kGatherMs later. A full group, any other line, a flush or a stop
// takes every group queued before it.
//
// The lines the thread finds queued together are written together: one write
// per file (and one per PIPE_BUF bytes of stderr) for them, and the file's
// length, which another program may change, is asked once for them.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CWorkItemPool.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// Not final only so that a test can hold the thread inside a line it writes.
class CLogThread1 : public CDataThread
{
public:
    // A file is rolled over once it is longer than this.
    static constexpr std::int64_t kRollOverBytes = 10'485'760;
    // Of the files a log has rolled over, the newest this many are kept.
    static constexpr std::size_t kKeptRolledFiles = 10;
    static constexpr std::string_view kBanner = "\r\n------------------new log------------------\r\n";
    // Lines held for one write of a file are written once they reach this;
    // a group of deferred records is full at this size.
    static constexpr std::size_t kBatchBytes = 64 * 1024;
    // The gather timer: after writing a group the thread comes back for the
    // groups made since at most this long after; it ends after a period
    // without groups.
    static constexpr int kGatherMs = 50;
    // Buffers of written groups kept for the next ones (each at most
    // 2 x kBatchBytes): the posting threads allocate none while lines flow.
    static constexpr std::size_t kSpareBatches = 16;

    // Writes into `logFolder`, creating it (one level) when missing; when it
    // cannot be created, into its parent folder. Files are named
    // "<exeName>_error.inf", "<exeName>_log.inf" and "<exeName>_data.inf".
    CLogThread1(const std::string& logFolder, const std::string& exeName);
    // Writes what is still queued, then stops and closes the files.
    ~CLogThread1() override;

    // The process-wide log thread, writing into "<program folder>/log" with
    // the executable's name; built on first use and shut down at exit.
    static CLogThread1& Global();

    // 1 when the thread runs or is starting (lines posted now are written);
    // starts it on demand. 0 after Shutdown or when it cannot start.
    int EnsureStarted();
    // Appends to `records` the record of one deferred line; it runs inside
    // the queue's post, so it must not log. It may throw (the record is left
    // out then).
    using RecordMaker = void (*)(std::string& records, const void* context);
    // Queues the record of a deferred line that `make(records, context)`
    // appends into the group at the queue's tail (a new group when the tail
    // is none or full); 1 when queued, 0 when stopped, shut down or out of
    // memory. Any thread.
    int PostDeferredMade(RecordMaker make, const void* context);
    // Waits (bounded) until every line posted before the call is written.
    bool Flush(int timeoutMs);
    // Writes what is queued, stops the thread and closes the files; later
    // posts are refused (EnsureStarted returns 0).
    void Shutdown();
    // The path of the file of a type (1, 2 or 3); empty for other types.
    std::string PathOf(int type) const;
    // Groups of deferred records queued and not yet written, and buffers kept
    // for the next ones (for tests of their bounds).
    std::size_t GroupCount() const;
    std::size_t SpareGroupCount() const;

protected:
    void OnThreadInit() override;
    void OnDequeue(int count) override;
    void OnIdle() override;
    void OnStopped() override;
    void OnData(int type, int len, const char* data) override;
    void OnDropData(WorkItem* item) override;
    void OnItemDone(WorkItemPtr item) override;

private:
    struct LogFile;

    // PostDeferredMade's step at the queue's tail: appends the record to the
    // group `last` when it is one and not full, else to a new group it returns.
    WorkItemPtr AddRecord(WorkItem* last, bool& wake, RecordMaker make, const void* context);
    bool OnLogThread() const;
    // A queued item, on the log thread (`gather`: the timer runs after a
    // group) or from a stop.
    void WriteItem(int type, std::string_view bytes, bool gather);
    void WriteGroup(std::string_view records, bool gather);
    void WriteRecord(std::string_view record);
    void WriteLine(int type, std::string_view line) TP_EXCLUDES(m_fileMutex);
    // Queues the stderr form of a deferred line for the batch's write.
    void AddDebugLine(std::string_view text) TP_EXCLUDES(m_fileMutex);
    // Writes what the batch holds for the files and stderr; the next line asks
    // each file's length afresh.
    void EndBatchLocked() TP_REQUIRES(m_fileMutex);
    void EndBatch() TP_EXCLUDES(m_fileMutex);
    bool WritePending(std::size_t index) TP_REQUIRES(m_fileMutex);
    void WriteDebugPending() TP_REQUIRES(m_fileMutex);
    bool OpenWithBanner(std::size_t index) TP_REQUIRES(m_fileMutex);
    bool RollOver(std::size_t index) TP_REQUIRES(m_fileMutex);
    void EndLineInFlight() TP_EXCLUDES(m_flightMutex);
    void AwaitLineInFlight() TP_EXCLUDES(m_flightMutex);
    void FlushReached() TP_EXCLUDES(m_flushMutex);

    // The paths of the types 1, 2 and 3, fixed at construction.
    std::array<std::string, 3> m_paths;
    // The files and what the batch holds for them: written by the log thread,
    // and by a stop that writes the lines it drops.
    CMutex m_fileMutex;
    std::array<std::unique_ptr<LogFile>, 3> m_files TP_GUARDED_BY(m_fileMutex);
    std::string m_debugPending TP_GUARDED_BY(m_fileMutex);
    int m_debugLines TP_GUARDED_BY(m_fileMutex) = 0;
    // The log thread's own: the item being written was the last one queued.
    bool m_batchEnds = true;
    std::atomic<std::thread::id> m_logThread{};
    // The item the log thread has taken from the queue and not yet written: a
    // stop drops the lines behind it, which must land after it.
    CMutex m_flightMutex;
    std::condition_variable m_flightCv;
    bool m_inFlight TP_GUARDED_BY(m_flightMutex) = false;
    CMutex m_flushMutex;
    std::condition_variable m_flushCv;
    std::uint64_t m_flushDone TP_GUARDED_BY(m_flushMutex) = 0;
    std::uint64_t m_flushNext TP_GUARDED_BY(m_flushMutex) = 0;
    std::atomic<bool> m_shutDown{false};
    // The gather timer runs (a new group does not wake the thread), and the
    // groups queued and not yet written: a poster that makes a group reads
    // the first after counting the second, the timer's end clears the first
    // before it reads the second, so either the poster wakes the thread or
    // the timer sees the group.
    std::atomic<bool> m_timerArmed{false};
    std::atomic<std::size_t> m_groups{0};
    CWorkItemPool m_spareGroups{kSpareBatches, 2 * kBatchBytes, kSpareBatches * 2 * kBatchBytes};
};
