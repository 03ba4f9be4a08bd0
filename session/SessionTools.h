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

// The language text of (section, key) with its code page: a box's text.
inline CodedText LngCoded(const ISessionSettings& settings, std::string_view section, std::string_view key)
{
    return CodedText(settings.LngText(section, key), settings.LngPage());
}

// `text` in the language table's page, as the log page, the status page and
// the notices take it (a server's GBK name in the traditional edition's Big5).
inline std::string InLngPage(const ISessionSettings& settings, const CodedText& text)
{
    return InCodePage(text, settings.LngPage());
}

// The language text of (section, key) filled with `values` (FillText), in the
// table's page whatever page each value is in.
inline std::string FillLngText(const ISessionSettings& settings, std::string_view section,
                               std::string_view key, std::initializer_list<CodedText> values)
{
    return FillText(settings.LngText(section, key), settings.LngPage(), values);
}

// A server's text as a session shows, keeps or hands it on: within the bound,
// a longer one as its head and the language table's mark that it was cut,
// written in the text's page.
inline CodedText CutServerText(const ISessionSettings& settings, const CodedText& text)
{
    if (!IsPeerTextLong(text.bytes))
        return text;
    const std::string mark = InCodePage(LngCoded(settings, "Common", "TextCut"), text.page);
    return CodedText(CutPeerText(text.bytes, mark), text.page);
}

// A reason in the words of the settings' language table (its section
// "Reason"), in the table's page.
inline std::string WordReason(const ISessionSettings& settings, const Reason& reason)
{
    return WordReason(
        reason, [&settings](std::string_view key) { return settings.LngText("Reason", key); },
        settings.LngPage());
}
