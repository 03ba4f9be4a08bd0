// A quote server on 127.0.0.1 that answers only the hello, or misbehaves, for
// the tests of what the driver makes of it: it answers each connection's
// first bytes with the hello's answer (load 300), or closes every connection
// as it comes, or takes what the client sends and never answers, or answers
// with a packet far longer than the bytes it drips, one at each Drip().
#pragma once

#include "foundation/core/ByteWriter.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace page_test {

class CMisbehavingServer
{
public:
    enum class Mode
    {
        Hello,
        Close,
        Silent,
        Drip,
    };
    explicit CMisbehavingServer(Mode mode) : m_mode(mode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                if (m_mode == Mode::Close) {
                    socket->close();
                    continue;
                }
                m_sockets.push_back(socket);
                auto answered = std::make_shared<bool>(false);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answered] {
                    received += static_cast<int>(socket->readAll().size());
                    if (m_mode == Mode::Hello && !std::exchange(*answered, true)) {
                        const std::string answer = Packet(31, std::string("\x2c\x01", 2));
                        socket->write(answer.data(), static_cast<qint64>(answer.size()));
                    }
                });
            }
        });
    }
    ~CMisbehavingServer()
    {
        for (QTcpSocket* socket : m_sockets)
            socket->abort();
    }
    quint16 Port() const { return m_server.serverPort(); }
    void Drip()
    {
        const std::string answer = Packet(31, std::string(1000, 'x'));
        for (QTcpSocket* socket : m_sockets) {
            socket->write(answer.data() + m_dripped % answer.size(), 1);
            socket->flush();
        }
        ++m_dripped;
    }

    int connections = 0;
    int received = 0; // bytes, over every connection

private:
    // A packet as a server sends it: its length, version 772, the command, the body.
    static std::string Packet(std::int32_t command, const std::string& body)
    {
        ByteWriter writer;
        writer.I32(static_cast<std::int32_t>(12 + body.size())).I32(772).I32(command).Bytes(body);
        return writer.Take();
    }

    Mode m_mode;
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_sockets; // children of the server
    std::size_t m_dripped = 0;
};

} // namespace page_test
