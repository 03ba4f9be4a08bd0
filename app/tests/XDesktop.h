#pragma once
// The X server under the desktop tests: the application's connection to it
// and its atoms by name.
#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace app_test {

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

} // namespace app_test
