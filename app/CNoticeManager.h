// The main window's five notice pop-ups and the one entry through which every
// part of the driver shows a notice. Kinds: 1 information, 2 a new group
// message (a click opens the message window while the group-information
// service runs), 3 server connection (closed together by HideNotices). A
// notice that finds no free pop-up is dropped. A notice whose text a pop-up
// of its kind shows already is not shown again: that pop-up counts it
// ("(×3)") and stays on; a server connection's notice of a topic (its param)
// takes the place of the one of its topic. User-interface thread only.
#pragma once

#include "app/WorkAreaPlacement.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CSettingsManager;
class CTaskbarNotifier;
class IShellOwner;
class ITimerSet;

class CNoticeManager
{
public:
    static constexpr int kNotifierCount = 5;
    // The main window's text colours: white, hover red 200.
    static constexpr std::uint32_t kTextColor = 0xFFFFFF;
    static constexpr std::uint32_t kHoverTextColor = 0x0000C8;
    // The text's distance from the edges of our default skin.
    static constexpr int kDefaultSkinRim = 8;

    // Five hidden pop-ups with the default skin; Create finishes them.
    CNoticeManager(CSettingsManager& settings, IShellOwner& owner);
    ~CNoticeManager();
    CNoticeManager(const CNoticeManager&) = delete;
    CNoticeManager& operator=(const CNoticeManager&) = delete;

    // Readies pop-up i (0 to 4): the skin "\skinnote.bmp" of the program folder
    // or, when that does not load, the default; the fonts; white text, red when
    // hovered; the text rectangle (10, 20, width - 10, height - 20) as edges;
    // stacked i skin heights away from the task bar (a pop-up grown for a
    // long text moves those above it further up while it is on screen, and
    // one that would leave the work area lies beside the stack, in a column
    // that keeps clear of the main window: StackNotices).
    void Create();
    // Places each pop-up in the stack again from the sizes of those before it
    // and where the main window stands; one on screen moves at once. The main
    // window calls it when it shows, hides, moves or changes its size.
    void Restack();

    // Shows a notice (GBK text) in the first pop-up whose kind is 0; a notice of
    // kind 2 goes first to a pop-up that already shows one. A negative stay
    // keeps it until clicked. Nothing free: the notice is dropped.
    void ShowNotice(const std::string& text, int kind, int param, int stayMs);
    // Hides every pop-up of kind 3.
    void HideNotices();
    // A pop-up was clicked (its report arrives after it hid): for kind 2, while
    // the group-information service runs, the message window opens. Returns 1.
    int OnNoticeClick(int kind, int param);

    CTaskbarNotifier& Notifier(int index) { return *m_notifiers.at(static_cast<std::size_t>(index)); }
    // For tests: the pop-ups' timers (made per pop-up index) and the screen.
    void SetTimers(const std::function<std::unique_ptr<ITimerSet>(int index)>& make);
    void SetScreenSource(const std::function<ScreenAreas()>& source);

    // The text a pop-up shows for a notice (GBK) of `kind` seen `repeats` times.
    QString NoticeText(const std::string& text, int kind, int repeats) const;

private:
    // What a pop-up was last given: the notice's text and how often it came.
    struct Shown
    {
        std::string text;
        int repeats = 0;
    };

    CSettingsManager& m_settings;
    IShellOwner& m_owner;
    std::array<std::unique_ptr<CTaskbarNotifier>, kNotifierCount> m_notifiers;
    std::array<Shown, kNotifierCount> m_shown;
    std::function<ScreenAreas()> m_screen; // empty: the primary screen
};
