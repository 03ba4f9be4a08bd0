/*
 * Wraps another opener and measures each call against the tick of the last hand-over, which a
 * left-out call does not move.
 */
#include "app/CPacedUrlOpener.h"

#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"

CPacedUrlOpener::CPacedUrlOpener(IUrlOpener& opener, const IClock& clock) : m_opener(opener), m_clock(clock)
{}

bool CPacedUrlOpener::OpenUrl(const std::string& url)
{
    const std::int64_t now = m_clock.TickMs();
    if (m_lastOpenMs && now - *m_lastOpenMs < kIntervalMs) {
        ++m_leftOut;
        // The address carries the user's name: the line names none of it.
        LOG_LINE(
            "a server's address is not opened: %s %lld ms ago, and an address is handed over at most once "
            "in %lld ms (%lld left out since)",
            m_lastOpened ? "the browser was started with the last one"
                         : "the desktop could not open the last one",
            static_cast<long long>(now - *m_lastOpenMs), static_cast<long long>(kIntervalMs),
            static_cast<long long>(m_leftOut));
        return false;
    }
    // Noted before the outcome is known, so a failed opening also starts the minute: after one at
    // tick 1000, 60999 is left out and 61000 goes through.
    m_lastOpenMs = now;
    m_leftOut = 0;
    m_lastOpened = m_opener.OpenUrl(url);
    return m_lastOpened;
}
