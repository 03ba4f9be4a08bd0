// The upgrade's progress dialog as the upgrader drives it: a small modeless
// window with a status text and a progress bar. The user interface implements
// it (app/CProgressDlg); every call is made on the user-interface thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A window's place on the screen.
struct UiRect
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const UiRect&, const UiRect&) = default;
};

// Where a window of size `inner` goes to be centred on `outer`: each half
// truncated toward zero, so a larger window sticks out on both sides.
inline UiRect CentredOn(const UiRect& outer, const UiRect& inner)
{
    return UiRect{outer.left + (outer.width - inner.width) / 2, outer.top + (outer.height - inner.height) / 2,
                  inner.width, inner.height};
}

class IProgressDlg
{
public:
    virtual ~IProgressDlg() = default;
    // Makes the window, hidden: caption "Dialog", status "Static", the bar at 0
    // of the range 0..100, at the screen's top-left corner. True when it exists.
    virtual bool Create() = 0;
    virtual bool IsWindow() const = 0;
    virtual void Destroy() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Caption and status text (GBK).
    virtual void SetTitle(const std::string& text) = 0;
    // Status text (GBK).
    virtual void SetText(const std::string& text) = 0;
    // The range 0..20, then the position.
    virtual void SetPos(int pos) = 0;
    // The position moved by n, held inside the range.
    virtual void StepBy(int n) = 0;
    virtual void SetRange(int low, int high) = 0;
    virtual UiRect Rect() const = 0;
    virtual void Move(int left, int top) = 0;
};

// What the progress window needs of the program around it.
class IProgressHost
{
public:
    virtual ~IProgressHost() = default;
    // A new dialog object (no window yet); null when the program shows none.
    virtual std::unique_ptr<IProgressDlg> CreateProgressDlg() = 0;
    // The main window's place; none while there is no main window.
    virtual std::optional<UiRect> MainWindowRect() = 0;
    // The text of (section, key) in the language table.
    virtual std::string LngText(std::string_view section, std::string_view key) = 0;
};
