/*
 * Runs the message window as a single instance for the process: it owns the group pages, holds the
 * signed-in user's read state and slides the window in and out at a screen edge. Pages ask it
 * which messages are unread and report changes to it, which stay in memory until SaveUserRecord
 * writes them. ResetForUser changes to another user's state, preferring one that an earlier save
 * could not write over the record file. Docking rests on the auto-hide switch, the docked edge and
 * one timer: sliding into view starts the timer, and a tick with the cursor outside the window
 * slides it away.
 */
#include "app/CInterfaceDlg.h"

#include "app/CInfoDlg.h"
#include "app/IDesktop.h"
#include "app/UiText.h"
#include "app/controls/CMyTabCtrl.h"
#include "foundation/core/PathUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "settings/CSettingsManager.h"
#include "settings/SettingsFile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace {

constexpr QPoint kPlaceWithoutStoredRect(0, 60);
constexpr std::uint32_t kSelectedCaptionColor = 0xFF0000; // blue, 0x00BBGGRR
constexpr int kPageOffset = 10;
constexpr int kCheckBoxHeight = 20;
constexpr int kCloseBoxSize = 14;

CInterfaceDlg* g_instance = nullptr;

// Runs while the application object is being destroyed. The pointer is cleared so that it does not
// go on naming a deleted window.
void FreeInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

} // namespace

CInterfaceDlg& CInterfaceDlg::GetInstance()
{
    if (g_instance == nullptr) {
        Peers peers;
        peers.settings = &CSettingsManager::GetInstance();
        peers.store = &CDataManager::GetInstance();
        peers.desktop = &QtDesktop();
        peers.programFolder = GetModuleDir();
        g_instance = new CInterfaceDlg(peers);
        // Freed while the application object still exists, as a window must be.
        qAddPostRoutine(FreeInstance);
    }
    return *g_instance;
}

// The peers are moved into the member, so the screen width is read through m_peers and not through
// the emptied parameter; m_peers has to be declared before m_nScreenWidth for that. The desktop
// must not be null. The docking code uses this stored width.
CInterfaceDlg::CInterfaceDlg(Peers peers)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_peers(std::move(peers)),
      m_nScreenWidth(m_peers.desktop->ScreenWidth()), m_pTabs(new CMyTabCtrl(this)),
      m_pAutoHide(new QCheckBox(this)), m_pAutoHideTimer(new QTimer(this))
{
    m_pAutoHideTimer->setInterval(kAutoHideTimerMs);
    connect(m_pAutoHideTimer, &QTimer::timeout, this, &CInterfaceDlg::OnAutoHideTimer);
    connect(m_pAutoHide, &QCheckBox::clicked, this, &CInterfaceDlg::OnBnClickedAutoHide);
    // Without tracking, Qt sends move events only while a button is down, and mouseMoveEvent could
    // not notice the mouse crossing the frame.
    setMouseTracking(true);
    OnInitDialog();
}

CInterfaceDlg::~CInterfaceDlg()
{
    // The pages are held by the map and are also children of a Qt parent. Deleting them here takes
    // them off the parent's list, so the base destructor, which deletes the tab control, does not
    // meet them again.
    m_mapPages.clear();
}

void CInterfaceDlg::OnInitDialog()
{
    resize(kWidth, kHeight);
    int inner = kWidth - 2 * kFrame;
    int clientTop = kFrame + kCaptionHeight;
    // The check box starts one pixel below the caption. The tabs start 22 pixels below it (20 for
    // the box and 2 of gap) and fill the rest down to the bottom frame.
    m_pAutoHide->setGeometry(kFrame + 4, clientTop + 1, inner - 8, kCheckBoxHeight);
    m_pTabs->setGeometry(kFrame, clientTop + kCheckBoxHeight + 2, inner,
                         kHeight - kFrame - (clientTop + kCheckBoxHeight + 2));
    m_pTabs->SetTabSide(CMyTabCtrl::TabSide::Bottom);
    SetTexts();
    setWindowTitle(LngText("InterfaceDlg", "Title"));

    const UserSettings& user = m_peers.settings->m_user;
    // Must come before DockToEdge below, which does nothing while the switch is off. setChecked
    // does not emit clicked, so OnBnClickedAutoHide does not run here.
    m_bAutoHide = user.interfaceDlgAutoHide != 0;
    m_pAutoHide->setChecked(m_bAutoHide);

    const ScreenRect& stored = user.igPos;
    // An empty or reversed rectangle counts as no stored place. Of a usable one only the corner is
    // taken, raised to 0 where negative: a window stored at left -30, top 100 comes back at 0,
    // 100.
    if (stored.right - stored.left <= 0 || stored.bottom - stored.top <= 0)
        move(kPlaceWithoutStoredRect);
    else
        move(std::max(0, stored.left), std::max(0, stored.top));
    DockToEdge();

    m_pTabs->SetPageOffset(kPageOffset, kPageOffset);
    m_pTabs->SetSelectedTextColor(kSelectedCaptionColor, true);
}

void CInterfaceDlg::SetTexts()
{
    m_pAutoHide->setText(LngText("W_Interface", "AutoHide"));
}

// --- pages and read state -----------------------------------------------------

CInfoDlg* CInterfaceDlg::GetPage(std::int32_t serviceId, std::int32_t groupId) const
{
    auto it = m_mapPages.find({serviceId, groupId});
    return it == m_mapPages.end() ? nullptr : it->second.get();
}

void CInterfaceDlg::ShowGroupPage(std::int32_t serviceId, std::int32_t groupId)
{
    CInfoDlg* page = GetPage(serviceId, groupId);
    if (page == nullptr) {
        // A null directory is treated like an unknown service: the log says so and no page is
        // made.
        IGroupMessageService* service =
            m_peers.directory ? m_peers.directory->GetService(serviceId) : nullptr;
        if (service == nullptr) {
            LOG_LINE("no page for group %d: service %d is not known", groupId, serviceId);
            return;
        }
        // The tab control is passed as parent because the page takes its size from its parent
        // while it is constructed.
        auto created = std::make_unique<CInfoDlg>(*this, serviceId, groupId, m_pTabs);
        std::string groupName = m_peers.directory->GetGroupName(serviceId, groupId);
        // A group without a name is called by its service and number: service "News" with group 7
        // gives "News7".
        QString caption =
            !groupName.empty() ? FromGbk(groupName) : FromGbk(service->GetName()) + QString::number(groupId);
        m_pTabs->AddPage(caption, created.get());
        // The plain pointer is taken before the map receives the ownership; the page itself does
        // not move, so the pointer stays good.
        page = created.get();
        m_mapPages[{serviceId, groupId}] = std::move(created);
    }
    m_pTabs->SelectPage(m_pTabs->GetPageCount() - 1);
    // Done for a page that already existed too, so messages stored since its last filling appear.
    page->FillDates();
}

int CInterfaceDlg::MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t number)
{
    return m_readState.MarkNewest(serviceId, groupId, number);
}

bool CInterfaceDlg::IsUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) const
{
    return m_readState.IsUnread(serviceId, groupId, number);
}

// Changes the state in memory only; the file follows at the next SaveUserRecord.
void CInterfaceDlg::MarkRead(std::int32_t serviceId, std::int32_t groupId, std::int32_t number)
{
    m_readState.MarkRead(serviceId, groupId, number);
}

void CInterfaceDlg::MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number)
{
    m_readState.MarkUnread(serviceId, groupId, number);
}

void CInterfaceDlg::DestroyPages()
{
    // The tab control is told while the pages still exist; clearing the map then deletes them.
    m_pTabs->DeleteAllPages();
    m_mapPages.clear();
}

// The settings must already hold the new user, as both the kept state and the record's path are
// found by the user name there.
void CInterfaceDlg::ResetForUser()
{
    DestroyPages();
    if (TakeUnsavedState(m_peers.settings->m_user.userName))
        return;
    // LoadUserRecord leaves the state untouched when it can read no file, so without this the new
    // user would inherit the former user's marks.
    m_readState.Clear();
    LoadUserRecord();
}

void CInterfaceDlg::KeepUnsavedState(const std::string& userName)
{
    // The user's older copy goes before the limit is checked, so replacing it in a full list
    // pushes no other user out. Otherwise the entry at the front, the one kept longest, makes
    // room.
    std::erase_if(m_unsaved, [&](const auto& kept) { return kept.first == userName; });
    if (m_unsaved.size() >= kMaxUnsavedUsers)
        m_unsaved.erase(m_unsaved.begin());
    m_unsaved.emplace_back(userName, m_readState);
}

bool CInterfaceDlg::TakeUnsavedState(const std::string& userName)
{
    const auto kept = std::find_if(m_unsaved.begin(), m_unsaved.end(),
                                   [&](const auto& entry) { return entry.first == userName; });
    if (kept == m_unsaved.end())
        return false;
    // The copy is handed over once: from here the state lives in m_readState alone, until a save
    // writes it or fails and keeps it again.
    m_readState = std::move(kept->second);
    m_unsaved.erase(kept);
    LOG_LINE("the read state its record did not take is kept for the user from earlier in this run");
    return true;
}

std::string CInterfaceDlg::UserRecordPath() const
{
    return UserRecordFile::PathFor(m_peers.programFolder, m_peers.settings->m_user.userName);
}

void CInterfaceDlg::LoadUserRecord()
{
    std::string bytes;
    // The user's own record: a file another user put in its place is not used.
    if (!ReadPrivateSettingsFile(UserRecordPath(), bytes, UserRecordFile::kMaxFileSize))
        return;
    if (!m_readState.Decode(bytes))
        LOG_LINE("the user's record file is too short or has a negative count; nothing loaded");
}

bool CInterfaceDlg::SaveUserRecord()
{
    // A read state its file does not take stays in memory for the run: the
    // user's next sign-in finds it there rather than losing what was read
    // since this one.
    const std::string userName = m_peers.settings->m_user.userName;
    if (!WriteUserRecord()) {
        KeepUnsavedState(userName);
        return false;
    }
    // The file now holds the newest state. An older copy left here would be preferred to it at the
    // user's next sign-in.
    std::erase_if(m_unsaved, [&](const auto& kept) { return kept.first == userName; });
    return true;
}

bool CInterfaceDlg::WriteUserRecord()
{
    // The folder holds every signed-in user's record, so it takes the
    // program folder's sharing; the record is the user's alone. Nothing is
    // made (nor said) where this user may only read the folder.
    const std::string folder = m_peers.programFolder + "/User";
    int error = 0;
    const SettingsWrite made = CreateSettingsFolder(folder, &error);
    // Tested before the general failure, so that a folder this user may only read ends quietly.
    // SaveUserRecord still keeps the state, as it does for the two other failures.
    if (made.FolderReadOnly())
        return false;
    if (!made) {
        LOG_ERROR("the folder %s could not be made (error %d)", folder.c_str(), error);
        ShowCreateDirFailure(folder, error);
        return false;
    }
    std::string why;
    if (!WritePrivateSettingsFile(UserRecordPath(), m_readState.Encode(), &why)) {
        LOG_ERROR("the user's record file was not written: %s", why.c_str());
        return false;
    }
    return true;
}

void CInterfaceDlg::HideAndSave()
{
    // The record comes first, while m_readState is still that of the user named in the settings.
    // The window's place and the switch are only put into m_user here.
    SaveUserRecord();
    DestroyPages();
    UserSettings& user = m_peers.settings->m_user;
    QRect place = geometry();
    user.igPos = ScreenRect{place.x(), place.y(), place.x() + place.width(), place.y() + place.height()};
    user.interfaceDlgAutoHide = m_bAutoHide ? 1 : 0;
}

// --- docking and sliding --------------------------------------------------------

MessageDocking::Rect CInterfaceDlg::WindowRect() const
{
    QRect place = geometry();
    // Right and bottom lie one past the last pixel, unlike those of QRect: x 100 and width 200
    // give 300, where QRect::right() gives 299. Right minus left is thus the width.
    return {place.x(), place.y(), place.x() + place.width(), place.y() + place.height()};
}

void CInterfaceDlg::Popup()
{
    show();
    raise();
    // Sliding out may start the auto-hide timer, so the call that stops it has to come afterwards.
    SlideFromEdge(false);
    OnEnterSizeMove(); // held in until the user moves it or the mouse crosses its frame
}

void CInterfaceDlg::OnMoving(QRect& proposed)
{
    if (!m_bAutoHide)
        return;
    MessageDocking::Rect rect{proposed.x(), proposed.y(), proposed.x() + proposed.width(),
                              proposed.y() + proposed.height()};
    // The edge is noted on every step of the drag, so it is known when the button is released.
    // Only the corner of the rectangle is taken back; the size stays.
    m_nDockedEdge = MessageDocking::SnapWhileMoving(rect, m_nScreenWidth);
    proposed.moveTo(rect.left, rect.top);
}

void CInterfaceDlg::DockToEdge()
{
    if (!m_bAutoHide)
        return;
    MessageDocking::DockResult dock = MessageDocking::DockToEdge(WindowRect(), m_nScreenWidth);
    // The edge is recorded even if the window already stands where it should, since SlideFromEdge
    // does nothing without one.
    m_nDockedEdge = dock.edge;
    if (dock.move)
        move(dock.to.x, dock.to.y);
}

void CInterfaceDlg::SlideFromEdge(bool hide)
{
    if (!m_bAutoHide || m_nDockedEdge == MessageDocking::kNone)
        return;
    auto edge = static_cast<MessageDocking::Edge>(m_nDockedEdge);
    // The positions are worked out once, from the place before the first step, and all of them are
    // passed through within this call.
    for (const MessageDocking::Point& at :
         MessageDocking::SlidePositions(edge, hide, WindowRect(), m_nScreenWidth)) {
        move(at.x, at.y);
        raise();
    }
    // Starting a running timer begins its interval anew, so each crossing of the frame puts off
    // the next check.
    if (!hide)
        m_pAutoHideTimer->start();
}

void CInterfaceDlg::OnNcMouseMove()
{
    SlideFromEdge(false);
}

void CInterfaceDlg::OnAutoHideTimer()
{
    // With the cursor still over the window the timer keeps running and asks again at its next
    // tick.
    if (geometry().contains(m_peers.desktop->CursorPos()))
        return;
    // Stopped before the slide, so no ticks come while the window is away; sliding into view
    // starts it again.
    m_pAutoHideTimer->stop();
    SlideFromEdge(true);
}

void CInterfaceDlg::OnEnterSizeMove()
{
    m_pAutoHideTimer->stop();
}

void CInterfaceDlg::OnExitSizeMove()
{
    // Started whether or not the window is docked. If it is not, the first tick with the cursor
    // outside stops the timer and SlideFromEdge returns at once.
    m_pAutoHideTimer->start();
}

void CInterfaceDlg::OnBnClickedAutoHide()
{
    m_bAutoHide = m_pAutoHide->isChecked();
    // Switching off leaves the window where it is. A timer still running ends at its next tick
    // with the cursor outside, without a slide.
    if (!m_bAutoHide)
        return;
    DockToEdge();
    SlideFromEdge(false);
}

bool CInterfaceDlg::IsAutoHideTimerActive() const
{
    return m_pAutoHideTimer->isActive();
}

// --- the window's own frame and caption --------------------------------------------

QRect CInterfaceDlg::CaptionRect() const
{
    return QRect(kFrame, kFrame, width() - 2 * kFrame, kCaptionHeight);
}

QRect CInterfaceDlg::CloseBoxRect() const
{
    QRect caption = CaptionRect();
    int margin = (kCaptionHeight - kCloseBoxSize) / 2;
    // QRect::right() is the last pixel inside, hence the + 1: with that pixel at 199 and a margin
    // of 3, the box covers 183 to 196 and leaves 197 to 199 free. PaintInterfaceFrame repeats this
    // sum, and the two must agree or clicks miss the box drawn.
    return QRect(caption.right() - margin - kCloseBoxSize + 1, caption.top() + margin, kCloseBoxSize,
                 kCloseBoxSize);
}

bool CInterfaceDlg::InNonClientArea(QPoint point) const
{
    QRect client = rect().adjusted(kFrame, kFrame + kCaptionHeight, -kFrame, -kFrame);
    return rect().contains(point) && !client.contains(point);
}

void CInterfaceDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colors = palette();
    PaintInterfaceFrame(painter, size(), windowTitle(), colors.color(QPalette::Highlight),
                        colors.color(QPalette::HighlightedText), colors.color(QPalette::Window));
}

void CInterfaceDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    QPoint at = event->position().toPoint();
    // The box lies within the caption, so it is tested first; otherwise a press on it would start
    // a drag.
    if (CloseBoxRect().contains(at)) {
        m_bClosePressed = true;
        return;
    }
    if (!CaptionRect().contains(at))
        return QWidget::mousePressEvent(event);
    m_bDragging = true;
    m_dragStartCursor = event->globalPosition().toPoint();
    m_dragStartCorner = pos();
    OnEnterSizeMove();
}

void CInterfaceDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging && (event->buttons() & Qt::LeftButton)) {
        // The place is the starting corner plus the whole way of the cursor since the press, not
        // the last step: corner 100, 50 and a cursor moved by 10, 15 give 110, 65. A snap in
        // OnMoving therefore does not add up over the drag.
        QRect proposed(m_dragStartCorner + (event->globalPosition().toPoint() - m_dragStartCursor), size());
        OnMoving(proposed);
        move(proposed.topLeft());
        return;
    }
    if (event->buttons() == Qt::NoButton && InNonClientArea(event->position().toPoint()))
        OnNcMouseMove();
    QWidget::mouseMoveEvent(event);
}

void CInterfaceDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    if (m_bDragging) {
        m_bDragging = false;
        OnExitSizeMove();
        return;
    }
    if (m_bClosePressed) {
        m_bClosePressed = false;
        // A press that began on the box hides the window only if it also ends there, so moving off
        // it cancels.
        if (CloseBoxRect().contains(event->position().toPoint()))
            hide();
    }
}

void CInterfaceDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        hide();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return; // Enter does nothing
    default:
        QWidget::keyPressEvent(event);
    }
}

void CInterfaceDlg::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the window lives as long as the process.
    event->ignore();
    hide();
}

// Draws from its arguments alone, so a caller needs no window object. The face covers everything
// first, and the borders and the caption are painted over it.
void PaintInterfaceFrame(QPainter& painter, QSize size, const QString& title, const QColor& caption,
                         const QColor& captionText, const QColor& face)
{
    const int frame = CInterfaceDlg::kFrame;
    QRect whole(QPoint(0, 0), size);
    painter.fillRect(whole, face);
    painter.fillRect(QRect(0, 0, size.width(), frame), caption.darker(130));
    painter.fillRect(QRect(0, size.height() - frame, size.width(), frame), caption.darker(130));
    painter.fillRect(QRect(0, 0, frame, size.height()), caption.darker(130));
    painter.fillRect(QRect(size.width() - frame, 0, frame, size.height()), caption.darker(130));
    QRect strip(frame, frame, size.width() - 2 * frame, CInterfaceDlg::kCaptionHeight);
    painter.fillRect(strip, caption);
    painter.setPen(captionText);
    // The text's room ends one caption height before the right edge, which keeps a long title
    // clear of the close box.
    painter.drawText(strip.adjusted(4, 0, -CInterfaceDlg::kCaptionHeight, 0),
                     Qt::AlignVCenter | Qt::AlignLeft, title);
    int margin = (CInterfaceDlg::kCaptionHeight - kCloseBoxSize) / 2;
    QRect box(strip.right() - margin - kCloseBoxSize + 1, strip.top() + margin, kCloseBoxSize, kCloseBoxSize);
    painter.fillRect(box, face);
    painter.setPen(Qt::black);
    // In the box of 14 pixels the strokes run from 3, 3 to 10, 10 and from 10, 3 to 3, 10, counted
    // from its corner.
    painter.drawLine(box.topLeft() + QPoint(3, 3), box.bottomRight() - QPoint(3, 3));
    painter.drawLine(box.topRight() + QPoint(-3, 3), box.bottomLeft() + QPoint(3, -3));
}
