// The httpfixture program as a process: options, the PORT line, the script,
// the control file and the log file.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Limit in milliseconds for each single wait, not for a whole test. A wait ends as soon as its
// event comes, so the full time is spent only on a failure.
constexpr int WaitMs = 5000;

// One request on its own connection ("Connection: close"); the whole answer.
std::string Fetch(quint16 port, const std::string& path)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(WaitMs))
        return "<no connection>";
    socket.write(("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").c_str());
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // The request asks for a close, so the peer's close marks the end of the answer. The 100 ms
    // slices let the loop recheck state and time; after WaitMs it gives back whatever has arrived.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < WaitMs) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    // Bytes already buffered stay readable after the socket has left the connected state.
    answer += socket.readAll();
    return answer.toStdString();
}

std::string ReadFile(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, so a caller must also check for content it
    // expects.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace

TEST(HttpFixtureProgram, HelpNamesTheOptions)
{
    QProcess process;
    process.start(HTTPFIXTURE_PATH, {"--help"});
    ASSERT_TRUE(process.waitForFinished(WaitMs));
    EXPECT_EQ(process.exitCode(), 0);
    auto text = process.readAllStandardOutput().toStdString();
    for (const char* option : {"--port", "--script", "--control", "--log"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(HttpFixtureProgram, ABadScriptOrOptionStopsIt)
{
    QTemporaryDir dir;
    auto script = dir.filePath("bad.txt");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("answer /ok\nanswer /x status=abc\n");
    file.close();
    // In turn: a script whose second line is bad, an unknown option, an option without its value,
    // and a port above 65535. Each has to end with exit code 2.
    const QStringList cases[] = {{"--script", script}, {"--frob", "1"}, {"--port"}, {"--port", "70000"}};
    for (const auto& arguments : cases) {
        QProcess process;
        process.start(HTTPFIXTURE_PATH, arguments);
        ASSERT_TRUE(process.waitForFinished(WaitMs));
        EXPECT_EQ(process.exitCode(), 2) << arguments.join(' ').toStdString();
    }
    // Runs the bad script once more for its message. The first statement is valid, so the reported
    // line must be 2, counted from 1.
    QProcess process;
    process.start(HTTPFIXTURE_PATH, {"--script", script});
    ASSERT_TRUE(process.waitForFinished(WaitMs));
    EXPECT_NE(process.readAllStandardError().toStdString().find("bad.txt:2: bad status abc"),
              std::string::npos);
}

TEST(HttpFixtureProgram, ServesItsScriptAndObeysTheControlFile)
{
    QTemporaryDir dir;
    auto log = dir.filePath("fixture.log");
    auto control = dir.filePath("fixture.ctl");
    QFile(control).open(QIODevice::WriteOnly);
    QProcess process;
    // Port 0 lets the system choose a free port, so the real number has to be read from the
    // program's output.
    process.start(HTTPFIXTURE_PATH,
                  {"--port", "0", "--script", QString(HTTPFIXTURE_FIXTURES) + "/example.txt", "--control",
                   control, "--log", log});
    quint16 port = 0;
    QElapsedTimer timer;
    timer.start();
    // Reads one line per pass and skips those without the prefix. mid(5) steps over "PORT "; text
    // that isn't a number gives 0, which keeps the loop going.
    while (port == 0 && timer.elapsed() < WaitMs && process.waitForReadyRead(WaitMs)) {
        auto line = process.readLine().trimmed();
        if (line.startsWith("PORT "))
            port = static_cast<quint16>(line.mid(5).toUInt());
    }
    ASSERT_NE(port, 0);

    auto list = ReadFile(QString(HTTPFIXTURE_FIXTURES) + "/list.xml");
    auto first = Fetch(port, "/list.xml");
    EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), list);
    EXPECT_NE(Fetch(port, "/list.xml").find("\r\n\r\nnochange\r\n"), std::string::npos);
    EXPECT_EQ(Fetch(port, "/check.aspx?ver=2&user=alice&password=secret").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(Fetch(port, "/check.aspx?user=bob").rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    // An empty string means connected but closed without a byte; a failed connection would give
    // "<no connection>" instead.
    EXPECT_EQ(Fetch(port, "/gone"), "");

    QFile commands(control);
    ASSERT_TRUE(commands.open(QIODevice::Append));
    commands.write("set /list.xml status=500\n");
    commands.close();
    std::string answer;
    timer.restart();
    // The other process picks up the appended line at a time of its own, so the test keeps asking
    // until the status changes. rfind(text, 0) == 0 is a prefix test.
    while (timer.elapsed() < WaitMs && answer.rfind("HTTP/1.1 500", 0) != 0) {
        QThread::msleep(20);
        answer = Fetch(port, "/list.xml");
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error", 0), 0u) << answer;

    ASSERT_TRUE(commands.open(QIODevice::Append));
    commands.write("quit\n");
    commands.close();
    // Waiting for the exit also means that the log is no longer being written when it is read
    // below.
    ASSERT_TRUE(process.waitForFinished(WaitMs));
    EXPECT_EQ(process.exitCode(), 0);

    auto text = ReadFile(log);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    int requests = 0;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        auto json =
            QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start, end - start))).object();
        ASSERT_FALSE(json.isEmpty()) << text.substr(start, end - start);
        if (json["event"] != "request")
            continue;
        ++requests;
        // Requests 1 and 2 were for /list.xml, so the third is alice's. Its route shows the
        // conditions as the script names them, not the query as sent with ver first and a
        // password.
        if (json["path"] == "/check.aspx" && requests == 3) {
            EXPECT_EQ(json["route"], "/check.aspx?user=alice&ver");
        }
    }
    // Five fetches come before the control command and the polling loop makes at least one more.
    // The count also catches a log that is missing or empty.
    EXPECT_GE(requests, 6);
}
