#include "platform/MessageWindow.h"

#include "platform/QueuedCall.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Accepting pauses and resumes when the process has run out of descriptors.
// UndefinedBehaviorSanitizer checks the dynamic type of an object it has not
// seen yet by probing its memory through a pipe, which then cannot be made:
// it reports a valid QSocketNotifier as an object of another type. Only that
// check is left out, and only here.
#define TP_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))

namespace platform {

namespace {

constexpr std::size_t kEnvelopeHead = MessageWindow::kEnvelopeHeadBytes;
constexpr std::size_t kReadChunk = MessageWindow::kReadChunkBytes;
constexpr std::size_t kUnbounded = SIZE_MAX;
// What a byte read may cost at most, held for the reader: itself, and for the
// 8 bytes of an empty envelope, the string that carries it to the reader.
constexpr std::size_t kReadCost = 1 + sizeof(std::string) / kEnvelopeHead;
constexpr char kAck = 0x01;

socklen_t FillAddress(std::uint32_t handle, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string name = MessageWindow::NameOf(handle);
    // Abstract namespace: a leading zero byte, the name without terminator.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool ReadCredentials(int fd, PeerCredentials& out)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    return true;
}

std::uint32_t RandomHandle()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uint32_t handle = 0;
    while (handle == 0)
        handle = generator();
    return handle;
}

std::int32_t ReadLe32(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<std::int32_t>(v);
}

void WriteLe32(char* p, std::int32_t value)
{
    auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; true when ready. With a
// proceed check, it is asked every kProceedCheckMs of the wait, and false from
// it ends the wait (`stopped` is set then).
constexpr int kProceedCheckMs = 50;

bool WaitFor(int fd, short events, Clock::time_point deadline,
             const MessageSender::Proceed* proceed = nullptr, bool* stopped = nullptr)
{
    for (;;) {
        const int left = RemainingMs(deadline);
        const bool sliced = proceed && *proceed && left > kProceedCheckMs;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, sliced ? kProceedCheckMs : left);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (r == 0 && !sliced)
            return false;
        if (r == 0 && !(*proceed)()) {
            *stopped = true;
            return false;
        }
    }
}

} // namespace

struct MessageWindow::ListenNotifier
{
    QSocketNotifier notifier;
    QTimer resume;     // ends a pause in accepting
    QTimer claimCheck; // closes connections that claimed no slot in time
    QObject wake;      // where another thread's Release wakes the window
    explicit ListenNotifier(int fd) : notifier(fd, QSocketNotifier::Read) { resume.setSingleShot(true); }
};

struct MessageWindow::Connection
{
    int fd = -1;
    PeerCredentials peer;
    char head[kEnvelopeHead] = {};
    // The envelope taken: head, then what arrived of the message, in a
    // buffer that grows with it; the handler may take it. Empty between
    // envelopes and while one is dropped.
    std::string buffer;
    std::size_t counted = 0; // the buffer's capacity as the window's held memory counts it
    std::size_t total = 0;   // the envelope's size once its head is complete, else 0
    std::size_t filled = 0;  // bytes of the envelope read so far
    int pendingAcks = 0;     // messages handed on (or dropped) and not yet acknowledged
    std::int64_t acceptedMs = 0;
    bool claimed = false; // a first envelope head was admitted
    bool priority = false;
    bool dropping = false;   // the envelope's message is read and dropped unseen
    bool droppedLast = true; // no message of it was taken since its last one dropped
    bool waiting = false;    // not read until the reader gives memory back
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> notifier{nullptr, [](QSocketNotifier* n) {
                                                                              n->setEnabled(false);
                                                                              n->deleteLater();
                                                                          }};
};

std::string MessageWindow::NameOf(std::uint32_t handle)
{
    char name[32];
    std::snprintf(name, sizeof name, "tickpump-wnd-%08x", handle);
    return name;
}

MessageWindow::MessageWindow() = default;

MessageWindow::~MessageWindow()
{
    Destroy();
}

bool MessageWindow::Create(Handler handler, std::size_t maxMessage)
{
    if (IsCreated())
        return true;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    for (int attempt = 0; attempt < 32 && m_handle == 0; ++attempt) {
        std::uint32_t handle = RandomHandle();
        sockaddr_un addr{};
        socklen_t len = FillAddress(handle, addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0)
            m_handle = handle;
        else if (errno != EADDRINUSE)
            break;
    }
    if (m_handle == 0 || listen(fd, static_cast<int>(kMaxConnections)) != 0) {
        close(fd);
        m_handle = 0;
        return false;
    }
    m_listenFd = fd;
    m_scratch.resize(kReadChunk);
    m_handler = std::move(handler);
    m_maxMessage = maxMessage;
    m_listenNotifier = std::make_unique<ListenNotifier>(fd);
    QObject::connect(&m_listenNotifier->notifier, &QSocketNotifier::activated, [this] { AcceptPending(); });
    QObject::connect(&m_listenNotifier->resume, &QTimer::timeout, [this] { ResumeAccepting(); });
    QObject::connect(&m_listenNotifier->claimCheck, &QTimer::timeout, [this] { CloseUnclaimed(); });
    m_listenNotifier->claimCheck.start(kClaimCheckMs);
    return true;
}

void MessageWindow::Destroy()
{
    m_listenNotifier.reset();
    for (auto& [fd, connection] : m_connections)
        close(fd);
    m_connections.clear();
    if (m_listenFd >= 0)
        close(m_listenFd);
    m_listenFd = -1;
    m_handle = 0;
    m_reading = 0;
    m_handedOn.store(0);
    m_waitingForRoom.store(false);
    m_passerFd = -1;
}

void MessageWindow::AcceptPending()
{
    for (;;) {
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The pending connection stays and would wake the window again at
                // once: pause instead of spinning until a descriptor is free.
                ++m_acceptFailures;
                Notice(std::string("no descriptor for a new connection (") + std::strerror(errno) +
                       "): accepting paused");
                PauseAccepting();
            }
            return;
        }
        PeerCredentials peer;
        if (!ReadCredentials(fd, peer) || peer.uid != geteuid()) {
            ++m_refused;
            close(fd);
            continue;
        }
        if (m_connections.size() >= kMaxConnections) {
            SweepClosed();
            CloseUnclaimed();
        }
        const bool priority = m_priority && m_priority(peer);
        if (m_connections.size() >= kMaxConnections && priority)
            EvictFor(peer);
        if (m_connections.size() >= kMaxConnections) {
            ++m_overLimit;
            if (!m_overLimitNoticed)
                Notice("connection of process " + std::to_string(peer.pid) +
                       " closed: " + std::to_string(kMaxConnections) + " connections are open");
            m_overLimitNoticed = true;
            close(fd);
            continue;
        }
        m_overLimitNoticed = false;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->peer = peer;
        connection->acceptedMs = Now();
        connection->priority = priority;
        connection->notifier.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
        QObject::connect(connection->notifier.get(), &QSocketNotifier::activated,
                         [this, fd] { ReadFrom(fd); });
        m_connections[fd] = std::move(connection);
    }
}

TP_NO_VPTR_CHECK void MessageWindow::PauseAccepting()
{
    if (!m_listenNotifier)
        return;
    m_listenNotifier->notifier.setEnabled(false);
    m_listenNotifier->resume.start(kAcceptBackoffMs);
}

TP_NO_VPTR_CHECK void MessageWindow::ResumeAccepting()
{
    m_listenNotifier->notifier.setEnabled(true);
    AcceptPending();
}

void MessageWindow::SweepClosed()
{
    std::vector<int> closed;
    for (auto& [fd, connection] : m_connections) {
        char byte;
        ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            closed.push_back(fd);
    }
    for (int fd : closed)
        CloseConnection(fd);
}

std::int64_t MessageWindow::Now() const
{
    if (m_now)
        return m_now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void MessageWindow::CloseUnclaimed()
{
    const std::int64_t now = Now();
    std::vector<int> idle;
    for (auto& [fd, connection] : m_connections)
        if (!connection->claimed && now - connection->acceptedMs >= kClaimTimeoutMs)
            idle.push_back(fd);
    if (idle.empty()) {
        m_unclaimedNoticed = false;
        return;
    }
    for (int fd : idle)
        CloseConnection(fd);
    m_unclaimedClosed += static_cast<int>(idle.size());
    if (!m_unclaimedNoticed)
        Notice(std::to_string(idle.size()) + " connection(s) closed: no slot claimed within " +
               std::to_string(kClaimTimeoutMs) + " ms");
    m_unclaimedNoticed = true;
}

bool MessageWindow::EvictFor(const PeerCredentials& peer)
{
    // The oldest unclaimed connection goes first, else the oldest of the rest.
    Connection* chosen = nullptr;
    for (auto& [fd, connection] : m_connections) {
        Connection& c = *connection;
        if (c.priority)
            continue;
        if (!chosen || (c.claimed == chosen->claimed ? c.acceptedMs < chosen->acceptedMs : !c.claimed))
            chosen = &c;
    }
    if (!chosen)
        return false;
    Notice("connection of process " + std::to_string(chosen->peer.pid) + " closed to make room for process " +
           std::to_string(peer.pid));
    ++m_evicted;
    CloseConnection(chosen->fd);
    return true;
}

void MessageWindow::Notice(const std::string& text)
{
    if (m_notice)
        m_notice(text);
}

void MessageWindow::ReadFrom(int fd)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    Connection& c = *it->second;
    for (;;) {
        const std::size_t size = ReadSize(c);
        if (size == 0) {
            WaitForRoom(c);
            return;
        }
        ssize_t n = read(fd, m_scratch.data(), size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            FlushAcks(c); // everything read so far is handed on
            return;
        }
        if (n <= 0) {
            CloseConnection(fd);
            return;
        }
        if (!Consume(c, std::string_view(m_scratch.data(), static_cast<std::size_t>(n))))
            return;
    }
}

std::size_t MessageWindow::HeapOf(const std::string& buffer)
{
    static const std::size_t inPlace = std::string().capacity(); // held in the string itself
    return buffer.capacity() > inPlace ? buffer.capacity() + 1 : 0;
}

std::size_t MessageWindow::HeldBy(const std::string& envelope)
{
    return HeapOf(envelope) + sizeof(std::string);
}

std::size_t MessageWindow::Unheld() const
{
    if (m_heldBound == 0)
        return kUnbounded;
    const std::size_t held = m_reading + m_handedOn.load();
    return held < m_heldBound ? m_heldBound - held : 0;
}

bool MessageWindow::Passes(Connection& c)
{
    // Full of envelopes being read, with nothing out for the reader to give
    // back: one of them goes on alone, lest they wait for ever.
    if (m_passerFd < 0 && m_handedOn.load() == 0 && c.total > 0 && !c.dropping)
        m_passerFd = c.fd;
    return m_passerFd == c.fd;
}

std::size_t MessageWindow::ReadSize(Connection& c)
{
    if (m_heldBound == 0)
        return kReadChunk;
    const std::size_t allowed = Unheld() / kReadCost;
    const std::size_t rest = c.total - c.filled;
    if (c.total > 0 && c.dropping)
        return std::min(kReadChunk, std::max(rest, allowed)); // costs nothing; what follows it, the room
    if (allowed > 0)
        return std::min(kReadChunk, allowed);
    // No room: the next head of a connection whose last message was dropped
    // still goes (it costs nothing), to tell whether its message is dropped
    // too (one taken and empty costs a string, once); an envelope passing
    // the bound goes on to its end, and no further.
    if (c.total == 0)
        return c.droppedLast ? kEnvelopeHead - c.filled : 0;
    return Passes(c) ? std::min(kReadChunk, rest) : 0;
}

bool MessageWindow::Consume(Connection& c, std::string_view input)
{
    while (!input.empty()) {
        if (c.total == 0) { // still reading the 8-byte head
            std::size_t take = std::min(kEnvelopeHead - c.filled, input.size());
            std::memcpy(c.head + c.filled, input.data(), take);
            c.filled += take;
            input.remove_prefix(take);
            if (c.filled < kEnvelopeHead)
                break;
            if (!BeginEnvelope(c))
                return false;
            if (!c.dropping)
                Append(c, std::string_view(c.head, kEnvelopeHead), input.size());
        }
        std::size_t take = std::min(c.total - c.filled, input.size());
        if (!c.dropping)
            Append(c, input.substr(0, take), input.size() - take);
        c.filled += take;
        input.remove_prefix(take);
        if (c.filled == c.total && !Finish(c))
            return false;
    }
    return true;
}

bool MessageWindow::BeginEnvelope(Connection& c)
{
    std::int32_t length = ReadLe32(c.head + 4);
    if (length < 0 || static_cast<std::size_t>(length) > m_maxMessage) {
        CloseConnection(c.fd); // a length no sender of ours writes
        return false;
    }
    // The claim is judged before anything is made for it.
    const Claim claim =
        m_admission ? m_admission(c.peer, ReadLe32(c.head), static_cast<std::size_t>(length)) : Claim::Take;
    if (claim == Claim::Refuse) {
        ++m_refusedClaims;
        CloseConnection(c.fd);
        return false;
    }
    c.claimed = true;
    c.dropping = claim == Claim::Drop;
    c.total = kEnvelopeHead + static_cast<std::size_t>(length);
    return true;
}

void MessageWindow::Append(Connection& c, std::string_view bytes, std::size_t unplaced)
{
    const std::size_t size = c.buffer.size() + bytes.size();
    const std::size_t capacity = c.buffer.capacity();
    if (size > capacity) {
        // Twice what it holds where the bound leaves room for that beside
        // what the bytes read after these may cost; else just what they need.
        std::size_t grown = std::min(c.total, std::max(size, 2 * capacity));
        if (m_heldBound != 0 && m_passerFd != c.fd && grown - capacity + kReadCost * unplaced > Unheld())
            grown = size;
        std::string next;
        next.reserve(grown);
        next.append(c.buffer);
        c.buffer.swap(next);
    }
    c.buffer.append(bytes);
    m_reading += HeapOf(c.buffer) - c.counted;
    c.counted = HeapOf(c.buffer);
}

bool MessageWindow::Finish(Connection& c)
{
    if (c.dropping) {
        ++m_dropped;
    } else {
        const std::string_view envelope(c.buffer.data(), c.total);
        // From here the buffer, and a string that holds it, are the reader's to give back.
        m_reading -= c.counted;
        if (m_heldBound > 0)
            m_handedOn.fetch_add(HeldBy(c.buffer));
        c.counted = 0;
        if (m_passerFd == c.fd)
            m_passerFd = -1;
        if (m_handler)
            m_handler(c.peer, ReadLe32(envelope.data()), envelope.substr(kEnvelopeHead), c.buffer);
        std::string().swap(c.buffer);
    }
    c.droppedLast = c.dropping;
    c.filled = 0;
    c.total = 0;
    c.dropping = false;
    // Acknowledgements go out together once the socket is drained, or once
    // half the sender's allowance is reached.
    return ++c.pendingAcks < MessageSender::kMaxUnacked / 2 || FlushAcks(c);
}

void MessageWindow::WaitForRoom(Connection& c)
{
    if (!FlushAcks(c)) // what was handed on is acknowledged; nothing more until there is room
        return;
    c.waiting = true;
    c.notifier->setEnabled(false);
    if (!m_waitingForRoom.exchange(true))
        ++m_pausesForRoom;
    // The reader may have given back since the room was judged, before it
    // could see that the window waits.
    if (ReadSize(c) > 0)
        PostQueued(&m_listenNotifier->wake, [this] { ReadWaiting(); });
}

void MessageWindow::Release(std::size_t bytes)
{
    std::size_t handedOn = m_handedOn.load();
    while (!m_handedOn.compare_exchange_weak(handedOn, handedOn - std::min(handedOn, bytes))) {
    }
    if (m_waitingForRoom.exchange(false) && m_listenNotifier)
        PostQueued(&m_listenNotifier->wake, [this] { ReadWaiting(); });
}

void MessageWindow::ReadWaiting()
{
    m_waitingForRoom.store(false);
    // The sockets are watched again: those that hold bytes wake the window at once.
    for (auto& [fd, connection] : m_connections) {
        if (!connection->waiting)
            continue;
        connection->waiting = false;
        connection->notifier->setEnabled(true);
    }
}

bool MessageWindow::FlushAcks(Connection& c)
{
    if (c.pendingAcks == 0)
        return true;
    char acks[MessageSender::kMaxUnacked];
    std::memset(acks, kAck, sizeof acks);
    auto n = static_cast<std::size_t>(std::min(c.pendingAcks, MessageSender::kMaxUnacked));
    c.pendingAcks = 0;
    if (send(c.fd, acks, n, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(n)) {
        CloseConnection(c.fd); // a sender that does not read its acknowledgements
        return false;
    }
    return true;
}

void MessageWindow::CloseConnection(int fd)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    const bool heldSome = it->second->counted > 0 || m_passerFd == fd;
    m_reading -= it->second->counted;
    if (m_passerFd == fd)
        m_passerFd = -1;
    close(fd);
    m_connections.erase(it);
    // What it held is room for those that wait.
    if (heldSome && m_waitingForRoom.exchange(false))
        PostQueued(&m_listenNotifier->wake, [this] { ReadWaiting(); });
}

bool MessageWindow::Exists(std::uint32_t handle)
{
    if (handle == 0)
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    socklen_t len = FillAddress(handle, addr);
    bool exists = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 || errno == EAGAIN;
    close(fd);
    return exists;
}

MessageSender::~MessageSender()
{
    Clear();
}

void MessageSender::Forget(std::uint32_t handle)
{
    auto it = m_links.find(handle);
    if (it == m_links.end())
        return;
    close(it->second.fd);
    m_links.erase(it);
}

void MessageSender::Clear()
{
    for (auto& [handle, link] : m_links)
        close(link.fd);
    m_links.clear();
}

MessageSender::Result MessageSender::Connect(std::uint32_t handle, int expectedPid, Link& link,
                                             Clock::time_point deadline)
{
    sockaddr_un addr{};
    socklen_t len = FillAddress(handle, addr);
    int pauseMs = 1;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Result::Failed;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            PeerCredentials peer;
            if (!ReadCredentials(fd, peer) || peer.uid != geteuid() ||
                (expectedPid != 0 && peer.pid != expectedPid)) {
                close(fd);
                return Result::Refused;
            }
            // The system's default took a frame of a megabyte in a handful
            // of rounds of write, wait for the reader, write again.
            if (const int sendBuffer = m_sendBuffer.load(); sendBuffer > 0)
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            socklen_t size = sizeof link.sendBuffer;
            if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &link.sendBuffer, &size) != 0)
                link.sendBuffer = 0; // never room for a send at once
            link.fd = fd;
            link.pid = peer.pid;
            return Result::Delivered;
        }
        const int error = errno;
        close(fd);
        // EAGAIN on a Unix stream socket: the window's backlog is full and
        // nothing is connected. Try again until the deadline.
        if (error != EAGAIN && error != EINTR)
            return Result::NoWindow;
        const int left = RemainingMs(deadline);
        if (left <= 0)
            return Result::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pauseMs, left)));
        pauseMs = std::min(pauseMs * 2, 20);
    }
}

MessageSender::Result MessageSender::CollectAcks(Link& link, int allowed,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const Proceed* proceed)
{
    char acks[kMaxUnacked];
    for (;;) {
        if (link.unacked == 0)
            return Result::Delivered;
        ssize_t n = recv(link.fd, acks, static_cast<std::size_t>(link.unacked), MSG_DONTWAIT);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                if (acks[i] != kAck)
                    return Result::Failed;
            link.unacked -= static_cast<int>(n);
            continue;
        }
        if (n == 0)
            return Result::Failed; // the window closed the connection
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return Result::Failed;
        if (link.unacked <= allowed)
            return Result::Delivered;
        bool stopped = false;
        if (!WaitFor(link.fd, POLLIN, deadline, proceed, &stopped))
            return stopped ? Result::Stopped : Result::TimedOut;
    }
}

MessageSender::Result MessageSender::Send(std::uint32_t handle, int expectedPid, std::int32_t fromSlot,
                                          std::string_view message, int timeoutMs)
{
    std::size_t written = 0;
    return SendBatch(handle, expectedPid, fromSlot, std::span<const std::string_view>(&message, 1), timeoutMs,
                     written);
}

std::size_t MessageSender::Gather(std::int32_t fromSlot, std::span<const std::string_view> messages,
                                  std::size_t first, std::size_t offset, std::size_t room)
{
    m_iov.clear();
    std::size_t bytes = 0;
    room = std::min(room, m_heads.size());
    for (std::size_t i = first; i < messages.size() && room > 0 && (bytes < kGatherBytes || i == first);
         ++i, --room) {
        const std::string_view message = messages[i];
        const std::size_t skip = i == first ? offset : 0; // bytes of this envelope already written
        char* head = m_heads[i - first].data();
        WriteLe32(head, fromSlot);
        WriteLe32(head + 4, static_cast<std::int32_t>(message.size()));
        if (skip < kEnvelopeHead)
            m_iov.push_back({head + skip, kEnvelopeHead - skip});
        const std::size_t bodySkip = skip > kEnvelopeHead ? skip - kEnvelopeHead : 0;
        if (message.size() > bodySkip)
            m_iov.push_back({const_cast<char*>(message.data()) + bodySkip, message.size() - bodySkip});
        bytes += kEnvelopeHead + message.size() - skip;
    }
    return bytes;
}

MessageSender::Result MessageSender::SendBatch(std::uint32_t handle, int expectedPid, std::int32_t fromSlot,
                                               std::span<const std::string_view> messages, int timeoutMs,
                                               std::size_t& written, const Proceed& proceed,
                                               std::size_t* resumeAt)
{
    static_assert(2 * kMaxUnacked <= IOV_MAX); // a head and the bytes of each message
    written = 0;
    // Bytes of messages[written]'s envelope written so far.
    std::size_t offset = resumeAt != nullptr && !messages.empty() ? *resumeAt : 0;
    const auto result = [&](Result r) {
        if (resumeAt != nullptr)
            *resumeAt = r == Result::TimedOut ? offset : 0;
        return r;
    };
    if (handle == 0)
        return result(Result::NoWindow);
    const auto timeout = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto deadline = Clock::now() + timeout;
    for (;;) {
        auto it = m_links.find(handle);
        bool reused = it != m_links.end();
        if (reused && offset != 0 && it->second.cutAt != offset) {
            offset = 0;
            return result(Result::Failed); // not where the connection stopped: nothing written
        }
        // A connection cut within a message that is not carried on begins anew.
        if (reused && ((expectedPid != 0 && it->second.pid != expectedPid) || it->second.cutAt != offset)) {
            Forget(handle);
            reused = false;
        }
        if (!reused && offset != 0) {
            offset = 0;
            return result(Result::Failed); // not where a kept connection stopped: it cannot be carried on
        }
        if (!reused) {
            Link link;
            Result r = Connect(handle, expectedPid, link, deadline);
            if (r != Result::Delivered)
                return result(r);
            it = m_links.emplace(handle, link).first;
        }
        Link& link = it->second;
        link.cutAt = 0;
        const std::size_t firstOnLink = written;
        // A connection kept from an earlier message that breaks before the
        // next message's first byte was the window going away: that message
        // is tried once on a new connection.
        auto mayTryAnew = [&] { return offset == 0 && (reused || written > firstOnLink); };
        bool again = false;
        while (written < messages.size() && !again) {
            // Room for more messages without their acknowledgement. The
            // acknowledgements are taken only when the allowance runs out,
            // which spares a system call per write.
            if (link.unacked >= kMaxUnacked) {
                Result acked = CollectAcks(link, kMaxUnacked / 2, deadline, &proceed);
                if (acked == Result::TimedOut) {
                    link.cutAt = offset; // kept: the next send carries this message on
                    return result(acked);
                }
                if (acked != Result::Delivered) {
                    const bool anew = acked == Result::Failed && mayTryAnew();
                    Forget(handle);
                    offset = 0;
                    if (anew) {
                        again = true;
                        continue;
                    }
                    return result(acked);
                }
            }
            const std::size_t gathered = Gather(fromSlot, messages, written, offset,
                                                static_cast<std::size_t>(kMaxUnacked - link.unacked));
            msghdr msg{};
            msg.msg_iov = m_iov.data();
            msg.msg_iovlen = m_iov.size();
            ssize_t n = sendmsg(link.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                // Past the messages written whole, to the byte where this write stopped.
                auto left = static_cast<std::size_t>(n);
                const std::size_t before = written;
                m_partialWrites += left < gathered;
                ++m_writes;
                while (left > 0) {
                    const std::size_t rest = kEnvelopeHead + messages[written].size() - offset;
                    if (left < rest) {
                        offset += left;
                        break;
                    }
                    left -= rest;
                    offset = 0;
                    ++written;
                    ++link.unacked;
                }
                // Each message written whole starts the next one's time-out.
                if (written > before)
                    deadline = Clock::now() + timeout;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                bool stopped = false;
                if (!WaitFor(link.fd, POLLOUT, deadline, &proceed, &stopped)) {
                    if (stopped) {
                        Forget(handle);
                        return result(Result::Stopped);
                    }
                    link.cutAt = offset; // kept: the next send carries this message on
                    return result(Result::TimedOut);
                }
                continue;
            }
            const bool anew = mayTryAnew();
            Forget(handle);
            if (!anew)
                return result(Result::Failed);
            again = true;
        }
        if (!again)
            return result(Result::Delivered);
    }
}

MessageSender::Result MessageSender::Flush(std::uint32_t handle, int timeoutMs)
{
    auto it = m_links.find(handle);
    if (it == m_links.end())
        return Result::NoWindow;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    Result result = CollectAcks(it->second, 0, deadline);
    if (result != Result::Delivered)
        Forget(handle);
    return result;
}

bool MessageSender::CanSendAtOnce(std::uint32_t handle, int expectedPid, std::size_t bytes)
{
    auto it = m_links.find(handle);
    if (it == m_links.end() || (expectedPid != 0 && it->second.pid != expectedPid))
        return false;
    Link& link = it->second;
    if (link.cutAt != 0)
        return false; // a message written in part goes on first
    if (link.unacked >= kMaxUnacked) {
        const Result acked = CollectAcks(link, kMaxUnacked - 1, Clock::now());
        if (acked == Result::Failed)
            Forget(handle);
        if (acked != Result::Delivered)
            return false;
    }
    // The system counts what waits in the socket with the bookkeeping of its
    // buffers (a few percent of the bytes, a little more for small writes),
    // and takes a write's next buffer while that count is below the send
    // buffer: an envelope that fits with this margin goes in one write.
    int queued = 0;
    if (ioctl(link.fd, SIOCOUTQ, &queued) != 0 || queued < 0 || link.sendBuffer <= queued)
        return false;
    const std::size_t room = static_cast<std::size_t>(link.sendBuffer - queued);
    const std::size_t envelope = kEnvelopeHead + bytes;
    constexpr std::size_t kMargin = 64 * 1024;
    return envelope <= room && envelope / 16 + kMargin <= room - envelope;
}

const char* ToString(MessageSender::Result result)
{
    switch (result) {
    case MessageSender::Result::Delivered:
        return "delivered";
    case MessageSender::Result::NoWindow:
        return "no window";
    case MessageSender::Result::Refused:
        return "refused";
    case MessageSender::Result::TimedOut:
        return "timed out";
    case MessageSender::Result::Failed:
        return "failed";
    case MessageSender::Result::Stopped:
        return "stopped";
    }
    return "?";
}

} // namespace platform
