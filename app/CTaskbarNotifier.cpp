/*
 * Runs a notice pop-up as a small state machine. Show fits the skin to the text, picks the side of
 * the screen and starts the first slide; after that OnTimer moves the slide position and hands
 * over from one timer to the next until Hide sets everything back. The slide position is kept
 * apart from the window's real place, which WindowPos works out from it and the stack place.
 * Picture, shape and text rectangle in use derive from the skin and rectangle as set, and have to
 * change together.
 */
#include "app/CTaskbarNotifier.h"

#include "app/ShownText.h"
#include "app/TimerSet.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"
#include "platform/FileRead.h"
#include "platform/QueuedCall.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

QColor ColorFromColorRef(std::uint32_t colorRef)
{
    // The lowest byte is red: 0xB59285 gives red 0x85, green 0x92 and blue 0xB5.
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

CTaskbarNotifier::CTaskbarNotifier()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_timers(std::make_unique<CQtTimerSet>([this](int id) { OnTimer(id); })),
      m_normalColor(ColorFromColorRef(0xB59285)), m_hoverColor(ColorFromColorRef(0x6A240A))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The pop-up is never active: its tip shows all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    SetTextFont();
    SetDefaultSkin();
    // Comes after the default skin, because the rectangle covers the whole picture and needs its
    // size.
    SetTextRect(QRect(QPoint(0, 0), m_skin.size()));
}

CTaskbarNotifier::~CTaskbarNotifier() = default;

void CTaskbarNotifier::SetClickHandler(std::function<void(int kind, int param)> handler)
{
    m_onClick = std::move(handler);
}

void CTaskbarNotifier::SetTimers(std::unique_ptr<ITimerSet> timers)
{
    // A null set is ignored: the other methods use m_timers without testing it.
    if (timers)
        m_timers = std::move(timers);
}

void CTaskbarNotifier::SetScreenSource(std::function<ScreenAreas()> source)
{
    // An empty function is allowed; Show then takes the primary screen's areas.
    m_screen = std::move(source);
}

bool CTaskbarNotifier::SetSkin(const std::string& fileName)
{
    // A file of the program folder, read as anybody's text: never through a
    // link, never a pipe (its open would hold the start), never past its bound.
    const platform::FileRead read = platform::ReadBoundedFile(fileName, kMaxSkinFileBytes);
    if (!read) {
        // A missing file is an ordinary case and leaves no line; the other failures are logged.
        if (read.status != platform::FileReadStatus::Missing)
            LOG_LINE("skin %s %s; it is not used", fileName.c_str(), read.Why().c_str());
        return false;
    }
    // The array only points into `read.bytes` and copies nothing, so `read` has to live until the
    // reader is done.
    QByteArray bytes = QByteArray::fromRawData(read.bytes.data(), static_cast<qsizetype>(read.bytes.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // A small file may declare a picture of any size: what its picture may take.
    reader.setAllocationLimit(kMaxSkinPictureMb);
    const QImage image = reader.read();
    if (image.isNull()) {
        LOG_LINE("skin %s does not load (%s); it is not used", fileName.c_str(),
                 LogText(reader.errorString()).c_str());
        return false;
    }
    if (!SetSkinImage(image)) {
        LOG_LINE("skin %s is %dx%d pixels; a skin needs at least 2x2", fileName.c_str(), image.width(),
                 image.height());
        return false;
    }
    return true;
}

bool CTaskbarNotifier::SetSkinImage(const QImage& skin)
{
    // Tested before any member changes, so a refused picture leaves the old skin whole. The size
    // limit also matters to Show, which divides by the number of slide steps.
    if (skin.isNull() || skin.width() < 2 || skin.height() < 2)
        return false;
    m_bDefaultSkin = false;
    m_baseSkin = skin.convertToFormat(QImage::Format_RGB32);
    // A new skin starts without growth: picture and text rectangle go back to their base values
    // until the next FitToText.
    m_skin = m_baseSkin;
    m_textRect = m_baseTextRect;
    m_region = NoticeSkinRegion(m_skin);
    resize(m_skin.size());
    setMask(m_region);
    update();
    return true;
}

bool CTaskbarNotifier::SetDefaultSkin()
{
    const bool set = SetSkinImage(DefaultNoticeSkin());
    // Set after the call, since SetSkinImage clears the flag for whatever picture it takes.
    m_bDefaultSkin = set;
    return set;
}

void CTaskbarNotifier::SetTextFont()
{
    QFont font = QGuiApplication::font();
    font.setPointSize(9);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    m_font = font;
    // The hover font is the same object underlined after the normal one was stored, so the two
    // differ in nothing else.
    font.setUnderline(true);
    m_hoverFont = font;
}

void CTaskbarNotifier::SetTextColor(std::uint32_t normalColorRef, std::uint32_t hoverColorRef)
{
    m_normalColor = ColorFromColorRef(normalColorRef);
    m_hoverColor = ColorFromColorRef(hoverColorRef);
}

void CTaskbarNotifier::SetTextRect(const QRect& rect)
{
    m_baseTextRect = rect;
    // Keeps the growth in force: with a base skin 83 high and a current one of 97, the rectangle's
    // bottom moves down by 14.
    m_textRect = rect.adjusted(0, 0, 0, m_skin.height() - m_baseSkin.height());
}

void CTaskbarNotifier::SetCutMark(const QString& mark)
{
    m_cutMark = mark;
    update();
}

void CTaskbarNotifier::SetStackPlace(NoticeStackPlace place)
{
    if (place == m_stack)
        return;
    m_stack = place;
    // A hidden pop-up needs no move, as Show places it before it becomes visible.
    if (m_nAnimStatus != kStateHidden)
        MoveToCurrent();
}

bool CTaskbarNotifier::FitToText(const QString& text, const QRect& work)
{
    const int base = m_baseSkin.height();
    // Never below the base height, however low the work area is, so `room` cannot turn negative.
    // With a base of 83 and a work area 1040 high, the limit is min(332, 520) = 332 and `room` is
    // 248.
    const int most = std::max(base, std::min(kMaxGrowth * base, work.height() / 2));
    int extra = 0;
    if (m_baseTextRect.width() > 0) {
        // Grown by whole steps of the slide, so that it comes to rest as the
        // others do, right beside the one below it.
        const int room = (most - base) / kIncrement * kIncrement;
        const int needed =
            NoticeTextHeight(text, m_font, m_baseTextRect.width(), m_baseTextRect.height() + room);
        // Rounds the missing height up to a whole step. A rectangle 40 high whose text needs 55
        // lacks 15, which becomes 16; a text that needs less than 40 gives a negative value, which
        // the clamp turns into 0.
        extra = std::clamp((needed - m_baseTextRect.height() + kIncrement - 1) / kIncrement * kIncrement, 0,
                           room);
    }
    // Compared with the size in use, not the base, so a short text after a long one shrinks the
    // pop-up again and counts as a change.
    if (m_skin.height() == base + extra)
        return false;
    // Grown from the base picture each time; growing the current one would add up from notice to
    // notice.
    m_skin = GrowNoticeSkin(m_baseSkin, m_baseTextRect.center().y(), extra);
    m_region = NoticeSkinRegion(m_skin);
    m_textRect = m_baseTextRect.adjusted(0, 0, 0, extra);
    resize(m_skin.size());
    setMask(m_region);
    update();
    return true;
}

void CTaskbarNotifier::Show(const QString& text, int kind, int param, int stayMs)
{
    m_strText = text;
    // The tip reads on where even a grown pop-up has no room, as far as a
    // tip stays readable.
    setToolTip(PlainTip(TipText(text, m_cutMark)));
    m_nKind = kind;
    m_nParam = param;
    m_dwTimeToShow = kTimeToShowMs;
    m_dwTimeToHide = kTimeToHideMs;
    m_dwTimeToStay = stayMs;

    const ScreenAreas areas = m_screen ? m_screen() : PrimaryScreenAreas();
    // FitToText has to stand first in the condition: a hidden pop-up must be fitted as well, and
    // then goes on to the normal slide with its new size.
    if (FitToText(text, areas.work) && m_nAnimStatus != kStateHidden) {
        // Another size slides from another place: the pop-up shows in full view.
        m_timers->Stop(kTimerAppearing);
        m_timers->Stop(kTimerDisappearing);
        // The start is worked out anew too, because the later slide out is measured against it.
        m_start = NoticeStartPos(m_placement, areas.work, m_skin.size());
        m_current = NoticeShownPos(m_placement, areas.work, m_skin.size());
        m_nAnimStatus = kStateShown;
        MoveToCurrent();
        StartStayTimer();
        return;
    }
    switch (m_nAnimStatus) {
    case kStateHidden: {
        // The side is taken when a slide starts and kept until it ends, so the
        // pop-up always slides back the way it came.
        m_placement = DetectTaskbarSide(areas);
        const int steps = NoticeSlideSteps(m_placement, m_skin.size(), kIncrement);
        // The whole slide time is shared out among the steps in whole milliseconds: 500 ms over 41
        // steps gives 12 ms each.
        m_dwShowEvents = m_dwTimeToShow / steps;
        m_dwHideEvents = m_dwTimeToHide / steps;
        m_start = NoticeStartPos(m_placement, areas.work, m_skin.size());
        m_current = m_start;
        m_nAnimStatus = kStateAppearing;
        // Placed before show(), so that it does not appear for a moment where the last notice
        // ended.
        MoveToCurrent();
        show();
        m_timers->Start(kTimerAppearing, m_dwShowEvents);
        break;
    }
    // The slide goes on undisturbed with the new text; the new stay time takes effect when the
    // slide ends and OnTimer starts the stay.
    case kStateAppearing:
        update();
        break;
    case kStateShown:
        update();
        // The new notice gets its full stay, whatever was left of the old one's.
        StartStayTimer();
        break;
    case kStateDisappearing: {
        // Stopped first, so that no further step out moves the pop-up once it is back in view.
        m_timers->Stop(kTimerDisappearing);
        StartStayTimer();
        const QPoint shown = NoticeShownPos(m_placement, areas.work, m_skin.size());
        // Only the coordinate along the slide is put back: x for a bar at the left or right, y
        // otherwise.
        if (m_placement == TaskbarSide::Left || m_placement == TaskbarSide::Right)
            m_current.setX(shown.x());
        else
            m_current.setY(shown.y());
        m_nAnimStatus = kStateShown;
        MoveToCurrent();
        update();
        break;
    }
    default:
        break;
    }
}

void CTaskbarNotifier::Hide()
{
    // All three are stopped whatever the state, since a click can come during a slide as well as
    // during the stay.
    m_timers->Stop(kTimerAppearing);
    m_timers->Stop(kTimerWaiting);
    m_timers->Stop(kTimerDisappearing);
    hide();
    setToolTip(QString());
    m_nAnimStatus = kStateHidden;
    m_nKind = 0;
    m_nParam = 0;
}

void CTaskbarNotifier::OnTimer(int id)
{
    // Drops an expiry that arrives after its timer was stopped, for example by a click or a new
    // Show; acting on it would change the state of another notice.
    if (!m_timers->IsActive(id))
        return;
    switch (id) {
    case kTimerAppearing:
        // True means a step was made and the timer runs on. The first expiry without a step ends
        // the slide and begins the stay.
        if (SlideInStep(m_placement, m_start, m_skin.size(), kIncrement, m_current)) {
            MoveToCurrent();
            return;
        }
        m_timers->Stop(kTimerAppearing);
        StartStayTimer();
        m_nAnimStatus = kStateShown;
        return;
    case kTimerWaiting:
        // The timers repeat until stopped, as the slides rely on; this stop makes the stay a
        // single expiry.
        m_timers->Stop(kTimerWaiting);
        m_timers->Start(kTimerDisappearing, m_dwHideEvents);
        m_nAnimStatus = kStateDisappearing;
        return;
    case kTimerDisappearing:
        // Steps back towards m_start. Once there, Hide clears the kind and so frees the pop-up.
        if (SlideOutStep(m_placement, m_start, kIncrement, m_current)) {
            MoveToCurrent();
            return;
        }
        Hide();
        return;
    default:
        return;
    }
}

NoticeFace CTaskbarNotifier::Face() const
{
    return NoticeFace{m_skin,
                      m_textRect,
                      m_strText,
                      m_bMouseIsOver ? m_hoverFont : m_font,
                      m_bMouseIsOver ? m_hoverColor : m_normalColor,
                      m_cutMark};
}

void CTaskbarNotifier::StartStayTimer()
{
    // Stopped even when no new stay follows; otherwise the earlier notice's timer would end one
    // that is meant to wait for a click.
    m_timers->Stop(kTimerWaiting);
    // A negative stay keeps the notice until it is clicked: no stay timer.
    if (m_dwTimeToStay >= 0)
        m_timers->Start(kTimerWaiting, m_dwTimeToStay);
}

void CTaskbarNotifier::MoveToCurrent()
{
    // Sets place and size together, so the window matches the skin in use after each move.
    setGeometry(QRect(WindowPos(), m_skin.size()));
}

void CTaskbarNotifier::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintNotice(painter, Face());
}

void CTaskbarNotifier::enterEvent(QEnterEvent*)
{
    m_bMouseIsOver = true;
    update();
}

void CTaskbarNotifier::leaveEvent(QEvent*)
{
    m_bMouseIsOver = false;
    update();
}

void CTaskbarNotifier::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Reported as a posted message: the receiver runs after this pop-up is free.
    if (m_onClick) {
        // Handler, kind and parameter are copied into the call now, because Hide below sets kind
        // and parameter to 0 before the call runs.
        platform::PostQueued(
            this, [handler = m_onClick, kind = m_nKind, param = m_nParam] { handler(kind, param); });
    }
    Hide();
}
