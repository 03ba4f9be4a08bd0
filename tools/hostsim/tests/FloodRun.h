// What the end-to-end floods of the driver share: the driver's log read for
// its lines, and the quotes reaching the host watched while a test waits.
#pragma once

#include "tools/hostsim/tests/HostSimRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(TICKPUMP_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

namespace hostsim_test {

inline bool AppendText(const QString& path, const std::string& text)
{
    QFile file(path);
    return file.open(QIODevice::Append) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

inline int CountOf(std::string_view text, std::string_view needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// How often `needle` stands in the whole lines of a log that grows, looked at
// again and again: each look reads only what was added since the one before,
// so that a test that waits for a long log does not keep the cores busy
// reading it.
class GrowingLogCount
{
public:
    GrowingLogCount(const QString& path, std::string needle) : m_path(path), m_needle(std::move(needle)) {}

    int Now()
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_read))
            return m_count;
        const QByteArray added = file.readAll();
        m_read += added.size();
        m_rest.append(added.constData(), static_cast<std::size_t>(added.size()));
        const std::size_t end = m_rest.rfind('\n');
        if (end == std::string::npos)
            return m_count;
        m_count += CountOf(std::string_view(m_rest).substr(0, end + 1), m_needle);
        m_rest.erase(0, end + 1);
        return m_count;
    }

private:
    QString m_path;
    std::string m_needle;
    qint64 m_read = 0;
    std::string m_rest; // the last line, while it is not whole
    int m_count = 0;
};

// The lines of `log` that hold `needle`, at most 20.
inline std::string LinesWith(const std::string& log, const std::string& needle)
{
    std::string lines;
    int count = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos && count < 20; ++count) {
        const std::size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const std::size_t end = std::min(log.find('\n', at), log.size());
        lines += log.substr(begin, end - begin) + "\n";
        at = log.find(needle, end);
    }
    return lines;
}

// The whole-market or update frames (302) hostsim printed so far.
inline int QuoteFrames(HostSimRun& run)
{
    run.WaitForLine("\"no such line\"", 0);
    int count = 0;
    for (const auto& line : run.m_lines)
        count += line.find("\"kind\":302") != std::string::npos;
    return count;
}

// What a thread did, as Linux's scheduler counts it: its time on a core and
// its time waiting for one, in ms.
struct CoreTimes
{
    long long runMs = 0;
    long long waitMs = 0;
};

// The threads of processes, by their ids, and what each did so far.
using ThreadTimes = std::map<qint64, CoreTimes>;

// Calls `each(thread, runNs, waitNs)` with what each thread of process `pid`
// did so far: its time on a core and its time waiting for one, in ns; nothing
// when it cannot be read.
template <typename Each> void ForEachThreadTimes(qint64 pid, Each each)
{
    if (pid <= 0)
        return;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // "time on a core, time waiting for one (in ns), time slices"
        const std::string stat = ReadText(tasks.filePath(task + "/schedstat"));
        char* end = nullptr;
        const long long runNs = std::strtoll(stat.c_str(), &end, 10);
        const long long waitNs = std::strtoll(end, nullptr, 10);
        each(task.toLongLong(), runNs, waitNs);
    }
}

// Adds what the threads of process `pid` did so far to `times`.
inline void AddThreadTimes(qint64 pid, ThreadTimes& times)
{
    ForEachThreadTimes(pid, [&](qint64 thread, long long runNs, long long waitNs) {
        times[thread] = {runNs / 1000000, waitNs / 1000000};
    });
}

// The longest stretch a thread of a process worked without a pause, in the
// time on a core it took, as far as looks every few ms tell: between two
// looks a thread that was on a core or waiting for one all but a tenth of the
// time (at least a ms) goes on with its stretch; one that paused longer begins
// a new one with what it worked between them. One operation on one thread
// holds whatever waits for that thread as long as its stretch; a thread that
// takes one small piece of work after another pauses between them, however
// many pieces a long wait of someone else's lets pass.
class WorkStretches
{
public:
    explicit WorkStretches(qint64 pid) : m_pid(pid) { m_clock.start(); }

    // Looks again, unless the last look was less than kLookMs ago.
    void Look()
    {
        const long long nowNs = m_clock.nsecsElapsed();
        if (m_lookedNs >= 0 && nowNs - m_lookedNs < kLookMs * 1000000)
            return;
        const long long spanNs = nowNs - m_lookedNs;
        const long long pauseNs = std::max<long long>(1000000, spanNs / 10);
        std::map<qint64, Thread> threads;
        ForEachThreadTimes(m_pid, [&](qint64 id, long long runNs, long long waitNs) {
            Thread& thread = threads[id];
            thread.runNs = runNs;
            thread.waitNs = waitNs;
            const auto before = m_threads.find(id);
            if (m_lookedNs < 0 || before == m_threads.end())
                return;
            const long long ranNs = runNs - before->second.runNs;
            const long long idleNs = spanNs - ranNs - (waitNs - before->second.waitNs);
            thread.stretchNs = idleNs <= pauseNs ? before->second.stretchNs + ranNs : ranNs;
            m_longestNs = std::max(m_longestNs, thread.stretchNs);
            m_longestOf[id] = std::max(m_longestOf[id], thread.stretchNs);
        });
        m_threads = std::move(threads);
        m_lookedNs = nowNs;
    }
    // The longest stretch since the last Restart that went on, in ms.
    long long LongestMs() const { return m_longestNs / 1000000; }
    // The longest stretch of one thread (its id; the main thread's is the
    // process's) since the first look, in ms.
    long long LongestMsOf(qint64 thread) const
    {
        const auto found = m_longestOf.find(thread);
        return found == m_longestOf.end() ? 0 : found->second / 1000000;
    }
    // Begins a new longest with the stretches going on.
    void Restart()
    {
        m_longestNs = 0;
        for (const auto& [id, thread] : m_threads)
            m_longestNs = std::max(m_longestNs, thread.stretchNs);
    }

private:
    static constexpr long long kLookMs = 10;
    struct Thread
    {
        long long runNs = 0;
        long long waitNs = 0;
        long long stretchNs = 0;
    };
    qint64 m_pid;
    QElapsedTimer m_clock;
    long long m_lookedNs = -1;
    std::map<qint64, Thread> m_threads;
    long long m_longestNs = 0;
    std::map<qint64, long long> m_longestOf; // each thread's longest stretch since the first look
};

// What the threads did from `then` to `now`, together (a thread that ended
// meanwhile no longer counts).
inline CoreTimes TimesBetween(const ThreadTimes& then, const ThreadTimes& now)
{
    CoreTimes sum;
    for (const auto& [thread, times] : now) {
        const auto before = then.find(thread);
        const CoreTimes from = before == then.end() ? CoreTimes{} : before->second;
        sum.runMs += times.runMs - from.runMs;
        sum.waitMs += times.waitMs - from.waitMs;
    }
    return sum;
}

// The processes the quotes pass on their way to the host: quotesim (the
// server), the driver and hostsim (the host); and this test, which reads what
// hostsim printed.
struct QuotePath
{
    qint64 server = 0;
    qint64 driver = 0;
    qint64 host = 0;
};

// The quotes reaching the host, watched while a test waits: each gap between
// two arrivals of frames, in ms and, when the path is given, in what the
// driver and the others on the path did meanwhile. What of a gap is the
// driver's: the longest stretch one of its threads worked in it without a
// pause (WorkStretches: the quotes cross the driver on one thread at a time,
// and its work on one thing after another adds up over a gap the machine or a
// slow host made long without holding them), or, when longer, the time no one
// else explains: the gap less the time the driver waited for a core and the
// time the others worked or waited for a core. A busy machine holds them all
// back, a host that takes long over a frame holds back the frames behind it
// and a server that makes a long message holds back the quotes behind it (a
// stream keeps its order); none is a fault of the driver's, but its own long
// work on one thing, and its standing still while nothing else held the
// quotes, are.
class QuoteGaps
{
public:
    explicit QuoteGaps(HostSimRun& run, QuotePath path = {}, std::function<long long()> pushed = {})
        : m_run(run), m_frames(QuoteFrames(run)), m_path(path), m_pushed(std::move(pushed))
    {
        m_since.start();
        m_then = Now();
        if (m_path.driver > 0) {
            m_stretches.emplace(m_path.driver);
            m_stretches->Look();
        }
    }
    // Looks at what arrived; true when `done` holds.
    bool Until(const std::function<bool()>& done, int ms)
    {
        return WaitFor(
            [&] {
                if (m_stretches)
                    m_stretches->Look();
                const int frames = QuoteFrames(m_run);
                if (frames > m_frames) {
                    Note(Gap());
                    m_since.restart();
                    m_then = Now();
                    if (m_stretches)
                        m_stretches->Restart();
                    m_frames = frames;
                }
                return done();
            },
            ms);
    }
    qint64 Longest() const { return std::max(m_longest, m_since.elapsed()); }
    // The longest of the driver's own parts of the gaps, in ms, with the
    // figures of its gap.
    long long LongestOwn(std::string* figures) const
    {
        long long longest = -1;
        std::vector<Figures> gaps = m_gaps;
        gaps.push_back(Gap());
        for (const Figures& gap : gaps) {
            const long long own = std::max(gap.stretchMs, gap.ms - gap.driver.waitMs - gap.othersMs);
            if (own <= longest)
                continue;
            longest = own;
            *figures = std::to_string(gap.ms) + " ms; the driver worked " + std::to_string(gap.driver.runMs) +
                       " ms of them, " + std::to_string(gap.stretchMs) +
                       " ms of them on one thread without a pause, and waited for a core " +
                       std::to_string(gap.driver.waitMs) +
                       " ms; quotesim, hostsim and this test worked or waited for a core " +
                       std::to_string(gap.othersMs) + " ms; quotesim made " + std::to_string(gap.pushed) +
                       " deliveries";
        }
        return longest;
    }

private:
    struct Figures
    {
        long long ms = 0;
        long long pushed = 0;
        CoreTimes driver;
        long long stretchMs = 0; // the driver's longest stretch of work on one thread without a pause
        long long othersMs = 0;  // the time the others on the path worked or waited for a core
    };
    struct Snapshot
    {
        long long pushed = 0;
        ThreadTimes driver;
        ThreadTimes others;
    };
    Snapshot Now() const
    {
        Snapshot now;
        now.pushed = m_pushed ? m_pushed() : 0;
        if (m_path.driver > 0) {
            AddThreadTimes(m_path.driver, now.driver);
            for (const qint64 other : {m_path.server, m_path.host, QCoreApplication::applicationPid()})
                AddThreadTimes(other, now.others);
        }
        return now;
    }
    // Since the last arrival.
    Figures Gap() const
    {
        const Snapshot now = Now();
        const CoreTimes others = TimesBetween(m_then.others, now.others);
        return {m_since.elapsed(), now.pushed - m_then.pushed, TimesBetween(m_then.driver, now.driver),
                m_stretches ? m_stretches->LongestMs() : 0, others.runMs + others.waitMs};
    }
    void Note(const Figures& gap)
    {
        m_longest = std::max<qint64>(m_longest, gap.ms);
        m_gaps.push_back(gap);
    }

    HostSimRun& m_run;
    int m_frames;
    QuotePath m_path;
    std::function<long long()> m_pushed;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    Snapshot m_then;
    std::optional<WorkStretches> m_stretches; // the driver's
    std::vector<Figures> m_gaps;
};

} // namespace hostsim_test

#endif
