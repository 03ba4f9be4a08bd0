#pragma once
// The X server under the desktop tests: the application's connection to it,
// its atoms by name, the window manager's stacking and active window, and the
// modal window open on it.
#include "testsupport/WaitFor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace app_test {

// Whether the tests run on a real X server with a window manager.
inline bool OnDesktop()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// How long a desktop test waits at most for the window manager or the X server
// to do what it measures (show, stack, focus, place a window): on a loaded
// machine they take seconds. A wait ends as soon as it holds.
inline constexpr int kDesktopWaitMs = 30000;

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

// Where the X server shows a window: the frame the window manager put it in
// (the child of the root window that holds it, or the window itself when it
// has no frame), and whether the window is viewable.
struct ShownFrame
{
    QRect frame;
    bool viewable = false;
};

// `window` as the X server holds it now, not as Qt last heard of it: Qt
// learns where a window stands from the notices the window manager sends,
// which may still wait in its queue when the window is already stacked and
// focused. Nothing when the server no longer knows the window.
inline std::optional<ShownFrame> Shown(xcb_window_t window)
{
    xcb_connection_t* connection = XConnection();
    ShownFrame shown;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (attributes == nullptr)
        return std::nullopt;
    shown.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    xcb_window_t top = window;
    for (;;) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr);
        if (tree == nullptr)
            return std::nullopt;
        const xcb_window_t parent = tree->parent;
        const bool atRoot = parent == tree->root;
        std::free(tree);
        if (atRoot)
            break;
        top = parent;
    }
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr);
    if (geometry == nullptr)
        return std::nullopt;
    const int border = geometry->border_width;
    shown.frame =
        QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    std::free(geometry);
    return shown;
}

// "x,y wxh".
inline std::string Describe(const QRect& rect)
{
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
           "x" + std::to_string(rect.height());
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
// opens within kDesktopWaitMs).
template <class Window> Window* OpenModal()
{
    Window* found = nullptr;
    WaitFor(
        [&] {
            found = dynamic_cast<Window*>(QApplication::activeModalWidget());
            return found != nullptr && found->isVisible();
        },
        kDesktopWaitMs);
    return found;
}

} // namespace app_test
