// Helpers of the settings' XML files and texts. GBK text passes through the
// XML library byte for byte (nothing is converted); names are ASCII.
#pragma once

#include "foundation/core/Reason.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

// Decimal text as the files hold it: leading blanks, a sign, digits; text
// without a number reads 0 and a value beyond 32 bits is clamped.
std::int32_t ReadDecimal(const char* text);

// ASCII names compared without regard to case.
bool SameName(std::string_view a, std::string_view b);

// The bound of the settings' texts: the longest read, and the most nodes and
// attributes of a file of the settings, the language tables or the server list
// (about 40 MiB of the XML library's records at most).
inline constexpr std::size_t kXmlTextBytes = std::size_t{4} << 20;
inline constexpr std::size_t kXmlFileNodes = 655360;

// The roads of the settings' texts to the markup reader, each with its bound
// (foundation/codec/MarkupReader.h):
enum class XmlTextRoad
{
    // A file of the settings (written by the program, or a peer's answer
    // become one): kXmlTextBytes, kXmlFileNodes.
    File,
    // The server list ("service.xml" and the portal's answers): kXmlTextBytes,
    // kXmlFileNodes (the 4 MB list of 57,066 services holds about
    // 400,000; ServiceListDoc::kMaxDocumentBytes refuses a text whose parse
    // could take more than 40 MiB before it reaches the reader).
    ServerList,
    // An answer of the portal or a download server read as it comes (market
    // information, upgrade lists): kXmlTextBytes, 65,536 nodes and attributes.
    PeerAnswer,
};

// Loads `text` into `doc` through the markup reader within the road's bound
// (declarations and comments kept; with keepLayout the blanks between elements
// too, so that a file written back keeps its layout); false when it does not
// parse or passes the bound, with the position and reason in *error.
bool LoadXmlText(pugi::xml_document& doc, std::string_view text, XmlTextRoad road,
                 std::string* error = nullptr, bool keepLayout = false);

// At least the memory the XML library takes for the document of `text` (its
// copy of the text, a node for each element, comment or run of text, and
// each attribute), counted without parsing: for refusing a text whose
// document would be too large before it is built.
std::size_t XmlDocumentBytesAtMost(std::string_view text);

// Where and why a text does not parse as XML: the line and column (from 1,
// the column in bytes) of the fault, and what it is.
struct XmlFault
{
    int line = 0;
    int column = 0;
    Reason what;
};
// The fault of `text` as LoadXmlText reads it on `road`; false (fault
// untouched) when the text parses.
bool FindXmlFault(std::string_view text, XmlTextRoad road, XmlFault& fault);

// The text of a settings file written from `doc`: its XML declaration (the
// gb2312 declaration of the program's files when it has none), CR LF, then
// the rest of the document, indented or (keepLayout) as it was read.
std::string SaveXmlText(const pugi::xml_document& doc, bool keepLayout = false);

// The first child element of `parent` named `name` without regard to case.
pugi::xml_node ChildNoCase(const pugi::xml_node& parent, std::string_view name);

// At most the first 256 bytes of a received or read text for a log line, its
// control bytes escaped (LogHead), with its length when it is longer: whole
// lists never flood the log nor break its lines.
std::string LogExcerpt(std::string_view text);

// Fills the first "%d" of a language text with `value`; the text is never
// read as a printf format.
std::string FillNumber(std::string_view text, std::int64_t value);
// The same with the number already written, followed by what it means.
std::string FillNumber(std::string_view text, std::string_view number);
