// A scripted TCP peer on 127.0.0.1 for the network tests: the proxy simulator
// and the HTTP fixture server are scripts of it. Each accepted connection runs
// the script from the start: wait for a complete message, answer it (whole or
// one byte at a time), optionally close.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTcpSocket;

struct PeerStep
{
    // Length of the complete message at the front of the bytes received, 0
    // while incomplete. Empty: the step runs as soon as it is reached.
    std::function<std::size_t(std::string_view)> complete;
    std::vector<std::string> replies; // written in order, each flushed on its own
    bool closeAfter = false;
};

class LoopbackPeer : public QObject
{
public:
    explicit LoopbackPeer(std::vector<PeerStep> steps = {});
    ~LoopbackPeer() override;

    quint16 Port() const { return m_server.serverPort(); }
    // Replies go out one byte per write, with a pause between writes.
    void SplitEveryByte(bool on) { m_splitEveryByte = on; }
    // The peer stops reading, so the sender's buffers fill up.
    void StallReading(bool on) { m_stallReading = on; }
    // After the script: every byte received answers with this text once.
    void SetTunnelAnswer(std::string answer) { m_tunnelAnswer = std::move(answer); }
    // Stops listening (a later connect is refused).
    void StopListening() { m_server.close(); }

    int Connections() const { return m_connections; }
    // Messages matched by the script's steps, in order, over all connections.
    const std::vector<std::string>& Messages() const { return m_messages; }
    // Bytes received after the script ended (the tunnel's payload).
    const std::string& TunnelBytes() const { return m_tunnelBytes; }
    std::size_t BytesReceived() const { return m_bytesReceived; }

    // An HTTP server that answers the first request with `pieces`, each
    // written on its own, and closes afterwards when told.
    static LoopbackPeer HttpServer(std::vector<std::string> pieces, bool closeAfter = false);

    // Message matchers.
    static std::function<std::size_t(std::string_view)> Fixed(std::size_t n);
    static std::function<std::size_t(std::string_view)> UntilBlankLine();
    static std::function<std::size_t(std::string_view)> Socks4Request();
    static std::function<std::size_t(std::string_view)> Socks5Greeting();
    static std::function<std::size_t(std::string_view)> Socks5Auth();
    static std::function<std::size_t(std::string_view)> Socks5Connect();

private:
    struct Conn;
    void OnNewConnection();
    void Advance(Conn* conn);
    void Write(Conn* conn, std::vector<std::string> pieces, bool closeAfter);
    void Pump(Conn* conn);

    QTcpServer m_server;
    std::vector<PeerStep> m_steps;
    std::vector<std::unique_ptr<Conn>> m_conns;
    bool m_splitEveryByte = false;
    bool m_stallReading = false;
    std::string m_tunnelAnswer;
    int m_connections = 0;
    std::vector<std::string> m_messages;
    std::string m_tunnelBytes;
    std::size_t m_bytesReceived = 0;
};
