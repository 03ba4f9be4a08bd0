// The character tests and case folding of text read byte by byte (a page, its
// style sheet, a path): ASCII only, so a GBK or UTF-8 byte past it is never a
// letter, digit or blank, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace AsciiText {

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool IsAlnum(char c)
{
    return IsAlpha(c) || IsDigit(c);
}

// The blanks of HTML and CSS: space, tab, line feed, carriage return, form feed.
constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

constexpr char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = Lower(c);
    return lower;
}

} // namespace AsciiText
