#include "hostlink/link/CLinkReceiver.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataWnd.h"
#include "hostlink/link/CLinkPeers.h"
#include "hostlink/link/LinkEvent.h"

#include <algorithm>
#include <exception>
#include <utility>

using Claim = platform::MessageWindow::Claim;

static_assert(PeerTable::kSlots == 32, "each slot a bit of LinkReceiving::takenSlots");

CLinkReceiver::CLinkReceiver(CLinkPeers& peers, CDataWnd& mainThread)
    : m_peers(peers), m_mainThread(mainThread)
{}

bool CLinkReceiver::Open(platform::MessageWindow& window, const LinkReceiving& receiving)
{
    TP_DEBUG_CHECK(m_receiveThread.IsCurrent());
    m_receiving = receiving;
    m_told = {};
    window.SetAdmission([this](const platform::PeerCredentials& sender, std::int32_t slot,
                               std::size_t length) { return AdmitClaim(sender, slot, length); });
    window.SetNoticeHandler([](const std::string& text) { LOG_ERROR("receive window: %s", text.c_str()); });
    window.SetPriority([this](const platform::PeerCredentials& peer) { return m_peers.IsHost(peer.pid); });
    window.SetHeldBound(receiving.heldBytes);
    if (!window.Create([this](const platform::PeerCredentials& sender, std::int32_t slot,
                              std::string_view message,
                              std::string& envelope) { OnWindowMessage(sender, slot, message, envelope); }))
        return false;
    CMutexLock lock(m_mutex);
    m_window = &window;
    return true;
}

void CLinkReceiver::Close()
{
    CMutexLock lock(m_mutex);
    m_window = nullptr;
}

Claim CLinkReceiver::AdmitClaim(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                                std::size_t length)
{
    TP_DEBUG_CHECK(m_receiveThread.IsCurrent());
    try {
        if (m_peers.ClaimAccepted(sender, claimedSlot)) {
            const bool taken = m_receiving.Takes(claimedSlot);
            if (taken && length <= m_receiving.longest)
                return Claim::Take;
            TellDropped(sender, claimedSlot, length, taken);
            return Claim::Drop;
        }
        // A participant that leaves marks its slot left (window 0) while its
        // last messages may still be on their way: one of them arriving after
        // the mark is refused as well, but it is no fault of anybody's.
        if (m_peers.LeftBySender(sender, claimedSlot)) {
            LOG_LINE(
                "message of %zu bytes from process %d dropped: it arrived after the process left slot %d",
                length, sender.pid, claimedSlot);
            return Claim::Refuse;
        }
        LOG_ERROR("message of %zu bytes from process %d claiming slot %d refused: not that slot's owner",
                  length, sender.pid, claimedSlot);
        return Claim::Refuse;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return Claim::Refuse;
    }
}

void CLinkReceiver::TellDropped(const platform::PeerCredentials& sender, std::int32_t slot,
                                std::size_t length, bool tooLong)
{
    Told& told = m_told[static_cast<std::size_t>(slot)]; // a slot: the claim was accepted
    if (told.pid != sender.pid)
        told = Told{sender.pid};
    if (tooLong ? told.tooLong : told.ignored)
        return;
    (tooLong ? told.tooLong : told.ignored) = true;
    if (tooLong)
        LOG_ERROR("message of %zu bytes from process %d in slot %d dropped unread: longer than the %zu bytes "
                  "taken (later ones are not logged)",
                  length, sender.pid, slot, m_receiving.longest);
    else
        LOG_LINE("the messages of process %d in slot %d are read and dropped: this participant takes none "
                 "from that slot (logged once)",
                 sender.pid, slot);
}

void CLinkReceiver::OnWindowMessage(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                                    std::string_view message, std::string& envelope)
{
    TP_DEBUG_CHECK(m_receiveThread.IsCurrent());
    const std::size_t bytes = platform::MessageWindow::HeldBy(envelope); // counted until it is given back
    // The table may have changed while the message came.
    const bool taken = AdmitClaim(sender, claimedSlot, message.size()) == Claim::Take;
    CMutexLock lock(m_mutex);
    try {
        if (!taken) {
            GiveBack(bytes);
            return;
        }
        // The envelope {slot, length, message} goes to the main thread as the
        // window read it, now that its slot is known to be the sender's. One
        // link event hands on every message queued until the main thread
        // takes them.
        m_received.emplace_back().swap(envelope);
        m_receivedBytes += bytes;
        if (m_receivePending)
            return;
        if (m_mainThread.SendData(kLinkMessage, nullptr, 0)) {
            m_receivePending = true;
            return;
        }
        m_received.pop_back(); // the main thread takes no more messages
        m_receivedBytes -= bytes;
        GiveBack(bytes);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        GiveBack(bytes);
    }
}

void CLinkReceiver::ReceiveAll(const Handler& handler)
{
    std::size_t count = 0;
    {
        CMutexLock lock(m_mutex);
        count = m_received.size();
    }
    for (; count > 0; --count) {
        std::string envelope;
        {
            // One at a time: a stop in a handler drops the rest (DropReceived),
            // and an event loop that a handler runs takes the next ones in order.
            CMutexLock lock(m_mutex);
            if (m_received.empty())
                return;
            envelope.swap(m_received.front());
            m_received.pop_front();
        }
        ByteReader reader(envelope.data(), envelope.size());
        std::int32_t slot = reader.I32();
        std::int32_t length = reader.I32();
        // An empty message carries nothing for anybody.
        if (reader.Ok() && length > 0 && static_cast<std::size_t>(length) == reader.Remaining()) {
            try {
                handler(envelope.data() + 8, length, slot);
            } catch (const std::exception& e) {
                LOG_ERROR("message of %d bytes from slot %d: %s", length, slot, e.what());
            } catch (...) {
                LOG_ERROR("message of %d bytes from slot %d: its handling failed", length, slot);
            }
        }
        const std::size_t bytes = platform::MessageWindow::HeldBy(envelope);
        std::string().swap(envelope); // freed before the window may read on into new memory
        CMutexLock lock(m_mutex);
        m_receivedBytes -= std::min(m_receivedBytes, bytes);
        GiveBack(bytes);
    }
    CMutexLock lock(m_mutex);
    if (m_received.empty()) {
        m_receivePending = false;
        return;
    }
    // What came meanwhile goes with an event of its own, after what else waits on this thread.
    if (!m_mainThread.SendData(kLinkMessage, nullptr, 0))
        m_receivePending = false;
}

void CLinkReceiver::DropReceived()
{
    std::deque<std::string> dropped;
    std::size_t bytes = 0;
    {
        CMutexLock lock(m_mutex);
        dropped.swap(m_received);
        std::swap(bytes, m_receivedBytes);
        m_receivePending = false;
    }
    dropped.clear(); // freed before the window may read on into new memory
    CMutexLock lock(m_mutex);
    GiveBack(bytes);
}

std::size_t CLinkReceiver::QueuedBytes() const
{
    CMutexLock lock(m_mutex);
    return m_receivedBytes;
}

void CLinkReceiver::GiveBack(std::size_t bytes)
{
    if (m_window && bytes > 0)
        m_window->Release(bytes);
}
