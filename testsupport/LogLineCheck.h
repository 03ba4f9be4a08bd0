// The log-line check of the places that log a peer's or the host's text: the
// hostile text such a place is fed, and the check that the log then holds it
// on one line, escaped and bounded. Header-only: the test programs that
// include it link the log.
#pragma once

#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace logcheck {

// A text that tries to end its log line, start a forged one and clear the
// terminal that shows stderr.
inline const std::string kForged = "a\r\n2026-01-01 00:00:00 forged\x1b[2J";
// Its start as a line shows it, escaped.
inline const std::string kForgedStart = "a\\r\\n2026";

// The hostile text of one place: its marker, the forged line and a run of
// `run` bytes after it (a place may keep only the head of it).
inline std::string Hostile(const std::string& marker, std::size_t run = 1 << 20)
{
    return marker + kForged + std::string(run, 'x');
}

// The log lines written while the object lives, as the debugger output
// (stderr) has them: every line a place writes goes there, on whatever
// thread it is made, in the same form as in the log file (the test programs'
// log files lie in temporary homes that an earlier test may have removed).
// The log switch is on while the object lives. One at a time.
class CLogLines
{
public:
    CLogLines() : m_wasOn(IsLogEnabled())
    {
        SetLogEnabled(1);
        FlushLog(5000);
        ::testing::internal::CaptureStderr();
    }
    ~CLogLines()
    {
        Since();
        SetLogEnabled(m_wasOn);
    }
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    // Every line written since the object was made (once the lines posted so
    // far are out); the capture ends at the first call.
    const std::string& Since() const
    {
        if (!m_ended) {
            FlushLog(5000);
            m_text = ::testing::internal::GetCapturedStderr();
            m_ended = true;
        }
        return m_text;
    }

    // Checks that one line written since the object was made holds `marker`
    // followed by `escaped` (the forged text's start as the line shows it; a
    // place that splits its text at line ends shows less), that the line holds
    // no control byte and stays within `bound` bytes, and that no line was
    // forged.
    void ExpectOneEscapedLine(const std::string& marker, const std::string& escaped = kForgedStart,
                              std::size_t bound = 4 * kLogTextBytes) const
    {
        ExpectEscapedLines(marker, 1, 1, escaped, bound);
    }

    // The same for a place that writes `least` to `most` lines holding the marker.
    void ExpectEscapedLines(const std::string& marker, std::size_t least, std::size_t most,
                            const std::string& escaped = kForgedStart,
                            std::size_t bound = 4 * kLogTextBytes) const
    {
        const std::string& text = Since();
        std::vector<std::string> lines;
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            const auto start = text.rfind('\n', at);
            const auto from = start == std::string::npos ? 0 : start + 1;
            const auto end = text.find('\n', at);
            lines.push_back(text.substr(from, (end == std::string::npos ? text.size() : end) - from));
            at = end == std::string::npos ? text.size() : end;
        }
        ASSERT_GE(lines.size(), least) << marker << " in:\n" << text.substr(0, 4000);
        ASSERT_LE(lines.size(), most) << marker << " in:\n" << text.substr(0, 4000);
        for (std::string line : lines) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            EXPECT_NE(line.find(marker + escaped), std::string::npos) << line.substr(0, 400);
            for (char c : line)
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    << marker << ": a raw control byte in " << line.substr(0, 400);
            EXPECT_LE(line.size(), bound) << marker;
        }
        EXPECT_EQ(text.find("\n2026-01-01 00:00:00 forged"), std::string::npos)
            << marker << ": a forged line";
    }

private:
    int m_wasOn;
    mutable bool m_ended = false;
    mutable std::string m_text;
};

} // namespace logcheck
