// Text helpers used everywhere: printf-style formatting, splitting, replacing,
// and conversion between the two Chinese code pages. Text is GBK bytes.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// printf-style formatting into a new string of exactly the formatted length.
// The format must be a literal: outside text is passed as an argument ("%s").
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list (left unconsumed: the callee copies it).
std::string FormatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Appends the n + 1 pieces around n separators to *out (empty pieces kept);
// returns n. An empty text appends nothing; a text without separator is one piece.
int SplitString(const std::string& text, std::vector<std::string>* out, const std::string& separator);

// Replaces every occurrence of `find` in place; inserted text is not searched again.
void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement);

// Big5 (code page 950) text to GBK (936) in simplified characters. Characters
// that GBK cannot hold become the converter's substitute. Any thread.
std::string Big5ToGbk(const std::string& big5);
// GBK text to Big5 in traditional characters; the same rules the other way.
std::string GbkToBig5(const std::string& gbk);
// Big5 text in GBK bytes, character for character: traditional characters stay
// traditional (GBK holds them all); a character GBK cannot hold becomes "?".
// Any thread.
std::string Big5InGbk(const std::string& big5);
// GBK text in another character set by its ICU name ("UTF-8", "GB18030", ...).
// Characters the target cannot hold become its substitute; an unknown
// character set gives the text as it stands. Any thread.
std::string GbkToCharset(const std::string& gbk, const std::string& charset);
