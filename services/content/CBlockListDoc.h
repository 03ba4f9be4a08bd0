// The BKLIST document: the host's XML form of a block (sector) list, the one
// writer of it for the sector list and block list services. Root "BKLIST"
// without attributes and without an XML declaration; "BK" (a top block) and
// "BC" (a block below another) with the attributes "ID" and "Name" in this
// order; "nodeinfo" with "StkName" (one stock of a block). Names are GBK and
// pass through unchanged; the writer escapes them as XML character data.
// The document takes at most one host frame's room, however many blocks and
// stocks a list names: an element that would pass it is not added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CBlockListDoc
{
public:
    // An element of the document: the root, or one that AddBlock returned.
    using Element = std::size_t;
    static constexpr Element kRoot = 0;

    // The most bytes the document takes: one host frame's room less its head,
    // each element counted as the XML library keeps it and as its text.
    static std::size_t MaxBytes();

    CBlockListDoc();
    ~CBlockListDoc();
    CBlockListDoc(const CBlockListDoc&) = delete;
    CBlockListDoc& operator=(const CBlockListDoc&) = delete;

    // Appends a "BK" (top) or "BC" block element as the last child of
    // `parent`; nothing (nullopt) once the document would pass MaxBytes.
    std::optional<Element> AddBlock(Element parent, bool top, std::uint32_t id, std::string_view name);
    // Appends a "nodeinfo" element as the last child of `block`; false
    // (nothing added) once the document would pass MaxBytes.
    bool AddStock(Element block, std::string_view stockName);
    // Takes `block` out again with everything below it: a block whose stocks
    // do not all fit is left out whole.
    void RemoveBlock(Element block);

    // Where a block's stock list holds its stocks: entries of `entryBytes`,
    // each naming its stock in a zero-ended field of `nameWidth` bytes at
    // `nameOffset`.
    struct StockEntries
    {
        std::size_t entryBytes = 0;
        std::size_t nameOffset = 0;
        std::size_t nameWidth = 0;
    };
    // Appends the stock of each whole entry of `list` to `block` (a trailing
    // part of an entry is left out); when one would pass MaxBytes, takes
    // `block` out again with everything below it (RemoveBlock) and returns
    // false: a block is sent with all its stocks or not at all.
    bool AddStocksOrRemove(Element block, std::string_view list, const StockEntries& entries);

    // Whether an element was refused for the bound (every later one is too).
    bool Full() const;
    // The number of elements below the root, at any depth.
    std::size_t Elements() const;
    // The document text (no declaration).
    std::string Text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
