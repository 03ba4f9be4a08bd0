/*
 * Shows a table in which cells, rows and columns can each carry a style, with a further style for
 * the selected state. The model holds the texts and style records; the delegate hands each cell it
 * is asked to paint back to PaintCell, which resolves the look from the cell, row and column
 * records and then draws it. Resolving a look also stores fonts in those records, so painting
 * writes to them. The list's methods check row and column numbers first, because the model's
 * insert and remove functions rely on valid ones.
 */
#include "app/controls/CListCtrlStyled.h"

#include "app/controls/TreeListArt.h"
#include "foundation/log/Log.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <utility>

// The rows, their texts and style records, and the column captions and style slots.
class CListCtrlStyledModel : public QAbstractTableModel
{
public:
    // The record is held by pointer, so its address stays the same when rows are inserted or
    // removed around it and the vector moves its elements.
    struct Row
    {
        std::unique_ptr<iLS_item> record;
        std::vector<QString> texts;
    };
    struct Column
    {
        QString caption;
        Qt::Alignment alignment;
        std::unique_ptr<iLS_item> style;
    };

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    // Only text and alignment are given out here; colours and fonts reach the painter through
    // ResolveListCellStyle instead.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || !HasCell(index.row(), index.column()))
            return {};
        if (role == Qt::DisplayRole)
            return Text(index.row(), index.column());
        if (role == Qt::TextAlignmentRole)
            return static_cast<int>(columns[static_cast<size_t>(index.column())].alignment |
                                    Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size()))
            return {};
        const Column& column = columns[static_cast<size_t>(section)];
        if (role == Qt::DisplayRole)
            return column.caption;
        if (role == Qt::TextAlignmentRole)
            return static_cast<int>(column.alignment | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    bool HasRow(int row) const { return row >= 0 && row < static_cast<int>(rows.size()); }
    bool HasCell(int row, int column) const
    {
        return HasRow(row) && column >= 0 && column < static_cast<int>(columns.size());
    }
    // The row must exist. A row may hold fewer texts than there are columns, and the absent ones
    // read as empty.
    QString Text(int row, int column) const
    {
        const std::vector<QString>& texts = rows[static_cast<size_t>(row)].texts;
        return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : QString();
    }
    // The record of a cell: the row record for column 0, else its cell record.
    iLS_item* CellRecord(int row, int column) const
    {
        iLS_item* record = rows[static_cast<size_t>(row)].record.get();
        if (column == 0)
            return record;
        // Column 0 has no entry in subItems, so the list is shifted by one: column 3 reads
        // subItems[2].
        const size_t at = static_cast<size_t>(column - 1);
        return at < record->subItems.size() ? record->subItems[at].get() : nullptr;
    }

    // `index` must not be negative; one past the end is cut to the end, and the position used is
    // returned. Texts and cell records of all rows are shifted together with the columns, between
    // the begin and end calls that the view needs to keep its sections in step.
    int InsertColumn(int index, const QString& caption, Qt::Alignment alignment)
    {
        const bool first = columns.empty();
        const int k = std::min(index, static_cast<int>(columns.size()));
        beginInsertColumns(QModelIndex(), k, k);
        columns.insert(columns.begin() + k, Column{caption, alignment, nullptr});
        for (Row& row : rows) {
            // The first column of a list takes the texts and styles its rows already have.
            if (first)
                continue;
            row.texts.insert(row.texts.begin() + std::min(k, static_cast<int>(row.texts.size())), QString());
            auto cell = std::make_unique<iLS_item>();
            iLS_item& record = *row.record;
            if (k == 0) {
                // The row record styles column 0: the old first column's style moves
                // with its column into the new cell record.
                MoveCellStyle(record, *cell);
            }
            // Column k is kept at subItems[k - 1]. A new column 0 also inserts at 0, because the
            // cell made there stands for the old first column, now column 1: styles A, B become an
            // empty row record followed by cells A, B.
            const size_t at = k == 0 ? 0 : static_cast<size_t>(k - 1);
            record.subItems.insert(record.subItems.begin() +
                                       static_cast<std::ptrdiff_t>(std::min(at, record.subItems.size())),
                                   std::move(cell));
        }
        endInsertColumns();
        return k;
    }

    // The row is built completely before beginInsertRows, so the view never sees one without its
    // records. User data stays marked as absent when none is given.
    int InsertRow(int index, const QString& text, std::optional<uint32_t> userData)
    {
        const int at = std::min(index, static_cast<int>(rows.size()));
        Row row;
        row.record = std::make_unique<iLS_item>();
        if (userData) {
            row.record->userData = *userData;
            row.record->hasUserData = true;
        }
        for (size_t i = 1; i < columns.size(); ++i)
            row.record->subItems.push_back(std::make_unique<iLS_item>());
        // At least one text slot is made even without columns, so that the row's text is there
        // when the first column arrives.
        row.texts.resize(std::max<size_t>(1, columns.size()));
        row.texts[0] = text;
        beginInsertRows(QModelIndex(), at, at);
        rows.insert(rows.begin() + at, std::move(row));
        endInsertRows();
        return at;
    }

    void RemoveRow(int row)
    {
        beginRemoveRows(QModelIndex(), row, row);
        rows.erase(rows.begin() + row);
        endRemoveRows();
    }

    void RowChanged(int row)
    {
        // Without columns there is no valid index to announce.
        if (!columns.empty())
            dataChanged(index(row, 0), index(row, static_cast<int>(columns.size()) - 1));
    }

    void TextChanged(int row, int column) { dataChanged(index(row, column), index(row, column)); }

    std::vector<Row> rows;
    std::vector<Column> columns;

private:
    // Moves only what styles the cell; user data, the row style and the other cell records stay
    // with the row. The merged font is not carried over, since it can be made again from the
    // parts.
    static void MoveCellStyle(iLS_item& from, iLS_item& to)
    {
        to.flags = std::exchange(from.flags, 0);
        to.hasFontStyle = std::exchange(from.hasFontStyle, false);
        to.textColor = std::exchange(from.textColor, 0);
        to.backColor = std::exchange(from.backColor, 0);
        to.selectedStyle = std::move(from.selectedStyle);
        to.font = std::move(from.font);
        // A moved-from std::optional still holds a value, so the old record would go on counting
        // as having a font without this reset.
        from.font.reset();
        from.mergedFont.reset();
    }
};

namespace {

class CListCtrlStyledDelegate : public QStyledItemDelegate
{
public:
    explicit CListCtrlStyledDelegate(CListCtrlStyled* list) : QStyledItemDelegate(list), m_pList(list) {}

    // Replaces the standard item painting altogether. Only the focus is taken from the option;
    // whether the row is selected is asked of the selection model in GetCellLook.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_pList->PaintCell(*painter, option.rect, index.row(), index.column(),
                           (option.state & QStyle::State_HasFocus) != 0);
    }

private:
    CListCtrlStyled* m_pList;
};

bool Has(const iLS_item* record, uint32_t bits)
{
    return record != nullptr && (record->flags & bits) != 0;
}

// Which of the row style and the column style apply to a cell.
struct Applies
{
    bool row = true;
    bool column = true;
};

// The cell's refusals come first, then the row's refusal of the column, then the column's refusal
// of the row. Each later test runs only while both styles still apply, so when row and column
// refuse each other, the row wins: the column is dropped first and its own flag is no longer read.
Applies DecideApplies(const iLS_item* cell, const iLS_item* row, const iLS_item* column)
{
    Applies applies;
    applies.row = !Has(cell, LIS_NOROWSTYLE);
    applies.column = !Has(cell, LIS_NOCOLUMNSTYLE);
    if (row != nullptr && applies.row && applies.column)
        applies.column = !Has(row, LIS_NOCOLUMNSTYLE);
    if (column != nullptr && applies.row && applies.column)
        applies.row = !Has(column, LIS_NOROWSTYLE);
    return applies;
}

iLS_item* Selected(iLS_item* record)
{
    return record != nullptr ? record->selectedStyle.get() : nullptr;
}

// The selected style when it has font bits, else the unselected record.
iLS_item* FontRecord(iLS_item* selected, iLS_item* plain)
{
    return selected != nullptr && selected->hasFontStyle ? selected : plain;
}

// The nearest style with the colour's bit set wins: cell, row, column, then the fallback. The bit
// decides, not the colour's value, so a colour of 0 can be chosen as well.
QColor PickColor(uint32_t bit, uint32_t iLS_item::*field, const iLS_item* cell, const iLS_item* row,
                 const iLS_item* column, Applies applies, const QColor& fallback)
{
    if (Has(cell, bit))
        return TreeListColor(cell->*field);
    if (applies.row && Has(row, bit))
        return TreeListColor(row->*field);
    if (applies.column && Has(column, bit))
        return TreeListColor(column->*field);
    return fallback;
}

// Sets all four attributes, not just those with a bit: a record with only LIS_ITALIC gives a font
// of normal weight even when the base is bold.
QFont FontFromFlags(const QFont& base, uint32_t flags)
{
    QFont font = base;
    font.setWeight((flags & LIS_BOLD) ? QFont::Bold : QFont::Normal);
    font.setItalic((flags & LIS_ITALIC) != 0);
    font.setUnderline((flags & LIS_UNDERLINE) != 0);
    font.setStrikeOut((flags & LIS_STRIKEOUT) != 0);
    return font;
}

// The record's font, made from its font bits when it has none yet; true when made now.
bool EnsureFont(iLS_item* record, const ListStyleContext& context)
{
    if (record == nullptr || record->font || !record->hasFontStyle)
        return false;
    record->font = FontFromFlags(context.baseFont, record->flags);
    if (context.fontsMade != nullptr)
        ++*context.fontsMade;
    return true;
}

// Applies every attribute in which `part` differs from `base`.
void ApplyDifferences(QFont& merged, const QFont& part, const QFont& base)
{
    if (part.weight() != base.weight())
        merged.setWeight(part.weight());
    if (part.italic() != base.italic())
        merged.setItalic(part.italic());
    if (part.underline() != base.underline())
        merged.setUnderline(part.underline());
    if (part.strikeOut() != base.strikeOut())
        merged.setStrikeOut(part.strikeOut());
    if (part.family() != base.family())
        merged.setFamily(part.family());
    // Qt reports -1 for the size unit a font was not set in, and only positive sizes may be set,
    // hence the tests above 0.
    if (part.pixelSize() != base.pixelSize() && part.pixelSize() > 0)
        merged.setPixelSize(part.pixelSize());
    else if (part.pointSizeF() != base.pointSizeF() && part.pointSizeF() > 0)
        merged.setPointSizeF(part.pointSizeF());
}

} // namespace

// Both stored fonts were made from the former flags, so they are dropped and made again when next
// needed. The colours and the selected style are left as they are.
void iLS_item::SetFlags(uint32_t newFlags)
{
    flags = newFlags;
    hasFontStyle = (newFlags & LIS_FONTMASK) != 0;
    font.reset();
    mergedFont.reset();
}

// Any of the three records may be null. Colours and fonts are resolved separately, because for a
// selected row they can come from different records.
ListCellLook ResolveListCellStyle(iLS_item* cell, iLS_item* row, iLS_item* column, bool selected,
                                  const ListStyleContext& context)
{
    // A selected row looks only at the selected styles for its colours. Where there are none, the
    // highlight colours are used, even if the normal style has colours of its own.
    iLS_item* c = selected ? Selected(cell) : cell;
    iLS_item* r = selected ? Selected(row) : row;
    iLS_item* k = selected ? Selected(column) : column;
    const Applies applies = DecideApplies(c, r, k);

    ListCellLook look;
    look.text = PickColor(LIS_TEXTCOLOR, &iLS_item::textColor, c, r, k, applies,
                          selected ? context.highlightText : context.text);
    look.back = PickColor(LIS_BACKCOLOR, &iLS_item::backColor, c, r, k, applies,
                          selected ? context.highlightBack : context.back);

    // Fonts: a selected style without font bits leaves the font to the unselected record.
    if (selected) {
        c = FontRecord(c, cell);
        r = FontRecord(r, row);
        k = FontRecord(k, column);
    }
    // Decided anew, since the records may have just been exchanged and the refusing flags of the
    // new ones count for the font.
    const Applies fontApplies = DecideApplies(c, r, k);
    bool made = EnsureFont(c, context);
    if (fontApplies.row)
        made = EnsureFont(r, context) || made;
    if (fontApplies.column)
        made = EnsureFont(k, context) || made;
    const QFont* cellFont = c != nullptr && c->font ? &*c->font : nullptr;
    const QFont* rowFont = fontApplies.row && r != nullptr && r->font ? &*r->font : nullptr;
    const QFont* columnFont = fontApplies.column && k != nullptr && k->font ? &*k->font : nullptr;
    const int count = (cellFont ? 1 : 0) + (rowFont ? 1 : 0) + (columnFont ? 1 : 0);
    // The look then has no font, and PaintListCell draws with the one passed to it.
    if (count == 0)
        return look;
    if (made && c != nullptr)
        c->mergedFont.reset();
    // A single font is used as it stands, with no comparison against the base.
    if (count == 1) {
        look.font = cellFont ? *cellFont : rowFont ? *rowFont : *columnFont;
        return look;
    }
    if (c != nullptr && c->mergedFont) {
        look.font = *c->mergedFont;
        return look;
    }
    QFont merged = context.baseFont;
    // Later parts overwrite earlier ones, so the cell prevails over the row and the row over the
    // column.
    for (const QFont* part : {columnFont, rowFont, cellFont}) {
        if (part != nullptr)
            ApplyDifferences(merged, *part, context.baseFont);
    }
    if (context.fontsMade != nullptr)
        ++*context.fontsMade;
    // Without a cell record there is nowhere to keep the merged font, and it is made on every
    // call.
    if (c != nullptr)
        c->mergedFont = merged;
    look.font = merged;
    return look;
}

void PaintListCell(QPainter& painter, const QRect& rect, const QString& text, const ListCellLook& look,
                   const QFont& font, Qt::Alignment alignment, bool focus)
{
    if (rect.isEmpty())
        return;
    // The painter is shared by the cells drawn after this one, so its font, pen and brush are put
    // back at the end.
    painter.save();
    painter.fillRect(rect, look.back);
    const QFont& drawn = look.font ? *look.font : font;
    painter.setFont(drawn);
    painter.setPen(look.text);
    // Six pixels are left free on each side: a cell 100 wide has 88 for its text, and one of 12 or
    // less shows only its background.
    const QRect textRect = rect.adjusted(6, 0, -6, 0);
    if (textRect.width() > 0) {
        const QString shown = QFontMetrics(drawn).elidedText(text, Qt::ElideRight, textRect.width());
        painter.drawText(textRect, static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                         shown);
    }
    if (focus) {
        QPen pen(look.text);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle's width and
        // height; the reduction keeps it inside the cell.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

CListCtrlStyled::CListCtrlStyled(QWidget* parent)
    : QTableView(parent), m_pModel(new CListCtrlStyledModel()),
      m_highlightText(palette().color(QPalette::Active, QPalette::HighlightedText)),
      m_highlightBack(palette().color(QPalette::Active, QPalette::Highlight))
{
    // setModel does not take ownership, so the view becomes the model's parent and deletes it. The
    // delegate gets the list as its parent for the same reason.
    m_pModel->setParent(this);
    setModel(m_pModel);
    setItemDelegate(new CListCtrlStyledDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setSortingEnabled(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    UpdateRowHeight();
}

CListCtrlStyled::~CListCtrlStyled() = default;

// Row height follows the control's font, with 4 pixels added: a font 15 high gives rows of 19.
// Fonts from styles are not considered.
void CListCtrlStyled::UpdateRowHeight()
{
    QHeaderView* rows = verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
}

void CListCtrlStyled::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        UpdateRowHeight();
}

// Returns the position really used, or -1 for a negative index: index 99 in a list of three
// columns gives 3.
int CListCtrlStyled::InsertColumn(int index, const QString& caption, int width, Qt::Alignment alignment)
{
    if (index < 0) {
        LOG_ERROR("no column can be inserted at %d", index);
        return -1;
    }
    // Only the horizontal part is kept, as the model and PaintListCell add the vertical centring
    // themselves.
    const int k = m_pModel->InsertColumn(index, caption, alignment & Qt::AlignHorizontal_Mask);
    // The header has this section only once the model has announced the column, so the width comes
    // second.
    horizontalHeader()->resizeSection(k, width);
    return k;
}

int CListCtrlStyled::InsertItem(int index, const QString& text)
{
    if (index < 0) {
        LOG_ERROR("no row can be inserted at %d", index);
        return -1;
    }
    return m_pModel->InsertRow(index, text, std::nullopt);
}

// Differs from the form without user data only in marking the value as present; GetItemData
// returns 0 both for absent data and for a stored 0.
int CListCtrlStyled::InsertItem(int index, const QString& text, uint32_t userData)
{
    if (index < 0) {
        LOG_ERROR("no row can be inserted at %d", index);
        return -1;
    }
    return m_pModel->InsertRow(index, text, userData);
}

// Each removal is announced on its own, and pointers from GetItemRecord end with their rows. The
// columns and their styles remain.
void CListCtrlStyled::DeleteAllItems()
{
    while (!m_pModel->rows.empty())
        m_pModel->RemoveRow(0);
}

bool CListCtrlStyled::DeleteItem(int row)
{
    if (!m_pModel->HasRow(row))
        return false;
    m_pModel->RemoveRow(row);
    return true;
}

int CListCtrlStyled::SetItemStyle(int item, uint32_t flags)
{
    if (!m_pModel->HasRow(item)) {
        LOG_ERROR("no row %d", item);
        return 0;
    }
    iLS_item& record = *m_pModel->rows[static_cast<size_t>(item)].record;
    // The flags go into a separate row style, because the row record itself styles column 0 only.
    // Colours already in that style are kept.
    if (!record.rowStyle)
        record.rowStyle = std::make_unique<iLS_item>();
    record.rowStyle->SetFlags(flags);
    m_pModel->RowChanged(item);
    return 1;
}

int CListCtrlStyled::GetItemCount() const
{
    return static_cast<int>(m_pModel->rows.size());
}

int CListCtrlStyled::GetColumnCount() const
{
    return static_cast<int>(m_pModel->columns.size());
}

bool CListCtrlStyled::SetItemText(int row, int column, const QString& text)
{
    if (!m_pModel->HasCell(row, column))
        return false;
    std::vector<QString>& texts = m_pModel->rows[static_cast<size_t>(row)].texts;
    // HasCell compares with the column count, not with this row's texts, which may be fewer.
    if (static_cast<size_t>(column) >= texts.size())
        texts.resize(static_cast<size_t>(column) + 1);
    texts[static_cast<size_t>(column)] = text;
    m_pModel->TextChanged(row, column);
    return true;
}

// Does not ask for the column to exist: the text of a row inserted before any column can be read
// as column 0, while SetItemText refuses it.
QString CListCtrlStyled::GetItemText(int row, int column) const
{
    if (!m_pModel->HasRow(row) || column < 0)
        return QString();
    return m_pModel->Text(row, column);
}

uint32_t CListCtrlStyled::GetItemData(int row) const
{
    if (!m_pModel->HasRow(row))
        return 0;
    const iLS_item& record = *m_pModel->rows[static_cast<size_t>(row)].record;
    return record.hasUserData ? record.userData : 0;
}

bool CListCtrlStyled::SetItemData(int row, uint32_t userData)
{
    if (!m_pModel->HasRow(row))
        return false;
    iLS_item& record = *m_pModel->rows[static_cast<size_t>(row)].record;
    record.userData = userData;
    record.hasUserData = true;
    return true;
}

void CListCtrlStyled::SetColumnWidth(int column, int width)
{
    if (column >= 0 && column < GetColumnCount())
        horizontalHeader()->resizeSection(column, std::max(0, width));
}

// Row numbers come in ascending order, so a caller deleting these rows should go from the last to
// the first to keep the others valid.
std::vector<int> CListCtrlStyled::GetSelectedRows() const
{
    std::vector<int> rows;
    for (int row = 0; row < GetItemCount(); ++row) {
        if (IsItemSelected(row))
            rows.push_back(row);
    }
    return rows;
}

// Adds the row to the selection or takes it out and leaves other rows as they are. Without columns
// there is no index to select by.
void CListCtrlStyled::SetItemSelected(int row, bool selected)
{
    if (!m_pModel->HasRow(row) || GetColumnCount() == 0)
        return;
    const auto command =
        (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows;
    selectionModel()->select(m_pModel->index(row, 0), command);
}

bool CListCtrlStyled::IsItemSelected(int row) const
{
    if (!m_pModel->HasRow(row) || GetColumnCount() == 0)
        return false;
    return selectionModel()->isSelected(m_pModel->index(row, 0));
}

void CListCtrlStyled::SetGridLines(bool on)
{
    setShowGrid(on);
}

// The list keeps ownership, and the pointer is valid until the row is deleted. Changes made
// through it are not announced to the view, so the caller has to have the cells painted again.
iLS_item* CListCtrlStyled::GetItemRecord(int row) const
{
    return m_pModel->HasRow(row) ? m_pModel->rows[static_cast<size_t>(row)].record.get() : nullptr;
}

iLS_item* CListCtrlStyled::GetColumnStyle(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return nullptr;
    return m_pModel->columns[static_cast<size_t>(column)].style.get();
}

// Takes ownership and destroys the former style, which ends pointers got from GetColumnStyle; null
// removes the style. The model announces nothing here, hence the repaint of the whole viewport.
bool CListCtrlStyled::SetColumnStyle(int column, std::unique_ptr<iLS_item> style)
{
    if (column < 0 || column >= GetColumnCount())
        return false;
    m_pModel->columns[static_cast<size_t>(column)].style = std::move(style);
    viewport()->update();
    return true;
}

// Taken from the control at the first call and kept, so that style fonts and the differences
// merged from them are measured against one base.
QFont CListCtrlStyled::GetBaseFont() const
{
    if (!m_baseFont)
        m_baseFont = font();
    return *m_baseFont;
}

// The active colour group is read whatever the window's state, so cells keep their colours when
// the window loses the focus.
ListStyleContext CListCtrlStyled::Context() const
{
    ListStyleContext context;
    context.text = palette().color(QPalette::Active, QPalette::Text);
    context.back = palette().color(QPalette::Active, QPalette::Base);
    context.highlightText = m_highlightText;
    context.highlightBack = m_highlightBack;
    context.baseFont = GetBaseFont();
    context.fontsMade = &m_nFontsMade;
    return context;
}

ListCellLook CListCtrlStyled::GetCellLook(int row, int column) const
{
    if (!m_pModel->HasCell(row, column))
        return ListCellLook{};
    iLS_item* record = m_pModel->rows[static_cast<size_t>(row)].record.get();
    // The row is represented by its rowStyle, null until one is set, and not by its record, which
    // CellRecord already returns for column 0.
    return ResolveListCellStyle(m_pModel->CellRecord(row, column), record->rowStyle.get(),
                                GetColumnStyle(column), IsItemSelected(row), Context());
}

void CListCtrlStyled::PaintCell(QPainter& painter, const QRect& rect, int row, int column, bool focus) const
{
    if (!m_pModel->HasCell(row, column))
        return;
    const ListCellLook look = GetCellLook(row, column);
    const Qt::Alignment alignment = m_pModel->columns[static_cast<size_t>(column)].alignment;
    // The control's current font is passed for cells whose look has none, and is not the kept base
    // font.
    PaintListCell(painter, rect, m_pModel->Text(row, column), look, font(), alignment, focus);
}
