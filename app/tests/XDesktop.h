#pragma once
// The X server under the desktop tests: the application's connection to it,
// its atoms by name, the window manager's stacking and active window, and the
// modal window open on it.
#include "testsupport/WaitFor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>
#include <xcb/xcb.h>

namespace app_test {

// Whether the tests run on a real X server with a window manager.
inline bool OnDesktop()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Why a desktop test skips elsewhere.
inline constexpr const char* kNeedsDesktop = "needs a real X server with a window manager: scripts/desktop "
                                             "runs it under Xvfb with openbox (CTest: app_tests.desktop)";

// The application's connection to the X server (none when not on X).
inline xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The atom named `name` on the application's X server.
inline xcb_atom_t XAtom(const char* name)
{
    xcb_connection_t* connection = XConnection();
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The windows that the root window's property `name` lists (window ids).
inline std::vector<xcb_window_t> RootWindows(const char* name)
{
    xcb_connection_t* connection = XConnection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, XAtom(name), XCB_ATOM_WINDOW, 0, 4096), nullptr);
    std::vector<xcb_window_t> windows;
    if (reply != nullptr && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        windows.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return windows;
}

// The window manager's stacking of the managed windows, bottom to top.
inline std::vector<xcb_window_t> Stacking()
{
    return RootWindows("_NET_CLIENT_LIST_STACKING");
}

inline xcb_window_t ActiveWindow()
{
    const std::vector<xcb_window_t> active = RootWindows("_NET_ACTIVE_WINDOW");
    return active.empty() ? xcb_window_t{XCB_WINDOW_NONE} : active.front();
}

// Where `window` stands in the stacking, from the bottom; -1 when it is not managed.
inline int Level(xcb_window_t window)
{
    const std::vector<xcb_window_t> stacking = Stacking();
    const auto found = std::find(stacking.begin(), stacking.end(), window);
    return found == stacking.end() ? -1 : static_cast<int>(found - stacking.begin());
}

inline xcb_window_t Id(const QWidget& widget)
{
    return static_cast<xcb_window_t>(widget.winId());
}

// A suite of the desktop: skipped off it.
class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OnDesktop())
            GTEST_SKIP() << kNeedsDesktop;
    }
};

// The modal window of type `Window` that is open, once shown (null when none
// opens within 10 s).
template <class Window> Window* OpenModal()
{
    Window* found = nullptr;
    WaitFor(
        [&] {
            found = dynamic_cast<Window*>(QApplication::activeModalWidget());
            return found != nullptr && found->isVisible();
        },
        10000);
    return found;
}

} // namespace app_test
