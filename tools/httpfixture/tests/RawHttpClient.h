// A raw TCP client for the in-process server tests: it sends bytes as given and
// collects every byte that comes back, spinning the event loop (never beyond
// a bound) so that the server in the same thread can run.
#pragma once

#include "testsupport/WaitFor.h"

#include <QTcpSocket>
#include <string>
#include <string_view>

class RawHttpClient
{
public:
    // The bound of every wait (WaitFor's event loop lets the server in the same
    // thread run meanwhile).
    static constexpr int WaitMs = 5000;

    RawHttpClient()
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            auto bytes = m_socket.readAll();
            m_received.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
    }

    bool Connect(quint16 port)
    {
        m_socket.connectToHost("127.0.0.1", port);
        return WaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, WaitMs);
    }
    void Send(std::string_view bytes) { m_socket.write(bytes.data(), static_cast<qint64>(bytes.size())); }

    bool WaitForBytes(std::size_t count)
    {
        return WaitFor([&] { return m_received.size() >= count; }, WaitMs);
    }
    bool WaitForText(std::string_view text)
    {
        return WaitFor([&] { return m_received.find(text) != std::string::npos; }, WaitMs);
    }
    bool WaitForClose()
    {
        return WaitFor([&] { return m_closed; }, WaitMs);
    }

    const std::string& Received() const { return m_received; }
    // What came after the header of the first answer.
    std::string Body() const
    {
        auto end = m_received.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : m_received.substr(end + 4);
    }
    void Clear() { m_received.clear(); }
    bool Closed() const { return m_closed; }

private:
    QTcpSocket m_socket;
    std::string m_received;
    bool m_closed = false;
};
