// The HTTP test peer: an HTTP/1.1 server on 127.0.0.1 that answers each
// request from its script (routes answered in turn; 404 when none matches),
// takes control commands that change the script while it runs, and logs every
// request as a JSON line with passwords masked. Runs on the thread of the Qt
// event loop that owns it; usable in-process by tests or as the httpfixture program.
#pragma once

#include "tools/httpfixture/HttpScript.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QFile;
class QTcpServer;
class QTimer;
class IFixtureTimers;
struct HttpRequest;

struct HttpFixtureOptions
{
    std::uint16_t port = 0;
    std::string logPath; // JSON lines appended; empty = standard output
    // When set, receives every log line (without its line end) instead of the log file.
    std::function<void(const std::string&)> logSink;
    std::string controlPath; // polled for appended command lines; empty = none
    int controlPollMs = 20;
};

class HttpFixtureServer : public QObject
{
public:
    // `timers` (owned by the caller, outliving the server) times delays and
    // trickles; null = Qt timers.
    HttpFixtureServer(HttpFixtureOptions options, HttpScript script, IFixtureTimers* timers = nullptr,
                      QObject* parent = nullptr);
    ~HttpFixtureServer() override;

    // Listens on 127.0.0.1:port; false (and a line on standard error) on failure.
    bool Listen();
    std::uint16_t Port() const;
    // One control command (README.md lists them); relative "file:" bodies are
    // resolved in `folder`. False when unknown or malformed (logged either way).
    bool Control(const std::string& line, const std::string& folder = ".");
    // Runs the command lines appended to the control file since the last poll.
    void PollControlFile();

    HttpScript& Script() { return m_script; }
    // Requests read so far (over all connections).
    int Requests() const { return m_requests; }

private:
    struct Connection;

    void OnNewConnection();
    void OnReadyRead(int id);
    void OnDisconnected(int id);
    void ProcessBuffered(Connection& connection);
    void OnRequest(Connection& connection, const HttpRequest& request);
    void Start(Connection& connection, HttpAnswer answer, bool keepAlive, bool headOnly);
    void Begin(Connection& connection);
    void Pump(Connection& connection);
    void Finish(Connection& connection);
    void Close(Connection& connection);
    // Runs `step` for the connection's current answer after `ms`, unless the
    // connection or the answer has gone by then.
    void Later(Connection& connection, int ms, std::function<void(Connection&)> step);
    Connection* Find(int id);
    void Log(const std::string& fields);

    HttpFixtureOptions m_options;
    HttpScript m_script;
    std::unique_ptr<IFixtureTimers> m_ownTimers;
    IFixtureTimers* m_timers;
    QTcpServer* m_server = nullptr;
    QTimer* m_controlTimer = nullptr;
    std::unique_ptr<QFile> m_log;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::shared_ptr<int> m_alive; // expires with the server, so late timer steps do nothing
    int m_nextId = 1;
    int m_requests = 0;
    std::int64_t m_controlOffset = 0;
    std::string m_controlPending;
};

// The usual reason phrase of an HTTP status ("Status" for unknown ones).
const char* ReasonPhrase(int status);
