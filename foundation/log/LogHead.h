// Outside text (a server's message, a peer's answer, a file's content) as a
// log line shows it: bounded and on one line whatever the text holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes of an outside text that a log line shows.
inline constexpr std::size_t kLogHeadBytes = 256;

// The head of a GBK text for a log line: at most `max` bytes of the text, no
// character cut in two, "..." after it when the text goes on. Every byte that
// is not part of a printable character (control bytes such as the line ends,
// 0x7F, a lone byte above 0x7F) is written as an escape ("\r", "\n", "\t",
// otherwise "\xHH") and the backslash as "\\", so the head never breaks or
// forges a line and reads back unambiguously.
std::string LogHead(std::string_view text, std::size_t max = kLogHeadBytes);
