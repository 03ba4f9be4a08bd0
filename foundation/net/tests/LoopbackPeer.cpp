/*
 * Plays a fixed script against each client that connects on a loopback port the system picks.
 * Received bytes gather in a per-connection buffer; Advance matches them against the current step
 * and hands the replies to Write, which queues them for Pump to send on timers. When the queue
 * runs dry, Pump either closes the connection or calls Advance again, so steps never overlap. Once
 * the script is used up, further bytes count as tunnel payload. It all runs on Qt signals and
 * timers, so the peer's thread needs a running event loop.
 */
#include "foundation/net/tests/LoopbackPeer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <deque>

// Entries stay in m_conns until the peer is destroyed, even after a disconnect, because the signal
// and timer lambdas hold raw pointers to them. A null socket marks a closed connection.
struct LoopbackPeer::Conn
{
    QTcpSocket* socket = nullptr;
    std::size_t step = 0;
    std::string buffer;
    std::deque<std::string> pending;
    bool writing = false;
    bool closeAfter = false;
    bool answered = false;
};

namespace {

constexpr int kPieceGapMs = 5;
constexpr int kByteGapMs = 1;

} // namespace

LoopbackPeer::LoopbackPeer(std::vector<PeerStep> steps) : m_steps(std::move(steps))
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
}

LoopbackPeer::~LoopbackPeer()
{
    for (const auto& conn : m_conns) {
        if (conn->socket) {
            // The handlers come off first, so that abort() cannot run the disconnected handler on
            // a Conn being torn down.
            conn->socket->disconnect(this);
            conn->socket->abort();
        }
    }
}

void LoopbackPeer::OnNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        m_conns.push_back(std::make_unique<Conn>());
        Conn* conn = m_conns.back().get();
        conn->socket = socket;
        // The flag is read here for the buffer limit, so StallReading must be set before the
        // connection is accepted. With a one-byte limit Qt leaves the rest in the system's
        // buffers, which then fill up.
        if (m_stallReading)
            socket->setReadBufferSize(1);
        connect(socket, &QTcpSocket::readyRead, this, [this, conn] {
            if (m_stallReading)
                return;
            const QByteArray bytes = conn->socket->readAll();
            m_bytesReceived += static_cast<std::size_t>(bytes.size());
            conn->buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            Advance(conn);
        });
        connect(socket, &QTcpSocket::disconnected, this, [conn] {
            conn->socket->deleteLater();
            conn->socket = nullptr;
        });
        // A first step without a matcher has to speak before the client does; no readyRead would
        // start it.
        Advance(conn);
    }
}

void LoopbackPeer::Advance(Conn* conn)
{
    while (!conn->writing && conn->step < m_steps.size()) {
        const PeerStep& step = m_steps[conn->step];
        if (step.complete) {
            const std::size_t n = step.complete(conn->buffer);
            // Zero keeps the buffer and waits for the next readyRead. Bytes past a match stay for
            // the next step: Fixed(3) on "abcde" records "abc" and leaves "de".
            if (n == 0)
                return;
            m_messages.push_back(conn->buffer.substr(0, n));
            conn->buffer.erase(0, n);
        }
        // The step moves on before Write, because a step without replies re-enters Advance through
        // Pump and would otherwise run again.
        ++conn->step;
        Write(conn, step.replies, step.closeAfter);
    }
    // Bytes that arrive while the last reply is still going out wait in the buffer; Pump's final
    // call to Advance collects them.
    if (conn->writing || conn->step < m_steps.size())
        return;
    m_tunnelBytes += conn->buffer;
    const bool got = !conn->buffer.empty();
    conn->buffer.clear();
    if (got && !conn->answered && !m_tunnelAnswer.empty()) {
        conn->answered = true;
        Write(conn, {m_tunnelAnswer}, false);
    }
}

void LoopbackPeer::Write(Conn* conn, std::vector<std::string> pieces, bool closeAfter)
{
    for (std::string& piece : pieces) {
        if (m_splitEveryByte) {
            for (char c : piece)
                conn->pending.emplace_back(1, c);
        } else {
            conn->pending.push_back(std::move(piece));
        }
    }
    conn->closeAfter = closeAfter;
    conn->writing = true;
    Pump(conn);
}

void LoopbackPeer::Pump(Conn* conn)
{
    // Each piece goes out on its own turn of the loop, so that the reader sees it separately.
    if (!conn->socket)
        return;
    if (conn->pending.empty()) {
        conn->writing = false;
        if (conn->closeAfter) {
            conn->socket->disconnectFromHost();
            return;
        }
        Advance(conn);
        return;
    }
    const std::string piece = std::move(conn->pending.front());
    conn->pending.pop_front();
    conn->socket->write(piece.data(), static_cast<qint64>(piece.size()));
    conn->socket->flush();
    // The last piece also sets a timer; that turn finds the queue empty and ends the write. The
    // socket as context drops the call once it is deleted, and the null check in Pump covers the
    // time before that.
    QTimer::singleShot(m_splitEveryByte ? kByteGapMs : kPieceGapMs, conn->socket,
                       [this, conn] { Pump(conn); });
}

std::function<std::size_t(std::string_view)> LoopbackPeer::Fixed(std::size_t n)
{
    return [n](std::string_view in) { return in.size() >= n ? n : 0; };
}

std::function<std::size_t(std::string_view)> LoopbackPeer::UntilBlankLine()
{
    // The length includes the blank line: "GET / HTTP/1.1\r\n\r\n" matches at 14 and gives 18. A
    // body stays in the buffer.
    return [](std::string_view in) {
        const std::size_t end = in.find("\r\n\r\n");
        return end == std::string_view::npos ? 0 : end + 4;
    };
}

std::function<std::size_t(std::string_view)> LoopbackPeer::Socks4Request()
{
    // 8 fixed bytes, the user id up to its zero byte, and for 0.0.0.x the name up to its zero byte.
    return [](std::string_view in) -> std::size_t {
        if (in.size() < 9)
            return 0;
        std::size_t end = in.find('\0', 8);
        if (end == std::string_view::npos)
            return 0;
        const bool named = in[4] == 0 && in[5] == 0 && in[6] == 0 && in[7] != 0;
        if (named) {
            end = in.find('\0', end + 1);
            if (end == std::string_view::npos)
                return 0;
        }
        return end + 1;
    };
}

std::function<std::size_t(std::string_view)> LoopbackPeer::Socks5Greeting()
{
    return [](std::string_view in) -> std::size_t {
        if (in.size() < 2)
            return 0;
        const std::size_t n = 2 + static_cast<unsigned char>(in[1]);
        return in.size() >= n ? n : 0;
    };
}

std::function<std::size_t(std::string_view)> LoopbackPeer::Socks5Auth()
{
    return [](std::string_view in) -> std::size_t {
        if (in.size() < 2)
            return 0;
        // The cast keeps lengths above 127 from turning negative. A 3-byte user and 2-byte
        // password give userEnd 5 and a total of 8.
        const std::size_t userEnd = 2 + static_cast<unsigned char>(in[1]);
        if (in.size() < userEnd + 1)
            return 0;
        const std::size_t n = userEnd + 1 + static_cast<unsigned char>(in[userEnd]);
        return in.size() >= n ? n : 0;
    };
}

std::function<std::size_t(std::string_view)> LoopbackPeer::Socks5Connect()
{
    return [](std::string_view in) -> std::size_t {
        if (in.size() < 5)
            return 0;
        std::size_t n = 0;
        // Four header bytes, the address and a 2-byte port: 10 for IPv4, 22 for IPv6, and for a
        // name one length byte more, so "abc" also gives 10. An unknown type takes all that has
        // arrived, so the script goes on.
        switch (in[3]) {
        case 1:
            n = 10;
            break;
        case 3:
            n = 7 + static_cast<unsigned char>(in[4]);
            break;
        case 4:
            n = 22;
            break;
        default:
            return in.size();
        }
        return in.size() >= n ? n : 0;
    };
}

LoopbackPeer LoopbackPeer::HttpServer(std::vector<std::string> pieces, bool closeAfter)
{
    PeerStep step;
    step.complete = UntilBlankLine();
    step.replies = std::move(pieces);
    step.closeAfter = closeAfter;
    // The peer must be returned as a temporary: a QObject cannot be copied or moved, and the
    // constructor's lambda holds its address.
    return LoopbackPeer({step});
}
