/*
 * Builds the block list as a pugixml tree whose size is bounded while it grows, not measured at
 * the end. Each add first charges the estimated cost of its element to the budget and touches the
 * tree only when that succeeds. Callers know a block by its index in a vector that only grows, so
 * a handle keeps its meaning after another block is removed. A removal lowers the element count
 * but gives no bytes back to the budget.
 */
#include "services/content/CBlockListDoc.h"

#include "foundation/codec/DecodeBudget.h"
#include "hostlink/wire/HostMessages.h"
#include "session/FrameRoom.h"

#include <algorithm>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

namespace {

// What an element takes beside its values: its node, an attribute and their
// names in the XML library, and its markup as text.
constexpr std::size_t kElementBytes = 120;

std::string UpToZero(std::string_view value)
{
    return std::string(value.substr(0, value.find('\0')));
}

// The bytes of `value` as an attribute's text: the library escapes the
// markup characters and those below the blank.
std::size_t EscapedBytes(std::string_view value)
{
    // "A&B" gives 1 + 5 + 1 = 7 bytes. GBK bytes of 0x80 and above count one each, as the unsigned
    // cast keeps them out of the control range.
    std::size_t bytes = 0;
    for (const char c : value) {
        switch (c) {
        case '&':
            bytes += 5; // &amp;
            break;
        case '<':
        case '>':
            bytes += 4; // &lt; &gt;
            break;
        case '"':
            bytes += 6; // &quot;
            break;
        default:
            bytes += static_cast<unsigned char>(c) < 0x20 ? 5 : 1; // &#NN;
        }
    }
    return bytes;
}

// What an element whose attribute values are `value` and `more` takes: the
// values kept once and written escaped.
std::size_t ElementCost(std::string_view value, std::string_view more = {})
{
    // A block named "A&B" with ID 7 costs 120 + 3 + 1 + 7 + 1 = 132 bytes.
    return kElementBytes + value.size() + more.size() + EscapedBytes(value) + EscapedBytes(more);
}

} // namespace

struct CBlockListDoc::Impl
{
    pugi::xml_document document;
    std::vector<pugi::xml_node> elements; // index 0: the root
    std::size_t count = 0;
    CDecodeBudget budget{CBlockListDoc::MaxBytes()};
};

std::size_t CBlockListDoc::MaxBytes()
{
    return FrameRoom::kBytes - HostFrame::kHeadSize;
}

CBlockListDoc::CBlockListDoc() : m_impl(std::make_unique<Impl>())
{
    m_impl->elements.push_back(m_impl->document.append_child("BKLIST"));
}

CBlockListDoc::~CBlockListDoc() = default;

std::optional<CBlockListDoc::Element> CBlockListDoc::AddBlock(Element parent, bool top, std::uint32_t id,
                                                              std::string_view name)
{
    const std::string value = UpToZero(name);
    const std::string number = std::to_string(id);
    if (!m_impl->budget.Take(ElementCost(value, number)))
        return std::nullopt;
    auto& elements = m_impl->elements;
    auto node = elements.at(parent).append_child(top ? "BK" : "BC");
    node.append_attribute("ID").set_value(number.c_str());
    node.append_attribute("Name").set_value(value.c_str());
    elements.push_back(node);
    ++m_impl->count;
    return elements.size() - 1;
}

bool CBlockListDoc::AddStock(Element block, std::string_view stockName)
{
    const std::string value = UpToZero(stockName);
    if (!m_impl->budget.Take(ElementCost(value)))
        return false;
    auto node = m_impl->elements.at(block).append_child("nodeinfo");
    node.append_attribute("StkName").set_value(value.c_str());
    ++m_impl->count;
    return true;
}

bool CBlockListDoc::AddStocksOrRemove(Element block, std::string_view list, const StockEntries& entries)
{
    // An entry size of zero would never advance the loop below.
    if (entries.entryBytes == 0)
        return true;
    // A list of 80 bytes with 36-byte entries gives the entries at 0 and 36; the next would end at
    // 108 and is left out.
    for (std::size_t at = 0; at + entries.entryBytes <= list.size(); at += entries.entryBytes) {
        if (!AddStock(block, list.substr(at + entries.nameOffset, entries.nameWidth))) {
            RemoveBlock(block);
            return false;
        }
    }
    return true;
}

void CBlockListDoc::RemoveBlock(Element block)
{
    // Everything below the block goes with it.
    struct Below : pugi::xml_tree_walker
    {
        std::size_t count = 0;
        bool for_each(pugi::xml_node&) override { return ++count, true; }
    } below;
    auto node = m_impl->elements.at(block);
    // Counted before the removal, while the nodes still exist. The walk visits only what lies
    // below the block, hence the one added for the block itself.
    node.traverse(below);
    const std::size_t removed = below.count;
    node.parent().remove_child(node);
    // The slot is blanked and not erased, because erasing would shift the index of every later
    // block.
    m_impl->elements.at(block) = pugi::xml_node();
    m_impl->count -= std::min(m_impl->count, removed + 1);
}

bool CBlockListDoc::Full() const
{
    return m_impl->budget.Refused();
}

std::size_t CBlockListDoc::Elements() const
{
    return m_impl->count;
}

std::string CBlockListDoc::Text() const
{
    std::ostringstream out;
    // UTF-8 is the library's own char storage, so nothing is converted and GBK bytes leave as they
    // came.
    m_impl->document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}
