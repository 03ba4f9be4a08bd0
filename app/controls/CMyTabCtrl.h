// A tab control that paints its own captions and shows one page per tab: the selected
// tab's page is visible, every other page hidden. The pages are not owned: their owner
// creates and destroys them (a page destroyed early is skipped). A disabled page cannot
// be reached by clicking. User-interface thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

class QPainter;

class CMyTabCtrl : public QWidget
{
public:
    enum class TabSide
    {
        Top,
        Bottom,
    };

    explicit CMyTabCtrl(QWidget* parent = nullptr);

    // Where the tabs lie; the pages keep their places.
    void SetTabSide(TabSide side);
    TabSide GetTabSide() const { return m_side; }

    // Appends a tab for `page` and returns its index (-1 for a null page). The page is
    // moved to (page offset x - 10, page offset y - 10) in the control's coordinates
    // without being resized; the first page is shown, every later one hidden.
    int AddPage(const QString& caption, QWidget* page);
    // 1 when `index` is the selected tab or becomes it; 0 for a disabled page or an index
    // of no page (nothing changes then). Hides the old page and shows the new one.
    int SelectPage(int index);
    // Removes every tab and its enabled flag; the pages stay with their owner.
    void DeleteAllPages();
    int GetCurSel() const { return m_nCurSel; }
    int GetPageCount() const { return static_cast<int>(m_tabs.size()); }
    QWidget* GetPage(int index) const;
    QString GetCaption(int index) const;
    // A disabled page keeps its tab but refuses to be selected by a click or SelectPage.
    bool EnablePage(int index, bool enabled);
    bool IsPageEnabled(int index) const;

    // Pages are placed at (x - 10, y - 10); (4, 28) at creation.
    void SetPageOffset(int x, int y);
    QPoint GetPageOffset() const { return m_pageOffset; }

    // Caption colours (0x00BBGGRR), each used only while its switch is on; otherwise the
    // button text colour (normal, selected) or the grey text colour (disabled).
    void SetSelectedTextColor(uint32_t colorRef, bool on = true);
    void SetNormalTextColor(uint32_t colorRef, bool on = true);
    void SetDisabledTextColor(uint32_t colorRef, bool on = true);
    // The caption colour of the tab under the mouse while hover tracking is on.
    void SetHotTextColor(uint32_t colorRef);
    void SetHoverTracking(bool on);
    int GetHotTab() const { return m_nHotTab; }

    // The caption colour of a tab as it is drawn now.
    QColor CaptionColor(int index) const;
    // A tab's box in the control's coordinates (empty for no tab); the tab under `point`
    // or -1.
    QRect GetTabRect(int index) const;
    int HitTest(QPoint point) const;
    // The height of the strip that holds the tabs.
    int GetStripHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Tab
    {
        QString caption;
        QPointer<QWidget> page;
        bool enabled = true;
    };

    void PlacePage(QWidget* page) const;
    void ShowPage(int index, bool show) const;
    void SetHotTab(int index);

    std::vector<Tab> m_tabs;
    TabSide m_side = TabSide::Top;
    int m_nCurSel = -1;
    int m_nPrevSel = 0;
    QPoint m_pageOffset{4, 28};
    QColor m_selectedColor;
    bool m_bSelectedColor = false;
    QColor m_normalColor;
    bool m_bNormalColor = false;
    QColor m_disabledColor;
    bool m_bDisabledColor = false;
    QColor m_hotColor;
    bool m_bHoverTracking = false;
    int m_nHotTab = -1;
};

// Paints the tab strip, the frame of the page area and every caption.
void PaintMyTabCtrl(QPainter& painter, const CMyTabCtrl& tabs);
