#include "foundation/net/CWinHttpAsyncDown.h"

#include "foundation/net/tests/LoopbackPeer.h"
#include "foundation/net/tests/RecordingConnector.h"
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
    std::vector<End> ends;
    std::string body;

    void OnFinished(int code, int error) override
    {
        ends.emplace_back(code, error);
        body = m_body;
        CWinHttpAsyncDown::OnFinished(code, error);
    }
};

// The system proxy configuration comes from the environment here; the
// loopback fixtures must be reached directly.
void NoProxyFromTheEnvironment()
{
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

std::string Url(quint16 port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/server_v4/serverlist.php?productid=2&version=0";
}

} // namespace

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
        ASSERT_EQ(down.Download(Url(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
        Pump(20);
        EXPECT_EQ(down.ends, (std::vector<End>{c.end}));
        EXPECT_EQ(down.body, c.body);
        ASSERT_FALSE(server.Messages().empty()); // a request the server dropped may be sent twice
        EXPECT_NE(server.Messages()[0].find("\r\nAccept: */*\r\n"), std::string::npos);
    }
}

TEST(CWinHttpAsyncDown, UnreachableServerIsASendFailure)
{
    NoProxyFromTheEnvironment();
    RecordingDown down;
    ASSERT_EQ(down.Download(Url(ClosedPort()).c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
    EXPECT_EQ(down.ends, (std::vector<End>{{CWinHttpAsyncDown::kSendRequest, 12029}}));
}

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
    PeerStep silent;
    silent.complete = LoopbackPeer::UntilBlankLine();
    LoopbackPeer slow({silent});
    LoopbackPeer quick = LoopbackPeer::HttpServer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    RecordingDown down;
    ASSERT_EQ(down.Download(Url(slow.Port()).c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return slow.Messages().size() == 1; }));
    ASSERT_EQ(down.Download(Url(quick.Port()).c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
    Pump(30);
    EXPECT_EQ(down.ends, (std::vector<End>{{0, 0}}));
    EXPECT_EQ(down.body, "ok");
}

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
        ASSERT_EQ(down.Download(Url(server.Port()).c_str()), 1);
        ASSERT_TRUE(WaitFor([&] { return !down.ends.empty(); }));
        Pump(20);
        EXPECT_EQ(down.ends, (std::vector<End>{c.end}));
        EXPECT_EQ(down.body, c.body);
    }
}
