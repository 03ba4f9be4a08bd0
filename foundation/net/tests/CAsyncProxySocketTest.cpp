#include "foundation/net/CAsyncProxySocket.h"

#include "foundation/net/tests/LoopbackPeer.h"
#include "foundation/net/tests/RecordingConnector.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/WaitFor.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

const std::string kHello = "HELLO from the destination";
constexpr std::uint32_t kLoopback = 0x7F000001;

PeerStep Step(std::function<std::size_t(std::string_view)> complete, std::string reply,
              bool closeAfter = false)
{
    PeerStep step;
    step.complete = std::move(complete);
    step.replies.push_back(std::move(reply));
    step.closeAfter = closeAfter;
    return step;
}

struct ProxyCase
{
    const char* name;
    ProxyType type;
    std::string user;
    bool resolves; // whether "dest.example" resolves locally
    std::vector<PeerStep> script;
    std::vector<std::string> requests; // what the proxy must receive, message by message
};

std::vector<ProxyCase> GrantingProxies()
{
    const std::string socks4Grant = "\x00\x5A\x00\x00\x00\x00\x00\x00"s;
    const std::string socks5Ok = "\x05\x00\x00\x01\x7F\x00\x00\x01\x1F\x40"s;
    const std::string socks5OkV6 = "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x1F\x40"s;
    return {
        {"socks4",
         ProxyType::Socks4,
         "",
         true,
         {Step(LoopbackPeer::Socks4Request(), socks4Grant + kHello)},
         {"\x04\x01\x1E\x45\x7F\x00\x00\x01\x00"s}},
        {"socks4a",
         ProxyType::Socks4A,
         "",
         false,
         {Step(LoopbackPeer::Socks4Request(), socks4Grant + kHello)},
         {"\x04\x01\x1E\x45\x00\x00\x00\x01\x00"
          "dest.example\x00"s}},
        {"socks5",
         ProxyType::Socks5,
         "",
         false,
         {Step(LoopbackPeer::Socks5Greeting(), "\x05\x00"s),
          Step(LoopbackPeer::Socks5Connect(), socks5OkV6 + kHello)},
         {"\x05\x01\x00"s, "\x05\x01\x00\x03\x0C"
                           "dest.example\x1E\x45"s}},
        {"socks5-auth",
         ProxyType::Socks5,
         "alice",
         true,
         {Step(LoopbackPeer::Socks5Greeting(), "\x05\x02"s), Step(LoopbackPeer::Socks5Auth(), "\x01\x00"s),
          Step(LoopbackPeer::Socks5Connect(), socks5Ok + kHello)},
         {"\x05\x02\x02\x00"s,
          "\x01\x05"
          "alice\x02pw"s,
          "\x05\x01\x00\x01\x7F\x00\x00\x01\x1E\x45"s}},
        {"http",
         ProxyType::HttpConnect,
         "",
         true,
         {Step(LoopbackPeer::UntilBlankLine(), "HTTP/1.0 200 Connection established\r\n\r\n" + kHello)},
         {"CONNECT dest.example:7749 HTTP/1.1\r\nHost: dest.example:7749\r\n\r\n"}},
        {"http-auth",
         ProxyType::HttpConnect,
         "alice",
         true,
         {Step(LoopbackPeer::UntilBlankLine(), "HTTP/1.1 200 OK\r\nVia: sim\r\n\r\n" + kHello)},
         {"CONNECT dest.example:7749 HTTP/1.1\r\nHost: dest.example:7749\r\n"
          "Authorization: Basic YWxpY2U6cHc=\r\nProxy-Authorization: Basic YWxpY2U6cHc=\r\n\r\n"}},
    };
}

void UseProxy(RecordingConnector& c, const ProxyCase& pc, quint16 proxyPort)
{
    c.SetResolver([resolves = pc.resolves](const std::string& host) {
        return resolves && host == "dest.example" ? kLoopback : 0u;
    });
    c.SetProxy({static_cast<int>(pc.type), "127.0.0.1", proxyPort, pc.user, pc.user.empty() ? "" : "pw"});
    c.SetCheckPeriods(5, 10);
    c.SetServer("dest.example", 7749, 10, 0, 0, 1);
}

} // namespace

// Every proxy kind, with its replies split at every byte: the connection comes
// up only after the handshake, and the destination's bytes behind the proxy's
// reply reach the subclass whole.
TEST(CAsyncProxySocket, EveryProxyKindOpensTheTunnelWithRepliesSplitAtEveryByte)
{
    for (const ProxyCase& pc : GrantingProxies()) {
        SCOPED_TRACE(pc.name);
        LoopbackPeer proxy(pc.script);
        proxy.SplitEveryByte(true);
        RecordingConnector c;
        UseProxy(c, pc, proxy.Port());
        std::string receivedAtConnect = "unset";
        c.onConnect = [&] { receivedAtConnect = c.received; };
        ASSERT_EQ(c.Start(), 1);
        ASSERT_TRUE(WaitFor([&] { return c.received == kHello; }, 1500)) << c.received;
        EXPECT_EQ(receivedAtConnect, "");
        EXPECT_EQ(proxy.Messages(), pc.requests);
        ASSERT_EQ(c.Send("ping", 4), 1);
        ASSERT_TRUE(WaitFor([&] { return proxy.TunnelBytes() == "ping"; }));
        EXPECT_EQ(c.Count("connect"), 1);
        EXPECT_FALSE(c.Has("close:2:0"));
    }
}

TEST(CAsyncProxySocket, RefusalsEndTheAttemptWithStateTwo)
{
    struct Case
    {
        const char* name;
        ProxyType type;
        std::string user;
        std::vector<PeerStep> script;
    } cases[] = {
        {"socks4 rejected",
         ProxyType::Socks4,
         "",
         {Step(LoopbackPeer::Socks4Request(), "\x00\x5B\x00\x00\x00\x00\x00\x00"s)}},
        {"socks5 no method", ProxyType::Socks5, "", {Step(LoopbackPeer::Socks5Greeting(), "\x05\xFF"s)}},
        {"socks5 wants credentials",
         ProxyType::Socks5,
         "",
         {Step(LoopbackPeer::Socks5Greeting(), "\x05\x02"s)}},
        {"socks5 bad password",
         ProxyType::Socks5,
         "alice",
         {Step(LoopbackPeer::Socks5Greeting(), "\x05\x02"s), Step(LoopbackPeer::Socks5Auth(), "\x01\x01"s)}},
        {"socks5 connect refused",
         ProxyType::Socks5,
         "",
         {Step(LoopbackPeer::Socks5Greeting(), "\x05\x00"s),
          Step(LoopbackPeer::Socks5Connect(), "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s)}},
        {"http 407",
         ProxyType::HttpConnect,
         "",
         {Step(LoopbackPeer::UntilBlankLine(), "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")}},
        {"proxy hangs up", ProxyType::Socks5, "", {Step(LoopbackPeer::Socks5Greeting(), "\x05"s, true)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoopbackPeer proxy(k.script);
        RecordingConnector c;
        UseProxy(c, {k.name, k.type, k.user, true, {}, {}}, proxy.Port());
        ASSERT_EQ(c.Start(), 1);
        ASSERT_TRUE(WaitFor([&] { return c.RunningState() == 2; }));
        const std::vector<std::string> expected{"start", "connecting", "close:2:0", "stop:9"};
        EXPECT_EQ(c.events, expected);
    }
}

TEST(CAsyncProxySocket, UnreachableProxyIsAConnectFailure)
{
    const RefusingPort refusing;
    RecordingConnector c;
    UseProxy(c, {"socks5", ProxyType::Socks5, "", true, {}, {}}, refusing.Port());
    ASSERT_EQ(c.Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return c.RunningState() == 2; }));
    const std::vector<std::string> expected{"start", "connecting", "close:3:10061", "stop:9"};
    EXPECT_EQ(c.events, expected);
}

namespace {

class ProbeSocket final : public CAsyncProxySocket
{
public:
    int proxyErrors = 0;

protected:
    void OnProxyError(int) override { ++proxyErrors; }
};

} // namespace

TEST(CAsyncProxySocket, SendAndReceiveWouldBlockDuringTheHandshake)
{
    PeerStep never;
    never.complete = [](std::string_view) { return std::size_t{0}; };
    LoopbackPeer proxy({never});
    ProbeSocket socket;
    ASSERT_EQ(socket.Create(), 1);
    socket.SetProxy(static_cast<int>(ProxyType::HttpConnect), "127.0.0.1", proxy.Port());
    socket.SetResolver([](const std::string&) { return 0u; });
    ASSERT_EQ(socket.Connect("dest.example", 80), 1);
    ASSERT_TRUE(WaitFor([&] { return socket.ProxyStep() == 1; }));
    EXPECT_EQ(socket.Send("data", 4), -1);
    EXPECT_EQ(socket.LastError(), SOCKERR_WOULD_BLOCK);
    char buffer[8];
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(socket.LastError(), SOCKERR_WOULD_BLOCK);
    Pump(20);
    EXPECT_EQ(proxy.BytesReceived(),
              std::string("CONNECT dest.example:80 HTTP/1.1\r\nHost: dest.example:80\r\n\r\n").size());
    EXPECT_EQ(socket.proxyErrors, 0);
}

TEST(CAsyncProxySocket, Socks4WithAnUnresolvedNameFailsAtOnceWithErrorSeven)
{
    ProbeSocket socket;
    ASSERT_EQ(socket.Create(), 1);
    socket.SetProxy(static_cast<int>(ProxyType::Socks4), "127.0.0.1", 1080);
    socket.SetResolver([](const std::string&) { return 0u; });
    EXPECT_EQ(socket.Connect("dest.example", 80), 0);
    EXPECT_EQ(socket.ProxyError(), PROXYERROR_SOCKS4_NORESOLVE);
    EXPECT_EQ(socket.LastError(), SOCKERR_INVALID_ARGUMENT);
    EXPECT_EQ(socket.PendingOperation(), 0);
}

// The first line of an HTTP proxy's refusal is the proxy's text: its log line
// shows it escaped and bounded, so a line end inside it forges no line.
TEST(CAsyncProxySocket, AnHttpProxysRefusalIsLoggedEscapedOnOneLine)
{
    const std::string reply =
        "HTTP/1.1 407 p1:a\n2026-01-01 00:00:00 forged\x1b[2J" + std::string(7000, 'x') + "\r\n\r\n";
    LoopbackPeer proxy({Step(LoopbackPeer::UntilBlankLine(), reply)});
    RecordingConnector c;
    UseProxy(c, {"http", ProxyType::HttpConnect, "", true, {}, {}}, proxy.Port());
    const logcheck::CLogLines log;
    ASSERT_EQ(c.Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return c.RunningState() == 2; }));
    log.ExpectOneEscapedLine("p1:", "a\\n2026");
}
