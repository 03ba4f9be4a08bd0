#include "hostlink/link/CLinkReceiver.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataWnd.h"
#include "hostlink/link/CLinkPeers.h"
#include "hostlink/link/LinkBounds.h"
#include "hostlink/link/LinkEvent.h"
#include "platform/MessageWindow.h"

#include <exception>

CLinkReceiver::CLinkReceiver(CLinkPeers& peers, CDataWnd& mainThread)
    : m_peers(peers), m_mainThread(mainThread)
{}

bool CLinkReceiver::AdmitClaim(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                               std::size_t length)
{
    TP_DEBUG_CHECK(m_receiveThread.IsCurrent());
    try {
        if (m_peers.ClaimAccepted(sender, claimedSlot))
            return true;
        // A participant that leaves marks its slot left (window 0) while its
        // last messages may still be on their way: one of them arriving after
        // the mark is refused as well, but it is no fault of anybody's.
        if (m_peers.LeftBySender(sender, claimedSlot)) {
            LOG_LINE(
                "message of %zu bytes from process %d dropped: it arrived after the process left slot %d",
                length, sender.pid, claimedSlot);
            return false;
        }
        LOG_ERROR("message of %zu bytes from process %d claiming slot %d refused: not that slot's owner",
                  length, sender.pid, claimedSlot);
        return false;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return false;
    }
}

void CLinkReceiver::OnWindowMessage(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                                    std::string_view message, std::string& envelope)
{
    TP_DEBUG_CHECK(m_receiveThread.IsCurrent());
    try {
        if (!AdmitClaim(sender, claimedSlot, message.size()))
            return;
        // The envelope {slot, length, message} goes to the main thread as the
        // window read it, now that its slot is known to be the sender's; the
        // window reads on into a buffer of an earlier message. One link event
        // hands on every message queued until the main thread takes them.
        CMutexLock lock(m_mutex);
        m_received.emplace_back();
        m_received.back().swap(envelope);
        if (!m_receiveBuffers.empty()) {
            envelope.swap(m_receiveBuffers.back());
            m_receiveBuffers.pop_back();
            m_receiveBufferBytes -= envelope.capacity();
        }
        if (m_receivePending)
            return;
        if (m_mainThread.SendData(kLinkMessage, nullptr, 0))
            m_receivePending = true;
        else
            m_received.pop_back(); // the main thread takes no more messages
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CLinkReceiver::ReceiveAll(const Handler& handler)
{
    std::deque<std::string> messages;
    std::uint64_t generation = 0;
    {
        CMutexLock lock(m_mutex);
        messages.swap(m_received);
        m_receivePending = false;
        generation = m_receivedGeneration.load(std::memory_order_relaxed);
    }
    for (auto& envelope : messages) {
        // A stop in a handler drops what is not handed on yet, as it drops
        // the link's events (on this thread: no lock needed to see it).
        if (m_receivedGeneration.load(std::memory_order_relaxed) != generation)
            break;
        ByteReader reader(envelope.data(), envelope.size());
        std::int32_t slot = reader.I32();
        std::int32_t length = reader.I32();
        if (!reader.Ok() || length <= 0 || static_cast<std::size_t>(length) != reader.Remaining())
            continue; // an empty message carries nothing for anybody
        try {
            handler(envelope.data() + 8, length, slot);
        } catch (const std::exception& e) {
            LOG_ERROR("message of %d bytes from slot %d: %s", length, slot, e.what());
        } catch (...) {
            LOG_ERROR("message of %d bytes from slot %d: its handling failed", length, slot);
        }
    }
    KeepReceiveBuffers(messages);
}

void CLinkReceiver::KeepReceiveBuffers(std::deque<std::string>& buffers)
{
    CMutexLock lock(m_mutex);
    for (auto& buffer : buffers) {
        const std::size_t bytes = buffer.capacity();
        if (m_receiveBuffers.size() >= LinkBounds::kKeptItems ||
            m_receiveBufferBytes + bytes > LinkBounds::kKeptReceivedBytes)
            break; // the rest is freed with the caller's list
        m_receiveBuffers.push_back(std::move(buffer));
        m_receiveBufferBytes += bytes;
    }
}

void CLinkReceiver::DropReceived()
{
    std::deque<std::string> dropped;
    CMutexLock lock(m_mutex);
    dropped.swap(m_received);
    m_receivePending = false;
    m_receivedGeneration.fetch_add(1, std::memory_order_relaxed);
}

std::size_t CLinkReceiver::KeptBytes() const
{
    CMutexLock lock(m_mutex);
    return m_receiveBufferBytes;
}

void CLinkReceiver::TrimKept(std::size_t keep, std::vector<std::string>& freed)
{
    CMutexLock lock(m_mutex);
    while (m_receiveBufferBytes > keep && !m_receiveBuffers.empty()) {
        m_receiveBufferBytes -= m_receiveBuffers.back().capacity();
        freed.push_back(std::move(m_receiveBuffers.back()));
        m_receiveBuffers.pop_back();
    }
}
