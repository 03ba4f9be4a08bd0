// The message window: one tab page per message group (service id, group id),
// the read state of the signed-in user's messages and its record file. A
// frameless top-level window with its own caption strip and frame, so that its
// moves are its own: dragged near the left, top or right screen edge it docks
// there and, while auto-hide is on, slides out of sight when the cursor leaves
// it, leaving a 3-pixel strip that brings it back. One per process (GetInstance),
// hidden until shown. User-interface thread only.
#pragma once

#include "app/MessageDocking.h"
#include "app/UserRecordFile.h"
#include "services/content/ContentUiPeers.h"

#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CInfoDlg;
class CMyTabCtrl;
class CNodeManager;
class CSettingsManager;
class IDesktop;
class QCheckBox;
class QPainter;
class QTimer;

class CInterfaceDlg : public QWidget, public IMessageWindow
{
public:
    // What the window works with; none is owned.
    struct Peers
    {
        CSettingsManager* settings = nullptr; // user name, "IGPos", auto-hide switch
        CNodeManager* store = nullptr;        // the groups' message indexes
        IMessageDirectory* directory = nullptr;
        IDesktop* desktop = nullptr;
        std::string programFolder; // holds "User"
    };

    // The template's size (the window is never resized).
    static constexpr int kWidth = 172;
    static constexpr int kHeight = 383;
    static constexpr int kFrame = 3;          // the frame around the window
    static constexpr int kCaptionHeight = 18; // the caption strip below the top frame
    static constexpr int kAutoHideTimerMs = 100;

    // The process's window, built on first use (with the process's settings,
    // node store and screen) and freed when the application ends.
    static CInterfaceDlg& GetInstance();

    explicit CInterfaceDlg(Peers peers);
    ~CInterfaceDlg() override;

    // The catalogue the pages find their services in (not owned; null: none).
    void SetDirectory(IMessageDirectory* directory) { m_peers.directory = directory; }
    IMessageDirectory* Directory() const { return m_peers.directory; }
    CNodeManager& Store() const { return *m_peers.store; }

    // --- what other parts call
    void Popup() override;
    void ShowGroupPage(std::int32_t serviceId, std::int32_t groupId) override;
    int MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) override;
    void MarkRead(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) override;
    bool IsUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) const;
    void MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) override;
    // At each sign-in: pages and read state dropped, the user's record loaded.
    void ResetForUser();
    void LoadUserRecord();
    // True when the record file was written (atomically: a failure keeps the
    // old one). A folder that cannot be made is told to the user. On any
    // failure the read state is kept in memory for the run, and the user's
    // next sign-in (ResetForUser) takes it in place of the file.
    bool SaveUserRecord();
    // When the last group has stopped while signed in: the record saved, the
    // pages dropped, the place and the auto-hide switch handed to the settings.
    // The caller hides the window.
    void HideAndSave();
    std::string UserRecordPath() const;

    // --- docking and sliding
    // The drag's proposed rectangle (global, frame included) snapped to an edge.
    void OnMoving(QRect& proposed);
    void DockToEdge();
    void SlideFromEdge(bool hide);
    void OnNcMouseMove();
    // Timer 275's tick: the cursor outside the window ends the timer and slides it out.
    void OnAutoHideTimer();
    void OnEnterSizeMove();
    void OnExitSizeMove();
    void OnBnClickedAutoHide();
    void SetTexts();

    // --- state, for the pages and the tests
    int GetDockedEdge() const { return m_nDockedEdge; }
    bool IsAutoHide() const { return m_bAutoHide; }
    bool IsAutoHideTimerActive() const;
    CMyTabCtrl& Tabs() { return *m_pTabs; }
    QCheckBox& AutoHideBox() { return *m_pAutoHide; }
    CInfoDlg* GetPage(std::int32_t serviceId, std::int32_t groupId) const;
    const CMessageReadState& ReadState() const { return m_readState; }
    // The caption strip and its close box, in window coordinates.
    QRect CaptionRect() const;
    QRect CloseBoxRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void DestroyPages();
    bool WriteUserRecord();
    // The read state of `userName` kept for the run (its record not written).
    void KeepUnsavedState(const std::string& userName);
    // The read state kept for `userName`, when there is one, becomes the
    // state; true then.
    bool TakeUnsavedState(const std::string& userName);
    MessageDocking::Rect WindowRect() const;
    bool InNonClientArea(QPoint point) const;

    Peers m_peers;
    int m_nScreenWidth;
    int m_nDockedEdge = MessageDocking::kNone;
    bool m_bAutoHide = false;
    CMyTabCtrl* m_pTabs;
    QCheckBox* m_pAutoHide;
    QTimer* m_pAutoHideTimer;
    std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<CInfoDlg>> m_mapPages;
    CMessageReadState m_readState;
    // The read states whose records were not written, by user, oldest first:
    // at most kMaxUnsavedUsers (a new one past it drops the oldest).
    static constexpr std::size_t kMaxUnsavedUsers = 8;
    std::vector<std::pair<std::string, CMessageReadState>> m_unsaved;
    // A drag of the caption: where it began (global cursor, window corner).
    bool m_bDragging = false;
    QPoint m_dragStartCursor;
    QPoint m_dragStartCorner;
    bool m_bClosePressed = false;
};

// Draws the frame, the caption strip with its title and the close box.
void PaintInterfaceFrame(QPainter& painter, QSize size, const QString& title, const QColor& caption,
                         const QColor& captionText, const QColor& face);
