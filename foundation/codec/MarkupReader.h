// The one reader of XML texts: every text from outside the program (a quote
// server's node or message, the portal's answers, a download server's list, a
// file a peer's answer became) and the program's own texts are loaded into the
// XML library here and nowhere else (scripts/check keeps it so). A text is read
// only as far as its document stays within its road's bound of bytes and of
// nodes; the rest is refused or cut, with one log line.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <span>
#include <string_view>

// How much of a text is read: at most `bytes` of it, and at most `nodes`
// nodes (elements, runs of text, comments, instructions, CDATA sections) and
// attributes together. The XML library takes about 64 bytes for each, so a
// document holds at most about 64 × `nodes` bytes besides its copy of the
// text read.
struct MarkupBound
{
    std::size_t bytes = 0;
    std::size_t nodes = 0;
};

// The node bound of a peer's document: about 4 MiB of the library's records.
inline constexpr std::size_t kMarkupNodes = 65536;

// What becomes of a text that passes its bound.
enum class MarkupPast
{
    Refused, // nothing is read
    Cut,     // the root's children from the one that would pass it on are
             // dropped, unread and unchecked, the root closed after the last one
             // read; a text that passes it before the root's content is refused
};

// One road by which texts reach the reader: what they are, for the log line
// ("server message"), their bound, and how the library reads them.
struct MarkupRoad
{
    const char* name = "";
    MarkupBound bound;
    unsigned options = pugi::parse_default;
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    MarkupPast past = MarkupPast::Refused;
    bool oneRoot = false; // a text without exactly one root element is not well-formed
};

enum class MarkupReadStatus
{
    Read,          // the whole text
    Cut,           // its first `end` bytes, the root closed after them (logged)
    OverBound,     // refused for the bound (logged)
    NotWellFormed, // `fault` at `faultAt` (for the caller to log)
};

struct MarkupRead
{
    MarkupReadStatus status = MarkupReadStatus::NotWellFormed;
    std::size_t end = 0;                            // Read, Cut: the text read is its first `end` bytes
    const char* fault = "";                         // NotWellFormed: the scan's or the library's words
    std::size_t faultAt = 0;                        // NotWellFormed: the byte of the text where it was found
    pugi::xml_parse_status parse = pugi::status_ok; // NotWellFormed: the library's status, when it parsed

    explicit operator bool() const
    {
        return status == MarkupReadStatus::Read || status == MarkupReadStatus::Cut;
    }
};

// Loads `text` into `doc` within the road's bound. The nesting of the markup is
// followed and what the library would build counted before anything is built;
// a fault of the nesting found on the way ends the scan (what lies behind it
// could not be counted). Within the bound the whole text is read, as it stands.
// A text refused for a fault of its nesting has the library's words and place
// for it where the library meets it within the head the scan counted (a road
// that refuses), else the scan's (a road that cuts, or a second root).
// `doc` is empty unless the text is read.
MarkupRead ReadMarkup(pugi::xml_document& doc, std::string_view text, const MarkupRoad& road);

// The same, reading the bytes of `text` in place when the whole text is read
// (they are cut up and no longer the text afterwards; `doc` refers to them).
MarkupRead ReadMarkupInPlace(pugi::xml_document& doc, std::span<char> text, const MarkupRoad& road);
