// The log thread: writes the lines every thread posts into the error, log and
// data files of the program's "log" folder, rolling a file over past 10 MiB
// and keeping the newest kKeptRolledFiles rolled files of each.
// The lines the thread finds queued together are written together: one write
// per file (and one per PIPE_BUF bytes of stderr) for them, and the file's
// length, which another program may change, is asked once for them.
#pragma once

#include "foundation/thread/CDataThread.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class AppendFile;
}

// Not final only so that a test can hold the thread inside a line it writes.
class CLogThread1 : public CDataThread
{
public:
    // A file is rolled over once it is longer than this.
    static constexpr std::int64_t kRollOverBytes = 10'485'760;
    // Of the files a log has rolled over, the newest this many are kept.
    static constexpr std::size_t kKeptRolledFiles = 10;
    static constexpr std::string_view kBanner = "\r\n------------------new log------------------\r\n";
    // Lines held for one write of a file are written once they reach this.
    static constexpr std::size_t kBatchBytes = 64 * 1024;
    // The log thread's timer for deferred records: once it has written some,
    // it comes back for the groups made since after at most this long, so
    // that threads logging many lines wake it neither per line nor per group,
    // only when a group is full. A line posted otherwise (an error line) or a
    // flush takes every group with it at once; a stop writes them all. The
    // timer ends after a period without deferred records.
    static constexpr int kGatherMs = 50;
    // Buffers of written batches kept for reuse.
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
    // Queues a line (as PostData does) behind every deferred line posted
    // before it by any thread; 1 when queued.
    int Post(int type, const void* data, int len);
    // Queues the record of a deferred line. Records posted one after another
    // travel together as one item; a line posted with Post or a flush ends
    // the group, so each thread's lines keep their order. 1 when queued.
    int PostDeferred(std::string_view record);
    // Appends to the record being made in place, under the group's lock.
    using RecordMaker = void (*)(std::string& records, const void* context);
    // Queues a deferred record that `make` appends to the group's buffer (it
    // may throw; the record is left out then). 1 when queued.
    int PostDeferredMade(RecordMaker make, const void* context);
    // Waits (bounded) until every line posted before the call is written.
    bool Flush(int timeoutMs);
    // Writes what is queued, stops the thread and closes the files; later
    // posts are refused (EnsureStarted returns 0).
    void Shutdown();
    // The path of the file of a type (1, 2 or 3); empty for other types.
    std::string PathOf(int type) const;
    // Groups of deferred records not yet written, and buffers kept for the
    // next ones (for tests and benchmarks).
    std::size_t GroupCount() const;
    std::size_t SpareGroupCount() const;

protected:
    void OnDequeue(int count) override;
    void OnIdle() override;
    void OnStopped() override;
    void OnData(int type, int len, const char* data) override;
    void OnDropData(WorkItem* item) override;

private:
    struct LogFile;
    struct DeferredBatch
    {
        std::uint64_t id = 0;
        std::string records; // each a 32-bit little-endian length, then the record
        bool queued = false; // its item is in the queue
    };
    // Queues the items of the batches not queued yet, in their order, having
    // ended the open batch with `close`; false when one cannot be queued (a
    // stop writes its batch at its end). The Locked form under m_itemOrderMutex.
    bool QueueBatchItems();
    bool QueueBatchItemsLocked(bool close);
    // Writes the records of the batch an item names, taking it out of the
    // list; with `gather`, a batch still open is left to the timer instead.
    void WriteDeferredBatch(std::string_view idBytes, bool gather);
    void WriteBatch(std::uint64_t id, bool gather);
    // Writes the batches no item was queued for (at a stop's end).
    void WriteLeftBatches();
    void EndLineInFlight();
    void AwaitLineInFlight();
    // A line as posted, or a deferred line (made here first).
    void WriteItem(int type, std::string_view bytes, bool gather = false);
    void WriteLine(int type, std::string_view line);
    // Queues a stderr line of a deferred line for the batch's write.
    void AddDebugLine(std::string_view text);
    // Writes what the batch holds for the files and stderr; the next line asks
    // each file's length afresh. Under m_fileMutex.
    void EndBatchLocked();
    void EndBatch();
    bool WritePending(LogFile& file);
    void WriteDebugPending();
    void FlushReached();
    bool OpenWithBanner(LogFile& file);
    bool RollOver(LogFile& file);

    std::array<std::unique_ptr<LogFile>, 3> m_files;
    std::mutex m_fileMutex; // the files and what the batch holds: the log thread's, and a dropping stop's
    std::string m_debugPending;
    int m_debugLines = 0;
    bool m_batchEnds = true; // the item being written was the last one queued
    // The item the log thread has taken from the queue and not yet written: a
    // stop drops the lines behind it, which must land after it.
    std::mutex m_flightMutex;
    std::condition_variable m_flightCv;
    bool m_inFlight = false;
    std::mutex m_flushMutex;
    std::condition_variable m_flushCv;
    std::uint64_t m_flushDone = 0;
    std::uint64_t m_flushNext = 0;
    std::atomic<bool> m_shutDown{false};
    // Deferred records not yet taken by the log thread, in batches; the last
    // one takes more records while open.
    // On cache lines of their own: the posting threads take this lock for
    // every deferred line, while the log thread works on the members above.
    alignas(64) mutable std::mutex m_batchMutex;
    std::deque<DeferredBatch> m_batches;
    bool m_batchOpen = false;
    // The timer runs: a new batch's item waits for it (or for a full batch).
    bool m_timerArmed = false;
    // Buffers of batches written, kept for the next ones: the posting thread
    // allocates none and the log thread frees none while lines flow.
    std::vector<std::string> m_spareBatches;
    std::uint64_t m_lastBatchId = 0;
    // Held while batch items and other lines are queued, so that items enter
    // the queue in the order of their batches and no batch queued ahead of a
    // line takes records after it. Taken before the batch lock and the queue's.
    std::mutex m_itemOrderMutex;
};
