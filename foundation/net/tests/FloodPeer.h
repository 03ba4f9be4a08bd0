// A peer on 127.0.0.1 that floods each connection: after the first request
// (a blank line ends it; or at once) it writes a fixed head, then filler bytes
// without end (or up to a total), keeping only a small amount of its own
// unwritten, so it sends exactly as fast as the other side takes the bytes.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpSocket;

class FloodPeer : public QObject
{
public:
    // `head` goes first; `waitForRequest`: only after "\r\n\r\n" has arrived;
    // `total`: the most filler bytes (none: without end); `chunked`: the filler
    // goes out as chunks of a chunked body.
    explicit FloodPeer(std::string head, bool waitForRequest, std::optional<std::uint64_t> total = {},
                       bool chunked = false);
    ~FloodPeer() override;

    quint16 Port() const { return m_server.serverPort(); }
    int Connections() const { return m_connections; }
    // Connections the other side has closed.
    int Closed() const { return m_closed; }
    // Filler bytes handed to the platform over all connections.
    std::uint64_t Written() const { return m_written; }

    // The filler byte at `offset` of the stream (for checking the order).
    static char FillerAt(std::uint64_t offset) { return static_cast<char>('a' + offset % 23); }

private:
    struct Conn;
    void OnNewConnection();
    void Pump(Conn* conn);

    QTcpServer m_server;
    std::string m_head;
    bool m_waitForRequest;
    std::optional<std::uint64_t> m_total;
    bool m_chunked;
    std::vector<std::unique_ptr<Conn>> m_conns;
    int m_connections = 0;
    int m_closed = 0;
    std::uint64_t m_written = 0;
};
