// The refusing port: every connection to it is refused for the helper's life,
// and no other socket can take the port meanwhile.
#include "testsupport/RefusingPort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// How a connection to `port` of 127.0.0.1 ends.
QAbstractSocket::SocketError Connect(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(10000))
        return QAbstractSocket::UnknownSocketError; // it was accepted
    return socket.error();
}

} // namespace

TEST(RefusingPort, RefusesEveryConnectionWhileItLives)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    EXPECT_EQ(refusing.Url(), "http://127.0.0.1:" + std::to_string(refusing.Port()));
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(Connect(refusing.Port()), QAbstractSocket::ConnectionRefusedError) << attempt;
}

TEST(RefusingPort, NoOtherSocketCanTakeThePort)
{
    RefusingPort refusing;
    QTcpServer server;
    EXPECT_FALSE(server.listen(QHostAddress::LocalHost, refusing.Port())) << "a listener takes it";
    QTcpSocket other;
    EXPECT_FALSE(other.bind(QHostAddress::LocalHost, refusing.Port())) << "a socket binds it";
    EXPECT_EQ(Connect(refusing.Port()), QAbstractSocket::ConnectionRefusedError);
}

TEST(RefusingPort, EachHelperHasAPortOfItsOwn)
{
    RefusingPort first, second;
    EXPECT_NE(first.Port(), second.Port());
}
