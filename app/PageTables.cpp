/*
 * Decides tag by tag which tables, rows and cells of a page may be written, and keeps the running
 * count of grid cells that bounds them. Admit is asked first. A table it lets through must then be
 * reported to Opened, and closed elements to Closed, because Admit searches the caller's open
 * elements from the index of the innermost table.
 */
#include "app/PageTables.h"

#include "app/PageLengths.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 9> kParts = {"caption", "col", "colgroup", "tbody", "td",
                                                    "tfoot",   "th",  "thead",    "tr"};

bool IsPart(std::string_view name)
{
    return std::find(kParts.begin(), kParts.end(), name) != kParts.end();
}

bool IsCell(std::string_view name)
{
    return name == "td" || name == "th";
}

} // namespace

bool CPageTables::IsTableElement(std::string_view name)
{
    return name == "table" || IsPart(name);
}

bool CPageTables::Admit(std::string_view name, std::size_t columnSpan, const std::vector<std::string>& open,
                        CPageLengths& lengths)
{
    if (name == "table") {
        if (m_leftOut == 0 && m_open.size() < kDepth)
            return true;
        // Only the outermost table left out notes its place; tables inside it raise the count, so
        // that each end tag lowers it by one.
        if (m_leftOut++ == 0)
            m_leftOutAt = open.size();
        ++m_partsLeftOut;
        return false;
    }
    if (!IsPart(name))
        return true;
    if (m_leftOut > 0 || m_open.empty()) {
        ++m_partsLeftOut;
        return false;
    }
    Table& table = m_open.back();
    const bool row = name == "tr";
    if (row || IsCell(name))
        table.partLeftOut.clear(); // an open one ends here
    bool admitted = true;
    if (row) {
        admitted = Grow(table, table.rows + 1, table.columns, lengths);
        table.width = admitted ? 0 : table.width;
    } else if (IsCell(name)) {
        const bool inRow = std::find(open.begin() + static_cast<std::ptrdiff_t>(table.index), open.end(),
                                     "tr") != open.end();
        // A span of 0 counts as 1. In a grid of 2 rows and 3 columns whose current row is filled
        // to 3, a cell of span 2 needs 5 columns, so the grid goes from 6 cells to 10.
        const std::size_t width = table.width + std::max<std::size_t>(columnSpan, 1);
        admitted = inRow && Grow(table, table.rows, std::max(table.columns, width), lengths);
        table.width = admitted ? width : table.width;
    }
    if (!admitted) {
        ++m_partsLeftOut;
        table.partLeftOut = name;
    }
    return admitted;
}

bool CPageTables::Grow(Table& table, std::size_t rows, std::size_t columns, CPageLengths& lengths)
{
    // Rows and columns never shrink, so the unsigned differences below cannot wrap. A row without
    // cells yet counts as one cell.
    const std::size_t before = table.rows * std::max<std::size_t>(table.columns, 1);
    const std::size_t after = rows * std::max<std::size_t>(columns, 1);
    if (m_gridCells - before + after > kGridCells)
        return false;
    if (!lengths.Take(static_cast<double>(after - before) * table.cellPixels))
        return false;
    m_gridCells = m_gridCells - before + after;
    table.rows = rows;
    table.columns = columns;
    return true;
}

void CPageTables::Opened(std::size_t index, double cellPixels)
{
    Table table;
    table.index = index;
    table.cellPixels = cellPixels;
    m_open.push_back(table);
}

void CPageTables::Closed(std::size_t index)
{
    if (!m_open.empty() && m_open.back().index == index)
        m_open.pop_back();
    // If 5 elements were open when the table was left out, closing index 4 ends it; index 5 was
    // opened inside it and does not.
    if (index < m_leftOutAt)
        m_leftOut = 0;
}

bool CPageTables::EndsLeftOut(std::string_view name)
{
    if (m_leftOut > 0 && IsTableElement(name)) {
        m_leftOut -= name == "table" ? 1 : 0;
        return true;
    }
    if (m_open.empty() || m_open.back().partLeftOut.empty())
        return false;
    std::string& left = m_open.back().partLeftOut;
    // An end tag of either cell kind ends a cell left out, whichever kind that was.
    if (name != left && !(IsCell(name) && IsCell(left)))
        return false;
    left.clear();
    return true;
}
