// CLinkReceiver: the messages the link's receive window takes, on their way to
// the thread that started the link. It sets the window up (Open): the receive
// thread checks each sender's claim (CLinkPeers) as an envelope's head comes,
// reads what the participant takes (LinkReceiving) and queues it as the
// window read it, without a copy; a slot the participant ignores is read into
// the window's fixed buffer and dropped, one line a peer. One kLinkMessage
// event hands on what is queued; the window holds at most
// LinkReceiving::heldBytes of it (and the envelopes it reads), waiting for
// the main thread to take them, each given back as soon as it is handled.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/link/LinkReceiving.h"
#include "hostlink/link/PeerTable.h"
#include "platform/MessageWindow.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

class CDataWnd;
class CLinkPeers;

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
    // Receive thread: sets `window` up to take what `receiving` says (its
    // claims judged here, the host's connection always finding room) and
    // creates it; false when it cannot be created. The window stays the
    // caller's; Close before destroying it.
    bool Open(platform::MessageWindow& window, const LinkReceiving& receiving) TP_EXCLUDES(m_mutex);
    // Receive thread: forgets the window (nothing is given back to it any more).
    void Close() TP_EXCLUDES(m_mutex);
    // Receive thread: what becomes of an envelope whose head came: refused
    // (not the slot's owner: the connection closes), taken, or dropped unseen
    // (a slot the participant ignores, or a message longer than it takes).
    platform::MessageWindow::Claim AdmitClaim(const platform::PeerCredentials& sender,
                                              std::int32_t claimedSlot, std::size_t length);
    // Receive thread: checks the sender against the table again and queues
    // the message. The window's buffer is taken, not copied.
    void OnWindowMessage(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                         std::string_view message, std::string& envelope) TP_EXCLUDES(m_mutex);
    // Main thread: hands the received messages to `handler` (its data, length
    // and sender's slot) one at a time, in order, each given back to the
    // window once handled; at most those queued when it is called (what came
    // meanwhile goes with another kLinkMessage event). A handler may stop the
    // link or run an event loop that takes the next ones: the order holds.
    using Handler = std::function<void(const char* data, int len, int fromSlot)>;
    void ReceiveAll(const Handler& handler) TP_EXCLUDES(m_mutex);
    // Forgets the received messages whose link events were dropped.
    void DropReceived() TP_EXCLUDES(m_mutex);
    // The messages queued for the main thread and their memory (for tests).
    std::size_t QueuedBytes() const TP_EXCLUDES(m_mutex);

private:
    // Gives `bytes` of received memory back to the window, if it is open.
    void GiveBack(std::size_t bytes) TP_REQUIRES(m_mutex);
    // One line for the first message of a peer that is dropped unseen.
    void TellDropped(const platform::PeerCredentials& sender, std::int32_t slot, std::size_t length,
                     bool tooLong);

    CLinkPeers& m_peers;
    CDataWnd& m_mainThread;
    CThreadMark m_receiveThread;
    // Receive thread: what the participant takes (set by Open), and the
    // process each slot's dropped messages were last told for (one line a
    // peer, and one more when it sends one too long).
    LinkReceiving m_receiving;
    struct Told
    {
        int pid = 0;
        bool ignored = false;
        bool tooLong = false;
    };
    std::array<Told, PeerTable::kSlots> m_told{};
    // Messages the receive thread took from the window, in order, as the
    // window read it (the envelope: int32 sender's slot, int32 length, the
    // message), their memory, and the window they are given back to.
    mutable CMutex m_mutex;
    std::deque<std::string> m_received TP_GUARDED_BY(m_mutex);
    std::size_t m_receivedBytes TP_GUARDED_BY(m_mutex) = 0;
    platform::MessageWindow* m_window TP_GUARDED_BY(m_mutex) = nullptr;
    // A kLinkMessage event is queued for m_received.
    bool m_receivePending TP_GUARDED_BY(m_mutex) = false;
};
