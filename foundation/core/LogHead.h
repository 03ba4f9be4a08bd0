// Outside text (a server's message, a peer's answer, a file's content) as a
// log line shows it: bounded and on one line whatever the text holds.
//
// The log's writer does this for every text value of every line (the values
// of a line's format, whoever calls): AppendLogText. LogHead is the stricter
// form a caller may ask for (a shorter head that reads back unambiguously); a
// head it made passes the writer unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes of an outside text that LogHead shows.
inline constexpr std::size_t kLogHeadBytes = 256;

// The most bytes of one text value that a log line shows: room for the
// longest head LogHead makes (each byte an escape of four, and "..."), so that
// such a head is never cut again.
inline constexpr std::size_t kLogTextBytes = 4 * kLogHeadBytes + 3;

// The head of a GBK text for a log line: at most `max` bytes of the text, no
// character cut in two, "..." after it when the text goes on. Every byte that
// is not part of a printable character (control bytes such as the line ends,
// 0x7F, a lone byte above 0x7F) is written as an escape ("\r", "\n", "\t",
// otherwise "\xHH") and the backslash as "\\", so the head never breaks or
// forges a line and reads back unambiguously. So is every character that holds
// a byte of a control of UTF-8 (as AppendLogText).
std::string LogHead(std::string_view text, std::size_t max = kLogHeadBytes);

// Appends a text value of a log line as the line shows it: at most its first
// kLogTextBytes bytes (no character cut in two; "..." after them when the text
// goes on), each control byte (0x00 to 0x1F, 0x7F) written as an escape ("\r",
// "\n", "\t", otherwise "\xHH"), and so are the controls of UTF-8 that a
// UTF-8 reader (a terminal, a viewer of the log) finds wherever their bytes
// stand: the C1 controls C2 80 to C2 9F (NEL, CSI among them) and the line and
// paragraph separators E2 80 A8 and E2 80 A9, each GBK character that holds
// one of their bytes escaped whole (such a GBK character is given up: C2 80 to
// C2 9F are rare characters of GBK too). Every other byte stands as it is: GBK
// and UTF-8 text pass whole, and so does a head LogHead made.
void AppendLogText(std::string& out, std::string_view text);
