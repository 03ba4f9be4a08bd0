/*
 * Accepts loopback connections and keeps each one filled with generated bytes. Pump does all the
 * writing: the first complete request starts it, or the connection itself, and bytesWritten calls
 * it again whenever the platform has taken some. A Conn per socket holds the progress, while the
 * counters are shared by all connections.
 */
#include "foundation/net/tests/FloodPeer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <cstdio>

namespace {

// Checked before each piece, so the unsent amount can exceed this by up to one piece and its
// framing.
constexpr qint64 kHighWater = 256 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

} // namespace

struct FloodPeer::Conn
{
    QTcpSocket* socket = nullptr; // owned by the server
    std::string request;
    bool flooding = false;
    bool closed = false;
    bool ended = false;
    std::uint64_t sent = 0; // filler bytes of this connection
};

FloodPeer::FloodPeer(std::string head, bool waitForRequest, std::optional<std::uint64_t> total, bool chunked)
    : m_head(std::move(head)), m_waitForRequest(waitForRequest), m_total(total), m_chunked(chunked)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
}

FloodPeer::~FloodPeer()
{
    for (auto& conn : m_conns) {
        // The sockets belong to m_server, which is destroyed after m_conns; a signal they sent
        // then would reach a handler whose Conn is gone.
        if (!conn->closed)
            conn->socket->disconnect(this);
    }
}

void FloodPeer::OnNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        auto conn = std::make_unique<Conn>();
        conn->socket = socket;
        // The handlers keep this pointer; it stays valid when the vector grows because each Conn
        // is allocated separately.
        Conn* c = conn.get();
        m_conns.push_back(std::move(conn));
        connect(socket, &QTcpSocket::readyRead, this, [this, c] {
            c->request += c->socket->readAll().toStdString();
            if (!c->flooding && c->request.find("\r\n\r\n") != std::string::npos)
                Pump(c);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { Pump(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            if (!c->closed) {
                c->closed = true;
                ++m_closed;
            }
        });
        if (!m_waitForRequest)
            Pump(c);
    }
}

void FloodPeer::Pump(Conn* conn)
{
    if (conn->closed || conn->ended || conn->socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (!conn->flooding) {
        conn->flooding = true;
        conn->socket->write(m_head.data(), static_cast<qint64>(m_head.size()));
    }
    while (conn->socket->bytesToWrite() < kHighWater) {
        std::size_t n = kPiece;
        // With a total of 100,000 the pieces are 65,536, then 34,464, then 0, which ends the flood
        // but leaves the connection open.
        if (m_total)
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *m_total - conn->sent));
        if (n == 0) {
            if (m_chunked)
                conn->socket->write("0\r\n\r\n", 5);
            conn->ended = true;
            return;
        }
        std::string piece(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            piece[i] = FillerAt(conn->sent + i);
        if (m_chunked) {
            char size[24];
            // Chunk sizes are hexadecimal: a full piece is announced as 10000.
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            piece = size + piece + "\r\n";
        }
        conn->socket->write(piece.data(), static_cast<qint64>(piece.size()));
        conn->sent += n;
        m_written += n;
    }
}
