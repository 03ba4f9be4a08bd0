// A port of 127.0.0.1 that refuses every connection for as long as the helper
// lives: a TCP socket bound to it that never listens. The port stays this
// socket's, so neither another test nor another process of the machine can
// take it, as they could take a port that was opened and closed again; a
// connection to it is refused at once (Connection refused).
#pragma once

#include <QtGlobal>
#include <memory>
#include <string>

class QTcpSocket;

class RefusingPort
{
public:
    // Binds the port; throws std::runtime_error when no port can be bound.
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 Port() const { return m_port; }
    // "http://127.0.0.1:PORT", for the clients that take an address.
    std::string Url() const;

private:
    std::unique_ptr<QTcpSocket> m_socket;
    quint16 m_port = 0;
};
