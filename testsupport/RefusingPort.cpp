#include "testsupport/RefusingPort.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <stdexcept>

RefusingPort::RefusingPort() : m_socket(std::make_unique<QTcpSocket>())
{
    // Bound alone (no address reuse), so that no other socket may bind the
    // port while this one holds it; never listening, so that the system
    // refuses every connection to it.
    if (!m_socket->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
        throw std::runtime_error("no port of 127.0.0.1 could be bound: " +
                                 m_socket->errorString().toStdString());
    m_port = m_socket->localPort();
}

RefusingPort::~RefusingPort() = default;

std::string RefusingPort::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}
