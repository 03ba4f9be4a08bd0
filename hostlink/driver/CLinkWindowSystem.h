// The windows of the process link's peers, as the desktop's top-level windows:
// every registered slot of the peer table contributes its receive window,
// belonging to the slot's process. A host's windows are thus the receive
// windows of the slots its process holds, and a window message to one of them
// is a link message to that slot. This is how the driver finds the host's
// windows and asks the host to close (kHostCloseRequest) on this platform.
#pragma once

#include "foundation/core/CWindowIterator.h"
#include "hostlink/link/PeerTable.h"

#include <cstdint>
#include <functional>
#include <string_view>

class CProcComm;
class CWrenComm;

// The host's close request: a window message without parameters, sent over the
// link as its four bytes (int32 3027, little-endian).
constexpr std::int32_t kHostCloseRequest = 3027;
// The window close (16) that the upgrade posts to each of the host's windows,
// the same four-byte form.
constexpr std::int32_t kWindowCloseMessage = 16;

class CLinkWindowSystem final : public IWindowSystem
{
public:
    // Queues `bytes` for the peer in `slot`; non-zero when queued.
    using SendFn = std::function<int(int slot, std::string_view bytes)>;

    // Over the driver's own link (its Send).
    explicit CLinkWindowSystem(CWrenComm& link);
    // Over any participant: the table is read from `link`, messages go through `send`.
    CLinkWindowSystem(CProcComm& link, SendFn send);

    // The receive windows of the registered slots, in slot order (the table as
    // it stands now; nothing when the link is not started).
    void EnumTopLevelWindows(bool (*collect)(WindowHandle, void*), void* context) override;
    // A window is visible while a slot of the table holds it.
    bool IsVisible(WindowHandle window) override;
    // The process of the slot that holds the window; 0 when none does.
    std::uint32_t ProcessOf(WindowHandle window) override;

    // Sends `message` as its four bytes to the slot that holds `window`; false
    // when no slot holds it (the peer left) or the send was refused.
    bool PostMessage(WindowHandle window, std::int32_t message);

private:
    // The slot whose receive window is `window` in the table as read now; -1 when none.
    int SlotOf(WindowHandle window, PeerSlot* peer = nullptr);

    CProcComm& m_link;
    SendFn m_send;
};
