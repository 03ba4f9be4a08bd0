// A report-view list whose rows and cells carry their own font style (bold, italic,
// underline, strike-out) and colours. One style record (`iLS_item`) stands behind every
// row and every cell; the styles are resolved per cell while the list draws, by a plain
// function. Selected rows always show the highlight colours, also without the focus.
// User-interface thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QTableView>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CListCtrlStyledModel;
class QPainter;

// Style bits of `iLS_item::flags`.
inline constexpr uint32_t LIS_BOLD = 0x1;
inline constexpr uint32_t LIS_ITALIC = 0x2;
inline constexpr uint32_t LIS_UNDERLINE = 0x4;
inline constexpr uint32_t LIS_STRIKEOUT = 0x8;
inline constexpr uint32_t LIS_TEXTCOLOR = 0x10;
inline constexpr uint32_t LIS_BACKCOLOR = 0x20;
// On a cell or a row style: the column style does not apply.
inline constexpr uint32_t LIS_NOCOLUMNSTYLE = 0x40;
// On a cell or a column style: the row style does not apply.
inline constexpr uint32_t LIS_NOROWSTYLE = 0x80;
inline constexpr uint32_t LIS_FONTMASK = LIS_BOLD | LIS_ITALIC | LIS_UNDERLINE | LIS_STRIKEOUT;

// One style record. A row record is also the style of the row's first cell; it owns the
// records of the other cells, the row style, its selected style and its fonts, and frees
// them with itself. The caller's item data is a plain value and never freed.
struct iLS_item
{
    uint32_t userData = 0;
    bool hasUserData = false;
    uint32_t flags = 0;
    bool hasFontStyle = false;
    uint32_t textColor = 0; // 0x00BBGGRR, used with LIS_TEXTCOLOR
    uint32_t backColor = 0; // 0x00BBGGRR, used with LIS_BACKCOLOR
    // Row records only: the records of columns 1 to n-1, and the whole row's style.
    std::vector<std::unique_ptr<iLS_item>> subItems;
    std::unique_ptr<iLS_item> rowStyle;
    // The style used instead of this one while the row is selected, or none.
    std::unique_ptr<iLS_item> selectedStyle;
    // The font made from the font bits, on first need; the font that merges this cell's
    // font with the row's and the column's, cached.
    std::optional<QFont> font;
    std::optional<QFont> mergedFont;

    // Sets the flags and whether they hold font bits; drops the fonts so that they are
    // made again from the new flags.
    void SetFlags(uint32_t newFlags);
};

// What a cell draws with when its records do not say otherwise.
struct ListStyleContext
{
    QColor text;
    QColor back;
    QColor highlightText;
    QColor highlightBack;
    QFont baseFont;
    int* fontsMade = nullptr; // counts every font created while resolving (may be null)
};

// How one cell is drawn: its colours and, when its records give one, its own font.
struct ListCellLook
{
    QColor text;
    QColor back;
    std::optional<QFont> font;
};

// Resolves the look of one cell from its cell record (`cell`, the row record itself for
// column 0), the row style and the column style, any of which may be null. The colours
// take the cell's, else the row's, else the column's where each applies; the exclusion
// bits decide which apply (when the row excludes the column and the column the row, the
// row wins). A selected row uses each record's selected style instead (fonts fall back
// to the unselected records). Fonts are made once per record and cached in the records.
ListCellLook ResolveListCellStyle(iLS_item* cell, iLS_item* row, iLS_item* column, bool selected,
                                  const ListStyleContext& context);

// Draws one cell: its background, then the text single-line in the look's font (else
// `font`), cut with an ellipsis, with `focus` a dotted focus rectangle.
void PaintListCell(QPainter& painter, const QRect& rect, const QString& text, const ListCellLook& look,
                   const QFont& font, Qt::Alignment alignment, bool focus);

class CListCtrlStyled : public QTableView
{
public:
    explicit CListCtrlStyled(QWidget* parent = nullptr);
    ~CListCtrlStyled() override;

    // Inserts a column before `index` (at the end when beyond it) and returns its index,
    // or -1 for a negative index. Every row gets an empty cell record for it; the cell
    // styles of the other columns stay with their columns.
    int InsertColumn(int index, const QString& caption, int width = 100,
                     Qt::Alignment alignment = Qt::AlignLeft);
    // Inserts a row before `index` (at the end when beyond it) with one empty cell record
    // per column; returns its index, or -1 for a negative index.
    int InsertItem(int index, const QString& text);
    int InsertItem(int index, const QString& text, uint32_t userData);
    // Frees every row and its records.
    void DeleteAllItems();
    bool DeleteItem(int row);

    // Gives the row a row style with these flags (0x80 alone: plain again) and redraws
    // it; 1, or 0 for a row that does not exist.
    int SetItemStyle(int item, uint32_t flags);

    int GetItemCount() const;
    int GetColumnCount() const;
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    // The caller's item data given at insertion (0 when none was given).
    uint32_t GetItemData(int row) const;
    bool SetItemData(int row, uint32_t userData);
    void SetColumnWidth(int column, int width);

    std::vector<int> GetSelectedRows() const;
    void SetItemSelected(int row, bool selected);
    bool IsItemSelected(int row) const;
    // Grid lines between rows and columns (off at creation).
    void SetGridLines(bool on);

    // The row's record (its cell records and styles hang below it), or null.
    iLS_item* GetItemRecord(int row) const;
    // The style record of a column, or null; a new record replaces the old one.
    iLS_item* GetColumnStyle(int column) const;
    bool SetColumnStyle(int column, std::unique_ptr<iLS_item> style);

    // The look of a cell as the next paint draws it, in its current selected state.
    ListCellLook GetCellLook(int row, int column) const;
    // Fonts made so far by style resolution (made once per record, then cached).
    int GetFontsMade() const { return m_nFontsMade; }
    // The font the list first drew with; kept for the life of the control.
    QFont GetBaseFont() const;

    // Paints one cell as the list does (called by the list's delegate).
    void PaintCell(QPainter& painter, const QRect& rect, int row, int column, bool focus) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    ListStyleContext Context() const;
    void UpdateRowHeight();

    CListCtrlStyledModel* m_pModel;
    QColor m_highlightText;
    QColor m_highlightBack;
    mutable std::optional<QFont> m_baseFont;
    mutable int m_nFontsMade = 0;
};
