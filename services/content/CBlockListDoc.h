// The BKLIST document: the host's XML form of a block (sector) list, the one
// writer of it for the sector list and block list services. Root "BKLIST"
// without attributes and without an XML declaration; "BK" (a top block) and
// "BC" (a block below another) with the attributes "ID" and "Name" in this
// order; "nodeinfo" with "StkName" (one stock of a block). Names are GBK and
// pass through unchanged; the writer escapes them as XML character data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CBlockListDoc
{
public:
    // An element of the document: the root, or one that AddBlock returned.
    using Element = std::size_t;
    static constexpr Element kRoot = 0;

    CBlockListDoc();
    ~CBlockListDoc();
    CBlockListDoc(const CBlockListDoc&) = delete;
    CBlockListDoc& operator=(const CBlockListDoc&) = delete;

    // Appends a "BK" (top) or "BC" block element as the last child of `parent`.
    Element AddBlock(Element parent, bool top, std::uint32_t id, std::string_view name);
    // Appends a "nodeinfo" element as the last child of `block`.
    void AddStock(Element block, std::string_view stockName);
    // The number of elements below the root, at any depth.
    std::size_t Elements() const;
    // The document text (no declaration).
    std::string Text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
