// Messages between processes, in place of a window that receives copied data:
// a MessageWindow is a Unix stream socket in the abstract namespace named after
// a 32-bit handle ("tickpump-wnd-<8 hex digits>"); a MessageSender delivers
// messages to such a window, one or several per write, in order, and takes
// their acknowledgements.
//
// On the wire each message is an envelope: int32 sender's slot, int32 length,
// then the message bytes (little-endian); the window answers each one with the
// single byte 0x01 once it has handed the message on (or dropped it unseen); a
// sender keeps at most MessageSender::kMaxUnacked messages unacknowledged, so
// a window that stops reading stops its sender within the time-out. A message
// costs the window what has arrived of it, never the length its head declares,
// and what it holds for its reader may be bounded (SetHeldBound). Every connection is
// identified by the kernel's peer credentials (process and user id), never by
// what it writes: a window accepts connections only from its own user, and a
// sender talks only to a window of its own user and, when asked, of one process.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <vector>

namespace platform {

struct PeerCredentials
{
    int pid = 0;
    unsigned uid = 0;
};

class MessageWindow
{
public:
    // Called on the window's thread for every complete message the window
    // takes, with the message and, around it, the whole envelope as received
    // (head included), in the buffer the window read it into, which grew with
    // what arrived: the handler may take that buffer without a copy (swap it
    // out); whatever it leaves in its place is freed. `message` views the
    // buffer: read it before taking the buffer. With a held bound, the
    // envelope counts as held (HeldBy) until the reader gives it back
    // (Release), taken or not. The handler must not destroy the window.
    using Handler = std::function<void(const PeerCredentials& sender, std::int32_t claimedSlot,
                                       std::string_view message, std::string& envelope)>;
    // What becomes of an envelope once its head has arrived.
    enum class Claim
    {
        Refuse, // the connection is closed (the sender may not claim that slot)
        Take,   // the envelope is read as it comes and handed to the handler
        Drop,   // its message is read into the window's one fixed buffer and dropped
                // unseen, acknowledged like the others
    };
    // Asked once an envelope's head has arrived, before anything is made for
    // its message. Without an admission every envelope is taken.
    using Admission =
        std::function<Claim(const PeerCredentials& sender, std::int32_t claimedSlot, std::size_t length)>;
    // Told what the window refused or put off (another user's connection, too
    // many connections, no descriptor left); on the window's thread.
    using NoticeHandler = std::function<void(const std::string& text)>;
    // Whether a peer must find room even when kMaxConnections are open (the
    // host): its connection then closes another one, one that claimed no slot
    // first. Asked on the window's thread as the connection is accepted.
    using Priority = std::function<bool(const PeerCredentials& peer)>;
    // The window's time in milliseconds (a steady clock by default).
    using NowMs = std::function<std::int64_t()>;

    static constexpr std::size_t kDefaultMaxMessage = 64u << 20;
    // The envelope's head: int32 slot, int32 length.
    static constexpr std::size_t kEnvelopeHeadBytes = 8;
    // The window's one read buffer, which dropped messages are read into: a
    // read takes at most this much.
    static constexpr std::size_t kReadChunkBytes = 256u << 10;
    // Connections kept at once: every peer keeps one (32 slots) and liveness
    // probes come and go. Beyond it a new connection is closed.
    static constexpr std::size_t kMaxConnections = 64;
    // How long the window stops accepting when the process has no descriptor
    // left (instead of being woken for the same pending connection at once).
    static constexpr int kAcceptBackoffMs = 200;
    // How long a connection may stay without claiming a slot (its first
    // envelope head admitted) before it is closed, so that idle connections
    // cannot fill the window; and how often that is checked.
    static constexpr int kClaimTimeoutMs = 2000;
    static constexpr int kClaimCheckMs = 500;

    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Creates the window on the calling thread, which must run a Qt event loop
    // (it watches the socket there); picks a fresh non-zero handle. Messages
    // longer than maxMessage close their connection. False when no socket could
    // be made.
    bool Create(Handler handler, std::size_t maxMessage = kDefaultMaxMessage);
    // Closes the window and every connection; on the creating thread.
    void Destroy();
    // Set before or after Create, on the window's thread.
    void SetAdmission(Admission admission) { m_admission = std::move(admission); }
    // Bounds what the window holds for its reader (0, the default: no
    // bound): the memory of the envelopes it takes and is still reading, and
    // of those it handed on that the reader has not given back (Release).
    // While that reaches `bytes` the window reads no more of what it takes
    // and acknowledges nothing more, so that the senders' allowance of
    // unacknowledged messages holds them back; it reads on once the reader
    // gave back enough. So that nothing waits for ever, one envelope already
    // begun may be read whole past the bound while nothing handed on is out
    // (one at a time): at most `bytes` and one envelope are held. Envelopes
    // dropped unseen cost nothing and go on meanwhile. On the window's thread.
    void SetHeldBound(std::size_t bytes) { m_heldBound = bytes; }
    // What an envelope handed on counts as held until the reader gives it
    // back: its buffer's memory and a string to hold it (a buffer keeps its
    // capacity when it is swapped, so the reader's string tells).
    static std::size_t HeldBy(const std::string& envelope);
    // Gives back `bytes` of what the window handed on (HeldBy of the
    // envelopes), once the reader let them go. Any thread, while the window
    // exists; a window that waited for room reads on, on its own thread.
    void Release(std::size_t bytes);
    void SetNoticeHandler(NoticeHandler handler) { m_notice = std::move(handler); }
    void SetPriority(Priority priority) { m_priority = std::move(priority); }
    // The clock of the claim time-out (for tests); on the window's thread.
    void SetClock(NowMs now) { m_now = std::move(now); }
    // Closes the connections that claimed no slot within kClaimTimeoutMs
    // (done every kClaimCheckMs, and before a connection is refused for want
    // of room).
    void CloseUnclaimed();
    bool IsCreated() const { return m_listenFd >= 0; }
    std::uint32_t Handle() const { return m_handle; }
    // Connections closed because they came from another user (for tests and logs).
    int RefusedConnections() const { return m_refused; }
    // Connections closed because the window had kMaxConnections already.
    int ConnectionsOverLimit() const { return m_overLimit; }
    // Envelopes refused by the admission before their buffer was made.
    int RefusedClaims() const { return m_refusedClaims; }
    // Accepts that failed for want of a descriptor (each followed by a pause).
    int AcceptFailures() const { return m_acceptFailures; }
    std::size_t ConnectionCount() const { return m_connections.size(); }
    // Connections closed because they claimed no slot in time.
    int UnclaimedClosed() const { return m_unclaimedClosed; }
    // Connections closed to make room for a priority peer.
    int Evicted() const { return m_evicted; }
    // What the window holds for its reader (SetHeldBound), on its thread.
    std::size_t HeldBytes() const { return m_reading + m_handedOn.load(); }
    // Envelopes dropped unseen (Claim::Drop).
    std::int64_t DroppedEnvelopes() const { return m_dropped; }
    // Times the window stopped reading for want of room (SetHeldBound).
    int PausesForRoom() const { return m_pausesForRoom; }

    // True when a window with this handle exists and accepts connections.
    static bool Exists(std::uint32_t handle);
    // The abstract socket name of a handle (without the leading zero byte).
    static std::string NameOf(std::uint32_t handle);

private:
    struct Connection;
    void AcceptPending();
    void ReadFrom(int fd);
    // How many bytes the next read of `c` may take: what the bound leaves
    // room for whatever they hold, the rest of a message being dropped, a
    // head, or the rest of an envelope passing the bound; 0 when it must
    // wait for room.
    std::size_t ReadSize(Connection& c);
    // What the bound leaves (SIZE_MAX: no bound).
    std::size_t Unheld() const;
    // Whether c's envelope goes on past the bound (chosen when nothing
    // handed on is out, one at a time).
    bool Passes(Connection& c);
    // The memory a buffer holds beside the string itself.
    static std::size_t HeapOf(const std::string& buffer);
    // Takes `input` into c's envelopes, handing on or dropping each one that
    // completes; false when the connection was closed.
    bool Consume(Connection& c, std::string_view input);
    // Judges an envelope whose head is complete; false when it is refused (the
    // connection is closed).
    bool BeginEnvelope(Connection& c);
    // Appends `bytes` to the envelope `c` reads, its buffer growing with what
    // arrives (to twice its size, never past the envelope, where the bound
    // leaves room for that and for the `unplaced` bytes read after them).
    void Append(Connection& c, std::string_view bytes, std::size_t unplaced);
    // Hands a complete envelope on, or drops it, and acknowledges it; false
    // when the connection was closed.
    bool Finish(Connection& c);
    // Stops reading `c` until the reader gives memory back.
    void WaitForRoom(Connection& c);
    // Reads on where the window waited for room.
    void ReadWaiting();
    // Sends the acknowledgements owed on the connection; false when closed.
    bool FlushAcks(Connection& c);
    void CloseConnection(int fd);
    // Drops the connections whose peer has closed its end.
    void SweepClosed();
    void Notice(const std::string& text);
    std::int64_t Now() const;
    // Closes one connection, unclaimed ones and the oldest first, never one
    // of a priority peer; false when there is none to close.
    bool EvictFor(const PeerCredentials& peer);
    // Stops accepting for kAcceptBackoffMs.
    void PauseAccepting();
    void ResumeAccepting();

    int m_listenFd = -1;
    std::uint32_t m_handle = 0;
    std::size_t m_maxMessage = kDefaultMaxMessage;
    int m_refused = 0;
    int m_overLimit = 0;
    int m_refusedClaims = 0;
    int m_acceptFailures = 0;
    int m_unclaimedClosed = 0;
    int m_evicted = 0;
    std::int64_t m_dropped = 0;
    int m_pausesForRoom = 0;
    // What the window holds for its reader: the capacity of the buffers of
    // the envelopes it reads (its thread's), and of those it handed on and
    // the reader has not given back (Release, any thread).
    std::size_t m_heldBound = 0;
    std::size_t m_reading = 0;
    std::atomic<std::size_t> m_handedOn{0};
    std::atomic<bool> m_waitingForRoom{false}; // a connection waits for the reader to give back
    int m_passerFd = -1;                       // the connection whose envelope may pass the bound
    bool m_overLimitNoticed = false;
    bool m_unclaimedNoticed = false;
    Handler m_handler;
    Admission m_admission;
    NoticeHandler m_notice;
    Priority m_priority;
    NowMs m_now;
    struct ListenNotifier;
    std::unique_ptr<ListenNotifier> m_listenNotifier;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::string m_scratch;
};

class MessageSender
{
public:
    enum class Result
    {
        Delivered, // written and acknowledged
        NoWindow,  // nobody listens under that handle
        Refused,   // the window belongs to another user or another process
        TimedOut,  // not connected (the window's backlog stayed full), not written or not
                   // acknowledged in time; a connection is kept with what was written, see SendBatch
        Failed,    // the connection broke
        Stopped,   // the caller's proceed check said stop during a wait; the connection is dropped
    };
    // Asked while a SendBatch waits for the socket or its acknowledgements,
    // every 50 ms of the wait: false gives up (Stopped).
    using Proceed = std::function<bool()>;

    MessageSender() { m_iov.reserve(2 * kMaxUnacked); }
    ~MessageSender();
    MessageSender(const MessageSender&) = delete;
    MessageSender& operator=(const MessageSender&) = delete;

    // At most this many messages to one window may wait for their
    // acknowledgement; the next send waits for the oldest.
    static constexpr int kMaxUnacked = 64;
    // Bound of the bytes of one gathering write (the message that crosses it
    // still goes); its messages are bounded by the unacknowledged allowance.
    static constexpr std::size_t kGatherBytes = 256 * 1024;

    // Writes one envelope {fromSlot, message} to the window `handle`, first
    // waiting, at most timeoutMs in all, until fewer than kMaxUnacked earlier
    // messages lack their acknowledgement and the message is written. Delivered
    // means written in order behind the earlier ones; a window that stops
    // reading shows as TimedOut within timeoutMs. expectedPid, when not 0, must
    // be the process that owns the window. Keeps the connection for the next
    // message. Call from one thread at a time.
    Result Send(std::uint32_t handle, int expectedPid, std::int32_t fromSlot, std::string_view message,
                int timeoutMs);
    // Writes the envelopes of several messages in order, as Send does one
    // after the other, gathering as many as the socket takes into one write
    // (about kGatherBytes at most, and never more messages than the
    // unacknowledged allowance): the bytes on the wire are exactly those
    // of the single sends. `written` tells how many messages were written
    // whole; when the result is not Delivered, the message after them failed
    // with that result (a message written in part broke the connection, which
    // is dropped) and the ones after it were not tried. The time-out holds
    // for each message, from the moment the one before it was written.
    // TimedOut keeps the connection, with the part of the message after the
    // written ones that went out; `offset` (when given) tells how many bytes
    // of that message's envelope went, and the caller keeps them with the
    // message: a next SendBatch to `handle` that begins with it and gives the
    // same offset writes on from there, one that gives none begins anew on a
    // new connection (the message cut short is the window's to drop), and
    // one that gives another fails. On entry `offset` is that of messages[0];
    // on return, that of messages[written] (0 unless TimedOut). A time-out
    // of 0 writes what the socket takes now and waits for nothing.
    Result SendBatch(std::uint32_t handle, int expectedPid, std::int32_t fromSlot,
                     std::span<const std::string_view> messages, int timeoutMs, std::size_t& written,
                     const Proceed& proceed = {}, std::size_t* offset = nullptr);
    // Waits until every message written to `handle` is acknowledged.
    Result Flush(std::uint32_t handle, int timeoutMs);
    // True when a message of `bytes` can be sent to `handle` at once: the
    // connection to it is kept (to expectedPid, when not 0), fewer than
    // kMaxUnacked messages lack their acknowledgement (those that arrived are
    // taken, without waiting), and its send buffer has room for the whole
    // envelope, so that a Send of it neither connects nor waits. A connection
    // found broken is dropped.
    bool CanSendAtOnce(std::uint32_t handle, int expectedPid, std::size_t bytes);
    // Gathering writes the socket took only in part, and all writes that
    // wrote something (for tests and benchmarks).
    std::int64_t PartialWrites() const { return m_partialWrites; }
    std::int64_t Writes() const { return m_writes; }
    // The send buffer asked for each new connection, so that a whole-market
    // frame goes in one write: kSendBufferBytes by default (the system caps
    // it at its own limit); 0 keeps the system's default. Any thread; later
    // connections only.
    static constexpr int kSendBufferBytes = 4 << 20;
    void SetSendBuffer(int bytes) { m_sendBuffer.store(bytes < 0 ? 0 : bytes); }
    // Drops the kept connection to one window, or to all.
    void Forget(std::uint32_t handle);
    void Clear();

private:
    struct Link
    {
        int fd = -1;
        int pid = 0;
        int unacked = 0;    // messages written and not yet acknowledged
        int sendBuffer = 0; // the socket's send buffer as the system set it
        // Bytes of a message's envelope that a send which timed out wrote:
        // only a send that carries that message on from there may write to
        // the connection.
        std::size_t cutAt = 0;
    };
    // Connects, trying again until the deadline while the window's backlog is
    // full (nothing is connected then, so there is nobody to ask for
    // credentials yet).
    Result Connect(std::uint32_t handle, int expectedPid, Link& link,
                   std::chrono::steady_clock::time_point deadline);
    // Takes the acknowledgements that arrived, waiting until at most `allowed`
    // remain outstanding.
    Result CollectAcks(Link& link, int allowed, std::chrono::steady_clock::time_point deadline,
                       const Proceed* proceed = nullptr);
    // Fills m_iov with the envelopes from messages[first] (of which `offset`
    // bytes are written) within the bounds and `room` messages; its byte count.
    std::size_t Gather(std::int32_t fromSlot, std::span<const std::string_view> messages, std::size_t first,
                       std::size_t offset, std::size_t room);
    std::map<std::uint32_t, Link> m_links;
    std::int64_t m_partialWrites = 0;
    std::int64_t m_writes = 0;
    std::atomic<int> m_sendBuffer{kSendBufferBytes};
    std::vector<iovec> m_iov;                               // one gathering write's iovec entries
    std::array<std::array<char, 8>, kMaxUnacked> m_heads{}; // their envelope heads
};

const char* ToString(MessageSender::Result result);

} // namespace platform
