// The addresses a server asks the driver to open (the account page of a
// server message) go to the browser at most once a minute: each one starts
// the browser, and a server may ask thousands of times. An address asked for
// within the minute after the last one was handed over is left out, with a
// line that says whether that one started the browser or could not be opened.
// User-interface thread.
#pragma once

#include "app/IUrlOpener.h"

#include <cstdint>
#include <optional>

class IClock;

class CPacedUrlOpener final : public IUrlOpener
{
public:
    static constexpr std::int64_t kIntervalMs = 60000;

    // `opener` opens what goes through; `clock` (its TickMs) measures the
    // minute. Both outlive this object.
    CPacedUrlOpener(IUrlOpener& opener, const IClock& clock);

    // Hands `url` to the opener unless one was handed over less than a
    // minute ago; false when left out or when the opener refused it.
    bool OpenUrl(const std::string& url) override;

private:
    IUrlOpener& m_opener;
    const IClock& m_clock;
    std::optional<std::int64_t> m_lastOpenMs; // when the last address was handed over
    bool m_lastOpened = false;                // whether the opener took it
    std::int64_t m_leftOut = 0;               // left out since then
};
