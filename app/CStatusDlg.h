// The status page: every service type of the catalogue with its candidate
// servers in a tree list, the state of each, each server's measured speed and
// load; commands to start and stop a type, fetch a new server list, mark a
// type for automatic start, choose a type's server and measure every server.
// The speed test opens one short connection per server (CLink), sends the
// hello, times the connect and the answer, and takes the load figure from it;
// it stops the running types first and starts them again, on the server that
// PickServer chooses, as soon as the first result is in. User-interface thread.
#pragma once

#include "app/StatusBook.h"
#include "app/controls/TreeListTypes.h"
#include "foundation/net/CConnector3.h"
#include "foundation/thread/CTimer.h"
#include "session/PacketSplitter.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CServer;
class CSettingsManager;
class CTreeListCtrl;
class CTreeListItem;
class IClock;
class IPageOwner;
class QMenu;
class QPushButton;

class CStatusDlg : public QWidget, private ITreeListListener
{
public:
    // What the page works with; none is owned. A null clock is the system clock.
    struct Peers
    {
        CSettingsManager* settings = nullptr;
        IPageOwner* owner = nullptr;
        IClock* clock = nullptr;
    };

    // One throw-away connection to one server of the speed test: it ends at
    // the answer, at a connection that failed or ended, or at a time-out (15 s
    // to connect, 15 s for the answer), never connecting twice. Its hooks are
    // public so that a test can play the connection's events.
    class CLink : public CConnector3
    {
    public:
        static constexpr int kConnectTimeoutS = 15;
        static constexpr std::int64_t kAnswerTimeoutMs = 15000;

        CLink(CStatusDlg& owner, const CServer& server, IClock* clock);
        ~CLink() override;

        void OnStart() override;
        void OnStop(int reason) override;
        void OnConnecting() override;
        void OnConnect() override;
        void OnReceiveData(const char* data, int len) override;
        void OnClose(int state, int socketError) override;
        void OnTick() override;

        int ServerId() const { return m_nServerID; }
        bool Answered() const { return m_bAnswered; }
        // The connection was made: a failure after it is the server's doing.
        bool Reached() const { return m_bReached; }
        bool HelloSent() const { return m_bHelloSent; }
        std::int64_t ConnectMs() const { return m_nConnectMs; }
        std::int64_t ReplyMs() const { return m_nReplyMs; }
        std::int32_t Load() const { return m_nLoad; }

    private:
        std::int64_t Now() const;

        CStatusDlg& m_owner;
        int m_nServerID;
        bool m_bAnswered = false;
        bool m_bHelloSent = false;
        bool m_bReached = false;
        std::int64_t m_nConnectMs = -1; // the tick of the attempt, then the connect duration
        std::int64_t m_nReplyMs = -1;   // the tick of the hello, then the answer's duration
        std::int32_t m_nLoad = 0;       // -1 when the answer carries none
        PacketSplitter m_recv;          // the answer, framed as the sessions frame packets
        IClock* m_clock;
    };

    // The speed test's 500 ms timer: ends the test once every connection has ended.
    class CMyTimer : public CTimer
    {
    public:
        explicit CMyTimer(CStatusDlg& owner) : m_owner(owner) {}

    protected:
        void OnTimer() override;

    private:
        CStatusDlg& m_owner;
    };

    enum : int
    {
        IDC_LINK = 1000,
        IDC_TREE = 1002,
        IDC_STOP = 1012,
        IDC_UPDATE = 1025,
        IDC_START = 1030,
        IDC_DEFAULT = 1038,
        ID_MENU_START = 32780,
        ID_MENU_STOP = 32781,
        ID_MENU_LINK = 32782,
        ID_MENU_UPDATE = 32783,
        ID_MENU_DEFAULT = 32784,
    };
    static constexpr int kSpeedTimerMs = 500;
    // The tree list's style: tree column, striped rows, kept selection, full-row
    // highlight, header, row, column and tree-column lines, no editing, buttons,
    // independent locks.
    static constexpr uint32_t kTreeStyle = 0x80048fc9;
    // Column widths in 410ths of the tree list's client width, each at least
    // its caption's width (and the state column its longest state text's)
    // plus this padding.
    static constexpr int kWidthShares[4] = {160, 60, 70, 120};
    static constexpr int kColumnPadding = 14;

    // Builds the page, fills the list and starts the first speed test.
    explicit CStatusDlg(Peers peers, QWidget* parent = nullptr);
    // Stops every connection silently: no result, no restart, no row written.
    ~CStatusDlg() override;

    // --- the rows
    void FillServerList();
    // The state and remark of a type's row and the state of its server rows
    // (texts in the language table's code page); nothing for type -1. A type
    // whose sign-in was refused keeps the refusal as its remark when it stops.
    void SetStatusText(int serviceTypeId, int serverId, const std::string& state, const std::string& remark);
    // The speed and load cell of the server's rows under every type.
    void ShowServerSpeed(int serverId);
    void ShowLinking(int serverId);

    // --- the speed test
    void OnBnClickedBtnlink();
    void OnLinkDone(int serverId);
    void OnSpeedTestTimer();
    void EndSpeedTest();
    void ClearLinks();
    // After a new server list: the types that the list stopped join the restart
    // set (they start again at the test's first result), beside those that a
    // test before has stopped and not yet started again.
    void TakeRestartSet(const std::set<int>& stoppedTypes);
    void SyncGroupSets();
    // A new service list (ISettingsUi::SpeedTestNewList): the links cleared, the
    // rows filled again, a speed test started, `stoppedTypes` handed to the
    // restart set, the regional sets merged.
    void SpeedTestNewList(const std::set<int>& stoppedTypes);
    int PickServer(int typeId, int serverId) const;

    // --- commands
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnBnClickedUpdate();
    void OnBnClickedDefault();
    // Opens menu 217 at the cursor (not waiting for it).
    void OnRButtonDown();
    // The menu's items for the present selection and state.
    std::vector<PageMenuItem> MenuItems() const;
    // Button 1025, enabled again when the list download ends.
    void EnableUpdateButton(bool enabled = true);

    // --- for the main window and the tests
    CTreeListCtrl& Tree() const { return *m_pTree; }
    QPushButton* Button(int id) const;
    const StatusBook& Book() const { return m_book; }
    const std::map<int, std::unique_ptr<CLink>>& Links() const { return m_links; }
    CLink* Link(int serverId) const;
    bool IsSpeedTimerRunning() const { return m_timer.IsRunning(); }
    // The menu last opened (null before the first).
    QMenu* Menu() const;
    // The type row of the id, the first server row of the server under a type row.
    CTreeListItem* TypeRow(int typeId) const;
    CTreeListItem* ServerRow(CTreeListItem* typeRow, int serverId) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The page's own menu opened at the button press: the context-menu event
    // that follows ends here and opens no menu of the window around the page.
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The list takes the page's size; the buttons stay in a row below it.
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kMargin = 5;
    static constexpr int kButtonGap = 5;
    static constexpr int kButtonWidth = 62;
    static constexpr int kButtonHeight = 26;
    void LayOut();
    void SizeColumns();
    // The narrowest a column may be: its caption (and texts) whole.
    int ColumnFloor(int column) const;

    int OnTreeListNotify(const TreeListNotify& notify) override;
    void OnTreeListRightButtonDown(CTreeListCtrl* control) override;

    void OnInitDialog();
    QString TypeRowText(int number, int typeId) const;
    // The speed cell's words of the server (SpeedLoadText).
    std::string SpeedText(const CServer& server) const;
    // The log page's line of a test that ended: each server with what it found.
    void TellTestEnded();
    // The selected row's type and server (0 for a type row); false without a selection.
    bool SelectedRow(int& typeId, int& serverId, bool& serverRow) const;
    void RunMenuCommand(int id);
    void DeleteLinks();
    std::int32_t Product() const;

    Peers m_peers;
    StatusBook m_book;
    CMyTimer m_timer{*this};
    CTreeListCtrl* m_pTree = nullptr;
    std::map<int, std::unique_ptr<CLink>> m_links;
    // Each type's refused sign-in (its remark), until the type's row shows
    // another state: the stop that the refusal brings shows it.
    std::map<int, std::string> m_mapRefusals;
    std::map<int, QPushButton*> m_buttons;
    std::vector<QPushButton*> m_buttonOrder; // the row below the list, left to right
    QPointer<QMenu> m_pMenu;
    bool m_bTearingDown = false;
};
