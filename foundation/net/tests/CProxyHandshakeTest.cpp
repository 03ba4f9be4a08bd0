/*
 * Checks a proxy client handshake with no socket involved: the tests hand it reply bytes as
 * strings and compare the bytes it wants sent. Begin configures the object through SetProxy and
 * asks for the first request; replies then go in through Feed, either directly or split into small
 * reads by FeedInSteps, until the handshake reports Done or an error. The order SetProxy, Begin,
 * Feed matters, and the last test shows the result of leaving out Begin. Several tests append
 * bytes of the destination behind the proxy's reply, and these have to come back untouched.
 */
#include "foundation/net/CProxyHandshake.h"

#include "foundation/net/ProxySettings.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

constexpr std::uint32_t kAddr = 0x0A000102; // 10.0.1.2
// Stands for a destination that speaks first: its 14 bytes may share a read with the end of the
// proxy's reply, and the handshake must not swallow them.
const std::string kTrailing = "\x01\x02server-first"s;

int T(ProxyType t)
{
    return static_cast<int>(t);
}

// Feeds `reply` the way a socket would deliver it: `step` bytes per read,
// each read offering everything that has arrived and is still unconsumed.
// Returns the bytes the handshake left (the destination's bytes) and every
// message it asked to send.
struct Fed
{
    std::string left;
    std::vector<std::string> sent;
};

// With an 8-byte grant, 14 trailing bytes and step 3, a handshake that is done after the third
// read has pos at 9: one trailing byte is in `arrived` and the other 13 were never read. Both
// parts together make up `left`.
Fed FeedInSteps(CProxyHandshake& hs, const std::string& reply, std::size_t step)
{
    Fed fed;
    std::string arrived;
    std::size_t pos = 0;
    while (pos < reply.size() && !hs.Done() && !hs.Failed()) {
        arrived += reply.substr(pos, step);
        pos += step;
        std::string toSend;
        const std::size_t used = hs.Feed(arrived, toSend);
        // Only the consumed bytes go; an incomplete message stays in front and is offered again
        // together with the next read.
        arrived.erase(0, used);
        // Feeds that ask for nothing leave no entry, so an index into `sent` counts messages, not
        // reads.
        if (!toSend.empty())
            fed.sent.push_back(toSend);
    }
    // The last step can carry pos past the end of the reply, where substr would throw, so the
    // remainder is taken only while pos is inside.
    fed.left = arrived + (pos < reply.size() ? reply.substr(pos) : std::string());
    return fed;
}

// A failed Begin is recorded as a test failure here but does not stop the caller, which then goes
// on with whatever request holds.
std::string Begin(CProxyHandshake& hs, ProxyType type, std::string_view host, std::uint32_t addr,
                  std::uint16_t port = 8000, bool creds = false, std::string user = "u",
                  std::string pass = "p")
{
    hs.SetProxy(T(type), std::move(user), std::move(pass), creds);
    std::string request;
    EXPECT_EQ(hs.Begin(host, addr, port, request), PROXYERROR_NONE);
    return request;
}

} // namespace

// Credentials are switched on with user "u", yet the ninth byte is already the terminator of an
// empty user id. Port 0x1F40 (8000) goes out high byte first.
TEST(CProxyHandshake, Socks4RequestCarriesTheResolvedAddressAndNoUserId)
{
    CProxyHandshake hs;
    // The s suffix is needed on these literals: as a plain C string the expected request would end
    // at its first zero byte.
    EXPECT_EQ(Begin(hs, ProxyType::Socks4, "quote.example", kAddr, 0x1F40, true),
              "\x04\x01\x1F\x40\x0A\x00\x01\x02\x00"s);
    EXPECT_EQ(hs.Step(), 1);
}

// Address 0 means that the name was not resolved. The request must stay empty, so that a caller
// has nothing to send by mistake.
TEST(CProxyHandshake, Socks4RefusesANameThatDidNotResolve)
{
    CProxyHandshake hs;
    hs.SetProxy(T(ProxyType::Socks4), "", "", false);
    std::string request;
    EXPECT_EQ(hs.Begin("quote.example", 0, 80, request), PROXYERROR_SOCKS4_NORESOLVE);
    EXPECT_TRUE(request.empty());
}

// The zero after the address ends the empty user id; the name follows with a terminator of its
// own. Port 80 is sent as 00 50.
TEST(CProxyHandshake, Socks4ASendsTheNameBehindAddressZeroZeroZeroOne)
{
    CProxyHandshake hs;
    EXPECT_EQ(Begin(hs, ProxyType::Socks4A, "q.example", 0, 80),
              "\x04\x01\x00\x50\x00\x00\x00\x01\x00q.example\x00"s);
}

TEST(CProxyHandshake, Socks4GrantCompletesAtEveryReadSplitAndLeavesTheServersBytes)
{
    // Steps 1 to 7 cut inside the 8-byte reply, 8 ends exactly with it, and 9 brings the first
    // trailing byte in the same read.
    for (std::size_t step = 1; step <= 9; ++step) {
        CProxyHandshake hs;
        Begin(hs, ProxyType::Socks4, "h", kAddr);
        const Fed fed = FeedInSteps(hs, "\x00\x5A\x00\x00\x00\x00\x00\x00"s + kTrailing, step);
        EXPECT_TRUE(hs.Done()) << "step " << step;
        EXPECT_FALSE(hs.Failed());
        EXPECT_EQ(fed.left, kTrailing) << "step " << step;
    }
}

// The first reply has the wrong status (5B), the second the right status (5A) behind a first byte
// that is not zero; either one is enough to fail.
TEST(CProxyHandshake, Socks4RefusalsFail)
{
    for (const std::string& reply :
         {"\x00\x5B\x00\x00\x00\x00\x00\x00"s, "\x04\x5A\x00\x00\x00\x00\x00\x00"s}) {
        CProxyHandshake hs;
        Begin(hs, ProxyType::Socks4, "h", kAddr);
        FeedInSteps(hs, reply, 1);
        EXPECT_EQ(hs.Error(), PROXYERROR_REQUESTFAILED);
        EXPECT_FALSE(hs.Done());
    }
}

// A known address goes out as type 1 with four bytes; with address 0 the name is sent as type 3
// behind its length, here 9 for q.example. The port comes last in both.
TEST(CProxyHandshake, Socks5WithoutCredentialsConnectsByAddressOrName)
{
    struct Case
    {
        const char* host;
        std::uint32_t addr;
        std::string connect;
    } cases[] = {
        {"h", kAddr, "\x05\x01\x00\x01\x0A\x00\x01\x02\x1F\x40"s},
        {"q.example", 0, "\x05\x01\x00\x03\x09q.example\x1F\x40"s},
    };
    for (const Case& c : cases) {
        CProxyHandshake hs;
        EXPECT_EQ(Begin(hs, ProxyType::Socks5, c.host, c.addr, 0x1F40), "\x05\x01\x00"s);
        std::string toSend;
        // Feed does two things in one call: it consumes the two-byte method answer and hands back
        // the connect request.
        EXPECT_EQ(hs.Feed("\x05\x00"s, toSend), 2u);
        EXPECT_EQ(toSend, c.connect);
        EXPECT_EQ(hs.Step(), 3);
    }
}

// The connect reply's length follows its address type: IPv4, name, IPv6.
TEST(CProxyHandshake, Socks5ConnectReplyLengthFollowsTheAddressType)
{
    // The lengths are 4+4+2 = 10 bytes for IPv4, 4+1+5+2 = 12 for the name with its length byte,
    // and 4+16+2 = 22 for IPv6. A wrong length would shift the trailing bytes that the test
    // compares.
    const std::string replies[] = {
        "\x05\x00\x00\x01\x7F\x00\x00\x01\x1F\x40"s,
        "\x05\x00\x00\x03\x05proxy\x1F\x40"s,
        "\x05\x00\x00\x04"s + std::string(16, '\xAB') + "\x1F\x40"s,
    };
    for (const std::string& reply : replies) {
        // The largest step puts the method answer and the whole connect reply into the first read
        // and holds back only the last two trailing bytes.
        for (std::size_t step : {std::size_t{1}, std::size_t{3}, reply.size() + kTrailing.size()}) {
            CProxyHandshake hs;
            Begin(hs, ProxyType::Socks5, "h", kAddr);
            const Fed fed = FeedInSteps(hs, "\x05\x00"s + reply + kTrailing, step);
            EXPECT_TRUE(hs.Done()) << "type " << int(reply[3]) << " step " << step;
            EXPECT_EQ(fed.left, kTrailing) << "type " << int(reply[3]) << " step " << step;
        }
    }
}

// The rows follow the order of the exchange: wrong version, a password method although no
// credentials were enabled, no acceptable method, a rejected login, then a connect reply with code
// 5 and one with the unknown address type 7.
TEST(CProxyHandshake, Socks5RefusalsGiveTheirCodes)
{
    struct Case
    {
        bool creds;
        std::string reply;
        int error;
    } cases[] = {
        {false, "\x04\x00"s, PROXYERROR_SOCKS5_VERSION},
        {false, "\x05\x02"s, PROXYERROR_SOCKS5_NOCREDS},
        {false, "\x05\xFF"s, PROXYERROR_SOCKS5_METHOD},
        {true, "\x05\x02\x01\x01"s, PROXYERROR_SOCKS5_AUTH},
        {false, "\x05\x00\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s, PROXYERROR_REQUESTFAILED},
        {false, "\x05\x00\x05\x00\x00\x07\x00\x00\x00\x00\x00\x00"s, PROXYERROR_REQUESTFAILED},
    };
    for (const Case& c : cases) {
        CProxyHandshake hs;
        Begin(hs, ProxyType::Socks5, "h", kAddr, 80, c.creds);
        FeedInSteps(hs, c.reply, 1);
        EXPECT_EQ(hs.Error(), c.error) << testing::PrintToString(c.reply);
        EXPECT_FALSE(hs.Done());
    }
}

// With credentials on, the greeting offers two methods, 2 and 0. The replies then draw out exactly
// two messages: the login after the method answer and the connect request after the login is
// accepted.
TEST(CProxyHandshake, Socks5SendsUserAndPasswordWhenAsked)
{
    CProxyHandshake hs;
    EXPECT_EQ(Begin(hs, ProxyType::Socks5, "h", kAddr, 0x1F40, true, "alice", "s3cret"), "\x05\x02\x02\x00"s);
    const Fed fed = FeedInSteps(hs, "\x05\x02\x01\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s, 1);
    ASSERT_EQ(fed.sent.size(), 2u);
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the a of alice would become part of \x05.
    EXPECT_EQ(fed.sent[0], "\x01\x05"
                           "alice\x06s3cret"s);
    EXPECT_EQ(fed.sent[1], "\x05\x01\x00\x01\x0A\x00\x01\x02\x1F\x40"s);
    EXPECT_TRUE(hs.Done());
}

// Names and credentials that do not fit their length byte are refused, never cut.
TEST(CProxyHandshake, RefusesFieldsLongerThanTheirLengthByte)
{
    // One more than the 255 that a length byte can hold.
    const std::string longText(256, 'x');
    struct Case
    {
        ProxyType type;
        std::string host;
        bool creds;
        std::string user;
        std::string pass;
    } cases[] = {
        {ProxyType::Socks5, "h", true, longText, "p"},     {ProxyType::Socks5, "h", true, "u", longText},
        {ProxyType::Socks5, longText, false, "", ""},      {ProxyType::Socks4A, longText, false, "", ""},
        {ProxyType::HttpConnect, longText, false, "", ""},
    };
    for (const Case& c : cases) {
        CProxyHandshake hs;
        hs.SetProxy(T(c.type), c.user, c.pass, c.creds);
        std::string request;
        EXPECT_EQ(hs.Begin(c.host, 0, 80, request), PROXYERROR_BADFIELD) << int(c.type);
        EXPECT_TRUE(request.empty());
        // A refused Begin leaves the object at step 0, as if no request had been made.
        EXPECT_EQ(hs.Step(), 0);
    }
    // 255 bytes still fit.
    CProxyHandshake hs;
    // Begin itself expects PROXYERROR_NONE, so the call is the whole check. Address 0 makes the
    // 255-byte name part of what has to fit.
    Begin(hs, ProxyType::Socks5, std::string(255, 'n'), 0, 80, true, std::string(255, 'u'),
          std::string(255, 'p'));
}

// Control bytes never reach a CONNECT line or a SOCKS name.
TEST(CProxyHandshake, RefusesHostNamesWithControlBytesOrBlanks)
{
    for (ProxyType type : {ProxyType::HttpConnect, ProxyType::Socks4A, ProxyType::Socks5}) {
        // The name with a zero byte is split in two literals, since \x00b would be read as the
        // single byte 0B. The empty name is refused with the same code.
        for (const std::string& host : {"evil.example\r\nX-Injected: 1"s, "a\nb"s,
                                        "a\x00"
                                        "b"s,
                                        "a b"s, ""s}) {
            CProxyHandshake hs;
            hs.SetProxy(T(type), "", "", false);
            std::string request;
            EXPECT_EQ(hs.Begin(host, 0, 80, request), PROXYERROR_BADFIELD) << int(type);
            EXPECT_TRUE(request.empty());
        }
    }
}

TEST(CProxyHandshake, HttpConnectRequestWithAndWithoutCredentials)
{
    CProxyHandshake hs;
    EXPECT_EQ(Begin(hs, ProxyType::HttpConnect, "quote.example", kAddr, 7709),
              "CONNECT quote.example:7709 HTTP/1.1\r\nHost: quote.example:7709\r\n\r\n");
    // Long credentials stay one header value: standard Base64, no line break.
    const std::string user(40, 'u');
    const std::string pass(30, 'p');
    const std::string request =
        Begin(hs, ProxyType::HttpConnect, "quote.example", kAddr, 7709, true, user, pass);
    const std::string head = "CONNECT quote.example:7709 HTTP/1.1\r\nHost: quote.example:7709\r\n";
    ASSERT_EQ(request.substr(0, head.size()), head);
    const std::size_t a = request.find("Authorization: Basic ");
    const std::size_t p = request.find("Proxy-Authorization: Basic ");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(p, std::string::npos);
    // 21 is the length of "Authorization: Basic " and 27, used below, that of
    // "Proxy-Authorization: Basic ". The token runs up to the next line end.
    const std::string token = request.substr(a + 21, request.find("\r\n", a) - a - 21);
    EXPECT_EQ(token.size(), 96u); // 71 bytes -> 24 groups, no break, one "="
    EXPECT_EQ(token.substr(0, 4), "dXV1");
    EXPECT_EQ(token.back(), '=');
    EXPECT_EQ(request.substr(p + 27, token.size() + 4), token + "\r\n\r\n");
    // Nothing may follow the blank line, as it would reach the destination as its first bytes.
    EXPECT_EQ(request.size(), p + 27 + token.size() + 4);
}

TEST(CProxyHandshake, HttpTwoHundredCompletesAtEverySplitAndKeepsTrailingBytes)
{
    const std::string reply = "HTTP/1.0 200 Connection established\r\nProxy-Agent: sim\r\n\r\n";
    // Steps 1 and 2 cut within line ends and the blank line; the last step delivers header and
    // trailing bytes in a single read.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, reply.size() + 20}) {
        CProxyHandshake hs;
        Begin(hs, ProxyType::HttpConnect, "h", kAddr);
        const Fed fed = FeedInSteps(hs, reply + kTrailing, step);
        EXPECT_TRUE(hs.Done()) << step;
        EXPECT_EQ(fed.left, kTrailing) << step;
    }
}

// The status line alone decides: it is consumed, and the header lines behind it are left over,
// never having been needed.
TEST(CProxyHandshake, HttpRefusalFailsWhenTheFirstLineCompletes)
{
    const std::string line = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    CProxyHandshake hs;
    Begin(hs, ProxyType::HttpConnect, "h", kAddr);
    const Fed fed = FeedInSteps(hs, line + "Proxy-Authenticate: Basic\r\n\r\n", 1);
    EXPECT_EQ(hs.Error(), PROXYERROR_REQUESTFAILED);
    EXPECT_EQ(fed.left, "Proxy-Authenticate: Basic\r\n\r\n");

    // "SOCKS" has no line end, so it must be refused for not beginning like an HTTP reply instead
    // of being waited on. The second lacks the blank before its status, and the third is not a 2xx
    // answer.
    for (const std::string& bad : {"SOCKS"s, "HTTP/1.1200 OK\r\n"s, "HTTP/1.1 302 Found\r\n"s}) {
        CProxyHandshake other;
        Begin(other, ProxyType::HttpConnect, "h", kAddr);
        FeedInSteps(other, bad, 1);
        EXPECT_EQ(other.Error(), PROXYERROR_REQUESTFAILED) << bad;
    }
}

TEST(CProxyHandshake, HttpReplyHeaderWithoutEndIsRefused)
{
    CProxyHandshake hs;
    Begin(hs, ProxyType::HttpConnect, "h", kAddr);
    std::string toSend;
    hs.Feed("HTTP/1.1 200 OK\r\n", toSend);
    const std::string filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
    // Each filler line is 112 bytes, so up to 22,400 bytes arrive without a blank line. No single
    // call is large; the handshake has to give up on the sum.
    for (int i = 0; i < 200 && !hs.Failed(); ++i)
        hs.Feed(filler, toSend);
    EXPECT_EQ(hs.Error(), PROXYERROR_REQUESTFAILED);
}

// With SetProxy but no Begin there is no request to answer, so even a well-formed reply is an
// error and none of it is consumed.
TEST(CProxyHandshake, AReplyBeforeTheRequestFails)
{
    CProxyHandshake hs;
    hs.SetProxy(T(ProxyType::Socks5), "", "", false);
    std::string toSend;
    EXPECT_EQ(hs.Feed("\x05\x00"s, toSend), 0u);
    EXPECT_EQ(hs.Error(), PROXYERROR_REQUESTFAILED);
}
