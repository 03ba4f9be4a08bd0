/*
 * Builds one page per message group, and keeps no copy of the messages: each refill reads the
 * group's index again from the owner's store. FillDates counts the records by local date, selects
 * the first day row and calls OnClickDateList, which rebuilds the title rows together with
 * m_mapRows, the link from a row back to its message number. Opening or marking a message looks
 * its number up there, changes the read state in the owning window and then restyles the rows in
 * place, without a refill.
 */
#include "app/CInfoDlg.h"

#include "app/CInterfaceDlg.h"
#include "app/GroupMessageIndex.h"
#include "app/UiText.h"
#include "app/controls/CListCtrlStyled.h"
#include "app/controls/CSSplitter.h"
#include "services/content/ContentUiPeers.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <set>

namespace {

constexpr std::uint32_t kPlain = LIS_NOROWSTYLE; // the row style that shows a row plain
constexpr int kTabStripRoom = 20;                // the tabs below the page
constexpr int kDateLength = 10;                  // "yyyy-MM-dd"

// Full-width parentheses around the count or the time.
const QString kOpen = QString(QChar(0xFF08));
const QString kClose = QString(QChar(0xFF09));

// The frame is taken off both sides, so a list 200 wide with a frame of 1 gives 198. A scroll bar
// is not allowed for.
int ClientWidth(const CListCtrlStyled& list)
{
    return list.width() - 2 * list.frameWidth();
}

} // namespace

CInfoDlg::CInfoDlg(CInterfaceDlg& owner, std::int32_t serviceId, std::int32_t groupId, QWidget* parent)
    : QWidget(parent), m_owner(owner), m_nServiceId(serviceId), m_nGroupId(groupId),
      m_pSplitter(new CSSplitter(this)), m_pDateList(new CListCtrlStyled()),
      m_pTitleList(new CListCtrlStyled())
{
    OnInitDialog();
}

void CInfoDlg::OnInitDialog()
{
    QWidget* parent = parentWidget();
    // The page takes its size from the parent at this moment, less the strip for the tabs: a
    // parent 300 high gives a page of 280, one lower than 20 gives 0. Without a parent the widget
    // keeps the size it has.
    if (parent != nullptr)
        setGeometry(0, 0, parent->width(), std::max(0, parent->height() - kTabStripRoom));
    m_pSplitter->Create(rect(), this, m_pDateList, m_pTitleList);
    m_pSplitter->SetSplitterPos(height() / 2);
    for (CListCtrlStyled* list : {m_pDateList, m_pTitleList}) {
        list->SetGridLines(true);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    m_pDateList->InsertColumn(0, LngText("InfoDlg", "ListDateCol1"),
                              std::max(0, ClientWidth(*m_pDateList) - 20));
    m_pTitleList->InsertColumn(0, LngText("InfoDlg", "ListTitleCol1"), ClientWidth(*m_pTitleList));

    // An item view gets its mouse events through its viewport, so a filter on the list itself
    // would miss the clicks.
    m_pDateList->viewport()->installEventFilter(this);
    connect(m_pTitleList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OnDblclkTitleList(index.row()); });
    connect(m_pDateList, &QWidget::customContextMenuRequested, this, [this] { ShowMenu(CreateDateMenu()); });
    connect(m_pTitleList, &QWidget::customContextMenuRequested, this,
            [this] { ShowMenu(CreateTitleMenu()); });
}

bool CInfoDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A click in the day list (on a row or not) lists the selected day's titles.
    if (watched == m_pDateList->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        OnClickDateList();
    // The filter runs before the list handles the release; the base class lets the event through,
    // so the list still gets it.
    return QWidget::eventFilter(watched, event);
}

void CInfoDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept(); // a page neither confirms nor closes anything
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

std::vector<GroupMessageRecord> CInfoDlg::ReadListed() const
{
    return GroupMessageIndex::Listed(GroupMessageIndex::Read(m_owner.Store(), m_nServiceId, m_nGroupId));
}

void CInfoDlg::FillDates()
{
    // Both lists and the row map are emptied before the index is read, so a group with no messages
    // shows an empty page and NumberOfRow finds no row of the former filling.
    m_pDateList->DeleteAllItems();
    m_pTitleList->DeleteAllItems();
    m_mapRows.clear();
    std::vector<GroupMessageRecord> records = ReadListed();
    if (records.empty())
        return;
    // The map sorts its keys as text, which for year-month-day dates is also their order in time;
    // walking it backwards below therefore lists the newest day first.
    std::map<std::string, int> counts;
    std::set<std::string> unreadDates;
    for (const GroupMessageRecord& record : records) {
        std::string date = GroupMessageIndex::LocalDate(record.time);
        ++counts[date];
        if (m_owner.IsUnread(m_nServiceId, m_nGroupId, record.number))
            unreadDates.insert(date);
    }
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        // Two messages on 2024-05-03 give "2024-05-03" followed by a 2 in full-width parentheses.
        // The date must stay the first ten characters: OnClickDateList and MarkSelectedDays cut it
        // out of the row's text again.
        QString text = QString::fromStdString(it->first) + kOpen + QString::number(it->second) + kClose;
        int row = m_pDateList->InsertItem(m_pDateList->GetItemCount(), text);
        if (unreadDates.contains(it->first))
            m_pDateList->SetItemStyle(row, LIS_BOLD);
    }
    if (m_pDateList->GetItemCount() > 0) {
        // Selecting a row by code sends no mouse release through eventFilter, so the titles have
        // to be filled by a direct call.
        m_pDateList->SetItemSelected(0, true);
        OnClickDateList();
    }
}

void CInfoDlg::OnClickDateList()
{
    m_pTitleList->DeleteAllItems();
    m_mapRows.clear();
    std::vector<int> selected = m_pDateList->GetSelectedRows();
    std::string date;
    if (!selected.empty())
        date = m_pDateList->GetItemText(selected.front(), 0).left(kDateLength).toStdString();
    // With no day selected the date is empty, no record is taken and the title list stays empty.
    // The records may be moved out, since the loop runs over a vector of its own.
    std::vector<GroupMessageRecord> day;
    for (GroupMessageRecord& record : ReadListed()) {
        if (!date.empty() && GroupMessageIndex::LocalDate(record.time) == date)
            day.push_back(std::move(record));
    }
    // The sort is stable and the list is then walked from its end: messages 1, 2 and 3 with the
    // times 10, 20 and 20 appear as 3, 2, 1.
    std::stable_sort(day.begin(), day.end(), [](const GroupMessageRecord& a, const GroupMessageRecord& b) {
        return a.time < b.time;
    });
    // Newest first; of equal times the one read later first.
    for (auto it = day.rbegin(); it != day.rend(); ++it) {
        QString text = kOpen + QString::fromStdString(GroupMessageIndex::LocalTime(it->time)) + kClose +
                       FromGbk(it->title);
        int row = m_pTitleList->InsertItem(m_pTitleList->GetItemCount(), text);
        // The key is the row InsertItem returned; SetItemStyle and the later lookups count rows
        // the same way.
        m_mapRows[row] = it->number;
        if (m_owner.IsUnread(m_nServiceId, m_nGroupId, it->number))
            m_pTitleList->SetItemStyle(row, LIS_BOLD);
    }
}

std::int32_t CInfoDlg::NumberOfRow(int row) const
{
    auto it = m_mapRows.find(row);
    return it == m_mapRows.end() ? -1 : it->second;
}

void CInfoDlg::OnDblclkTitleList(int row)
{
    auto it = m_mapRows.find(row);
    if (it == m_mapRows.end())
        return;
    // Without a directory or a service for this group nothing is opened, and the message stays
    // unread.
    IGroupMessageService* service =
        m_owner.Directory() ? m_owner.Directory()->GetService(m_nServiceId) : nullptr;
    if (service == nullptr)
        return;
    // The number is copied out first, so that nothing after ShowMessage depends on the iterator,
    // which a refill of the map would make invalid.
    std::int32_t number = it->second;
    service->ShowMessage(m_nGroupId, number);
    m_owner.MarkRead(m_nServiceId, m_nGroupId, number);
    m_pTitleList->SetItemStyle(row, kPlain);
    // The day loses its bold only when no listed title is unread any more. With two unread titles,
    // opening the first returns from this loop and opening the second reaches the code below.
    for (const auto& [titleRow, titleNumber] : m_mapRows) {
        if (m_owner.IsUnread(m_nServiceId, m_nGroupId, titleNumber))
            return;
    }
    std::vector<int> days = m_pDateList->GetSelectedRows();
    if (!days.empty())
        m_pDateList->SetItemStyle(days.front(), kPlain);
}

// Changes the look alone; the caller changes the read state itself.
void CInfoDlg::SetTitlesStyle(std::uint32_t style)
{
    for (int row = 0; row < m_pTitleList->GetItemCount(); ++row)
        m_pTitleList->SetItemStyle(row, style);
}

void CInfoDlg::MarkSelectedTitles(bool unread)
{
    for (int row : m_pTitleList->GetSelectedRows()) {
        auto it = m_mapRows.find(row);
        if (it == m_mapRows.end())
            continue;
        std::int32_t number = it->second;
        if (unread)
            m_owner.MarkUnread(m_nServiceId, m_nGroupId, number);
        else
            m_owner.MarkRead(m_nServiceId, m_nGroupId, number);
        m_pTitleList->SetItemStyle(row, unread ? LIS_BOLD : kPlain);
    }
}

void CInfoDlg::MarkSelectedDays(bool unread)
{
    // The dates are gathered first, so the index is read once however many days are selected, and
    // each record is then looked up in the set.
    std::set<std::string> dates;
    for (int row : m_pDateList->GetSelectedRows()) {
        m_pDateList->SetItemStyle(row, unread ? LIS_BOLD : kPlain);
        dates.insert(m_pDateList->GetItemText(row, 0).left(kDateLength).toStdString());
    }
    SetTitlesStyle(unread ? LIS_BOLD : kPlain);
    for (const GroupMessageRecord& record : ReadListed()) {
        if (!dates.contains(GroupMessageIndex::LocalDate(record.time)))
            continue;
        if (unread)
            m_owner.MarkUnread(m_nServiceId, m_nGroupId, record.number);
        else
            m_owner.MarkRead(m_nServiceId, m_nGroupId, record.number);
    }
}

void CInfoDlg::OnCommand(int command)
{
    switch (command) {
    case kSetOld:
        MarkSelectedTitles(false);
        break;
    case kSetNew:
        MarkSelectedTitles(true);
        break;
    case kSetDateOld:
        MarkSelectedDays(false);
        break;
    case kSetDateNew:
        MarkSelectedDays(true);
        break;
    default:
        break;
    }
}

namespace {

// The command number travels in the action's data, where ShowMenu reads it. Both callers enable
// the items only while the day list has rows.
QMenu* MakeMenu(QWidget* parent, const char* section, int oldCommand, int newCommand, bool enabled)
{
    auto* menu = new QMenu(parent);
    QAction* setOld = menu->addAction(LngText(section, "SetOld"));
    setOld->setData(oldCommand);
    QAction* setNew = menu->addAction(LngText(section, "SetNew"));
    setNew->setData(newCommand);
    setOld->setEnabled(enabled);
    setNew->setEnabled(enabled);
    return menu;
}

} // namespace

QMenu* CInfoDlg::CreateTitleMenu()
{
    return MakeMenu(this, "M_Info", kSetOld, kSetNew, m_pDateList->GetItemCount() > 0);
}

QMenu* CInfoDlg::CreateDateMenu()
{
    return MakeMenu(this, "M_InfoMain", kSetDateOld, kSetDateNew, m_pDateList->GetItemCount() > 0);
}

void CInfoDlg::ShowMenu(QMenu* menu)
{
    // exec returns once the menu has closed, with null if nothing was chosen. That becomes command
    // 0, which OnCommand ignores.
    QAction* chosen = menu->exec(QCursor::pos());
    int command = chosen != nullptr ? chosen->data().toInt() : 0;
    // The action belongs to the menu, so its data is read before the menu is given up for
    // deletion.
    menu->deleteLater();
    OnCommand(command);
}
