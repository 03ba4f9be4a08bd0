// What the end-to-end floods of the driver share: the driver's log read for
// its lines, and the quotes reaching the host watched while a test waits.
#pragma once

#include "tools/hostsim/tests/HostSimRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <functional>
#include <string>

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

// The quotes reaching the host, watched while a test waits: the longest time
// between two arrivals of frames.
class QuoteGaps
{
public:
    explicit QuoteGaps(HostSimRun& run) : m_run(run), m_frames(QuoteFrames(run)) { m_since.start(); }
    // Looks at what arrived; true when `done` holds.
    bool Until(const std::function<bool()>& done, int ms)
    {
        return WaitFor(
            [&] {
                const int frames = QuoteFrames(m_run);
                if (frames > m_frames) {
                    m_longest = std::max(m_longest, m_since.restart());
                    m_frames = frames;
                }
                return done();
            },
            ms);
    }
    qint64 Longest() const { return std::max(m_longest, m_since.elapsed()); }

private:
    HostSimRun& m_run;
    int m_frames;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace hostsim_test

#endif
