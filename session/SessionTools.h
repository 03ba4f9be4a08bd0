// Small helpers shared by the sessions and service types.
#pragma once

#include "foundation/core/Clock.h"
#include "foundation/core/PeerText.h"
#include "foundation/core/Reason.h"
#include "session/SessionPeers.h"

#include <initializer_list>
#include <string>
#include <string_view>

// The clock of the sessions' time-outs: the context's, else the system's.
inline IClock& SessionClock(const SessionContext& context)
{
    return context.clock ? *context.clock : SystemClock();
}

// Fills a language text: each "%s" takes the next value, "%%" is one "%".
// Values are data (server texts, names) and are never read as a format; a
// missing value leaves nothing in place of its "%s".
inline std::string FillText(std::string_view text, std::initializer_list<std::string_view> values)
{
    std::string out;
    out.reserve(text.size() + 32);
    auto next = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                if (next != values.end())
                    out.append(*next++);
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A server's text as a session shows, keeps or hands it on: within the bound,
// a longer one as its head and the language table's mark that it was cut.
inline std::string CutServerText(const ISessionSettings& settings, std::string_view text)
{
    return IsPeerTextLong(text) ? CutPeerText(text, settings.LngText("Common", "TextCut"))
                                : std::string(text);
}

// A reason in the words of the settings' language table (its section "Reason").
inline std::string WordReason(const ISessionSettings& settings, const Reason& reason)
{
    return WordReason(reason, [&settings](std::string_view key) { return settings.LngText("Reason", key); });
}
