/*
 * Turns a language table's XML into maps of texts by section and key. Names are upper-cased when
 * stored and again in each lookup, which makes their case irrelevant. Load adds to the sections
 * already held, and Find builds on Raw.
 */
#include "settings/CLngTable.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/core/StringUtil.h"
#include "settings/CFuncs.h"
#include "settings/XmlText.h"

#include <pugixml.hpp>

bool CLngTable::Load(std::string_view xml)
{
    // A text that does not parse is rejected before m_sections is touched.
    pugi::xml_document doc;
    // The tables are GBK or Big5: read as bytes that pass through unconverted,
    // within the bound of the settings' texts like every other.
    if (!ReadMarkup(doc, xml, {.name = "language table", .bound = {kXmlTextBytes, kXmlFileNodes}}))
        return false;
    auto root = doc.document_element();
    for (auto section = root.first_child(); section; section = section.next_sibling()) {
        if (section.type() != pugi::node_element)
            continue;
        std::map<std::string, std::string> keys;
        for (auto entry = section.first_child(); entry; entry = entry.next_sibling()) {
            if (entry.type() != pugi::node_element)
                continue;
            // A missing attribute reads as an empty string, so an entry without "ID" is stored
            // under the empty key.
            keys[CFuncs::ToUpper(entry.attribute("ID").value())] = entry.attribute("C").value();
        }
        m_sections[CFuncs::ToUpper(section.name())] = std::move(keys);
    }
    return true;
}

std::string CLngTable::Raw(std::string_view section, std::string_view key) const
{
    auto keys = m_sections.find(CFuncs::ToUpper(section));
    if (keys == m_sections.end())
        return {};
    auto text = keys->second.find(CFuncs::ToUpper(key));
    return text == keys->second.end() ? std::string() : text->second;
}

std::string CLngTable::Find(std::string_view section, std::string_view key) const
{
    auto text = Raw(section, key);
    // Works on a copy; Raw and ForEach still give the unconverted text.
    ReplaceAll(text, "\\r\\n", "\r\n");
    // Raw answers a missing and an empty text alike, so both fall back to the key.
    if (text.empty())
        return std::string(key);
    return text;
}
