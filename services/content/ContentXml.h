// The XML documents the content services write for the host: elements with
// their texts, and the document as raw bytes (no declaration, no indentation;
// the GBK texts pass through unconverted).
#pragma once

#include <pugixml.hpp>
#include <string>

// Appends <name>text</name> to `parent`; an empty text still gets its text
// node, so the element is written with an opening and a closing tag.
void AddTextElement(pugi::xml_node parent, const char* name, const std::string& text);

// The document's bytes without a declaration or white space between elements.
std::string RawDocumentText(const pugi::xml_document& document);
