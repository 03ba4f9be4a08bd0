// CLinkReceiver: the messages the link's receive window takes, on their way to
// the thread that started the link. The receive thread checks each sender's
// claim (CLinkPeers) and queues the message as the window read it, without a
// copy; one kLinkMessage event hands on every message queued until the main
// thread takes them. Their buffers come back for the window's later messages,
// within the bound of the received messages' kept memory
// (LinkBounds::kKeptReceivedBytes).
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "foundation/thread/CThreadMark.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CDataWnd;
class CLinkPeers;
namespace platform {
struct PeerCredentials;
} // namespace platform

class CLinkReceiver
{
public:
    // `peers` checks the claims; `mainThread` carries the link's events to the
    // thread that started it. Both outlive the receiver.
    CLinkReceiver(CLinkPeers& peers, CDataWnd& mainThread);
    CLinkReceiver(const CLinkReceiver&) = delete;
    CLinkReceiver& operator=(const CLinkReceiver&) = delete;

    // Marks the calling thread as the receive thread, the only one the
    // window's callbacks below run on.
    void MarkReceiveThread() { m_receiveThread.Mark(); }
    // Receive thread: whether an envelope's head may go on to its body.
    bool AdmitClaim(const platform::PeerCredentials& sender, std::int32_t claimedSlot, std::size_t length);
    // Receive thread: checks the sender against the table and queues the
    // message. The window's buffer is taken, not copied.
    void OnWindowMessage(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                         std::string_view message, std::string& envelope) TP_EXCLUDES(m_mutex);
    // Main thread: hands every received message to `handler` (its data,
    // length and sender's slot), in order.
    using Handler = std::function<void(const char* data, int len, int fromSlot)>;
    void ReceiveAll(const Handler& handler) TP_EXCLUDES(m_mutex);
    // Forgets the received messages whose link events were dropped.
    void DropReceived() TP_EXCLUDES(m_mutex);
    // Keeps at most `keep` bytes of buffers for later messages; the rest is
    // moved to `freed`, for the caller to free outside the lock.
    void TrimKept(std::size_t keep, std::vector<std::string>& freed) TP_EXCLUDES(m_mutex);
    // The memory of the buffers kept (for tests).
    std::size_t KeptBytes() const TP_EXCLUDES(m_mutex);

private:
    // Keeps received messages' buffers for the window's later messages.
    void KeepReceiveBuffers(std::deque<std::string>& buffers) TP_EXCLUDES(m_mutex);

    CLinkPeers& m_peers;
    CDataWnd& m_mainThread;
    CThreadMark m_receiveThread;
    // Messages the receive thread took from the window, in order, as the
    // window read them (the envelope: int32 sender's slot, int32 length, the
    // message), and the buffers kept for its later messages (a string grown
    // to fit a message is zero-filled first, one as big is not).
    mutable CMutex m_mutex;
    std::deque<std::string> m_received TP_GUARDED_BY(m_mutex);
    std::vector<std::string> m_receiveBuffers TP_GUARDED_BY(m_mutex);
    std::size_t m_receiveBufferBytes TP_GUARDED_BY(m_mutex) = 0;
    // A kLinkMessage event is queued for m_received.
    bool m_receivePending TP_GUARDED_BY(m_mutex) = false;
    std::atomic<std::uint64_t> m_receivedGeneration{0}; // bumped when the received messages are dropped
};
