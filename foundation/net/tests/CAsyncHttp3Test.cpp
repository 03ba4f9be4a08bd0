/*
 * Tests the HTTP client against scripted peers on the loopback address: request bytes, response
 * framing, time-outs, proxies, URL checks and calls made from inside its callbacks. RecordingHttp
 * keeps the body bytes and ends it is given, and the tests pump events until an end arrives. Many
 * then pump a little longer or check again, so that a second report of the same download would
 * show up. Where time matters a fake clock stands in for the real one.
 */
#include "foundation/net/CAsyncHttp3.h"

#include "foundation/net/tests/LoopbackPeer.h"
#include "foundation/net/tests/RecordingConnector.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/WaitFor.h"

#include <gtest/gtest.h>
#include <utility>

namespace {

using namespace std::string_literals;
using End = std::pair<int, int>;

class RecordingHttp : public CAsyncHttp3
{
public:
    using CAsyncHttp3::CAsyncHttp3;
    // Not cleared between downloads, so two bodies of "abc" read as "abcabc".
    std::string body;
    std::vector<End> ends;
    std::function<void(int, int)> onEnd;

    void OnProcessData(const char* data, int len) override
    {
        body.append(data, static_cast<std::size_t>(len));
    }
    void OnFinishedDownload(int reason, int error) override
    {
        // Recorded before onEnd runs, so a callback can tell from the size of `ends` which
        // download has just ended.
        ends.emplace_back(reason, error);
        if (onEnd)
            onEnd(reason, error);
    }
};

std::string Url(quint16 port, const std::string& object = "/file.bin")
{
    return "http://127.0.0.1:" + std::to_string(port) + object;
}

// The colons have no space after them; the comparisons are exact, so any change in header text or
// order fails the tests.
const std::string kRequestTail =
    "Accept:*/*\r\nUser-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
    "Connection:Keep-Alive\r\n\r\n";

} // namespace

TEST(CAsyncHttp3, SendsTheRequestTextByteForByte)
{
    LoopbackPeer server = LoopbackPeer::HttpServer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    RecordingHttp http;
    ASSERT_EQ(http.m_download.Download(Url(server.Port(), "/data/pkg.zip?v=3&x=y").c_str(), 10), 1);
    ASSERT_TRUE(WaitFor([&] { return !http.ends.empty(); }));
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(server.Messages()[0],
              "GET /data/pkg.zip?v=3&x=y HTTP/1.1\r\nHost:127.0.0.1\r\n" + kRequestTail);
    EXPECT_EQ(http.ends, (std::vector<End>{{HTTPEND_COMPLETE, 0}}));
}

// Each fixture ends exactly once with its reason; non-2xx statuses are failures.
TEST(CAsyncHttp3, FixtureServerResponsesEndOnceWithTheirReason)
{
    // Over 2000 bytes in a single line, which takes the header of one case past 1 KiB.
    const std::string longHeader = "X-Padding: " + std::string(2000, 'p') + "\r\n";
    // An end of {-1, 0} is HTTPEND_COMPLETE. The bodies show what the owner gets to see on
    // failure: nothing of a 404 page or of an answer without a length, but the 4 bytes that came
    // before the server hung up on a promised 100. In the chunked case the sizes 4 and 5 give the
    // 9 bytes of "wikipedia", with no framing left in between.
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        // Cuts the response at every byte, so chunk sizes, line ends and data can all be split
        // between reads.
        bool splitEveryByte;
        bool closeAfter;
        End end;
        std::string body;
    } cases[] = {
        {"length, body with the header",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         false,
         false,
         {-1, 0},
         "hello"},
        {"length, body apart",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "01234", "56789"},
         false,
         false,
         {-1, 0},
         "0123456789"},
        {"chunked at every byte",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n5\r\npedia\r\n0\r\n\r\n"},
         true,
         false,
         {-1, 0},
         "wikipedia"},
        {"404 with a body",
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 40\r\n\r\n<TITLE>404 Not Found</TITLE> padding..."},
         false,
         false,
         {HTTPEND_STATUS, 404},
         ""},
        {"header over 1 KiB",
         {"HTTP/1.1 200 OK\r\n" + longHeader + "Content-Length: 3\r\n\r\nabc"},
         false,
         false,
         {-1, 0},
         "abc"},
        {"content-length 0", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, false, {-1, 0}, ""},
        {"lower-case names",
         {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nxyz"},
         false,
         false,
         {-1, 0},
         "xyz"},
        {"header end on a read boundary",
         {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r", "\nbody"},
         false,
         false,
         {-1, 0},
         "body"},
        {"no length", {"HTTP/1.1 200 OK\r\n\r\nbody"}, false, false, {HTTPEND_NO_LENGTH, 0}, ""},
        {"server hangs up early",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"},
         false,
         true,
         {HTTPEND_CLOSED, 0},
         "part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer server = LoopbackPeer::HttpServer(c.pieces, c.closeAfter);
        server.SplitEveryByte(c.splitEveryByte);
        CFakeClock clock; // never moves: nothing here may wait for a time-out
        RecordingHttp http(&clock);
        http.m_download.SetCheckPeriods(5, 10);
        ASSERT_EQ(http.m_download.Download(Url(server.Port()).c_str(), 10), 1);
        ASSERT_TRUE(WaitFor([&] { return !http.ends.empty(); }));
        // Goes on after the first end, because the comparison below also has to catch a second
        // one.
        Pump(30);
        EXPECT_EQ(http.ends, (std::vector<End>{c.end}));
        EXPECT_EQ(http.body, c.body);
    }
}

TEST(CAsyncHttp3, UnreachableServerIsReportedOnce)
{
    const RefusingPort refusing;
    RecordingHttp http;
    http.m_download.SetCheckPeriods(5, 10);
    ASSERT_EQ(http.m_download.Download(Url(refusing.Port()).c_str(), 10), 1);
    ASSERT_TRUE(WaitFor([&] { return !http.ends.empty(); }));
    Pump(50);
    // 10061 is the Winsock number for a refused connection.
    EXPECT_EQ(http.ends, (std::vector<End>{{HTTPEND_CONNECT, 10061}}));
}

TEST(CAsyncHttp3, SilentServerEndsByTheReceiveTimeout)
{
    // A step without replies: the peer reads the request up to its blank line and then says
    // nothing.
    PeerStep silent;
    silent.complete = LoopbackPeer::UntilBlankLine();
    LoopbackPeer server({silent});
    CFakeClock clock;
    RecordingHttp http(&clock);
    // Periods this long keep the client's own checks out of the way, so the calls to CheckState
    // below decide when the time-out is noticed.
    http.m_download.SetCheckPeriods(1000000, 1000000);
    ASSERT_EQ(http.m_download.Download(Url(server.Port()).c_str(), 15), 1);
    // The request must have arrived before the clock moves, so that the receive time-out is tested
    // and not the connect.
    ASSERT_TRUE(WaitFor([&] { return server.Messages().size() == 1; }));
    // With a limit of 15 seconds, exactly 15000 ms is not yet too long; at 16000 ms it is, and the
    // second check in a row must not report again.
    clock.Advance(15000);
    http.m_download.CheckState();
    EXPECT_TRUE(http.ends.empty());
    clock.Advance(1000);
    http.m_download.CheckState();
    http.m_download.CheckState();
    EXPECT_EQ(http.ends, (std::vector<End>{{HTTPEND_RECEIVE_TIMEOUT, 0}}));
}

TEST(CAsyncHttp3, StopByTheCallerReportsOne)
{
    PeerStep silent;
    silent.complete = LoopbackPeer::UntilBlankLine();
    LoopbackPeer server({silent});
    RecordingHttp http;
    ASSERT_EQ(http.m_download.Download(Url(server.Port()).c_str(), 15), 1);
    ASSERT_TRUE(WaitFor([&] { return server.Messages().size() == 1; }));
    http.m_download.Stop(1);
    // Checked without pumping events: Stop reports the end before it returns.
    EXPECT_EQ(http.ends, (std::vector<End>{{HTTPEND_STOPPED, 0}}));
}

TEST(CAsyncHttp3, TheNextDownloadMayStartFromTheEndCallback)
{
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    PeerStep step;
    step.complete = LoopbackPeer::UntilBlankLine();
    step.replies = {response};
    LoopbackPeer server({step});
    RecordingHttp http;
    http.m_download.SetCheckPeriods(5, 10);
    const std::string url = Url(server.Port());
    // Starts the second download while the first is still inside its end callback. The size test
    // lets only the first end do so, otherwise the downloads would go on without stopping.
    http.onEnd = [&](int reason, int) {
        if (reason == HTTPEND_COMPLETE && http.ends.size() == 1)
            http.m_download.Download(url.c_str(), 10);
    };
    ASSERT_EQ(http.m_download.Download(url.c_str(), 10), 1);
    ASSERT_TRUE(WaitFor([&] { return http.ends.size() == 2; }));
    Pump(30);
    EXPECT_EQ(http.ends, (std::vector<End>{{-1, 0}, {-1, 0}}));
    EXPECT_EQ(http.body, "abcabc");
    // Each download opens a connection of its own, although the request says Keep-Alive.
    EXPECT_EQ(server.Connections(), 2);
}

TEST(CAsyncHttp3, DownloadsThroughTheUsersProxy)
{
    const std::string response =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nthrough\r\n0\r\n\r\n";
    struct Case
    {
        const char* name;
        ProxyType type;
        std::vector<PeerStep> script;
    } cases[] = {
        {"socks5",
         ProxyType::Socks5,
         {{LoopbackPeer::Socks5Greeting(), {"\x05\x00"s}, false},
          {LoopbackPeer::Socks5Connect(), {"\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x50"s}, false}}},
        {"http connect",
         ProxyType::HttpConnect,
         {{LoopbackPeer::UntilBlankLine(), {"HTTP/1.1 200 Connection established\r\n\r\n"}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer proxy(c.script);
        proxy.SetTunnelAnswer(response);
        RecordingHttp http;
        http.m_download.SetCheckPeriods(5, 10);
        // An address of 0 means that the name did not resolve locally, so the proxy is given
        // files.example itself and the test needs no name lookup.
        http.m_download.SetResolver([](const std::string&) { return 0u; });
        http.SetProxy({static_cast<int>(c.type), "127.0.0.1", proxy.Port(), "", ""});
        ASSERT_EQ(http.m_download.Download("http://files.example/pkg/f10.zip", 10), 1);
        ASSERT_TRUE(WaitFor([&] { return !http.ends.empty(); }));
        EXPECT_EQ(http.ends, (std::vector<End>{{-1, 0}}));
        EXPECT_EQ(http.body, "through");
        // Inside the tunnel the request is the same as on a direct connection: the path alone, not
        // the whole URL, and nothing of the proxy handshake.
        EXPECT_EQ(proxy.TunnelBytes(), "GET /pkg/f10.zip HTTP/1.1\r\nHost:files.example\r\n" + kRequestTail);
    }
}

// URLs that cannot be requested safely are refused before anything is sent.
TEST(CAsyncHttp3, RefusesUrlsItCannotRequest)
{
    RecordingHttp http;
    // In turn: two other schemes, a line break in the host that would add a header, an empty host,
    // user information, a port above 65535, an empty port and no scheme at all.
    for (const char* url :
         {"https://127.0.0.1/a", "ftp://127.0.0.1/a", "http://evil\r\nX-Injected:1/a", "http:///a",
          "http://user:pw@127.0.0.1/a", "http://127.0.0.1:99999/a", "http://127.0.0.1:/a", "127.0.0.1/a"}) {
        EXPECT_EQ(http.m_download.Download(url, 10), 0) << url;
    }
    EXPECT_EQ(http.m_download.Download(nullptr, 10), 0);
    // A refused URL is told by the return value 0 alone; no end is reported and the client stays
    // idle.
    EXPECT_TRUE(http.ends.empty());
    EXPECT_EQ(http.m_download.RunningState(), 0);
}

TEST(CAsyncHttp3, ObjectKeepsItsBytesButNeverBreaksTheRequestLine)
{
    const RefusingPort refusing;
    RecordingHttp http;
    http.m_download.SetCheckPeriods(1000000, 1000000);
    // The space, CR and LF must come out as %20, %0D and %0A, since raw they would end the request
    // line early. The two bytes above 0x7F stay as they are, and the fragment is cut off.
    const std::string url = refusing.Url() + "/a b\r\nc?q=\xD6\xD0#frag";
    ASSERT_EQ(http.m_download.Download(url.c_str(), 10), 1);
    EXPECT_EQ(http.m_download.Object(), "/a%20b%0D%0Ac?q=\xD6\xD0");
    EXPECT_EQ(http.m_download.Port(), std::stoi(url.substr(17)));
    // Through a proxy that is not there, so that the name is never looked up.
    http.m_download.SetResolver([](const std::string&) { return 0u; });
    http.SetProxy({static_cast<int>(ProxyType::Socks5), "127.0.0.1", refusing.Port(), "", ""});
    // The scheme is matched in any case while the host keeps its spelling; a missing port becomes
    // 80, and a query right after the host gets a "/" in front.
    ASSERT_EQ(http.m_download.Download("HTTP://Example.com?x=1", 10), 1);
    EXPECT_EQ(http.m_download.Host(), "Example.com");
    EXPECT_EQ(http.m_download.Port(), 80);
    EXPECT_EQ(http.m_download.Object(), "/?x=1");
    http.m_download.Stop(1);
}

// An owner may drop the whole client from its callbacks.
TEST(CAsyncHttp3, TheOwnerMayDeleteItselfFromItsCallbacks)
{
    class SelfDeleting : public RecordingHttp
    {
    public:
        // Points at the unique_ptr that owns this very object, so reset() destroys the client
        // while its callback is still running.
        std::unique_ptr<SelfDeleting>* holder = nullptr;
        bool inData = false;
        void OnProcessData(const char*, int) override
        {
            if (inData)
                holder->reset();
        }
        void OnFinishedDownload(int, int) override { holder->reset(); }
    };
    // The first round deletes the client when "ab" is delivered, the second when the end is
    // reported.
    for (bool inData : {true, false}) {
        // Two chunks in one receive: the second must not reach a deleted owner.
        LoopbackPeer server = LoopbackPeer::HttpServer(
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n"});
        auto http = std::make_unique<SelfDeleting>();
        http->holder = &http;
        http->inData = inData;
        http->m_download.SetCheckPeriods(5, 10);
        ASSERT_EQ(http->m_download.Download(Url(server.Port()).c_str(), 10), 1);
        ASSERT_TRUE(WaitFor([&] { return http == nullptr; }));
        // Lets events still queued for the deleted client run, so that one reaching it would
        // happen within the test.
        Pump(20);
    }
}
