// A failed connection said plainly: the proxy, its authentication, its way to
// the server or the server, with what the system or the proxy said.
#include "foundation/net/ConnectFailure.h"

#include "foundation/net/CAsyncProxySocket.h"
#include "foundation/net/CConnector3.h"
#include "foundation/net/CProxyHandshake.h"
#include "foundation/net/tests/LoopbackPeer.h"
#include "foundation/net/tests/RecordingConnector.h"
#include "testsupport/WaitFor.h"

#include <gtest/gtest.h>

namespace {

// The password is "p" only when a user is given, so an empty user means that no credentials were
// entered at all.
ProxySettings Proxy(ProxyType type, int port = 1080, const std::string& user = "")
{
    return {static_cast<int>(type), "10.0.0.9", port, user, user.empty() ? "" : "p"};
}

// Runs a connector to 127.0.0.1:`port` (through `proxy`) until it gives up.
ConnectFailure FailureOf(const ProxySettings& proxy, int port)
{
    RecordingConnector c;
    c.SetCheckPeriods(5, 10);
    c.SetProxy(proxy);
    c.SetServer("127.0.0.1", port, 10, 0, 0, 1);
    EXPECT_EQ(c.Start(), 1);
    // State 2 is where the connector has given up, so the failure is read only after its attempts
    // are over.
    EXPECT_TRUE(WaitFor([&] { return c.RunningState() == 2; }));
    // Returned by value, since the connector that recorded it ends with this function.
    return c.LastFailure();
}

} // namespace

TEST(ConnectFailure, NamesWhatFailedWithWhatWasSaid)
{
    // One row gives the recorded failure, the reason it must be turned into, and whether the proxy
    // is to blame.
    struct Case
    {
        ConnectFailure failure;
        Reason said;
        bool proxy;
    };
    const Reason refused("SocketRefused");
    // The state and the proxy settings decide together. A refused connection is ProxyUnreachable
    // with a proxy set and ServerUnreachable without one, while a close in CONNSTATE_RECEIVE is
    // the server's even behind a proxy. A 407 becomes ProxyRefusedCredentials with user "u" and
    // ProxyAsksCredentials without a user. What the system or proxy said is kept as the nested
    // cause, and CONNSTATE_OK gives an empty reason.
    const Case cases[] = {
        {{CONNSTATE_CONNECT, SOCKERR_CONNECTION_REFUSED, 0, 0, refused, "q.example", 7709,
          Proxy(ProxyType::Socks5)},
         Reason("ProxyUnreachable", {"10.0.0.9:1080"}, {refused}),
         true},
        {{CONNSTATE_PROXY, 0, PROXYERROR_SOCKS5_AUTH, 0, Reason("Socks5AuthRefused"), "q.example", 7709,
          Proxy(ProxyType::Socks5)},
         Reason("ProxyRefusedCredentials", {"10.0.0.9:1080"}, {Reason("Socks5AuthRefused")}),
         true},
        {{CONNSTATE_PROXY, 0, PROXYERROR_REQUESTFAILED, 407,
          PeerWords("HTTP/1.1 407 Proxy Authentication Required"), "q.example", 7709,
          Proxy(ProxyType::HttpConnect, 3128, "u")},
         Reason("ProxyRefusedCredentials", {"10.0.0.9:3128"},
                {PeerWords("HTTP/1.1 407 Proxy Authentication Required")}),
         true},
        // Mended: a proxy that asks for a user name and password when none was
        // entered was told as one that refused them.
        {{CONNSTATE_PROXY, 0, PROXYERROR_REQUESTFAILED, 407,
          PeerWords("HTTP/1.1 407 Proxy Authentication Required"), "q.example", 7709,
          Proxy(ProxyType::HttpConnect, 3128)},
         Reason("ProxyAsksCredentials", {"10.0.0.9:3128"},
                {PeerWords("HTTP/1.1 407 Proxy Authentication Required")}),
         true},
        {{CONNSTATE_PROXY, 0, PROXYERROR_SOCKS5_NOCREDS, 0, {}, "q.example", 7709, Proxy(ProxyType::Socks5)},
         Reason("ProxyAsksCredentials", {"10.0.0.9:1080"}),
         true},
        {{CONNSTATE_PROXY, 0, PROXYERROR_REQUESTFAILED, 5,
          Reason("Socks5Reply", {"5"}, {Reason("Socks5ConnectionRefused")}), "q.example", 7709,
          Proxy(ProxyType::Socks5)},
         Reason("ProxyCannotReach", {"10.0.0.9:1080", "q.example:7709"},
                {Reason("Socks5Reply", {"5"}, {Reason("Socks5ConnectionRefused")})}),
         true},
        {{CONNSTATE_CONNECT_TIMEOUT, 0, 0, 0, {}, "q.example", 7709, Proxy(ProxyType::Socks4), 10},
         Reason("ProxyConnectTimeout", {"10.0.0.9:1080", "q.example:7709", "10"}),
         true},
        {{CONNSTATE_CONNECT, SOCKERR_CONNECTION_REFUSED, 0, 0, refused, "q.example", 7709, {}},
         Reason("ServerUnreachable", {"q.example:7709"}, {refused}),
         false},
        {{CONNSTATE_RECEIVE, 0, 0, 0, {}, "q.example", 7709, Proxy(ProxyType::Socks5)},
         Reason("ServerClosed", {"q.example:7709"}),
         false},
        {{CONNSTATE_OK, 0, 0, 0, {}, "q.example", 7709, {}}, {}, false},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the expected reason is printed to tell which one failed.
        EXPECT_EQ(DescribeConnectFailure(c.failure), c.said) << ReasonForLog(c.said);
        EXPECT_EQ(IsProxyFailure(c.failure), c.proxy) << ReasonForLog(c.said);
    }
}

// Mended: a proxy that refused the connection left only "Socket Error:10061"
// and a notice to check the network; then the system's English words.
TEST(ConnectFailure, AConnectorNamesTheSystemsFailureOfAProxyThatRefuses)
{
    const RefusingPort refusing;
    const quint16 closed = refusing.Port();
    // Port 7709 is only the target that the proxy would be asked for; the attempt already ends at
    // the proxy's closed port.
    const ConnectFailure failure =
        FailureOf({static_cast<int>(ProxyType::Socks5), "127.0.0.1", closed, "", ""}, 7709);
    EXPECT_EQ(failure.state, CONNSTATE_CONNECT);
    EXPECT_EQ(failure.socketError, SOCKERR_CONNECTION_REFUSED);
    EXPECT_EQ(failure.said, Reason("SocketRefused"));
    // The address in the reason is the proxy's, not the server's, because that is the connection
    // that was refused.
    EXPECT_EQ(DescribeConnectFailure(failure),
              Reason("ProxyUnreachable", {"127.0.0.1:" + std::to_string(closed)}, {Reason("SocketRefused")}));
    EXPECT_TRUE(IsProxyFailure(failure));
}

// Here the TCP connection succeeds and the proxy answers, so the failure has to carry the proxy's
// status and words instead of a socket error.
TEST(ConnectFailure, AConnectorKeepsTheProxysOwnRefusal)
{
    PeerStep refuse;
    // Returns the length of the complete request including its blank line, or 0 while more bytes
    // are needed. If the blank line starts at offset 50, the request is 54 bytes long.
    refuse.complete = [](std::string_view in) {
        const auto end = in.find("\r\n\r\n");
        return end == std::string_view::npos ? std::size_t{0} : end + 4;
    };
    refuse.replies = {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"};
    refuse.closeAfter = true;
    LoopbackPeer proxy({refuse});
    const ConnectFailure failure =
        FailureOf({static_cast<int>(ProxyType::HttpConnect), "127.0.0.1", proxy.Port(), "u", "p"}, 7709);
    EXPECT_EQ(failure.state, CONNSTATE_PROXY);
    EXPECT_EQ(failure.refusalCode, 407);
    // The status line is kept word for word, without its line end and without the headers that
    // follow it.
    EXPECT_EQ(failure.said, PeerWords("HTTP/1.1 407 Proxy Authentication Required"));
    // The connector was given the password "p", so the empty value shows that it was removed from
    // the stored copy of the settings.
    EXPECT_EQ(failure.proxy.password, "") << "no password kept with the failure";
    EXPECT_EQ(DescribeConnectFailure(failure).key, "ProxyRefusedCredentials");

    // With no user name entered, the same answer asks for one.
    LoopbackPeer asking({refuse});
    // The proxy's answer is the same as before and only the user and password are empty, so the
    // different key below comes from the settings alone.
    const ConnectFailure unnamed =
        FailureOf({static_cast<int>(ProxyType::HttpConnect), "127.0.0.1", asking.Port(), "", ""}, 7709);
    EXPECT_EQ(unnamed.refusalCode, 407);
    EXPECT_EQ(DescribeConnectFailure(unnamed).key, "ProxyAsksCredentials");
}
