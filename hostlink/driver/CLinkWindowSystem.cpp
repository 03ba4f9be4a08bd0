/*
 * Presents the link's peer table as a set of windows and turns a window message into a link
 * message. Each query reads the table afresh and nothing is cached, so an answer holds only for
 * the moment of the call. IsVisible, ProcessOf and PostMessage all rest on SlotOf.
 */
#include "hostlink/driver/CLinkWindowSystem.h"

#include "foundation/log/Log.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/link/CProcComm.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"

#include <string>
#include <utility>

// Both m_link and the lambda refer to the link, which must outlive this object.
CLinkWindowSystem::CLinkWindowSystem(CWrenComm& link)
    : CLinkWindowSystem(link, [&link](int slot, std::string_view bytes) {
          return link.Sender().Send(HostMessage::Copy(bytes, HostPost::Other(), slot));
      })
{}

CLinkWindowSystem::CLinkWindowSystem(CProcComm& link, SendFn send) : m_link(link), m_send(std::move(send)) {}

void CLinkWindowSystem::EnumTopLevelWindows(bool (*collect)(WindowHandle, void*), void* context)
{
    PeerTable table;
    if (!collect || !m_link.ReadShareInfo(&table, false))
        return;
    for (const PeerSlot& peer : table.peers) {
        if (peer.window == 0 || peer.processId == 0)
            continue;
        // A collector that returns false ends the walk.
        if (!collect(peer.window, context))
            return;
    }
}

int CLinkWindowSystem::SlotOf(WindowHandle window, PeerSlot* peer)
{
    PeerTable table;
    // Zero never matches: it marks a slot without a window.
    if (window == 0 || !m_link.ReadShareInfo(&table, false))
        return -1;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        const PeerSlot& entry = table.peers[static_cast<std::size_t>(slot)];
        if (entry.window == window && entry.processId != 0) {
            if (peer)
                *peer = entry;
            return slot;
        }
    }
    return -1;
}

bool CLinkWindowSystem::IsVisible(WindowHandle window)
{
    return SlotOf(window) >= 0;
}

std::uint32_t CLinkWindowSystem::ProcessOf(WindowHandle window)
{
    PeerSlot peer;
    return SlotOf(window, &peer) >= 0 ? peer.processId : 0;
}

bool CLinkWindowSystem::PostMessage(WindowHandle window, std::int32_t message)
{
    const int slot = SlotOf(window);
    if (slot < 0) {
        LOG_LINE("no peer holds window %08x any more; message %d not sent", window, message);
        return false;
    }
    if (!m_send)
        return false;
    // For kHostCloseRequest, 3027 or 0x0BD3, the bytes are D3 0B 00 00.
    const std::string bytes = HostFourByteMessage(message);
    return m_send(slot, bytes) != 0;
}
