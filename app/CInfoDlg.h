// One page of the message window: the days on which a message group has
// messages (upper list, newest first, with counts) over the titles of the
// selected day (lower list, newest first). Unread days and titles are bold; a
// double click opens a message through the group's service and marks it read;
// two menus mark titles or whole days read or unread. User-interface thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CInterfaceDlg;
class CListCtrlStyled;
class CSSplitter;
class QMenu;
struct GroupMessageRecord;

class CInfoDlg : public QWidget
{
public:
    // Menu commands.
    enum Command : int
    {
        kSetOld = 32789,     // selected titles read
        kSetNew = 32790,     // selected titles unread
        kSetDateOld = 32791, // selected days read
        kSetDateNew = 32792, // selected days unread
    };

    // A page of the group inside `parent` (the message window's tab control).
    CInfoDlg(CInterfaceDlg& owner, std::int32_t serviceId, std::int32_t groupId, QWidget* parent);

    std::int32_t GetServiceId() const { return m_nServiceId; }
    std::int32_t GetGroupId() const { return m_nGroupId; }

    // Refills both lists from the group's index: one row per day, newest first;
    // the newest day selected and its titles listed.
    void FillDates();
    // Lists the titles of the first selected day (none selected: an empty list).
    void OnClickDateList();
    // Opens the message of the title row through the service and marks it read.
    void OnDblclkTitleList(int row);
    void OnCommand(int command);
    // The menus as the right button shows them (owned by the caller).
    QMenu* CreateTitleMenu();
    QMenu* CreateDateMenu();

    CListCtrlStyled& DateList() { return *m_pDateList; }
    CListCtrlStyled& TitleList() { return *m_pTitleList; }
    CSSplitter& Splitter() { return *m_pSplitter; }
    // The message number of a title row, or -1.
    std::int32_t NumberOfRow(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();
    void SetTitlesStyle(std::uint32_t style);
    void MarkSelectedTitles(bool unread);
    void MarkSelectedDays(bool unread);
    std::vector<GroupMessageRecord> ReadListed() const;
    void ShowMenu(QMenu* menu);

    CInterfaceDlg& m_owner;
    std::int32_t m_nServiceId;
    std::int32_t m_nGroupId;
    CSSplitter* m_pSplitter;
    CListCtrlStyled* m_pDateList;
    CListCtrlStyled* m_pTitleList;
    std::map<int, std::int32_t> m_mapRows; // title row -> message number
};
