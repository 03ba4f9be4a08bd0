// The server in-process on 127.0.0.1 with a manual clock for delays and
// trickles, driven by a raw client in the same thread.
#include "tools/httpfixture/HttpFixtureServer.h"

#include "tools/httpfixture/FixtureTimers.h"
#include "tools/httpfixture/tests/RawHttpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

class HttpFixtureServerTest : public ::testing::Test
{
protected:
    // Starts a server on `scriptText` (files relative to the test's folder).
    void Serve(std::string_view scriptText)
    {
        // The script is parsed before the server is built, and a relative body file must already
        // exist in m_dir by then.
        HttpScript script;
        std::string error;
        // ASSERT macros need a function that returns void, and they leave only this helper, not
        // the test that called it.
        ASSERT_TRUE(script.Parse(scriptText, m_dir.path().toStdString(), &error)) << error;
        HttpFixtureOptions options;
        // The sink writes straight into the fixture's m_log, so the fixture's log has to outlive
        // the server.
        options.logSink = [this](const std::string& line) { m_log.push_back(line); };
        m_server = std::make_unique<HttpFixtureServer>(std::move(options), std::move(script), &m_timers);
        ASSERT_TRUE(m_server->Listen());
    }

    std::unique_ptr<RawHttpClient> Connect()
    {
        // EXPECT is used because ASSERT can't be used in a function that returns a value. Each
        // call opens a new connection, which shows up as another "conn" in the log.
        auto client = std::make_unique<RawHttpClient>();
        EXPECT_TRUE(client->Connect(m_server->Port()));
        return client;
    }

    bool WaitForRequests(int count)
    {
        // Serves tests in which the client gets no bytes yet and so has nothing to wait for. The
        // count runs from the start of the server, not from this call.
        return WaitFor([&] { return m_server->Requests() >= count; }, RawHttpClient::WaitMs);
    }

    // The logged requests, parsed.
    std::vector<QJsonObject> Requests() const
    {
        // Parses the whole log again on each call and keeps the order of arrival, so index 0 is
        // the test's first request. Other events are skipped, but every line must still be a
        // non-empty JSON object.
        std::vector<QJsonObject> requests;
        for (const auto& line : m_log) {
            auto json = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            EXPECT_FALSE(json.isEmpty()) << line;
            if (json["event"] == "request")
                requests.push_back(json);
        }
        return requests;
    }

    void WriteFile(const QString& name, const std::string& bytes)
    {
        // Opening with WriteOnly replaces earlier content. The file is flushed and closed when the
        // helper returns, so the server can then read all of it.
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // The order of these members matters: they are destroyed in reverse, so m_server goes first,
    // while the timers it points to, the log its sink fills and the folder of its body files still
    // exist.
    QTemporaryDir m_dir;
    ManualFixtureTimers m_timers;
    std::vector<std::string> m_log;
    std::unique_ptr<HttpFixtureServer> m_server;
};

// HTTP/1.1 without a Connection header, so the connection stays open unless the answer itself
// calls for a close.
constexpr std::string_view Get = "GET /list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

} // namespace

TEST_F(HttpFixtureServerTest, AnUnknownPathIs404)
{
    Serve("answer /known body=text:x\n");
    auto client = Connect();
    client->Send("GET /unknown?a=1 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client->WaitForText("not found\n"));
    EXPECT_EQ(client->Received().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << client->Received();
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["status"], 404);
    // No route matched, so the route is null rather than an empty name. The logged path leaves out
    // the query.
    EXPECT_TRUE(requests[0]["route"].isNull());
    EXPECT_EQ(requests[0]["path"], "/unknown");
}

TEST_F(HttpFixtureServerTest, AnswersInTurnOnOneConnectionAndAcrossConnections)
{
    Serve("answer /list type=text/xml header=X-Turn:1 body=text:A\n"
          "answer /list body=text:BB\n");
    auto client = Connect();
    client->Send(std::string(Get) + std::string(Get)); // pipelined on one kept connection
    const std::string first =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nX-Turn: 1\r\nContent-Length: 1\r\n\r\nA";
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nBB";
    // Waits for the sum of both lengths, since the two answers may arrive in any number of reads.
    ASSERT_TRUE(client->WaitForBytes(first.size() + second.size()));
    EXPECT_EQ(client->Received(), first + second);
    EXPECT_FALSE(client->Closed());
    // The turn belongs to the route, not to the connection: the first client has used up A and
    // moved on to BB, so a new client gets BB again.
    auto other = Connect();
    other->Send(Get);
    ASSERT_TRUE(other->WaitForBytes(second.size()));
    EXPECT_EQ(other->Received(), second) << "the last answer repeats";
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["conn"], requests[1]["conn"]);
    EXPECT_NE(requests[0]["conn"], requests[2]["conn"]);
    EXPECT_EQ(requests[2]["route"], "/list");
}

TEST_F(HttpFixtureServerTest, ADelayHoldsTheAnswerUntilItIsDue)
{
    Serve("answer /list delay=100 body=text:late\n");
    auto client = Connect();
    client->Send(Get);
    // The request must have reached the server before the clock moves. Time advanced earlier would
    // not count towards a delay that has not started.
    ASSERT_TRUE(WaitForRequests(1));
    Pump(20);
    EXPECT_EQ(client->Received(), "");
    EXPECT_EQ(m_timers.Pending(), 1u);
    // 99 of the 100 ms are not enough; the one that follows makes the answer due. Pump gives an
    // answer sent too early the chance to show.
    m_timers.Advance(99);
    Pump(20);
    EXPECT_EQ(client->Received(), "");
    m_timers.Advance(1);
    ASSERT_TRUE(client->WaitForText("late"));
    EXPECT_EQ(client->Received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(HttpFixtureServerTest, ATrickleSendsOnePiecePerInterval)
{
    Serve("answer /list trickle=4/50 body=text:abcdefghij\n");
    auto client = Connect();
    client->Send(Get);
    // Ten bytes in pieces of four: abcd at 0 ms, efgh at 50 ms and ij at 100 ms, so two intervals
    // are enough for three pieces.
    ASSERT_TRUE(client->WaitForText("abcd"));
    Pump(20);
    EXPECT_EQ(client->Body(), "abcd") << "the header and the first piece at once";
    m_timers.Advance(49);
    Pump(20);
    EXPECT_EQ(client->Body(), "abcd");
    m_timers.Advance(1);
    ASSERT_TRUE(client->WaitForText("efgh"));
    EXPECT_EQ(client->Body(), "abcdefgh");
    m_timers.Advance(50);
    ASSERT_TRUE(client->WaitForText("ij"));
    EXPECT_EQ(client->Body(), "abcdefghij");
    EXPECT_EQ(m_timers.Pending(), 0u) << "done with the last piece";
    // Drops the first answer, so that the wait below can be met only by the second one.
    client->Clear();
    client->Send(Get);
    ASSERT_TRUE(client->WaitForText("abcd")) << "the connection is kept for the next request";
}

TEST_F(HttpFixtureServerTest, NoAnswerClosesTheConnection)
{
    Serve("answer /list delay=10 noanswer\n");
    auto client = Connect();
    client->Send(Get);
    ASSERT_TRUE(WaitForRequests(1));
    // The delay holds back the close as well, so the connection ends only after these 10 ms.
    m_timers.Advance(10);
    ASSERT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Received(), "");
    // Nothing was sent, so the log gives 0 in place of a status.
    EXPECT_EQ(Requests().at(0)["status"], 0);
}

TEST_F(HttpFixtureServerTest, ACutClosesMidBody)
{
    Serve("answer /list cut=5 body=text:hello world\n");
    auto client = Connect();
    client->Send(Get);
    ASSERT_TRUE(client->WaitForClose());
    // The header still states the full 11 bytes of "hello world" although only 5 follow; the
    // client can see that the body is short.
    EXPECT_EQ(client->Received(), "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello");
}

TEST_F(HttpFixtureServerTest, LengthsOnTheWire)
{
    // `closes` tells whether the server must end the connection by itself after the answer.
    struct Case
    {
        const char* statement;
        std::string expected;
        bool closes;
    };
    // Without a length, only the close can mark the end of the body. "hello" in chunks of 4 goes
    // out as 4 and 1 bytes, then the empty chunk. A fixed length changes the header alone: 3 is
    // stated and all six bytes are sent. A 204 drops its body, and raw sends the body in place of
    // the status line and headers, then closes.
    const Case cases[] = {
        {"length=none body=text:to the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", true},
        {"length=chunked chunk=4 body=text:hello",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\nhell\r\n1\r\no\r\n0\r\n\r\n",
         false},
        {"length=3 close body=text:abcdef",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabcdef", true},
        {"status=204 body=text:dropped", "HTTP/1.1 204 No Content\r\n\r\n", false},
        {"status=302 reason=Moved%20Away header=Location:/b",
         "HTTP/1.1 302 Moved Away\r\nLocation: /b\r\n"
         "Content-Length: 0\r\n\r\n",
         false},
        {"raw body=escaped:HTTP/1.1 OK\\r\\n\\r\\nx", "HTTP/1.1 OK\r\n\r\nx", true},
    };
    for (const auto& c : cases) {
        // Destroys the old server before the next is built; the assignment in Serve alone would
        // let both exist for a moment.
        m_server.reset();
        Serve(std::string("answer /list ") + c.statement + "\n");
        auto client = Connect();
        client->Send(Get);
        ASSERT_TRUE(client->WaitForBytes(c.expected.size())) << c.statement;
        // A connection that stays open gives no event to wait for, so a short Pump lets surplus
        // bytes or an unwanted close arrive before the exact comparison.
        if (c.closes)
            EXPECT_TRUE(client->WaitForClose()) << c.statement;
        else
            Pump(10);
        EXPECT_EQ(client->Received(), c.expected) << c.statement;
        EXPECT_EQ(client->Closed(), c.closes) << c.statement;
    }
}

TEST_F(HttpFixtureServerTest, HeadAndHttp10)
{
    Serve("answer /list body=text:abc\n");
    auto client = Connect();
    // Both requests go out in one write. HEAD gets the length 3 of the body but not the body, and
    // keeps the connection; the HTTP/1.0 request has no keep-alive, so its answer announces the
    // close and ends it.
    client->Send("HEAD /list HTTP/1.1\r\n\r\nGET /list HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Received(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"
                                  "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
}

TEST_F(HttpFixtureServerTest, AFileBodyArrivesByteExact)
{
    std::string bytes;
    std::uint32_t seed = 7;
    // Makes 3145735 bytes, 7 more than 3 MiB, so the size is no multiple of a usual buffer size.
    // The unsigned arithmetic wraps by definition, and the fixed seed gives the same bytes on each
    // run. The top byte is taken because the low bits of such a generator repeat after short
    // periods.
    for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) {
        seed = seed * 1664525 + 1013904223;
        bytes.push_back(static_cast<char>(seed >> 24));
    }
    WriteFile("big.bin", bytes);
    Serve("answer /list type=application/zip body=file:big.bin\n");
    auto client = Connect();
    client->Send(Get);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                             std::to_string(bytes.size()) + "\r\n\r\n";
    ASSERT_TRUE(client->WaitForBytes(head.size() + bytes.size()));
    // Lets any bytes beyond the expected count arrive, so that the size check can catch them.
    Pump(10);
    ASSERT_EQ(client->Received().size(), head.size() + bytes.size());
    EXPECT_EQ(client->Received().substr(0, head.size()), head);
    // Compared with == inside EXPECT_TRUE so that a failure prints a short message and not
    // megabytes of binary data.
    EXPECT_TRUE(client->Received().substr(head.size()) == bytes) << "body differs";
}

TEST_F(HttpFixtureServerTest, AMissingBodyFileIs500)
{
    // The file has to exist while Serve parses the script, because a missing body file is refused
    // there. Removing it afterwards moves the failure to the moment of answering.
    WriteFile("soon-gone.bin", "x");
    Serve("answer /list body=file:soon-gone.bin\n");
    QFile::remove(m_dir.filePath("soon-gone.bin"));
    auto client = Connect();
    client->Send(Get);
    ASSERT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Received().rfind("HTTP/1.1 500 ", 0), 0u) << client->Received();
}

TEST_F(HttpFixtureServerTest, TheLogNeverHoldsAPassword)
{
    Serve("answer /login body=text:ok\n");
    auto client = Connect();
    std::string body = "user=alice&pwd=hunter3";
    // Puts a credential in three places: the query, the Authorization header and the form body.
    client->Send("POST /login?user=alice&password=hunter2 HTTP/1.1\r\n"
                 "Authorization: Basic aHVudGVyNA==\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(client->WaitForText("ok"));
    // Every line is searched, not only those of requests. The shared beginning of the query and
    // form passwords finds either one.
    for (const auto& line : m_log) {
        EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
        EXPECT_EQ(line.find("aHVudGVy"), std::string::npos) << line;
    }
    auto request = Requests().at(0);
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["query"].toObject()["user"], "alice");
    // The key stays in the log and only its value is masked. bodyLength still counts the body as
    // sent, 22 bytes.
    EXPECT_EQ(request["query"].toObject()["password"], "***");
    EXPECT_EQ(request["form"].toObject()["pwd"], "***");
    EXPECT_EQ(request["bodyLength"], static_cast<int>(body.size()));
    EXPECT_FALSE(request["time"].toString().isEmpty());
}

TEST_F(HttpFixtureServerTest, ControlCommandsChangeTheAnswers)
{
    Serve("answer /a body=text:scripted\n");
    auto ask = [&](const char* path) {
        auto client = Connect();
        client->Send(std::string("GET ") + path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(client->WaitForClose()) << path;
        // The status starts after the 9 characters of "HTTP/1.1 " and is 3 digits long, so a
        // result reads like "200 scripted". Closing after each answer shows that the body is
        // complete.
        return client->Received().substr(9, 3) + " " + client->Body();
    };
    EXPECT_EQ(ask("/a"), "200 scripted");
    // set puts a new list in place of the scripted answer and add appends to it, so the turns are
    // busy, then free, and free again as the last one.
    EXPECT_TRUE(m_server->Control("set /a status=503 body=text:busy"));
    EXPECT_TRUE(m_server->Control("add /a body=text:free"));
    EXPECT_EQ(ask("/a"), "503 busy");
    EXPECT_EQ(ask("/a"), "200 free");
    EXPECT_EQ(ask("/a"), "200 free");
    EXPECT_TRUE(m_server->Control("clear /a"));
    EXPECT_EQ(ask("/a"), "404 not found\n");
    // The route is already gone, so there is nothing to clear. The unknown command, the bad status
    // and the absent body file must be refused too; the second argument is the folder in which
    // body files are sought.
    EXPECT_FALSE(m_server->Control("clear /a"));
    EXPECT_FALSE(m_server->Control("frob /a"));
    EXPECT_FALSE(m_server->Control("set /a status=abc"));
    EXPECT_FALSE(m_server->Control("set /a body=file:absent.bin", m_dir.path().toStdString()));
}

TEST_F(HttpFixtureServerTest, TheControlFileIsReadLineByLine)
{
    WriteFile("body.txt", "from a file");
    HttpScript script;
    HttpFixtureOptions options;
    options.logSink = [this](const std::string& line) { m_log.push_back(line); };
    options.controlPath = m_dir.filePath("control").toStdString();
    options.controlPollMs = 1'000'000; // polled by hand below
    m_server = std::make_unique<HttpFixtureServer>(std::move(options), std::move(script), &m_timers);
    ASSERT_TRUE(m_server->Listen());
    // The last line has no line end yet, so this poll may run only the command for /b.
    WriteFile("control", "# comment\nset /b body=file:body.txt\nset /c body=text:half");
    m_server->PollControlFile();
    auto client = Connect();
    // /c is asked before /b on the same connection, so once the text for /b is there, the answer
    // for /c has arrived as well and can be checked.
    client->Send("GET /c HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client->WaitForText("from a file")) << "relative to the control file's folder";
    EXPECT_EQ(client->Received().find("half"), std::string::npos) << "a line runs once it is complete";
    QFile file(m_dir.filePath("control"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Completes the waiting line to "set /c body=text:half done". The next poll must go on where
    // the first stopped, without losing the half line.
    file.write(" done\nclose\n");
    file.close();
    m_server->PollControlFile();
    // The close command ends the connection that is open, yet the server still accepts the new one
    // below.
    ASSERT_TRUE(client->WaitForClose());
    auto other = Connect();
    other->Send("GET /c HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(other->WaitForText("half done"));
}

TEST_F(HttpFixtureServerTest, BadRequestsGetTheirStatusAndAClose)
{
    Serve("");
    auto client = Connect();
    client->Send("NOT HTTP\r\n\r\n");
    ASSERT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Received().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << client->Received();
    // Bytes that never formed a request are answered but not counted.
    EXPECT_EQ(m_server->Requests(), 0);
}

TEST_F(HttpFixtureServerTest, ExpectContinueIsAnswered)
{
    Serve("answer /up body=text:stored\n");
    auto client = Connect();
    client->Send("POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The client holds back its body until the interim answer comes, so the server has to send it
    // while the request is still incomplete.
    ASSERT_TRUE(client->WaitForText("HTTP/1.1 100 Continue\r\n\r\n"));
    client->Send("data");
    ASSERT_TRUE(client->WaitForText("stored"));
    EXPECT_EQ(Requests().at(0)["bodyLength"], 4);
}

TEST_F(HttpFixtureServerTest, QtTimersDelayAndTrickle)
{
    HttpScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("answer /list delay=20 trickle=3/5 body=text:123456789\n", ".", &error));
    HttpFixtureOptions options;
    options.logSink = [](const std::string&) {};
    // No timers are passed here, so the server runs on real time and the manual clock plays no
    // part.
    m_server = std::make_unique<HttpFixtureServer>(std::move(options), std::move(script));
    ASSERT_TRUE(m_server->Listen());
    auto client = Connect();
    QElapsedTimer elapsed;
    // Started before the request is sent, so the measured time can't be shorter than the server's
    // own. Nine bytes in threes make three pieces with two gaps: 20 + 2 * 5 = 30 ms at least.
    elapsed.start();
    client->Send(Get);
    ASSERT_TRUE(client->WaitForText("123456789"));
    EXPECT_GE(elapsed.elapsed(), 20 + 2 * 5) << "the delay, then two intervals after the first piece";
}
