// The one reader of XML texts: every text from outside the program (a quote
// server's node or message, the portal's answers, a download server's list, a
// file a peer's answer became) and the program's own texts are loaded into the
// XML library here and nowhere else (scripts/check keeps it so). What the
// library builds for a text is bounded by its road: its allocations are charged
// to the road's budget and the one that would pass it fails; the rest is
// refused or cut, with one log line.
#pragma once

#include "foundation/core/Reason.h"

#include <cstddef>
#include <pugixml.hpp>
#include <span>
#include <string_view>

// How much of a text is read: at most `bytes` of it, and at most `nodes`
// nodes (elements, runs of text, comments, instructions, CDATA sections) and
// attributes together. What the library may take for a document is
// MarkupLibraryBytes: a copy of the text read and the records of `nodes`.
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

// What the XML library may take, at most, to read `bytes` of text on `road`:
// a copy of them, their conversion to UTF-8 from another encoding besides (up
// to two bytes for one), and the records of the bound's nodes (64 bytes at
// most each, in pages of 32 KiB). A parse is charged every block the library takes while it
// reads; the block that would pass this fails, the library ends the parse as
// out of memory, and the text is refused (OverBound, logged).
//
// The library takes its allocation functions from one process-wide pair, which
// may be set only while no other thread uses the library; so the reader sets
// them once, as the program starts, to functions that pass every call on to the
// pair set before them and charge a block to a budget only while the calling
// thread is inside one of the reader's parses (a thread-local budget the
// reader puts in place around the library's load and takes away after it).
// Parses on several threads each charge their own; a document freed later, on
// any thread, is freed as any other block. The budget is thread-local because
// the library's functions carry no argument to name it; neither its compact
// mode nor a buffer of our own would bound the records it builds.
std::size_t MarkupLibraryBytes(const MarkupRoad& road, std::size_t bytes);

// Loads `text` into `doc` within the road's bound. The nesting of the markup is
// followed and what the library would build counted before anything is built,
// to refuse early or cut at a child of the root; a fault of the nesting found
// on the way ends the scan (what lies behind it could not be counted). Within
// the bound the whole text is read, as it stands, the library within
// MarkupLibraryBytes of it (a text the scan took for less than it is ends there,
// refused). A text refused for a fault of its nesting has the library's words
// and place for it where the library meets it within the head the scan counted
// and within the same budget (a road that refuses), else the scan's (a road
// that cuts, or a second root). `doc` is empty unless the text is read.
MarkupRead ReadMarkup(pugi::xml_document& doc, std::string_view text, const MarkupRoad& road);

// The same, reading the bytes of `text` in place when the whole text is read
// (they are cut up and no longer the text afterwards; `doc` refers to them).
MarkupRead ReadMarkupInPlace(pugi::xml_document& doc, std::span<char> text, const MarkupRoad& road);

// Why a text was not read, for the user (OverBound and NotWellFormed): the
// library's fault by its status, the reader's own by its words; empty for a
// text that was read.
Reason MarkupFaultReason(const MarkupRead& read);
