// One notice pop-up: a skinned window that slides in from the task bar's side
// of the screen, stays for a while and slides back, 2 pixels a step. States:
// 0 hidden, 1 appearing (timer 1), 2 shown (timer 2: the stay), 3 disappearing
// (timer 3). A click hides it and reports its kind and parameter. Its kind is
// 0 exactly while it is hidden, which is what marks it free for a new notice.
// User-interface thread only.
#pragma once

#include "app/NoticeSkin.h"
#include "app/WorkAreaPlacement.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ITimerSet;

class CTaskbarNotifier : public QWidget
{
public:
    enum : int
    {
        kStateHidden = 0,
        kStateAppearing = 1,
        kStateShown = 2,
        kStateDisappearing = 3,
    };
    enum : int
    {
        kTimerAppearing = 1,
        kTimerWaiting = 2,
        kTimerDisappearing = 3,
    };
    static constexpr int kTimeToShowMs = 500;
    static constexpr int kTimeToHideMs = 500;
    static constexpr int kIncrement = 2;
    static constexpr int kMaxGrowth = 4;

    // A hidden pop-up: a frameless tool window that stays on top and never
    // takes the focus. It starts with the default skin, the constructor's
    // colours (0xB59285, hover 0x6A240A), Qt timers and the primary screen.
    CTaskbarNotifier();
    ~CTaskbarNotifier() override;
    CTaskbarNotifier(const CTaskbarNotifier&) = delete;
    CTaskbarNotifier& operator=(const CTaskbarNotifier&) = delete;

    // Called after a click has hidden the pop-up, from the event loop (queued,
    // as a posted message), with the notice's kind and parameter.
    void SetClickHandler(std::function<void(int kind, int param)> handler);
    // The timers (tests give a set they fire by hand) and the screen.
    void SetTimers(std::unique_ptr<ITimerSet> timers);
    void SetScreenSource(std::function<ScreenAreas()> source);

    // Takes the picture of a BMP (or other image) file as the skin. False, and
    // the previous skin kept, when it does not load or is smaller than 2 x 2
    // pixels (a slide of such a skin would have no steps), and, with a line,
    // when the file is longer than kMaxSkinFileBytes, a link, no regular file
    // or a picture that would take more than kMaxSkinPictureMb.
    static constexpr std::size_t kMaxSkinFileBytes = std::size_t{4} << 20;
    static constexpr int kMaxSkinPictureMb = 16;
    bool SetSkin(const std::string& fileName);
    bool SetSkinImage(const QImage& skin);
    // Our drawn 200 x 83 skin; true.
    bool SetDefaultSkin();
    // Whether the skin is our drawn one (not a picture of the program folder).
    bool HasDefaultSkin() const { return m_bDefaultSkin; }
    // The 9-point text font of normal weight, and the same underlined for hover.
    void SetTextFont();
    // Colours as 0x00BBGGRR.
    void SetTextColor(std::uint32_t normalColorRef, std::uint32_t hoverColorRef);
    // Where the text goes on the skin as it was set; a pop-up grown for a long
    // text grows its text rectangle with it.
    void SetTextRect(const QRect& rect);
    // The language table's mark of a cut text: a text that holds it and does
    // not show whole ends in it, and so does its tip (ShownText.h).
    void SetCutMark(const QString& mark);
    // Its place in the stack of pop-ups (NoticeWindowPos), away from the task
    // bar and across; a pop-up on screen moves at once.
    void SetStackPlace(NoticeStackPlace place);

    // Shows `text`: a hidden pop-up starts to slide in; one on screen takes the
    // new text (a sliding-out one comes back into view and stays). A negative
    // stay keeps it until it is clicked. A text that its skin has no room for
    // makes the pop-up taller (its skin's middle row repeated), up to
    // kMaxGrowth times the skin's height and half the work area; beyond that
    // its last line ends in a mark (MoreMark), and the tip has the text's head
    // (TipText). A pop-up on screen
    // whose height changes with its new text shows in full view at once.
    void Show(const QString& text, int kind, int param, int stayMs);
    // Stops every timer and hides; state, kind and parameter 0.
    void Hide();
    // One expiry of timer `id` (1, 2 or 3); one that is not running is ignored.
    void OnTimer(int id);

    int State() const { return m_nAnimStatus; }
    int Kind() const { return m_nKind; }
    int Param() const { return m_nParam; }
    const QString& Text() const { return m_strText; }
    int StayMs() const { return m_dwTimeToStay; }
    int ShowStepMs() const { return m_dwShowEvents; }
    int HideStepMs() const { return m_dwHideEvents; }
    TaskbarSide Placement() const { return m_placement; }
    QPoint StartPos() const { return m_start; }
    QPoint CurrentPos() const { return m_current; }
    // Where the window is placed for the current slide position.
    QPoint WindowPos() const { return NoticeWindowPos(m_placement, m_current, m_stack); }
    // The pop-up's size now (its skin grown for the text)...
    QSize SkinSize() const { return m_skin.size(); }
    // ... and the skin's own, as it was set.
    QSize BaseSkinSize() const { return m_baseSkin.size(); }
    const QRegion& Shape() const { return m_region; }
    QRect TextRect() const { return m_textRect; }
    bool IsMouseOver() const { return m_bMouseIsOver; }
    const ITimerSet& Timers() const { return *m_timers; }
    // The face as it is painted now (hover look while the mouse is over it).
    NoticeFace Face() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void StartStayTimer();
    void MoveToCurrent();
    // Sizes skin, shape and text rectangle for `text`; true when the size changed.
    bool FitToText(const QString& text, const QRect& work);

    std::function<void(int, int)> m_onClick;
    std::unique_ptr<ITimerSet> m_timers;
    std::function<ScreenAreas()> m_screen;
    QFont m_font;
    QFont m_hoverFont;
    QColor m_normalColor;
    QColor m_hoverColor;
    QImage m_baseSkin;
    QRect m_baseTextRect;
    QImage m_skin;
    QRegion m_region;
    QRect m_textRect;
    QString m_strText;
    QString m_cutMark;
    bool m_bMouseIsOver = false;
    bool m_bDefaultSkin = false;
    int m_nAnimStatus = kStateHidden;
    int m_dwTimeToShow = kTimeToShowMs;
    int m_dwTimeToStay = 0;
    int m_dwTimeToHide = kTimeToHideMs;
    int m_dwShowEvents = 0;
    int m_dwHideEvents = 0;
    QPoint m_start;
    QPoint m_current;
    TaskbarSide m_placement = TaskbarSide::Bottom;
    NoticeStackPlace m_stack;
    int m_nKind = 0;
    int m_nParam = 0;
};

// A COLORREF (0x00BBGGRR) as a colour.
QColor ColorFromColorRef(std::uint32_t colorRef);
