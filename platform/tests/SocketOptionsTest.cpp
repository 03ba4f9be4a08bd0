/*
 * Sets keep-alive on an unconnected TCP socket and reads each option back from the kernel, which
 * shows that the three numbers arrive as idle time, interval and count.
 */
#include "platform/SocketOptions.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Option(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

} // namespace

TEST(SocketOptions, KeepAliveTakesItsTimes)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Off by default, so the non-zero value read later comes from the call.
    EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    ASSERT_TRUE(platform::SetTcpKeepAlive(fd, 20, 5, 4));
    EXPECT_NE(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 20);
    EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
    close(fd);

    EXPECT_FALSE(platform::SetTcpKeepAlive(-1, 20, 5, 4));
    EXPECT_FALSE(platform::SetTcpKeepAlive(0, 0, 5, 4));
}
