// The tables of a page as its bounded markup is built (CPageMarkup): how
// deep they stand inside each other and the cells of their grids of rows and
// columns, bounded as Qt lays them out (nested tables at a cost growing with
// each level, a table at the cost of each cell of its grid), and the parts
// of them left out, so that their end tags are dropped too; and the pixels
// a table gives each cell of its grid (its padding, spacing and border, which
// Qt gives every cell), taken of the page's lengths for each. Plain logic.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CPageLengths;

class CPageTables
{
public:
    // Tables open inside each other: a deeper one is left out, its text kept.
    static constexpr std::size_t kDepth = 4;
    // The cells of the grids of all tables of a page together: a row or a
    // cell that would pass them is left out, its text kept.
    static constexpr std::size_t kGridCells = 4096;

    // A table or a part of one (a row, a cell, a row group, a caption...).
    static bool IsTableElement(std::string_view name);

    // Whether the start tag `name` may be written, `open` being the elements
    // open (outermost first) and `columnSpan` a cell's; what it leaves out is
    // counted. A row or a cell outside a table written is left out (Qt would
    // make a table of its own for it), and so is one whose new cells of the
    // grid would take more pixels than `lengths` has left.
    bool Admit(std::string_view name, std::size_t columnSpan, const std::vector<std::string>& open,
               CPageLengths& lengths);
    // A table was written as the open element at `index`, giving each cell
    // of its grid `cellPixels`.
    void Opened(std::size_t index, double cellPixels = 0);
    // The open element at `index` was closed (what was left out inside it ends with it).
    void Closed(std::size_t index);
    // Whether the end tag `name` ends a table or a part of one that was left
    // out: it is dropped then.
    bool EndsLeftOut(std::string_view name);
    // Inside a table left out, whose parts close nothing either.
    bool InsideLeftOut() const { return m_leftOut > 0; }
    // The tables, rows and cells left out.
    std::size_t LeftOut() const { return m_partsLeftOut; }

private:
    // A table written and still open: where it stands among the open
    // elements, its grid so far, the width of its row, and the part of it
    // (a row, a cell) left out last and not yet ended.
    struct Table
    {
        std::size_t index = 0;
        std::size_t rows = 0;
        std::size_t columns = 0;
        std::size_t width = 0;
        double cellPixels = 0;
        std::string partLeftOut;
    };

    bool Grow(Table& table, std::size_t rows, std::size_t columns, CPageLengths& lengths);

    std::vector<Table> m_open;
    std::size_t m_gridCells = 0; // of all tables written
    std::size_t m_leftOut = 0;   // tables left out and still open ...
    std::size_t m_leftOutAt = 0; // ... in the element open at this depth
    std::size_t m_partsLeftOut = 0;
};
