// A text with the code page its bytes are in. The core's texts are GBK (the
// program's own, a server's, a user's, the host's); the traditional language
// table's are Big5, used as their bytes stand. Where the two meet (a box that
// shows either, a table text that takes a server's name, a log line) the text
// says which it is, and the one conversion below makes it the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

enum class CodePage : std::uint8_t
{
    Gbk,  // every text of the core but the traditional table's
    Big5, // the traditional language table's texts
};

struct CodedText
{
    // A literal of the program's sources: GBK (written as escapes) or ASCII.
    // Only an array converts by itself: bytes made at run time say their page.
    template <std::size_t N>
    CodedText(const char (&literal)[N]) // NOLINT(google-explicit-constructor): a literal is the program's GBK
        : bytes(literal)
    {}
    CodedText(std::string text, CodePage textPage) : bytes(std::move(text)), page(textPage) {}

    std::string bytes;
    CodePage page = CodePage::Gbk;
};

// GBK bytes (a server's, a user's, the host's or the program's own text).
inline CodedText GbkText(std::string bytes)
{
    return CodedText(std::move(bytes), CodePage::Gbk);
}

// The text's bytes in `page`; as they stand when the text is in it already.
// GBK becomes Big5 in traditional characters, as the traditional edition
// writes (the regional service does the same with a server's names); a
// character that has no traditional form in Big5 becomes "?". Big5 becomes
// GBK character for character: GBK holds every Chinese character of Big5,
// traditional ones included, so a table text reads in GBK as in Big5; the
// few Big5 symbols that GBK lacks ("‧", "╴", "¯", "ˍ") become "?". Any thread.
std::string InCodePage(const CodedText& text, CodePage page);
