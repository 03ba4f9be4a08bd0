/*
 * Runs real HTTP downloads against scripted servers on the loopback address and checks the (code,
 * error) pairs and the body that are reported. Download only starts the work and returns 1, or
 * returns 0 when it refuses the URL; a result arrives later through OnFinished, where
 * RecordingDown stores it. The tests therefore clear the proxy variables first, start a download
 * and wait until an end is recorded. Several then pump a little longer, so that a second report
 * would show up in the comparison.
 */
#include "foundation/net/CWinHttpAsyncDown.h"

#include "foundation/net/tests/FloodPeer.h"
#include "foundation/net/tests/LoopbackPeer.h"
#include "foundation/net/tests/RecordingConnector.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/WaitFor.h"

#include <QtGlobal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>

namespace {

using End = std::pair<int, int>;

class RecordingDown : public CWinHttpAsyncDown
{
public:
    // A list and not a single value, so that a download reporting twice fails the comparison.
    std::vector<End> ends;
    std::string body;

    void OnFinished(int code, int error) override
    {
        ends.emplace_back(code, error);
        // Copied before the base handler runs, so what the tests compare does not depend on what
        // that handler does with m_body.
        body = m_body;
        CWinHttpAsyncDown::OnFinished(code, error);
    }
};

// The system proxy configuration comes from the environment here; the
// loopback fixtures must be reached directly.
void NoProxyFromTheEnvironment()
{
    // Both spellings are listed because environment names are case-sensitive on Unix-like systems.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        SetTestVariable(name, std::nullopt);
}

std::string ServerListUrl(quint16 port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/server_v4/serverlist.php?productid=2&version=0";
}

} // namespace

// An HTTP error status is reported as code 7 with the status as the error, and its body is
// withheld: the 404 row sends nine bytes but expects an empty body. The chunked row expects "abc"
// without the chunk framing.
TEST(CWinHttpAsyncDown, MapsEachResultToItsCode)
{
    NoProxyFromTheEnvironment();
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        bool closeAfter;
        End end;
        std::string body;
    } cases[] = {
        {"200 with a length",
         {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<list/>\r\n"},
         false,
         {0, 0},
         "<list/>\r\n"},
        {"200 chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         false,
         {0, 0},
         "abc"},
        {"404 with a body",
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"},
         false,
         {7, 404},
         ""},
        {"closed without an answer", {}, true, {CWinHttpAsyncDown::kReceiveResponse, 12030}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer server = LoopbackPeer::HttpServer(c.pieces, c.closeAfter);
        RecordingDown down;
        ASSERT_EQ(down.Download(ServerListUrl(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
        Pump(20);
        EXPECT_EQ(down.ends, (std::vector<End>{c.end}));
        EXPECT_EQ(down.body, c.body);
        // An assertion rather than an expectation, because the next line reads the first element.
        ASSERT_FALSE(server.Messages().empty()); // a request the server dropped may be sent twice
        // The line ends on both sides make sure that this is a whole header line and not part of
        // another one.
        EXPECT_NE(server.Messages()[0].find("\r\nAccept: */*\r\n"), std::string::npos);
    }
}

// Download still returns 1 here: a server that cannot be reached is only found out later and is
// reported through OnFinished.
TEST(CWinHttpAsyncDown, UnreachableServerIsASendFailure)
{
    NoProxyFromTheEnvironment();
    const RefusingPort refusing;
    RecordingDown down;
    ASSERT_EQ(down.Download(ServerListUrl(refusing.Port()).c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
    EXPECT_EQ(down.ends, (std::vector<End>{{CWinHttpAsyncDown::kSendRequest, 12029}}));
}

// A refused URL is told by the return value alone; no OnFinished follows, so a caller must not
// wait for one. A null URL is treated the same way.
TEST(CWinHttpAsyncDown, RefusesUrlsThatCannotBeRequested)
{
    NoProxyFromTheEnvironment();
    RecordingDown down;
    for (const char* url : {"ftp://127.0.0.1/a", "not a url", "http://", "http:///path"})
        EXPECT_EQ(down.Download(url), 0) << url;
    EXPECT_EQ(down.Download(nullptr), 0);
    Pump(20);
    EXPECT_TRUE(down.ends.empty());
}

TEST(CWinHttpAsyncDown, ANewDownloadDropsTheRunningOne)
{
    NoProxyFromTheEnvironment();
    // A step without replies: the server reads the whole request and then says nothing, which
    // keeps the first download pending.
    PeerStep silent;
    silent.complete = LoopbackPeer::UntilBlankLine();
    LoopbackPeer slow({silent});
    LoopbackPeer quick = LoopbackPeer::HttpServer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    RecordingDown down;
    ASSERT_EQ(down.Download(ServerListUrl(slow.Port()).c_str()), 1);
    // Waits until the first request has fully arrived, so the second Download really interrupts
    // one that is in progress.
    ASSERT_TRUE(WaitFor([&] { return slow.Messages().size() == 1; }));
    ASSERT_EQ(down.Download(ServerListUrl(quick.Port()).c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
    Pump(30);
    // A single end, that of the second download: the dropped one reports neither success nor
    // failure.
    EXPECT_EQ(down.ends, (std::vector<End>{{0, 0}}));
    EXPECT_EQ(down.body, "ok");
}

// The limit is inclusive: 16 bytes pass and 17 are refused, with the limit itself as the error.
// The first row announces 17 but sends only ten, so the refusal has to come from the header. In
// the second, chunk size 11 is hexadecimal for 17, and the excess shows only as the data arrives.
TEST(CWinHttpAsyncDown, RefusesABodyOverTheLimit)
{
    NoProxyFromTheEnvironment();
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        End end;
        std::string body;
    } cases[] = {
        {"announced over the limit",
         {"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n0123456789"},
         {CWinHttpAsyncDown::kBodyTooLarge, 16},
         ""},
        {"arriving over the limit without a length",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n0123456789abcdefg\r\n0\r\n\r\n"},
         {CWinHttpAsyncDown::kBodyTooLarge, 16},
         ""},
        {"exactly the limit",
         {"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n0123456789abcdef"},
         {CWinHttpAsyncDown::kComplete, 0},
         "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer server = LoopbackPeer::HttpServer(c.pieces);
        RecordingDown down;
        down.SetMaxBodyBytes(16);
        ASSERT_EQ(down.Download(ServerListUrl(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
        Pump(20);
        EXPECT_EQ(down.ends, (std::vector<End>{c.end}));
        EXPECT_EQ(down.body, c.body);
    }
}

// A refused body ends its connection: the server sees the close instead of
// being read on without end.
TEST(CWinHttpAsyncDown, ARefusedBodyClosesItsConnection)
{
    NoProxyFromTheEnvironment();
    struct Case
    {
        const char* name;
        std::string head;
        bool chunked;
    } cases[] = {
        {"an endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"a body announced at 2 GB", "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n", false},
        {"an endless body without a length", "HTTP/1.1 200 OK\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No total is given, so the server writes until the connection ends, whatever length its
        // header announced.
        FloodPeer server(c.head, true, {}, c.chunked);
        RecordingDown down;
        down.SetMaxBodyBytes(4 << 20);
        ASSERT_EQ(down.Download(ServerListUrl(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }, 30000));
        // 4 << 20 is 4,194,304 bytes, the limit set above, returned as the error value.
        EXPECT_EQ(down.ends, (std::vector<End>{{CWinHttpAsyncDown::kBodyTooLarge, 4 << 20}}));
        EXPECT_TRUE(down.body.empty());
        // Compared with the number of connections instead of 1, so that if the client opens more
        // than one, all of them have to be closed.
        EXPECT_TRUE(WaitFor([&] { return server.Closed() == server.Connections(); }, 30000))
            << server.Written() << " bytes written";
    }
}

// Redirects: followed only to the same scheme, host and port, and only a few
// times (a loop ends after kMaxRedirects of them).
TEST(CWinHttpAsyncDown, FollowsAFewRedirectsOnTheSameHostOnly)
{
    NoProxyFromTheEnvironment();
    // This server would answer 200 with a body, so following the redirect would look like a
    // success; its connection count must stay 0.
    LoopbackPeer elsewhere =
        LoopbackPeer::HttpServer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno"}, true);
    auto redirect = [](const std::string& location) {
        return "HTTP/1.1 302 Found\r\nLocation: " + location +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    {
        SCOPED_TRACE("to another port");
        LoopbackPeer server = LoopbackPeer::HttpServer(
            {redirect("http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/list")}, true);
        RecordingDown down;
        ASSERT_EQ(down.Download(ServerListUrl(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }, 30000));
        Pump(50);
        // A redirect that is not followed ends like any other status that is not 200, with 302 as
        // the error.
        EXPECT_EQ(down.ends, (std::vector<End>{{CWinHttpAsyncDown::kStatusNot200, 302}}));
        EXPECT_EQ(elsewhere.Connections(), 0);
    }
    {
        SCOPED_TRACE("in a loop on the same host");
        // One connection, kept: every request on it is redirected to the same path.
        std::vector<PeerStep> steps(8);
        // Eight scripted answers cover the first request and seven redirects; a larger
        // kMaxRedirects would need more steps here.
        for (PeerStep& step : steps) {
            step.complete = LoopbackPeer::UntilBlankLine();
            step.replies = {"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"};
        }
        LoopbackPeer server(steps);
        RecordingDown down;
        ASSERT_EQ(down.Download(ServerListUrl(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }, 30000));
        Pump(50);
        EXPECT_EQ(down.ends, (std::vector<End>{{CWinHttpAsyncDown::kStatusNot200, 302}}));
        // The first request plus one for each redirect followed.
        EXPECT_EQ(server.Messages().size(), 1u + CWinHttpAsyncDown::kMaxRedirects);
    }
    {
        SCOPED_TRACE("once on the same host");
        PeerStep moved;
        moved.complete = LoopbackPeer::UntilBlankLine();
        moved.replies = {"HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n"};
        PeerStep list;
        list.complete = LoopbackPeer::UntilBlankLine();
        list.replies = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
        LoopbackPeer server({moved, list});
        RecordingDown down;
        ASSERT_EQ(down.Download(ServerListUrl(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }, 30000));
        EXPECT_EQ(down.ends, (std::vector<End>{{CWinHttpAsyncDown::kComplete, 0}}));
        EXPECT_EQ(down.body, "ok");
        ASSERT_EQ(server.Messages().size(), 2u);
        // rfind with position 0 matches only at the very start of the message; the blank after the
        // path rules out a longer one.
        EXPECT_EQ(server.Messages()[1].rfind("GET /moved ", 0), 0u) << server.Messages()[1];
    }
}
