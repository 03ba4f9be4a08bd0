/*
 * Accepts connections on the loopback address and plays back scripted answers, one at a time on
 * each connection. Bytes read from a socket go through the connection's parser to ProcessBuffered,
 * OnRequest and Start; Begin then builds the head and the body stream, Pump writes the body, and
 * Finish closes the connection or looks for a request that waited. Connections live in a map under
 * a number, and deferred work carries that number instead of a pointer, so it looks the connection
 * up again and does nothing once it is gone. Control lines change the same script that OnRequest
 * takes its answers from.
 */
#include "tools/httpfixture/HttpFixtureServer.h"

#include "platform/QueuedCall.h"
#include "tools/httpfixture/BodyStream.h"
#include "tools/httpfixture/FixtureTimers.h"
#include "tools/httpfixture/HttpRequest.h"
#include "tools/httpfixture/RequestLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

namespace {

// Bytes queued on a socket before the body waits for them to drain.
constexpr qint64 HighWater = 256 * 1024;
// Size asked of the body stream per read. Pump compares the socket's queue with HighWater before a
// read, not after it, so the queue can pass 256 KiB by about one piece.
constexpr std::size_t PieceBytes = 64 * 1024;

std::string NowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

std::string FolderOf(const std::string& file)
{
    // "run/ctl.txt" gives "run"; a bare "ctl.txt" gives ".", the current folder.
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// "word rest of line" -> word, rest.
std::pair<std::string, std::string> SplitFirst(const std::string& line)
{
    // Blanks before the word and between the word and the rest are dropped, those at the end stay:
    // "  set  a b " gives "set" and "a b ".
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    auto space = line.find_first_of(" \t", start);
    if (space == std::string::npos)
        return {line.substr(start), {}};
    auto rest = line.find_first_not_of(" \t", space);
    return {line.substr(start, space - start), rest == std::string::npos ? std::string() : line.substr(rest)};
}

// Answers with no body whatever the script gives.
bool IsBodyless(int status)
{
    // Covers 1xx, 204 and 304, which HTTP defines as having no body. BuildHead leaves out the
    // automatic length for them and Begin drops the scripted body.
    return status < 200 || status == 204 || status == 304;
}

HttpAnswer PlainAnswer(int status, std::string text)
{
    HttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "text/plain");
    // The line end counts towards the body size: "not found" makes a body of 10 bytes.
    answer.body = std::move(text) + "\n";
    return answer;
}

// Here bodySize is the size of the whole body, even when Begin goes on to send none of it (HEAD)
// or to cut it short.
std::string BuildHead(const HttpAnswer& answer, std::uint64_t bodySize, bool closeAfter)
{
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       (answer.reason.empty() ? std::string(ReasonPhrase(answer.status)) : answer.reason) +
                       "\r\n";
    // A length or transfer coding among the scripted headers replaces the computed one, so an
    // answer can announce something other than what its body holds.
    bool lengthGiven = false;
    for (const auto& [name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        lengthGiven =
            lengthGiven || EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding");
    }
    if (!lengthGiven) {
        switch (answer.length) {
        case BodyLength::Auto:
            if (!IsBodyless(answer.status))
                head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
            break;
        // Announces the scripted number, whatever bodySize says.
        case BodyLength::Fixed:
            head += "Content-Length: " + std::to_string(answer.fixedLength) + "\r\n";
            break;
        case BodyLength::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        // Nothing tells the client where the body ends, so Start makes such an answer close the
        // connection.
        case BodyLength::None:
            break;
        }
    }
    if (closeAfter)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

} // namespace

// State of one accepted socket, owned by m_connections. The socket itself is not owned here: the
// destructor deletes it directly, and after a disconnect the posted step in OnDisconnected does.
struct HttpFixtureServer::Connection
{
    int id = 0;
    QTcpSocket* socket = nullptr; // a child of the QTcpServer
    HttpRequestParser parser;
    bool answering = false; // an answer is under way; later requests wait in the parser
    // Set by Close or OnDisconnected and not cleared again. From then on incoming bytes are
    // discarded, and neither a waiting request nor a delayed step runs.
    bool closing = false;
    int answerSeq = 0; // numbers the answers, so late steps of an earlier one do nothing
    HttpAnswer answer;
    bool headOnly = false;
    bool closeAfter = false;
    // Set by Begin, released by Finish or Close. It is null while an answer's delay runs, which
    // keeps the bytesWritten handler from pumping an answer that has not begun.
    std::unique_ptr<BodyStream> body;
};

const char* ReasonPhrase(int status)
{
    static const std::pair<int, const char*> phrases[] = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {413, "Content Too Large"},
        {416, "Range Not Satisfiable"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status)
            return phrase;
    }
    // Keeps the status line complete for a code outside the table: 299 becomes "HTTP/1.1 299
    // Status".
    return "Status";
}

HttpFixtureServer::HttpFixtureServer(HttpFixtureOptions options, HttpScript script, IFixtureTimers* timers,
                                     QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_script(std::move(script)), m_timers(timers),
      m_alive(std::make_shared<int>(0))
{
    // Either way m_timers is usable from here on; m_ownTimers is filled just when the caller gave
    // none.
    if (m_timers == nullptr) {
        m_ownTimers = std::make_unique<QtFixtureTimers>(this);
        m_timers = m_ownTimers.get();
    }
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
    // With a sink m_log stays null, so Log has to return before it reaches the file. A log file
    // that cannot be opened is reported, and the server still starts.
    if (!m_options.logSink) {
        m_log = std::make_unique<QFile>();
        if (m_options.logPath.empty()) {
            m_log->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
        } else {
            m_log->setFileName(QString::fromStdString(m_options.logPath));
            if (!m_log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
                std::fprintf(stderr, "httpfixture: cannot write %s\n", m_options.logPath.c_str());
        }
    }
    if (!m_options.controlPath.empty()) {
        m_controlTimer = new QTimer(this);
        connect(m_controlTimer, &QTimer::timeout, this, [this] { PollControlFile(); });
        m_controlTimer->start(m_options.controlPollMs);
    }
}

HttpFixtureServer::~HttpFixtureServer()
{
    // Expires the weak pointers held by delayed steps. The caller's timers outlive the server and
    // may still run such a step, which must find this out before it touches any member.
    m_alive.reset();
    // The sockets go before the connections they report to.
    for (auto& [id, connection] : m_connections) {
        // Signals are cut first because abort() can emit disconnected, which would log and post an
        // erase from a server that is going away.
        disconnect(connection->socket, nullptr, this, nullptr);
        connection->socket->abort();
        delete connection->socket;
    }
    m_connections.clear();
}

bool HttpFixtureServer::Listen()
{
    // With port 0 the system picks a free port; Port() and the "listening" log line then give the
    // real one.
    if (!m_server->listen(QHostAddress::LocalHost, m_options.port)) {
        std::fprintf(stderr, "httpfixture: cannot listen on 127.0.0.1:%u: %s\n", m_options.port,
                     m_server->errorString().toLocal8Bit().constData());
        return false;
    }
    Log("\"event\":\"listening\",\"port\":" + std::to_string(Port()));
    return true;
}

std::uint16_t HttpFixtureServer::Port() const
{
    return m_server->serverPort();
}

// `fields` is ready-made JSON, the members without the braces, so callers pass text values through
// JsonString themselves.
void HttpFixtureServer::Log(const std::string& fields)
{
    auto line = "{\"time\":" + httpfixture::JsonString(NowText()) + "," + fields + "}";
    if (m_options.logSink) {
        m_options.logSink(line);
        return;
    }
    line += '\n';
    m_log->write(line.data(), static_cast<qint64>(line.size()));
}

HttpFixtureServer::Connection* HttpFixtureServer::Find(int id)
{
    auto found = m_connections.find(id);
    return found == m_connections.end() ? nullptr : found->second.get();
}

void HttpFixtureServer::OnNewConnection()
{
    // One newConnection signal may stand for several waiting sockets, so all of them are taken.
    while (auto* socket = m_server->nextPendingConnection()) {
        // Numbers count up and are not handed out again, so a late step for a closed connection
        // cannot reach a newer one.
        int id = m_nextId++;
        auto connection = std::make_unique<Connection>();
        connection->id = id;
        connection->socket = socket;
        m_connections[id] = std::move(connection);
        Log("\"event\":\"connected\",\"conn\":" + std::to_string(id));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnReadyRead(id); });
        // Refills the socket as its queue drains; without this a body larger than HighWater would
        // stop part way. Trickled answers are left out because their timer sets the pace, and
        // pumping here would send pieces early.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
            auto* connection = Find(id);
            if (connection != nullptr && connection->body && connection->answer.trickleBytes == 0)
                Pump(*connection);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { OnDisconnected(id); });
    }
}

void HttpFixtureServer::OnReadyRead(int id)
{
    auto* connection = Find(id);
    if (connection == nullptr)
        return;
    // Read before the closing test, so bytes that arrive after a close has begun are taken off the
    // socket and dropped.
    auto bytes = connection->socket->readAll();
    if (connection->closing)
        return;
    // Bytes are added even while an answer is under way; ProcessBuffered then returns at once and
    // they wait in the parser.
    connection->parser.Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    ProcessBuffered(*connection);
}

void HttpFixtureServer::OnDisconnected(int id)
{
    auto* connection = Find(id);
    if (connection == nullptr)
        return;
    Log("\"event\":\"closed\",\"conn\":" + std::to_string(id));
    // Find still returns this connection until the posted erase runs, so the flag and the new
    // answer number are what stop delayed steps in between.
    connection->closing = true;
    ++connection->answerSeq;
    // Erased from the loop, never from inside a handler that may still hold it.
    platform::PostQueued(this, [this, id] {
        if (auto gone = m_connections.find(id); gone != m_connections.end()) {
            gone->second->socket->deleteLater();
            m_connections.erase(gone);
        }
    });
}

void HttpFixtureServer::ProcessBuffered(Connection& connection)
{
    // One answer at a time keeps the answers to pipelined requests in the order of the requests.
    if (connection.answering || connection.closing)
        return;
    HttpRequest request;
    switch (connection.parser.Next(&request)) {
    case HttpRequestParser::Status::NeedMore:
        // The client may be holding back its body until it sees this interim answer. TakeContinue
        // says yes once per request, so more partial input does not repeat it.
        if (connection.parser.TakeContinue())
            connection.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return;
    case HttpRequestParser::Status::Error: {
        auto status = connection.parser.ErrorStatus();
        Log("\"event\":\"bad-request\",\"conn\":" + std::to_string(connection.id) + ",\"status\":" +
            std::to_string(status) + ",\"reason\":" + httpfixture::JsonString(connection.parser.ErrorText()));
        // Passing false for keepAlive closes the connection after the answer; the parser stays in
        // error and could not find the next request.
        Start(connection, PlainAnswer(status, connection.parser.ErrorText()), false, false);
        return;
    }
    case HttpRequestParser::Status::Request:
        OnRequest(connection, request);
        return;
    }
}

void HttpFixtureServer::OnRequest(Connection& connection, const HttpRequest& request)
{
    // Counted before the script is asked, so requests answered with 404 are included; input the
    // parser rejects does not get here.
    ++m_requests;
    auto taken = m_script.Take(request.path, request.query);
    auto answer = taken ? std::move(taken->first) : PlainAnswer(404, "not found");
    // Logged before the answer starts, so the line appears even if the answer is delayed. A status
    // of 0 stands for a connection closed without an answer.
    Log("\"event\":\"request\",\"conn\":" + std::to_string(connection.id) + "," + RequestJsonFields(request) +
        ",\"route\":" + (taken ? httpfixture::JsonString(taken->second) : std::string("null")) +
        ",\"status\":" + std::to_string(answer.noAnswer ? 0 : answer.status));
    Start(connection, std::move(answer), request.KeepAlive(), request.method == "HEAD");
}

void HttpFixtureServer::Start(Connection& connection, HttpAnswer answer, bool keepAlive, bool headOnly)
{
    // Set before a possible delay, so that a request arriving meanwhile waits instead of starting
    // a second answer.
    connection.answering = true;
    // Has to change before Later is called, because Later stores the number its step must still
    // find.
    ++connection.answerSeq;
    connection.headOnly = headOnly;
    // Besides an explicit wish to close, this covers the answers after which the client could not
    // tell where the next one begins: raw bytes, no answer, a cut body, or a body without a
    // length.
    connection.closeAfter = answer.close || !keepAlive || answer.raw || answer.noAnswer ||
                            answer.cutAfter.has_value() || answer.length == BodyLength::None;
    connection.answer = std::move(answer);
    if (connection.answer.delayMs > 0)
        Later(connection, connection.answer.delayMs, [this](Connection& c) { Begin(c); });
    else
        Begin(connection);
}

void HttpFixtureServer::Later(Connection& connection, int ms, std::function<void(Connection&)> step)
{
    std::weak_ptr<int> alive = m_alive;
    m_timers->After(ms,
                    [this, alive, id = connection.id, seq = connection.answerSeq, step = std::move(step)] {
                        // This test comes first because Find already reads a member of the server.
                        // After it, a step scheduled for answer 3 does nothing if the connection
                        // has moved on to answer 4 or is closing.
                        if (alive.expired())
                            return;
                        auto* c = Find(id);
                        if (c != nullptr && c->answerSeq == seq && !c->closing)
                            step(*c);
                    });
}

void HttpFixtureServer::Begin(Connection& connection)
{
    auto& answer = connection.answer;
    // Reached after the delay, if there is one, so the client can be kept waiting before the
    // connection closes with nothing written.
    if (answer.noAnswer) {
        Close(connection);
        return;
    }
    auto body = std::make_unique<BodyStream>(answer.body);
    if (!answer.bodyFile.empty() && !body->OpenFile(answer.bodyFile)) {
        // The text uses answer.bodyFile, so it is logged before the answer is replaced. `answer`
        // refers to connection.answer, so the replacement also drops the scripted trickle, flood
        // and cut.
        Log("\"event\":\"error\",\"conn\":" + std::to_string(connection.id) +
            ",\"reason\":" + httpfixture::JsonString("cannot read " + answer.bodyFile));
        answer = PlainAnswer(500, "cannot read the body file");
        connection.closeAfter = true;
        body = std::make_unique<BodyStream>(answer.body);
    }
    if (answer.flood)
        body->Generate(*answer.flood);
    // Built while `body` still has its full size, so a HEAD answer announces the length a GET
    // would get; just below, the stream is swapped for an empty one. A raw answer gets no head,
    // its body being everything that is sent.
    std::string head = answer.raw ? std::string() : BuildHead(answer, body->Size(), connection.closeAfter);
    if (!answer.raw && (connection.headOnly || IsBodyless(answer.status)))
        body = std::make_unique<BodyStream>(std::string());
    // Chunk framing is left off where no body follows, and for raw answers, which have no head to
    // announce it.
    if (answer.length == BodyLength::Chunked && !answer.raw && !connection.headOnly &&
        !IsBodyless(answer.status))
        body->SetChunked(answer.chunkBytes);
    body->SetCut(answer.cutAfter);
    connection.body = std::move(body);
    connection.socket->write(head.data(), static_cast<qint64>(head.size()));
    Pump(connection);
    // Pump may already have closed the connection, but the object is still there, since
    // OnDisconnected leaves the erase to a posted step.
    connection.socket->flush();
}

void HttpFixtureServer::Pump(Connection& connection)
{
    auto& body = *connection.body;
    auto trickle = connection.answer.trickleBytes;
    // Writes one piece per call and lets the timer call again. The end is tested right after the
    // write, so the last piece is not followed by another wait: three pieces with trickleMs 50 go
    // out at 0, 50 and 100 ms, and the answer finishes at 100 ms.
    if (trickle > 0) {
        auto piece = body.Read(trickle);
        connection.socket->write(piece.data(), static_cast<qint64>(piece.size()));
        if (body.AtEnd())
            Finish(connection);
        else
            Later(connection, connection.answer.trickleMs, [this](Connection& c) { Pump(c); });
        return;
    }
    // Stops when enough is queued; the bytesWritten handler calls Pump again to go on from there.
    while (connection.socket->bytesToWrite() < HighWater && !body.AtEnd()) {
        auto piece = body.Read(PieceBytes);
        connection.socket->write(piece.data(), static_cast<qint64>(piece.size()));
    }
    // The end of the stream is enough to finish, even though the socket may still have bytes
    // queued.
    if (body.AtEnd())
        Finish(connection);
}

void HttpFixtureServer::Finish(Connection& connection)
{
    // Pump holds a reference to this stream, so it must not use it after calling Finish.
    connection.body.reset();
    connection.answering = false;
    if (connection.closeAfter) {
        Close(connection);
        return;
    }
    // A request that waited behind this answer is taken from the loop.
    platform::PostQueued(this, [this, alive = std::weak_ptr<int>(m_alive), id = connection.id] {
        if (alive.expired())
            return;
        // Looked up afresh, as the connection may have gone since. If readyRead has started the
        // next answer in the meantime, ProcessBuffered sees `answering` and returns.
        if (auto* c = Find(id))
            ProcessBuffered(*c);
    });
}

void HttpFixtureServer::Close(Connection& connection)
{
    if (connection.closing)
        return;
    // Set before the socket is told to disconnect, because the disconnected signal can arrive
    // within that call.
    connection.closing = true;
    connection.body.reset();
    // Qt sends what is already queued on the socket before it closes; the part of the body not yet
    // read from the stream is dropped.
    connection.socket->disconnectFromHost();
}

bool HttpFixtureServer::Control(const std::string& line, const std::string& folder)
{
    auto [word, rest] = SplitFirst(line);
    // Doubles as the result: still empty at the end means the command succeeded.
    std::string error;
    HttpRoute route;
    HttpAnswer answer;
    if (word == "set" || word == "add") {
        if (ParseAnswerStatement(rest, folder, &route, &answer, &error)) {
            if (word == "set")
                m_script.Set(route, std::move(answer));
            else
                m_script.Add(route, std::move(answer));
        }
    } else if (word == "clear") {
        if (ParseRoute(rest, &route, &error) && !m_script.Clear(route))
            error = "no route " + route.Name();
    } else if (word == "close") {
        // Close does not erase from the map, even if a socket disconnects at once, so the loop's
        // iterator stays valid.
        for (auto& [id, connection] : m_connections)
            Close(*connection);
    } else if (word == "quit") {
        // Only asks the event loop to end, so the command is still logged below.
        QCoreApplication::quit();
    } else {
        error = "unknown command " + word;
    }
    Log("\"event\":\"control\",\"line\":" + httpfixture::JsonString(line) +
        ",\"ok\":" + (error.empty() ? "true" : "false") +
        (error.empty() ? std::string() : ",\"error\":" + httpfixture::JsonString(error)));
    return error.empty();
}

void HttpFixtureServer::PollControlFile()
{
    QFile file(QString::fromStdString(m_options.controlPath));
    if (!file.open(QIODevice::ReadOnly) || file.size() <= m_controlOffset)
        return;
    file.seek(m_controlOffset);
    auto bytes = file.readAll();
    // Counts the bytes read, not the lines run. An unfinished line stays in m_controlPending: "qu"
    // in one poll and "it" with its line end in the next make one "quit".
    m_controlOffset += bytes.size();
    m_controlPending.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Relative body files are looked up beside the control file, not in the working directory.
    auto folder = FolderOf(m_options.controlPath);
    for (auto end = m_controlPending.find('\n'); end != std::string::npos;
         end = m_controlPending.find('\n')) {
        auto line = m_controlPending.substr(0, end);
        m_controlPending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and lines starting with '#' are skipped without a log entry.
        auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#')
            Control(line, folder);
    }
}
