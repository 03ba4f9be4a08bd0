#include "services/content/CBlockListDoc.h"

#include <pugixml.hpp>
#include <sstream>
#include <vector>

struct CBlockListDoc::Impl
{
    pugi::xml_document document;
    std::vector<pugi::xml_node> elements; // index 0: the root
    std::size_t count = 0;
};

namespace {

std::string UpToZero(std::string_view value)
{
    return std::string(value.substr(0, value.find('\0')));
}

} // namespace

CBlockListDoc::CBlockListDoc() : m_impl(std::make_unique<Impl>())
{
    m_impl->elements.push_back(m_impl->document.append_child("BKLIST"));
}

CBlockListDoc::~CBlockListDoc() = default;

CBlockListDoc::Element CBlockListDoc::AddBlock(Element parent, bool top, std::uint32_t id,
                                               std::string_view name)
{
    auto& elements = m_impl->elements;
    auto node = elements.at(parent).append_child(top ? "BK" : "BC");
    node.append_attribute("ID").set_value(std::to_string(id).c_str());
    node.append_attribute("Name").set_value(UpToZero(name).c_str());
    elements.push_back(node);
    ++m_impl->count;
    return elements.size() - 1;
}

void CBlockListDoc::AddStock(Element block, std::string_view stockName)
{
    auto node = m_impl->elements.at(block).append_child("nodeinfo");
    node.append_attribute("StkName").set_value(UpToZero(stockName).c_str());
    ++m_impl->count;
}

std::size_t CBlockListDoc::Elements() const
{
    return m_impl->count;
}

std::string CBlockListDoc::Text() const
{
    std::ostringstream out;
    m_impl->document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}
