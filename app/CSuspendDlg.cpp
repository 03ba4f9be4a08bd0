/*
 * Shows the message check page in a small frameless tool window that the user can drag by its
 * face. The browser covers all but a one-pixel edge, so mouse events over the page reach its
 * viewport and not the window; an event filter there feeds the same three drag steps as the
 * window's own mouse handlers. Construction sets up the browser first, then sizes and places the
 * window and loads the page.
 */
#include "app/CSuspendDlg.h"

#include "app/CIe.h"
#include "app/IDesktop.h"
#include "app/WebEndpoints.h"
#include "foundation/log/Log.h"
#include "settings/CSettingsManager.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

CSuspendDlg::CSuspendDlg(Peers peers)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_peers(std::move(peers)),
      m_pBrowser(new CIe(this))
{
    m_pBrowser->SetUrlOpener(m_peers.opener);
    m_pBrowser->setFrameShape(QFrame::NoFrame);
    m_pBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll area gets its mouse events on its viewport, so a filter on the browser itself would
    // miss them.
    m_pBrowser->viewport()->installEventFilter(this);
    OnInitDialog();
}

CSuspendDlg::~CSuspendDlg() = default;

void CSuspendDlg::OnInitDialog()
{
    resize(kWidth, kHeight);
    // The pixel left free on each side lets the red fill of paintEvent show as a border.
    m_pBrowser->setGeometry(1, 1, kWidth - 2, kHeight - 2);
    QRect work = m_peers.desktop->WorkArea();
    // From the work area's own edges (a task bar at the left or top moves it too).
    move(work.x() + work.width() - kWidth - kRightGap, work.y() + kTopGap);
    CheckMessages();
    setWindowOpacity(kAlpha / 255.0);
}

// A load still running is stopped first, so it ends even when null settings or a refused address
// mean that no new one starts.
void CSuspendDlg::CheckMessages()
{
    if (m_pBrowser->Busy())
        m_pBrowser->Stop();
    if (m_peers.settings == nullptr)
        return;
    const UserSettings& user = m_peers.settings->m_user;
    std::optional<std::string> url = WebEndpoints::MessageCheckPage(user.userName, user.password);
    if (!url) {
        LOG_LINE("the message check is loaded only over https or from the loopback interface");
        return;
    }
    m_pBrowser->Navigate(*url);
}

void PaintSuspendFace(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, QColor(255, 0, 0));
}

void CSuspendDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintSuspendFace(painter, rect());
}

bool CSuspendDlg::BeginDrag(QPoint globalCursor)
{
    m_bDragging = true;
    // Global coordinates stay valid while the window moves. With the window at (1000, 40), a press
    // at (1030, 60) keeps (30, 20); a cursor at (1050, 70) then puts the window at (1020, 50).
    m_dragOffset = globalCursor - pos();
    return true;
}

bool CSuspendDlg::DragTo(QPoint globalCursor)
{
    if (!m_bDragging)
        return false;
    move(globalCursor - m_dragOffset);
    return true;
}

// The result tells the filter whether to swallow the release: one that follows a press on a link
// ended no drag and goes on to the browser.
bool CSuspendDlg::EndDrag()
{
    bool was = m_bDragging;
    m_bDragging = false;
    return was;
}

void CSuspendDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        BeginDrag(event->globalPosition().toPoint());
}

void CSuspendDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        DragTo(event->globalPosition().toPoint());
}

void CSuspendDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        EndDrag();
}

bool CSuspendDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pBrowser->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A link of the page keeps its click, the rest of the page drags the
        // window: a press anywhere dragging it would leave the check page's
        // links (to the user's messages, the page's one use) unreachable.
        if (mouse->button() != Qt::LeftButton || !m_pBrowser->anchorAt(mouse->position().toPoint()).isEmpty())
            return false;
        return BeginDrag(mouse->globalPosition().toPoint());
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Without a drag this is false, so the page still gets its mouse moves.
        return (mouse->buttons() & Qt::LeftButton) && DragTo(mouse->globalPosition().toPoint());
    }
    case QEvent::MouseButtonRelease:
        return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && EndDrag();
    default:
        return false;
    }
}

void CSuspendDlg::keyPressEvent(QKeyEvent* event)
{
    // Returning without the base class leaves the event accepted, so it travels no further.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return; // neither confirms nor closes anything
    default:
        QWidget::keyPressEvent(event);
    }
}
