// What the end-to-end floods of the driver share: the driver's log read for
// its lines, and the quotes reaching the host watched while a test waits.
#pragma once

#include "tools/hostsim/tests/HostSimRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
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

inline int CountOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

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

// How long the main thread of process `pid` waited for a core so far, in ms,
// as Linux's scheduler counts it; 0 when it cannot be read.
inline long long RunQueueWaitMs(std::int64_t pid)
{
    const std::string stat = ReadText(QString("/proc/%1/schedstat").arg(pid));
    const auto space = stat.find(' ');
    return space == std::string::npos ? 0 : std::atoll(stat.c_str() + space + 1) / 1000000;
}

// The quotes reaching the host, watched while a test waits: each gap between
// two arrivals of frames, in ms and, when given, in the deliveries the server
// made meanwhile (`pushed`: a count of them so far) and in the time the
// driver (`driver`: its process) waited for a core. A gap is the driver's
// when it is long on both counts: the server kept its pace through it, and
// the driver had the time (the gap less its wait) to forward them; a busy
// machine that holds back the server or the driver is no fault of its.
class QuoteGaps
{
public:
    explicit QuoteGaps(HostSimRun& run, std::function<long long()> pushed = {}, std::int64_t driver = 0)
        : m_run(run), m_frames(QuoteFrames(run)), m_pushed(std::move(pushed)), m_driver(driver)
    {
        m_since.start();
        m_then = Now();
    }
    // Looks at what arrived; true when `done` holds.
    bool Until(const std::function<bool()>& done, int ms)
    {
        return WaitFor(
            [&] {
                const int frames = QuoteFrames(m_run);
                if (frames > m_frames) {
                    Note(Gap());
                    m_since.restart();
                    m_then = Now();
                    m_frames = frames;
                }
                return done();
            },
            ms);
    }
    qint64 Longest() const { return std::max(m_longest, m_since.elapsed()); }
    // The longest gap, in ms less the driver's wait, among those in which the
    // server made more than `deliveries` deliveries; with the figures of the
    // gap.
    long long LongestOwn(long long deliveries, std::string* figures) const
    {
        long long longest = 0;
        std::vector<Figures> gaps = m_gaps;
        gaps.push_back(Gap());
        for (const Figures& gap : gaps) {
            if (gap.pushed <= deliveries || gap.ms - gap.waitMs <= longest)
                continue;
            longest = gap.ms - gap.waitMs;
            *figures = std::to_string(gap.ms) + " ms, the driver waiting for a core " +
                       std::to_string(gap.waitMs) + " ms of them, " + std::to_string(gap.pushed) +
                       " deliveries";
        }
        return longest;
    }

private:
    struct Figures
    {
        long long ms = 0;
        long long pushed = 0;
        long long waitMs = 0;
    };
    Figures Now() const
    {
        return {0, m_pushed ? m_pushed() : 0, m_driver > 0 ? RunQueueWaitMs(m_driver) : 0};
    }
    Figures Gap() const
    {
        const Figures now = Now();
        return {m_since.elapsed(), now.pushed - m_then.pushed, now.waitMs - m_then.waitMs};
    }
    void Note(const Figures& gap)
    {
        m_longest = std::max<qint64>(m_longest, gap.ms);
        m_gaps.push_back(gap);
    }

    HostSimRun& m_run;
    int m_frames;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    std::function<long long()> m_pushed;
    std::int64_t m_driver;
    Figures m_then;
    std::vector<Figures> m_gaps;
};

} // namespace hostsim_test

#endif
