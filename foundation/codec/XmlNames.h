// Helpers shared by the readers of XML documents: the names of their nodes, and
// the scan that follows only the nesting of the markup (MarkupReader.h reads
// every document from outside the program through it).
#pragma once

#include <cstddef>
#include <string_view>

namespace pugi {
class xml_node;
class xml_document;
} // namespace pugi

// True when the element's name equals `name`, compared without regard to (ASCII) case.
bool XmlNameIs(const pugi::xml_node& node, std::string_view name);

// Well-formed means one root element (the parser itself takes fragments).
bool XmlHasOneRoot(const pugi::xml_document& doc);

// What a markup construct of a document is, as a scan that follows only the
// nesting of the markup tells them apart.
enum class XmlMarkup
{
    EndTag,
    StartTag,
    EmptyTag,
    Other, // comment, CDATA section, processing instruction, document type
};

// Just after the markup construct that begins with the '<' at `at`, with its
// kind in `kind`; npos when it has no end. Quoted attribute values and a
// document type's internal subset (in brackets) are passed over, so that a
// '>' inside them ends nothing, as the XML library reads them.
std::size_t XmlMarkupEnd(std::string_view xml, std::size_t at, XmlMarkup& kind);

// What the XML library builds for the markup construct `construct` of kind
// `kind`, at most: a node, and an attribute for each "=" of a tag or an
// instruction (a quoted "=" counted too: a declaration's attributes are kept
// when it is read); an end tag builds nothing. Comments and instructions,
// which a reader may pass over, count as nodes: the count is never less than
// what it builds where the scan and the library end each construct at the same
// place (where they do not, the library's own budget in MarkupReader.h holds).
// A run of text between constructs is one node more.
std::size_t XmlMarkupNodes(std::string_view construct, XmlMarkup kind);

// The name of the tag whose '<' is at `at`.
std::string_view XmlTagName(std::string_view xml, std::size_t at);
