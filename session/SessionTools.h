// Small helpers shared by the sessions and service types.
#pragma once

#include "foundation/core/Clock.h"
#include "foundation/core/PeerText.h"
#include "foundation/core/Reason.h"
#include "session/SessionPeers.h"

#include <string>
#include <string_view>

// "。" in GBK: the full stop of the sessions' log lines.
inline constexpr char kTextFullStop[] = "\xa1\xa3";

// The clock of the sessions' time-outs: the context's, else the system's.
inline IClock& SessionClock(const SessionContext& context)
{
    return context.clock ? *context.clock : SystemClock();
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
