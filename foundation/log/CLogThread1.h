// The log thread: writes the lines every thread posts into the error, log and
// data files of the program's "log" folder, rolling a file over past 10 MiB.
#pragma once

#include "foundation/thread/CDataThread.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {
class AppendFile;
}

// Not final only so that a test can hold the thread inside a line it writes.
class CLogThread1 : public CDataThread
{
public:
    // A file is rolled over once it is longer than this.
    static constexpr std::int64_t kRollOverBytes = 10'485'760;
    static constexpr std::string_view kBanner = "\r\n------------------new log------------------\r\n";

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
    // Waits (bounded) until every line posted before the call is written.
    bool Flush(int timeoutMs);
    // Writes what is queued, stops the thread and closes the files; later
    // posts are refused (EnsureStarted returns 0).
    void Shutdown();
    // The path of the file of a type (1, 2 or 3); empty for other types.
    std::string PathOf(int type) const;

protected:
    void OnDequeue(int count) override;
    void OnData(int type, int len, const char* data) override;
    void OnDropData(WorkItem* item) override;

private:
    struct LogFile;
    void EndLineInFlight();
    void AwaitLineInFlight();
    // A line as posted, or a deferred line (made here first).
    void WriteItem(int type, std::string_view bytes);
    void WriteLine(int type, std::string_view line);
    void FlushReached();
    bool OpenWithBanner(LogFile& file);
    bool RollOver(LogFile& file);

    std::array<std::unique_ptr<LogFile>, 3> m_files;
    std::mutex m_fileMutex; // the files: written by the log thread, and by a stop that drops lines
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
};
