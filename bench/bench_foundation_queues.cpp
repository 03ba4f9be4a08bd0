// Post-to-delivery cost of the work queue of CDataThread and the cost of one
// log line, each beside a baseline in the same run: a bare mutex, deque and
// condition variable hand-off, and formatting the line without posting it; the
// log thread's making of a deferred trace line beside snprintf of that line.
#include "foundation/core/StringUtil.h"
#include "foundation/log/DeferredLine.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataThread.h"

#include <QByteArray>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

class CCountingThread final : public CDataThread
{
public:
    ~CCountingThread() override { StopBeforeDestroy(); }
    std::atomic<long> delivered{0};

protected:
    void OnData(int, int, const char*) override { delivered.fetch_add(1, std::memory_order_relaxed); }
};

void BM_CDataThreadPostDeliver(benchmark::State& state)
{
    CCountingThread thread;
    thread.Start();
    const std::string payload(64, 'x');
    long posted = 0;
    for (auto _ : state) {
        thread.PostData(2, payload.data(), static_cast<int>(payload.size()));
        ++posted;
    }
    while (thread.delivered.load() < posted)
        std::this_thread::yield();
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_CDataThreadPostDeliver);

void BM_BaselineMutexDequeHandOff(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool done = false;
    std::atomic<long> delivered{0};
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return done || !queue.empty(); });
            while (!queue.empty()) {
                queue.pop_front();
                delivered.fetch_add(1, std::memory_order_relaxed);
            }
            if (done)
                return;
        }
    });
    const std::string payload(64, 'x');
    long posted = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(payload);
        }
        cv.notify_one();
        ++posted;
    }
    while (delivered.load() < posted)
        std::this_thread::yield();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_one();
    worker.join();
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_BaselineMutexDequeHandOff);

void BM_BaselineFormatLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatString("quote %d of %s arrived", 42, "SH600000"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineFormatLine);

void BM_WritePlainLogLine(benchmark::State& state)
{
    // The process-wide log fixes its folder on first use; it stays for the run.
    static const auto home = [] {
        auto folder = std::filesystem::temp_directory_path() / "tickpump-bench-log";
        std::filesystem::create_directories(folder);
        qputenv("TICKPUMP_HOME", QByteArray::fromStdString(folder.string()));
        return folder;
    }();
    SetLogEnabled(1);
    for (auto _ : state)
        WritePlainLogLine(LOG_TYPE_DATA, "CBench::Line", 1, "quote %d of %s arrived", 42, "SH600000");
    FlushLog(10000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePlainLogLine);

// A node trace line as the log thread makes it from its record (the values
// formatted, each text escaped and bounded), beside snprintf of the same line
// in the same run: the log thread's share of a trace line.
constexpr const char* kTraceFormat =
    "path=%s; version=%u; sequence=%d; datasize=%d; serverid=%d; label=%s\r\n";

void BM_BaselineSnprintfTraceLine(benchmark::State& state)
{
    char line[256];
    for (auto _ : state) {
        std::snprintf(line, sizeof line, kTraceFormat, "4-513-10176-9-1", 4294967294u, 3, 48, 1, "600000");
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineSnprintfTraceLine);

void BM_ComposeDeferredTraceLine(benchmark::State& state)
{
    const std::uint32_t site = deferredlog::RegisterSite(LOG_TYPE_LOG, "CBench::Trace", 1, kTraceFormat);
    const std::string path = "4-513-10176-9-1";
    const std::string label = "600000";
    std::string record;
    deferredlog::AppendLine(
        record, deferredlog::Line<6>{site,
                                     0,
                                     {deferredlog::ToField(path), deferredlog::ToField(4294967294u),
                                      deferredlog::ToField(3), deferredlog::ToField(48),
                                      deferredlog::ToField(1), deferredlog::ToField(label)}});
    int type = 0;
    std::string fileLine;
    std::string debugLine;
    for (auto _ : state) {
        deferredlog::ComposeRecord(record, type, fileLine, debugLine);
        benchmark::DoNotOptimize(fileLine.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposeDeferredTraceLine);

} // namespace

BENCHMARK_MAIN();
