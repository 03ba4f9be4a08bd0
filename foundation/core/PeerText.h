// A text a peer sent (a server's message, a refusal or disconnect reason, a
// portal's answer) as the driver shows, keeps or hands it on: its head, within
// one bound, so that no text costs the user interface more than its head.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes of a peer's text that the driver shows or keeps: room for
// every notice, message box and log page line it has, and small enough that
// laying it out costs the user interface a few milliseconds.
inline constexpr std::size_t kPeerTextBytes = 4096;

// Whether the text is longer than what the driver shows of it.
inline bool IsPeerTextLong(std::string_view text)
{
    return text.size() > kPeerTextBytes;
}

// The text as it stands when it fits the bound; otherwise its first
// kPeerTextBytes bytes at most, no GBK character cut in two, followed by
// `mark` (the language table's "cut" mark), which says that it goes on.
std::string CutPeerText(std::string_view text, std::string_view mark);
