/*
 * Runs the server side of the simulator on the local host: a hub reads control lines and hands
 * them to its servers, which share one log. A client's bytes pass through the connection's
 * splitter to OnPacket, which answers from the fixture. Answers go through Reply, where a command
 * can be held or delayed, and then, except for a bytewise hello, to Send, where most of the
 * configured faults are applied. Pushes go to Send directly. Handlers that run later find their
 * connection by id, because a closed connection is erased from the event loop.
 */
#include "tools/quotesim/QuoteSimServer.h"

#include "foundation/core/ByteWriter.h"
#include "platform/QueuedCall.h"
#include "session/PacketHeader.h"
#include "session/PacketSplitter.h"
#include "tools/quotesim/AnswerReplay.h"
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/MainlandMarket.h"
#include "tools/quotesim/PackedFill.h"
#include "tools/quotesim/QuoteFlood.h"
#include "tools/quotesim/RatePush.h"
#include "tools/quotesim/SimPackets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Reads a little-endian number whatever the host's byte order; the caller must supply at least
// four bytes. Going through unsigned char keeps a byte above 0x7F from spreading its sign: 2A 01
// 00 00 gives 0x2A + 0x100 = 298.
std::int32_t ReadInt32(std::string_view bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// Client packets are small; anything larger is a framing error.
constexpr std::size_t MaxClientPacketSize = 64 * 1024;
// Still positive as a signed 32-bit number, so a client that reads the length as signed sees a
// huge packet and not a negative one.
constexpr std::uint32_t OversizedLength = 0x7FFFFF00;

// Starts with a comma, so it can only follow a field already in the log line.
std::string NodeJson(const NodePath& path)
{
    return ",\"path\":" + quotesim::JsonString(PathText(path));
}

// "word rest of line" -> word, rest.
std::pair<std::string, std::string> SplitFirst(const std::string& line)
{
    auto space = line.find(' ');
    if (space == std::string::npos)
        return {line, {}};
    // Extra blanks between word and rest are skipped, but blanks at the end stay in the rest,
    // where they may be part of a text or piece. A line that starts with a blank gives an empty
    // word.
    auto rest = line.find_first_not_of(' ', space);
    return {line.substr(0, space), rest == std::string::npos ? std::string() : line.substr(rest)};
}

// "BYTES FORM" -> a text of BYTES bytes: FORM "letter" is one run of "x",
// "words" GBK words ("行情数据" and a blank); nothing for another form or for
// more than `room` bytes (what the packet that carries it has room for).
std::optional<std::string> LongText(const std::string& request, std::size_t room)
{
    // A count that is no number reads as 0 and is refused together with zero and negative counts.
    auto [bytes, form] = SplitFirst(request);
    const long long size = std::atoll(bytes.c_str());
    if (size <= 0 || static_cast<unsigned long long>(size) > room || (form != "letter" && form != "words"))
        return std::nullopt;
    const auto length = static_cast<std::size_t>(size);
    if (form == "letter")
        return std::string(length, 'x');
    static const std::string word = "\xD0\xD0\xC7\xE9\xCA\xFD\xBE\xDD ";
    std::string text;
    text.reserve(length);
    // Whole words only, so that a two-byte character is not cut in half. One word is 9 bytes: a
    // request for 20 gives 18, and one below 9 gives an empty text, which still counts as a
    // result.
    while (text.size() + word.size() <= length)
        text += word;
    return text;
}

// The bytes of text a packet has room for besides `empty`, the packet
// without it: a longer packet is one no client frames.
std::size_t RoomBeside(const std::string& empty)
{
    // The smaller of the two is subtracted, so that a packet already over the limit leaves 0 and
    // the unsigned difference does not wrap to a huge room.
    return PacketSplitter::DefaultMaxPacketSize -
           std::min(empty.size(), PacketSplitter::DefaultMaxPacketSize);
}

// The long notice's document around its text.
constexpr std::string_view kLongNoticeHead = "<M><Info>";
constexpr std::string_view kLongNoticeTail = "</Info><Note/></M>";

// "BYTES PIECE" -> `before`, "<M>", PIECE as often as it fits whole, "</M>",
// `after`: a document of BYTES bytes at most; nothing when BYTES passes `room`
// or PIECE is empty.
std::optional<std::string> FilledDocument(const std::string& request, std::size_t room,
                                          std::string_view before, std::string_view after)
{
    auto [bytes, piece] = SplitFirst(request);
    const long long size = std::atoll(bytes.c_str());
    const std::string head = std::string(before) + "<M>", tail = "</M>" + std::string(after);
    // The signed comparison comes first: it turns away negative sizes before the cast to unsigned
    // would make them large.
    if (piece.empty() || size < static_cast<long long>(head.size() + tail.size()) ||
        static_cast<unsigned long long>(size) > room)
        return std::nullopt;
    // "20 <a/>" without surrounding text leaves 20 - 3 - 4 = 13 bytes, room for 3 pieces of 4, so
    // the document has 3 + 12 + 4 = 19 bytes.
    const std::size_t pieces = (static_cast<std::size_t>(size) - head.size() - tail.size()) / piece.size();
    std::string xml;
    xml.reserve(head.size() + pieces * piece.size() + tail.size());
    xml += head;
    for (std::size_t i = 0; i < pieces; ++i)
        xml += piece;
    xml += tail;
    return xml;
}

// The most packets one `info-repeat` sends.
constexpr int kMaxRepeatedMessages = 100000;

} // namespace

// Accepts a name alone or a name and a count, parted by a blank or a colon. Both outputs are
// written only on success; Control passes the live options here, so a bad line must leave them as
// they were.
bool ParseMisbehaviour(std::string_view text, Misbehaviour* mode, int* count)
{
    static const std::pair<const char*, Misbehaviour> names[] = {
        {"none", Misbehaviour::None},
        {"close", Misbehaviour::Close},
        {"stall", Misbehaviour::Stall},
        {"short", Misbehaviour::Short},
        {"oversized", Misbehaviour::Oversized},
        {"badcompress", Misbehaviour::BadCompress},
        {"close-after", Misbehaviour::CloseAfter},
        {"stall-after", Misbehaviour::StallAfter},
        {"short-signin", Misbehaviour::ShortSignIn},
    };
    const auto cut = text.find_first_of(" :");
    const std::string_view name = text.substr(0, cut);
    int n = 0;
    if (cut != std::string_view::npos) {
        const std::string number(text.substr(cut + 1));
        char* end = nullptr;
        const long value = std::strtol(number.c_str(), &end, 10);
        // The text after the separator must be a number to its last character, from 0 to 1000000.
        if (number.empty() || *end != '\0' || value < 0 || value > 1000000)
            return false;
        n = static_cast<int>(value);
    }
    for (const auto& [known, value] : names) {
        if (name != known)
            continue;
        // A count must be given exactly for the two modes that use one: "close-after:3" is
        // accepted, "close-after" and "close:1" are not. For the other modes the count becomes 0.
        const bool counts = value == Misbehaviour::CloseAfter || value == Misbehaviour::StallAfter;
        if (counts != (cut != std::string_view::npos))
            return false;
        *mode = value;
        if (count)
            *count = n;
        return true;
    }
    return false;
}

// An unknown name leaves the mode as it was, which matters because Control passes the live option.
bool ParseHelloMode(std::string_view name, HelloMode* mode)
{
    static const std::pair<const char*, HelloMode> names[] = {
        {"plain", HelloMode::Plain},
        {"other-first", HelloMode::OtherFirst},
        {"bytewise", HelloMode::Bytewise},
        {"zero-length", HelloMode::ZeroLength},
    };
    for (const auto& [text, value] : names) {
        if (name == text) {
            *mode = value;
            return true;
        }
    }
    return false;
}

// An empty path logs to standard output. A named file is appended to, so lines already in it are
// kept.
QuoteSimLog::QuoteSimLog(const std::string& path) : m_file(std::make_unique<QFile>())
{
    if (path.empty()) {
        m_file->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    } else {
        m_file->setFileName(QString::fromStdString(path));
        m_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }
}

QuoteSimLog::~QuoteSimLog() = default;

// Takes the fields without their braces and writes them as one JSON line. While the log is held,
// lines gather in memory and go out in blocks once 1 MiB (1 << 20 bytes) is reached, which bounds
// the memory that a large fill takes.
void QuoteSimLog::Write(const std::string& jsonFields)
{
    m_lines.append("{").append(jsonFields).append("}\n");
    if (!m_held || m_lines.size() >= (1u << 20))
        WriteHeld();
}

// Clears the hold before writing, so every later line goes straight to the file again.
void QuoteSimLog::Release()
{
    m_held = false;
    WriteHeld();
}

void QuoteSimLog::WriteHeld()
{
    if (m_lines.empty())
        return;
    m_file->write(m_lines.data(), static_cast<qint64>(m_lines.size()));
    m_file->flush();
    m_lines.clear();
}

QuoteSimServer::QuoteSimServer(QuoteSimOptions options, SimFixture fixture, QuoteSimLog& log, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_fixture(std::move(fixture)), m_log(log)
{
    // Made before the markets are filled, because their value lines go through Log, which asks
    // this object for its port.
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
    if (m_options.pushEveryMs > 0) {
        m_pushTimer = new QTimer(this);
        connect(m_pushTimer, &QTimer::timeout, this, [this] { PushSubscribed(); });
        m_pushTimer->start(m_options.pushEveryMs);
    }
    const auto now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
    // A fill may log a line for each of thousands of stocks. Holding the log turns a write and
    // flush per line into a few large ones.
    m_log.Hold();
    for (auto svc : m_options.mainlandServices) {
        auto market = std::make_unique<simmainland::MainlandMarket>(svc, m_options.mainlandSeed,
                                                                    m_options.mainlandStocks, now);
        // An empty function tells the market to log no values; the nodes are entered into the
        // fixture either way.
        if (m_options.mainlandValues)
            market->Fill(m_fixture, [this](const std::string& line) { Log(line); });
        else
            market->Fill(m_fixture, {});
        m_mainland[svc] = std::move(market);
    }
    m_log.Release();
    // A stamp file that cannot be opened does not stop the server. PushPaced checks that the file
    // is open before it writes a stamp.
    if (!m_options.stampPath.empty()) {
        m_stamps = std::make_unique<QFile>(QString::fromStdString(m_options.stampPath));
        if (!m_stamps->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            std::fprintf(stderr, "quotesim: cannot write the stamps to %s\n", m_options.stampPath.c_str());
    }
}

QuoteSimServer::~QuoteSimServer() = default;

bool QuoteSimServer::Listen()
{
    // With port 0 the system picks a free port, which is why the log and the hub ask Port() for
    // the number and do not take it from the options.
    if (!m_server->listen(QHostAddress::LocalHost, m_options.port)) {
        std::fprintf(stderr, "quotesim: cannot listen on 127.0.0.1:%u: %s\n", m_options.port,
                     m_server->errorString().toLocal8Bit().constData());
        return false;
    }
    Log("\"event\":\"listening\",\"port\":" + std::to_string(Port()));
    return true;
}

std::uint16_t QuoteSimServer::Port() const
{
    return m_server->serverPort();
}

// Puts the port in front of every line, so that servers writing to one log can be told apart.
void QuoteSimServer::Log(const std::string& jsonFields)
{
    m_log.Write("\"port\":" + std::to_string(Port()) + "," + jsonFields);
}

void QuoteSimServer::OnNewConnection()
{
    // One newConnection signal may stand for several waiting clients, so the queue is emptied
    // here.
    while (auto* socket = m_server->nextPendingConnection()) {
        // The signal handlers capture this id and look the connection up again, so a handler that
        // runs after the entry is erased finds nothing and does no work.
        int id = m_nextId++;
        auto& connection = m_connections[id];
        connection.id = id;
        connection.socket = socket;
        // Each delivery goes out whole as it is written: with Nagle's rule a
        // delivery's tail would wait for the client's delayed acknowledgement
        // (up to 40 ms) whenever the client has just sent something itself,
        // such as the driver's heartbeat.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The splitter belongs to one connection because it keeps the incomplete packet between
        // two reads.
        connection.splitter = std::make_unique<PacketSplitter>(MaxClientPacketSize);
        if (m_options.replayPerSecond >= 0)
            connection.replay = new AnswerReplay(socket, m_options.replayPerSecond); // a child of the socket
        Log("\"event\":\"connected\",\"conn\":" + std::to_string(id));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            if (auto found = m_connections.find(id); found != m_connections.end())
                OnReadyRead(found->second);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] {
            auto found = m_connections.find(id);
            if (found == m_connections.end() || found->second.closed)
                return;
            // Set at once, while the entry itself stays until the event loop turns. In between,
            // Send, CloseConnection and OnReadyRead see the mark and leave the connection alone.
            found->second.closed = true;
            Log("\"event\":\"closed\",\"conn\":" + std::to_string(id));
            // Dropped from the loop, never from inside a handler that may still
            // hold the connection.
            platform::PostQueued(this, [this, id] {
                if (auto gone = m_connections.find(id); gone != m_connections.end()) {
                    // Deleting the socket also deletes its children, which are the connection's
                    // replay and any floods started on it.
                    gone->second.socket->deleteLater();
                    m_connections.erase(gone);
                }
            });
        });
        if (m_options.misbehaviour == Misbehaviour::Close)
            CloseConnection(connection, "misbehaviour close");
    }
}

// One read may bring several packets or part of one. Whole packets are handled in order, and an
// incomplete rest waits in the splitter for the next read. A framing error ends the connection,
// because the start of the next packet is no longer known.
void QuoteSimServer::OnReadyRead(Connection& connection)
{
    auto bytes = connection.socket->readAll();
    connection.splitter->Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    std::string_view packet;
    for (;;) {
        auto status = connection.splitter->Next(packet);
        if (status == PacketSplitter::Status::NeedMore)
            return;
        if (status == PacketSplitter::Status::Error) {
            Log("\"event\":\"framing-error\",\"conn\":" + std::to_string(connection.id) +
                ",\"reason\":" + quotesim::JsonString(ReasonForLog(connection.splitter->ErrorText())));
            CloseConnection(connection, "framing error");
            return;
        }
        OnPacket(connection, packet);
        // A packet's handler may close the connection, for example through a close fault. The
        // packets still in the splitter are then dropped.
        if (connection.closed || connection.socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

// Logs every packet, also one that gets no answer, and then picks the answer by command. The stall
// fault and badly formed packets end here with the connection left open.
void QuoteSimServer::OnPacket(Connection& connection, std::string_view bytes)
{
    auto packet = ReadClientPacket(bytes);
    Log("\"dir\":\"recv\",\"conn\":" + std::to_string(connection.id) + "," + DescribeClientPacket(packet));
    if (m_options.misbehaviour == Misbehaviour::Close) {
        CloseConnection(connection, "misbehaviour close");
        return;
    }
    if (m_options.misbehaviour == Misbehaviour::Stall || !packet.wellFormed)
        return;
    // Upgrade files are asked for with the ordinary node commands, so their paths are tried first.
    // A request that matches no upgrade file goes on to the fixture.
    if ((packet.command == CmdNodeData || packet.command == CmdNodeDataSeg) &&
        AnswerUpgrade(connection, packet))
        return;
    switch (packet.command) {
    case CmdHello:
        AnswerHello(connection);
        break;
    case CmdUserSignIn: {
        // An unknown user, a wrong password and a server set to refuse everyone give the same
        // refusal text; the difference does not show in the answer.
        auto user = m_fixture.m_users.find(packet.user);
        bool accepted = !m_options.refuseAll && user != m_fixture.m_users.end() &&
                        user->second.password == packet.password;
        Log("\"event\":\"signin\",\"conn\":" + std::to_string(connection.id) +
            ",\"user\":" + quotesim::JsonString(packet.user) + ",\"result\":" + (accepted ? "1" : "0"));
        if (accepted) {
            // Set before the reply is sent. Access requests and the grant control go by this name,
            // so without it the connection counts as not signed in.
            connection.user = packet.user;
            Reply(connection, packet.command,
                  BuildSignInAnswer(1, user->second.accessXml, m_options.version));
        } else {
            Reply(connection, packet.command, BuildSignInAnswer(0, m_options.refuseText, m_options.version));
        }
        break;
    }
    case CmdUserAccess: {
        std::int32_t access = 0;
        // A market with listed grants gets one answer for each right in place of the single one
        // below, provided the connection is signed in as a known user. An empty list of rights
        // gives no answer at all.
        if (auto grants = m_fixture.m_grants.find(packet.value);
            grants != m_fixture.m_grants.end() && m_fixture.m_users.contains(connection.user)) {
            for (auto right : grants->second)
                Reply(connection, packet.command,
                      BuildAccessAnswer(packet.value, right, {}, m_options.version));
            break;
        }
        // A signed-in user gets the market's own access value, or the user's default when the
        // market is not listed. Without a sign-in the access stays 0, and that is still answered.
        if (auto user = m_fixture.m_users.find(connection.user); user != m_fixture.m_users.end()) {
            auto market = user->second.markets.find(packet.value);
            access = market != user->second.markets.end() ? market->second : user->second.defaultAccess;
        }
        Reply(connection, packet.command, BuildAccessAnswer(packet.value, access, {}, m_options.version));
        break;
    }
    case CmdLastVersion:
        // Without a file list the request is logged and left unanswered.
        if (!m_options.fileListXml.empty())
            Reply(connection, packet.command, BuildFileList(m_options.fileListXml, m_options.version));
        break;
    case CmdNodeDataEx:
        // This command subscribes and then asks like the plain one. The path is remembered even
        // when the node turns out to be invalid, so a node entered later under that path can still
        // be pushed.
        connection.pushes.insert(packet.path);
        [[fallthrough]];
    case CmdNodeData:
        AnswerNode(connection, packet.command, packet.path, packet.nodeVersion, packet.sequence);
        break;
    case CmdNodeDataSeg:
        AnswerNode(connection, packet.command, packet.path, packet.nodeVersion, packet.sequence);
        break;
    case CmdRemovePush:
        connection.pushes.erase(packet.path);
        break;
    default: // heartbeat, end of access and unknown commands need no answer
        break;
    }
}

std::string QuoteSimServer::Encode(const SimNode& node, std::string_view data) const
{
    auto encoded = EncodeNodeData(data, node.encoding, node.state.info.datasize);
    // Only the node's data is damaged. The packet is built around it afterwards, so its framing
    // stays correct and the client first meets the fault when it unpacks.
    if (m_options.misbehaviour == Misbehaviour::BadCompress)
        encoded = CorruptEncodedData(std::move(encoded), node.encoding);
    return encoded;
}

// Passes a request through several gates before it answers: an update waiting for the basic
// snapshot, a node made on demand, an invalid node, a withheld one, and one that waits for another
// node's answer. Then it picks the state and sends it whole or in segments. It can be re-entered,
// since each answer may release waiting requests.
void QuoteSimServer::AnswerNode(Connection& connection, std::int32_t command, const NodePath& path,
                                std::int32_t version, std::int32_t sequence)
{
    const bool segments = command == CmdNodeDataSeg;
    auto* market = MainlandOf(path);
    if (market && market->m_basicFirst && path == market->UpdatePath()) {
        // This server answers the basic snapshot first: the update waits for it.
        m_waitingForBasic[connection.id].emplace_back(command, path);
        return;
    }
    auto found = m_fixture.m_nodes.find(path);
    if (found == m_fixture.m_nodes.end() && market) {
        // The made node is stored in the fixture, so later requests and pushes work on the same
        // node and it is not made a second time.
        if (auto made = market->MakeStockNode(path))
            found = m_fixture.m_nodes.emplace(path, std::move(*made)).first;
    }
    if (found == m_fixture.m_nodes.end() || found->second.invalid) {
        Reply(connection, command, BuildInvalidNode(path, m_options.version));
        return;
    }
    const auto& node = found->second;
    if (node.withheld) {
        Log("\"event\":\"withheld\",\"cmd\":" + std::to_string(command) + NodeJson(path));
        return;
    }
    // The request is parked under the path it waits for, and Answered takes it up once that node
    // has been answered on this same connection. Invalid and withheld nodes do not count as
    // answered.
    if (!node.answerAfter.empty() && !connection.answered.contains(node.answerAfter)) {
        Log("\"event\":\"waiting\",\"cmd\":" + std::to_string(command) + NodeJson(path));
        connection.waiting[node.answerAfter].push_back(WaitingAnswer{command, path, version, sequence});
        return;
    }
    // A node may keep separate states by the sequence the client asks with. Such a state is sent
    // with its data even when version and sequence already match; the empty answer applies to the
    // common state only.
    const auto chosen = node.bySequence.find(sequence);
    const auto& state = chosen != node.bySequence.end() ? chosen->second : node.state;
    const auto& info = state.info;
    // A requester that already holds this version and sequence gets no data.
    std::string_view data =
        chosen == node.bySequence.end() && version == info.version && sequence == info.sequence
            ? std::string_view()
            : std::string_view(state.data);
    if (node.newerOnly && version == info.version && info.datasize > 0) {
        // Only the records newer than the requester's sequence.
        const std::size_t size = info.datasize;
        std::size_t at = 0;
        // Each record starts with its 32-bit key, so datasize must be at least 4, and the keys
        // must ascend because the search stops at the first newer one. With 40-byte records keyed
        // 10, 20, 30 and a request at 20, two records (80 bytes) are skipped and the third is
        // sent.
        while (at + size <= data.size() && ReadInt32(data.substr(at, 4)) <= sequence)
            at += size;
        data = data.substr(std::min(at, data.size()));
    }
    if (!segments) {
        ReplyNode(connection, command, PathText(path),
                  BuildNodeData(info, path, Encode(node, data), m_options.version));
        Answered(connection, path);
        if (market && path == market->BasicPath()) {
            // The list is taken out and the flag cleared before the loop, because AnswerNode would
            // otherwise queue the same updates again. They are answered as from version 0 and
            // sequence 0, since the queue holds just command and path. The flag stays set when no
            // update was waiting.
            auto waiting = std::move(m_waitingForBasic[connection.id]);
            m_waitingForBasic.erase(connection.id);
            if (!waiting.empty()) {
                // The update answers follow the basic's now (once).
                market->m_basicFirst = false;
                for (const auto& [waitingCommand, waitingPath] : waiting)
                    AnswerNode(connection, waitingCommand, waitingPath, 0, 0);
            }
        }
        return;
    }
    std::vector<std::string_view> chunks;
    // With no segment size the data forms one segment. 100 bytes at 40 a segment give 40, 40 and
    // 20. When the data is empty the step is 0, but the loop below is not entered.
    auto size = node.segmentBytes > 0 ? node.segmentBytes : data.size();
    for (std::size_t at = 0; at < data.size(); at += size)
        chunks.push_back(data.substr(at, size));
    // Empty data still needs one segment, since the client waits for the one marked as last.
    if (chunks.empty())
        chunks.emplace_back();
    // Reverses the order of the segments, not the records inside them. The last mark goes by
    // sending order, so it then falls on the oldest segment.
    if (node.newestFirst)
        std::reverse(chunks.begin(), chunks.end());
    // Each segment is encoded by itself, so each can be unpacked alone. The number in the key
    // keeps segments of one path apart in the replay.
    for (std::size_t i = 0; i < chunks.size(); ++i)
        ReplyNode(
            connection, command, PathText(path) + "#" + std::to_string(i),
            BuildNodeDataSeg(info, i + 1 == chunks.size(), path, Encode(node, chunks[i]), m_options.version));
    Answered(connection, path);
}

void QuoteSimServer::ReplyNode(Connection& connection, std::int32_t command, const std::string& key,
                               std::string packet)
{
    // Kept before the packet is moved on, and before Reply can hold or delay it, so a held answer
    // is also known to the replay.
    if (connection.replay)
        connection.replay->Keep(key, packet);
    Reply(connection, command, std::move(packet));
}

bool QuoteSimServer::SetReplayRate(const std::string& rate)
{
    char* end = nullptr;
    const double perSecond = std::strtod(rate.c_str(), &end);
    // Written as a negated comparison so that "nan", which strtod accepts, is refused along with
    // negative rates.
    if (rate.empty() || *end != '\0' || !(perSecond >= 0))
        return false;
    // Reaches the connections open now that have a replay. Later connections start with the rate
    // from the options, which is not changed here.
    for (auto& [id, connection] : m_connections) {
        if (!connection.replay)
            continue;
        Log("\"event\":\"replay\",\"conn\":" + std::to_string(id) +
            ",\"kept\":" + std::to_string(connection.replay->Kept()) +
            ",\"sent\":" + std::to_string(connection.replay->Sent()) + ",\"rate\":" + rate);
        connection.replay->SetRate(perSecond);
    }
    return true;
}

// Marks the node as answered and releases the requests parked on it. Chains work through re-entry:
// if B waits for A and C for B, answering A answers B, whose own call here answers C.
void QuoteSimServer::Answered(Connection& connection, const NodePath& path)
{
    connection.answered.insert(path);
    auto found = connection.waiting.find(path);
    if (found == connection.waiting.end())
        return;
    // Moved out and erased first, because the answers below may change the waiting map while they
    // run.
    auto waiting = std::move(found->second);
    connection.waiting.erase(found);
    for (const auto& answer : waiting)
        AnswerNode(connection, answer.command, answer.path, answer.version, answer.sequence);
}

// Serves a path of four elements: two fixed ones, the low 16 bits of the file's id, and 0xFFFF for
// the segment list or another value for a slice. Returns false when the request is not for a
// listed file, and true once it has been dealt with, even if that meant closing the connection.
bool QuoteSimServer::AnswerUpgrade(Connection& connection, const ClientPacket& packet)
{
    const NodePath& path = packet.path;
    if (path.size() != 4 || path[0] != 0xFFFF || path[1] != 0xF400)
        return false;
    const SimUpgradeFile* file = nullptr;
    // The search runs to the end, so of two files whose ids share their low 16 bits the later one
    // is served.
    for (const auto& one : m_options.upgradeFiles)
        if (static_cast<std::uint16_t>(one.id & 0xFFFF) == path[2])
            file = &one;
    if (!file)
        return false;
    const auto size = static_cast<std::int32_t>(file->bytes.size());
    if (path[3] == 0xFFFF) {
        // The segment list: a CompressedBlock that stores its records as they are.
        ByteWriter records;
        // One record of three numbers per segment: zero, offset, length. A file of 2500 bytes in
        // segments of 1000 gives offsets 0, 1000 and 2000 with lengths 1000, 1000 and 500. The
        // segment size must be positive or the loop would not advance; LoadUpgradeList sees to
        // that.
        for (std::int32_t at = 0; at < size; at += file->segment) {
            records.I32(0);
            records.I32(at);
            records.I32(std::min(file->segment, size - at));
        }
        ByteWriter block;
        // Both sizes are equal because the records are stored unpacked. The zero byte after them
        // closes the block, as in PackedFill.
        block.U32(static_cast<std::uint32_t>(records.Data().size()));
        block.U32(static_cast<std::uint32_t>(records.Data().size()));
        std::string list = block.Data() + records.Data() + std::string(1, '\0');
        NodeInfo info{1, static_cast<std::int32_t>(list.size()), 0};
        Reply(connection, packet.command, BuildNodeData(info, path, list, m_options.version));
        return true;
    }
    // A slice of the file: [sequence, sequence + segment).
    const std::int32_t from = std::clamp(packet.sequence, 0, size);
    const std::int32_t length = std::clamp(packet.segment, 0, size - from);
    // The first slice is still served, so the connection breaks in the middle of a download.
    if (file->fault == "close" && from > 0) {
        CloseConnection(connection, "upgrade fault close");
        return true;
    }
    std::string slice = file->bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length));
    // Flips bits of one byte in the middle of the first slice. The length stays right, so the
    // damage shows only in the content.
    if (from == 0 && !slice.empty() && file->fault == "corrupt")
        slice[slice.size() / 2] = static_cast<char>(slice[slice.size() / 2] ^ 0x55);
    if (from == 0 && !slice.empty() && file->fault == "short")
        slice.pop_back();
    // Carries the offset just past the bytes sent: 500 bytes from offset 1000 give 1500. It is
    // worked out after the short fault has taken its byte, so it matches what really goes out.
    NodeInfo info{5, from + static_cast<std::int32_t>(slice.size()), 0};
    Reply(connection, packet.command, BuildNodeDataSeg(info, true, path, slice, m_options.version));
    return true;
}

// Moves a node on to its next queued state, if there is one, and sends the whole state to every
// connection subscribed to the path. Returns the number of subscriptions. `sendNs` is set just
// before the first send and left alone when nobody subscribes. The packets go to Send directly, so
// held and delayed commands do not affect them.
int QuoteSimServer::Push(const NodePath& path, std::int64_t* sendNs)
{
    auto found = m_fixture.m_nodes.find(path);
    if (found == m_fixture.m_nodes.end()) {
        Log("\"event\":\"push\",\"subscribers\":0,\"error\":\"no such node\"" + NodeJson(path));
        return 0;
    }
    auto& node = found->second;
    // The state moves on even without subscribers, so a later request gets the new one. With an
    // empty queue the current state is sent again.
    if (!node.updates.empty()) {
        node.state = std::move(node.updates.front());
        node.updates.pop_front();
    }
    int subscribers = 0;
    auto packet = BuildNodeData(node.state.info, path, Encode(node, node.state.data), m_options.version);
    for (auto& [id, connection] : m_connections) {
        if (connection.pushes.contains(path)) {
            if (sendNs && subscribers == 0)
                *sendNs = simmainland::MonotonicNs(); // encoded, about to be written
            ++subscribers;
            Send(connection, packet);
        }
    }
    Log("\"event\":\"push\",\"subscribers\":" + std::to_string(subscribers) + NodeJson(path) +
        ",\"sequence\":" + std::to_string(node.state.info.sequence));
    return subscribers;
}

void QuoteSimServer::PushSubscribed()
{
    // Paths are gathered in a set first, so that a node with several subscribers moves on by one
    // state per tick and not by one per subscriber.
    std::set<NodePath> subscribed;
    for (const auto& [id, connection] : m_connections)
        subscribed.insert(connection.pushes.begin(), connection.pushes.end());
    for (const auto& path : subscribed) {
        auto found = m_fixture.m_nodes.find(path);
        if (found != m_fixture.m_nodes.end() && !found->second.updates.empty())
            Push(path);
    }
}

void QuoteSimServer::AnswerHello(Connection& connection)
{
    // A negative load selects the answer without the load field.
    auto answer =
        m_options.helloLoad >= 0
            ? BuildHelloAnswerWithLoad(m_options.version, static_cast<std::uint16_t>(m_options.helloLoad))
            : BuildHelloAnswer(m_options.version);
    switch (m_options.helloMode) {
    case HelloMode::OtherFirst: {
        // A complete heartbeat packet of 4 + 4 + 4 + 8 = 20 bytes, as its length says. It goes
        // through Send, so it arrives ahead of the hello even when the hello is held or delayed.
        ByteWriter other;
        other.I32(20).I32(m_options.version).I32(CmdHeartBeat).Zeros(8);
        Send(connection, other.Take());
        break;
    }
    case HelloMode::ZeroLength: {
        // Overwrites the length in the first four bytes and leaves the rest of the answer as it
        // is.
        ByteWriter zero;
        zero.U32(0);
        answer.replace(0, 4, zero.Data());
        break;
    }
    case HelloMode::Plain:
    case HelloMode::Bytewise:
        break;
    }
    Reply(connection, CmdHello, std::move(answer), m_options.helloMode == HelloMode::Bytewise);
}

void QuoteSimServer::Reply(Connection& connection, std::int32_t command, std::string packet, bool bytewise)
{
    const auto id = std::to_string(connection.id);
    // A hold goes before a delay. The packet is kept with the connection's id and not a reference,
    // because the connection may be gone by the time of the release.
    if (m_options.heldCommands.contains(command)) {
        Log("\"event\":\"held\",\"conn\":" + id + ",\"cmd\":" + std::to_string(command));
        m_held[command].emplace_back(connection.id, std::move(packet));
        return;
    }
    auto delay = m_options.delayedCommands.find(command);
    if (delay == m_options.delayedCommands.end()) {
        if (bytewise)
            SendBytewise(connection, std::move(packet));
        else
            Send(connection, std::move(packet));
        return;
    }
    Log("\"event\":\"delayed\",\"conn\":" + id + ",\"cmd\":" + std::to_string(command) +
        ",\"ms\":" + std::to_string(delay->second));
    // The connection is looked up again when the timer fires. The delayed packet then goes
    // straight out, so a hold set in the meantime does not catch it, and answers to other commands
    // may overtake it.
    QTimer::singleShot(delay->second, this,
                       [this, connectionId = connection.id, packet = std::move(packet), bytewise] {
                           auto found = m_connections.find(connectionId);
                           if (found == m_connections.end())
                               return;
                           if (bytewise)
                               SendBytewise(found->second, packet);
                           else
                               Send(found->second, packet);
                       });
}

// Writes the packet itself without going through Send, so the faults applied there do not touch it
// and it does not count among the packets sent.
void QuoteSimServer::SendBytewise(Connection& connection, std::string packet)
{
    if (connection.closed || connection.socket->state() != QAbstractSocket::ConnectedState || packet.empty())
        return;
    auto header = PacketHeader::Read(packet);
    Log("\"dir\":\"send\",\"conn\":" + std::to_string(connection.id) +
        ",\"cmd\":" + std::to_string(header ? header->command : 0) +
        ",\"len\":" + std::to_string(packet.size()) + ",\"bytewise\":true");
    // One byte now, the next one 5 ms later, so that each arrives on its own.
    auto rest = std::make_shared<std::string>(std::move(packet));
    // The function keeps only a weak pointer to itself; a strong one would be a cycle that is
    // never freed. The pending timer holds the strong pointer, so the chain frees itself after the
    // last byte or when the connection is gone. A 20-byte packet needs 19 pauses, at least about
    // 95 ms.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, id = connection.id, rest, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        auto found = m_connections.find(id);
        if (found == m_connections.end() || found->second.closed ||
            found->second.socket->state() != QAbstractSocket::ConnectedState)
            return;
        found->second.socket->write(rest->data(), 1);
        // Hands the byte to the system now, so that it does not wait in the socket's buffer and
        // leave together with the next one.
        found->second.socket->flush();
        rest->erase(0, 1);
        if (rest->empty())
            return;
        if (auto next = weakStep.lock())
            QTimer::singleShot(5, this, [next] { (*next)(); });
    };
    (*step)();
}

// Applies the configured fault and writes the packet. A connection that is closed or closing gets
// nothing, so callers need not check.
void QuoteSimServer::Send(Connection& connection, std::string packet)
{
    if (connection.closed || connection.socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Read before the faults below change the packet, so the log and the sign-in check go by the
    // real command.
    auto header = PacketHeader::Read(packet);
    // With a count of 3 the first three packets go out and the later ones are logged and dropped,
    // while the connection stays open. A count of 0 drops all of them.
    if (m_options.misbehaviour == Misbehaviour::StallAfter && connection.sent >= m_options.misbehaveCount) {
        Log("\"event\":\"stalled\",\"conn\":" + std::to_string(connection.id) +
            ",\"cmd\":" + std::to_string(header ? header->command : 0));
        return;
    }
    const bool shortSignIn =
        m_options.misbehaviour == Misbehaviour::ShortSignIn && header && header->command == CmdUserSignIn;
    // Cuts the packet to 16 bytes and writes 16 as its length, so it is framed correctly but lacks
    // the rest of its body. Packets of 16 bytes or fewer go out unchanged.
    if ((m_options.misbehaviour == Misbehaviour::Short || shortSignIn) && packet.size() > 16) {
        packet.resize(16);
        ByteWriter length;
        length.U32(16);
        packet.replace(0, 4, length.Data());
    } else if (m_options.misbehaviour == Misbehaviour::Oversized) {
        ByteWriter length;
        length.U32(OversizedLength);
        packet.replace(0, 4, length.Data());
    }
    Log("\"dir\":\"send\",\"conn\":" + std::to_string(connection.id) + ",\"cmd\":" +
        std::to_string(header ? header->command : 0) + ",\"len\":" + std::to_string(packet.size()));
    connection.socket->write(packet.data(), static_cast<qint64>(packet.size()));
    ++connection.sent;
    // Checked after the write, so a count of 0 or 1 closes after the first packet. The socket
    // still writes out what it has queued before it disconnects.
    if (m_options.misbehaviour == Misbehaviour::CloseAfter && connection.sent >= m_options.misbehaveCount)
        CloseConnection(connection, "misbehaviour close-after");
}

void QuoteSimServer::SendToAll(const std::string& packet)
{
    // A send may close its connection, but the entry is erased later from the event loop, so this
    // loop over the map is not disturbed.
    for (auto& [id, connection] : m_connections)
        Send(connection, packet);
}

// Only asks the socket to disconnect. The handler connected to its disconnected signal sets
// `closed`, logs the end and has the entry erased.
void QuoteSimServer::CloseConnection(Connection& connection, const char* why)
{
    if (connection.closed)
        return;
    Log("\"event\":\"closing\",\"conn\":" + std::to_string(connection.id) +
        ",\"reason\":" + quotesim::JsonString(why));
    connection.socket->disconnectFromHost();
}

// Carries out one control line for this server. Each branch sets `ok`, and the one log line at the
// end reports the result. Settings are changed in the options, so they apply to packets built or
// sent afterwards.
bool QuoteSimServer::Control(const std::string& line)
{
    auto [word, rest] = SplitFirst(line);
    bool ok = true;
    if (word == "disconnect") {
        SendToAll(BuildDisConnect(rest, m_options.version));
    } else if (word == "stopservice") {
        auto [market, text] = SplitFirst(rest);
        ok = !market.empty();
        if (ok)
            SendToAll(BuildStopService(std::atoi(market.c_str()), text, m_options.version));
    } else if (word == "info") {
        SendToAll(BuildServerMessage(rest, m_options.version));
    } else if (word == "info-long") {
        // A message whose text is long: shown as a notice.
        const std::string empty = std::string(kLongNoticeHead) + std::string(kLongNoticeTail);
        // The room is measured on a real packet with the empty document, so the header and the
        // tags around the text are already taken off.
        auto text = LongText(rest, RoomBeside(BuildServerMessage(empty, m_options.version)));
        ok = text.has_value();
        if (ok)
            SendToAll(BuildServerMessage(std::string(kLongNoticeHead) + *text + std::string(kLongNoticeTail),
                                         m_options.version));
    } else if (word == "info-repeat") {
        // The same message, many times over.
        auto [count, xml] = SplitFirst(rest);
        const int times = std::atoi(count.c_str());
        ok = times > 0 && times <= kMaxRepeatedMessages && !xml.empty();
        if (ok) {
            // Built once and sent as often as asked, so a high count costs no repeated encoding.
            const std::string packet = BuildServerMessage(xml, m_options.version);
            for (int i = 0; i < times; ++i)
                SendToAll(packet);
        }
    } else if (word == "info-fill") {
        // One message of many small pieces.
        auto xml = FilledDocument(rest, RoomBeside(BuildServerMessage("", m_options.version)),
                                  m_options.fillHead, m_options.fillTail);
        ok = xml.has_value();
        if (ok)
            SendToAll(BuildServerMessage(*xml, m_options.version));
    } else if (word == "refuse-long") {
        // Every later sign-in is refused with a long reason.
        auto text = LongText(rest, RoomBeside(BuildSignInAnswer(0, "", m_options.version)));
        ok = text.has_value();
        if (ok) {
            m_options.refuseText = std::move(*text);
            m_options.refuseAll = true;
        }
    } else if (word == "push") {
        NodePath path;
        ok = ParsePathText(rest, &path);
        if (ok)
            Push(path);
    } else if (word == "fill") {
        // A node's next state packed by hand, pushed at once: a new version, so
        // that it replaces what the driver holds (a piece node's next piece of
        // the same version would be kept beside the old ones).
        auto [pathText, request] = SplitFirst(rest);
        NodePath path;
        // The request is packed before the path is looked up, and both must succeed before the
        // node is touched.
        auto packed = PackedFill(request, m_options.fillHead, m_options.fillTail);
        auto found = ParsePathText(pathText, &path) ? m_fixture.m_nodes.find(path) : m_fixture.m_nodes.end();
        ok = packed.has_value() && found != m_fixture.m_nodes.end();
        if (ok) {
            SimNode& node = found->second;
            // Push takes the front of this queue as the new state, so an update left in it would
            // replace the data set below.
            node.updates.clear();
            // The data is already packed, so Encode must not pack it a second time.
            node.encoding = NodeEncoding::Raw;
            node.state.info.version += 1;
            node.state.info.sequence += 1;
            node.state.data = std::move(*packed);
            Push(path);
        }
    } else if (word == "fill-head") {
        // The text before the document of every later fill (empty: none).
        m_options.fillHead = rest;
    } else if (word == "fill-tail") {
        m_options.fillTail = rest;
    } else if (word == "misbehave") {
        ok = ParseMisbehaviour(rest, &m_options.misbehaviour, &m_options.misbehaveCount);
        // Connections already open are closed at once; new ones are closed as they arrive.
        if (ok && m_options.misbehaviour == Misbehaviour::Close) {
            for (auto& [id, connection] : m_connections)
                CloseConnection(connection, "misbehaviour close");
        }
    } else if (word == "close") {
        for (auto& [id, connection] : m_connections)
            CloseConnection(connection, "control close");
    } else if (word == "version") {
        ok = !rest.empty();
        if (ok)
            m_options.version = std::atoi(rest.c_str());
    } else if (word == "hold" || word == "release") {
        auto command = std::atoi(rest.c_str());
        ok = command > 0;
        if (ok && word == "hold") {
            m_options.heldCommands.insert(command);
        } else if (ok) {
            // The answers held so far go out now, to the connections still open.
            m_options.heldCommands.erase(command);
            // A release also ends a delay set for the command, so later answers go out at once.
            m_options.delayedCommands.erase(command);
            // Taken out of the map before sending. The packets go through Send and not Reply, in
            // the order in which they were held.
            auto held = std::move(m_held[command]);
            m_held.erase(command);
            for (auto& [connectionId, packet] : held)
                if (auto found = m_connections.find(connectionId); found != m_connections.end())
                    Send(found->second, std::move(packet));
        }
    } else if (word == "mainland") {
        ok = MainlandControl(rest);
    } else if (word == "hello") {
        ok = ParseHelloMode(rest, &m_options.helloMode);
    } else if (word == "hello-load") {
        ok = !rest.empty();
        if (ok)
            m_options.helloLoad = std::clamp(std::atoi(rest.c_str()), -1, 65535);
    } else if (word == "grant") {
        // One more right for a market, to every signed-in connection.
        auto [market, right] = SplitFirst(rest);
        // The market must be a positive number, while the right may be any text and reads as 0
        // when it is no number.
        ok = std::atoi(market.c_str()) > 0 && !right.empty();
        if (ok)
            for (auto& [id, connection] : m_connections)
                if (!connection.user.empty())
                    Send(connection, BuildAccessAnswer(std::atoi(market.c_str()), std::atoi(right.c_str()),
                                                       {}, m_options.version));
    } else if (word == "flood") {
        // Node answers on paths never asked for, to every connection.
        auto [service, bytes] = SplitFirst(rest);
        const auto id = std::atoi(service.c_str());
        const auto total = std::strtoull(bytes.c_str(), nullptr, 10);
        // The service becomes a 16-bit path element, hence the upper limit.
        ok = id > 0 && id <= 0xFFFF && total > 0;
        for (auto& [cid, connection] : m_connections)
            if (ok && !connection.closed)
                new QuoteFlood(connection.socket, static_cast<std::uint16_t>(id), total,
                               m_options.version); // a child of the socket
    } else if (word == "replay") {
        ok = SetReplayRate(rest);
    } else if (word == "delay") {
        auto [command, ms] = SplitFirst(rest);
        // A delay of 0 is accepted. The answer then still goes through a timer, so it leaves when
        // the event loop next turns.
        ok = std::atoi(command.c_str()) > 0 && !ms.empty() && std::atoi(ms.c_str()) >= 0;
        if (ok)
            m_options.delayedCommands[std::atoi(command.c_str())] = std::atoi(ms.c_str());
    } else {
        // Words not known here are tried as changes to the fixture's nodes.
        ok = SimContent::ApplyNodeControl(word, rest, m_fixture);
    }
    Log("\"event\":\"control\",\"line\":" + quotesim::JsonString(line) +
        ",\"ok\":" + (ok ? "true" : "false"));
    return ok;
}

// ---------------------------------------------------------------------------
// QuoteSimHub

QuoteSimHub::QuoteSimHub(const std::string& logPath, const std::string& controlPath)
    : m_log(logPath), m_controlPath(controlPath)
{
    // Without a control path no timer is made, and lines come only from direct calls of Control.
    if (!m_controlPath.empty()) {
        m_controlTimer = new QTimer(this);
        connect(m_controlTimer, &QTimer::timeout, this, [this] { PollControlFile(); });
        m_controlTimer->start(20);
    }
}

QuoteSimHub::~QuoteSimHub() = default;

bool QuoteSimHub::AddServer(QuoteSimOptions options, SimFixture fixture)
{
    // The server is kept only if it can listen; otherwise it is destroyed on return and the hub is
    // as before.
    auto server = std::make_unique<QuoteSimServer>(std::move(options), std::move(fixture), m_log);
    if (!server->Listen())
        return false;
    m_servers.push_back(std::move(server));
    return true;
}

// Handles "quit" itself, passes "port N LINE" to the one server on that port, and gives any other
// line to all servers. The port is compared as text, so it must be written without leading zeros.
bool QuoteSimHub::Control(const std::string& line)
{
    auto [word, rest] = SplitFirst(line);
    if (word == "quit") {
        // Logged first, since no server sees this line and the event loop is about to end.
        m_log.Write("\"event\":\"control\",\"line\":" + quotesim::JsonString(line) + ",\"ok\":true");
        QCoreApplication::quit();
        return true;
    }
    if (word == "port") {
        auto [port, command] = SplitFirst(rest);
        for (auto& server : m_servers)
            if (std::to_string(server->Port()) == port)
                return server->Control(command);
        m_log.Write("\"event\":\"control\",\"line\":" + quotesim::JsonString(line) + ",\"ok\":false");
        return false;
    }
    // Without servers a line counts as failed. In the loop the call stands before `&& ok`, so that
    // every server gets the line even after another has refused it.
    bool ok = !m_servers.empty();
    for (auto& server : m_servers)
        ok = server->Control(line) && ok;
    return ok;
}

// Reads what was added to the control file since the last poll. A file that does not exist yet is
// simply tried again at the next tick. The offset only grows, so the file must be appended to and
// not rewritten.
void QuoteSimHub::PollControlFile()
{
    QFile file(QString::fromStdString(m_controlPath));
    if (!file.open(QIODevice::ReadOnly) || file.size() <= m_controlOffset)
        return;
    file.seek(m_controlOffset);
    auto bytes = file.readAll();
    m_controlOffset += bytes.size();
    // A line may be caught half written. "pu" stays here until a later poll brings "sh" and the
    // rest up to the line end.
    m_controlPending.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    for (auto end = m_controlPending.find('\n'); end != std::string::npos;
         end = m_controlPending.find('\n')) {
        auto line = m_controlPending.substr(0, end);
        m_controlPending.erase(0, end + 1);
        // Allows files written with Windows line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            Control(line);
    }
}

// The first path element is the service id, which is the key of the markets. Null for an empty
// path or a service without a simulated market.
simmainland::MainlandMarket* QuoteSimServer::MainlandOf(const NodePath& path)
{
    if (path.empty())
        return nullptr;
    auto found = m_mainland.find(path[0]);
    return found != m_mainland.end() ? found->second.get() : nullptr;
}

// Lets the market change its nodes in the fixture and then pushes the paths it names. The order
// matters, because Push sends what the fixture holds.
bool QuoteSimServer::MainlandControl(const std::string& rest)
{
    auto [what, args] = SplitFirst(rest);
    auto [svcText, countText] = SplitFirst(args);
    auto found = m_mainland.find(std::atoi(svcText.c_str()));
    if (found == m_mainland.end())
        return false;
    auto& market = *found->second;
    auto log = [this](const std::string& line) { Log(line); };
    std::vector<NodePath> pushed;
    if (what == "update" || what == "gap") {
        // Five stocks when no count is given, and at least one when the count is zero, negative or
        // no number.
        const int count = countText.empty() ? 5 : std::max(1, std::atoi(countText.c_str()));
        pushed = market.Move(m_fixture, count, what == "gap", log);
    } else if (what == "codetable") {
        pushed.push_back(market.AddStock(m_fixture));
    } else if (what == "finance") {
        pushed.push_back(market.ChangeFinance(m_fixture));
    } else if (what == "basicfirst") {
        // Pushes nothing. The flag lasts until a basic answer releases an update that was waiting
        // for it.
        market.m_basicFirst = true;
    } else if (what == "rate") {
        // "rate SVC UPDATES [DELIVERIES]"
        auto [updates, deliveries] = SplitFirst(countText);
        // Returns directly, since the timer does the pushing from here on. Without a second
        // number, 50 deliveries a second are made.
        return !updates.empty() && StartRate(found->first, std::atof(updates.c_str()),
                                             deliveries.empty() ? 50 : std::atoi(deliveries.c_str()));
    } else {
        return false;
    }
    for (const auto& path : pushed)
        Push(path);
    return true;
}

// Starts, replaces or ends the steady stream of one service. The running stream is stopped before
// the new values are checked, so a refused delivery count leaves the service without one, and zero
// or fewer updates is the regular way to end it.
bool QuoteSimServer::StartRate(std::int32_t service, double updatesPerSecond, int deliveriesPerSecond)
{
    auto& paced = m_paced[service];
    if (paced.timer)
        paced.timer->stop();
    paced.pacer.reset();
    if (updatesPerSecond <= 0) {
        Log("\"event\":\"rate\",\"svc\":" + std::to_string(service) + ",\"updates\":0");
        return true;
    }
    if (deliveriesPerSecond <= 0 || deliveriesPerSecond > 1000)
        return false;
    paced.pacer = std::make_unique<simmainland::PushPacer>(updatesPerSecond, m_options.mainlandStocks);
    paced.startNs = simmainland::MonotonicNs();
    // The timer is made once and used again for later rates; connecting it anew would run
    // PushPaced twice per tick.
    if (!paced.timer) {
        paced.timer = new QTimer(this);
        paced.timer->setTimerType(Qt::PreciseTimer);
        connect(paced.timer, &QTimer::timeout, this, [this, service] { PushPaced(service); });
    }
    // Whole milliseconds: 50 deliveries give 20 ms, 300 give 3 ms. The limit of 1000 keeps the
    // interval from becoming 0. Rounding changes the number of ticks, while PushPaced works out
    // the amount from the time passed.
    paced.timer->start(1000 / deliveriesPerSecond);
    Log("\"event\":\"rate\",\"svc\":" + std::to_string(service) + ",\"updates\":" +
        std::to_string(updatesPerSecond) + ",\"deliveries\":" + std::to_string(deliveriesPerSecond));
    return true;
}

void QuoteSimServer::PushPaced(std::int32_t service)
{
    auto& paced = m_paced[service];
    auto found = m_mainland.find(service);
    if (!paced.pacer || found == m_mainland.end())
        return;
    // The pacer is given the whole time since the start and not a fixed share per tick, so a late
    // tick can be made up for.
    const int due = paced.pacer->Due(simmainland::MonotonicNs() - paced.startNs);
    if (due <= 0)
        return;
    std::vector<simmainland::Quote> moved;
    moved.reserve(static_cast<std::size_t>(due));
    // No value lines: at tens of thousands of updates a second they would be
    // the simulator's own bottleneck; the stamps name every record.
    const auto paths = found->second->Move(m_fixture, due, false, {}, &moved);
    // Reports the stocks that really moved, which need not be the number that was due.
    paced.pacer->Sent(static_cast<int>(moved.size()));
    // The update delivery first, written at once rather than when the event
    // loop next turns; its stamp is the time it was encoded and about to be
    // written.
    const auto update = found->second->UpdatePath();
    std::int64_t sendNs = 0;
    const int subscribers = Push(update, &sendNs);
    // Writes the socket's buffer out now, for the subscribers of the update path alone.
    for (auto& [id, connection] : m_connections)
        if (!connection.closed && connection.pushes.contains(update))
            connection.socket->flush();
    for (const auto& path : paths)
        if (path != update)
            Push(path);
    // Push sets the send time only when there is a subscriber, so a delivery without one gets no
    // stamp line.
    if (m_stamps && m_stamps->isOpen() && subscribers > 0) {
        const auto line = simmainland::FormatDeliveryStamp(sendNs, service, found->second->Sequence(), moved);
        m_stamps->write(line.data(), static_cast<qint64>(line.size()));
    }
}

// Reads lines of the form "ID NAME VERSION PATH ZIP [segment=N] [fault=WORD]", loads each zip into
// memory and builds the XML list that clients are given. Blank lines and lines starting with # are
// skipped. On a failure `error` names the line and the XML stays untouched, but files from earlier
// lines are already in `files`.
bool LoadUpgradeList(const std::string& listPath, std::vector<SimUpgradeFile>* files,
                     std::string* fileListXml, std::string* error)
{
    QFile list(QString::fromStdString(listPath));
    if (!list.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + listPath;
        return false;
    }
    // Zip names are taken relative to the folder of the list, not to the working directory.
    const QString folder = QFileInfo(list).absolutePath();
    std::string xml = "<Files>";
    int lineNo = 0;
    while (!list.atEnd()) {
        ++lineNo;
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        SimUpgradeFile file;
        bool ok = parts.size() >= 5;
        if (ok) {
            file.id = parts[0].toInt(&ok);
            file.name = parts[1].toStdString();
            // Parsed only if the id was good, because toInt sets `ok` anew and would hide the
            // first failure.
            file.version = ok ? parts[2].toInt(&ok) : 0;
            file.path = parts[3].toStdString();
        }
        // An option that is not known makes the whole line bad, so a misspelt fault setting is not
        // passed over in silence.
        for (int i = 5; ok && i < parts.size(); ++i) {
            if (parts[i].startsWith("segment="))
                file.segment = parts[i].mid(8).toInt(&ok);
            else if (parts[i].startsWith("fault="))
                file.fault = parts[i].mid(6).toStdString();
            else
                ok = false;
        }
        // A short line has no fifth part, so an empty name is used here, and the check of `ok`
        // refuses the line before the file is opened.
        QFile zip(QDir(folder).filePath(ok ? parts[4] : QString()));
        if (!ok || file.segment <= 0 || !zip.open(QIODevice::ReadOnly)) {
            *error = listPath + ":" + std::to_string(lineNo) + ": bad line or unreadable zip";
            return false;
        }
        file.bytes = zip.readAll().toStdString();
        // The size is that of the bytes just read, so it agrees with the segment list that
        // AnswerUpgrade makes from them.
        xml += "<File ID=\"" + std::to_string(file.id) + "\" Name=\"" + file.name + "\" Version=\"" +
               std::to_string(file.version) + "\" Size=\"" + std::to_string(file.bytes.size()) +
               "\" Path=\"" + file.path + "\"/>";
        files->push_back(std::move(file));
    }
    *fileListXml = xml + "</Files>";
    return true;
}
