/*
 * Builds pugixml elements and serialises documents into strings.
 */
#include "services/content/ContentXml.h"

#include <sstream>

void AddTextElement(pugi::xml_node parent, const char* name, const std::string& text)
{
    // Passed as a C string, so the text ends at its first zero byte.
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

std::string RawDocumentText(const pugi::xml_document& document)
{
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}
