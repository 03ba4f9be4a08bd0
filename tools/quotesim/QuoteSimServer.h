// The quote-server simulator: one server per port on 127.0.0.1, each answering
// a driver's packets from its fixture with its own version, refusal text and
// misbehaviour, pushing updates to subscribed paths, obeying control commands
// (send 15, 16, 21, push, misbehave, hold or delay answers) and logging every
// packet as a JSON line that carries its port. Runs on the thread of the Qt
// event loop that owns it.
#pragma once

#include "tools/quotesim/SimFixture.h"
#include "tools/quotesim/SimPackets.h"

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace simmainland {
class MainlandMarket;
class PushPacer;
} // namespace simmainland
class AnswerReplay;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QFile;
class PacketSplitter;

enum class Misbehaviour
{
    None,
    Close,       // close each connection when its next packet arrives (open ones at once)
    Stall,       // read and log, answer nothing
    Short,       // every answer cut to 16 bytes, its header saying 16
    Oversized,   // every answer's header declares 0x7FFFFF00 bytes
    BadCompress, // encoded node data made undecodable
    CloseAfter,  // each connection closed once N packets went out on it
    StallAfter,  // each connection sends nothing more once N packets went out on it
    ShortSignIn, // the sign-in answer cut to 16 bytes, its header saying 16
};

// "MODE", or "MODE N" / "MODE:N" for the modes that count packets (N goes to
// *count when given).
bool ParseMisbehaviour(std::string_view text, Misbehaviour* mode, int* count = nullptr);

// How a server answers the hello (31).
enum class HelloMode
{
    Plain,      // the answer alone
    OtherFirst, // a 20-byte packet of command 1 goes first
    Bytewise,   // the answer goes one byte at a time, 5 ms apart
    ZeroLength, // the answer's length field says 0
};

bool ParseHelloMode(std::string_view name, HelloMode* mode);

// One server's settings.
// A file of the self-upgrade that the server offers (--upgrade).
struct SimUpgradeFile
{
    std::int32_t id = 0;
    std::string name;
    std::int32_t version = 0;
    std::string path;    // where the driver puts it (".", "..\\DATA", ...)
    std::string bytes;   // the zip as served
    int segment = 65536; // bytes per segment of its segment list
    std::string fault;   // "", "corrupt", "short" or "close" (see README)
};

// Reads an upgrade list: one file per line "ID NAME VERSION PATH ZIP [segment=N]
// [fault=F]", ZIP relative to the list's folder; '#' starts a comment. The file
// list XML (the answer to 120) goes to *fileListXml. False with *error.
bool LoadUpgradeList(const std::string& listPath, std::vector<SimUpgradeFile>* files,
                     std::string* fileListXml, std::string* error);

struct QuoteSimOptions
{
    std::uint16_t port = 0;
    std::int32_t version = 772; // the communication version of every packet sent
    std::string fileListXml;    // the answer to 120 (empty = no answer)
    std::string refuseText = "user name or password wrong";
    bool refuseAll = false; // every sign-in is refused (with refuseText), whoever signs in
    Misbehaviour misbehaviour = Misbehaviour::None;
    int misbehaveCount = 0; // N of close-after and stall-after
    int pushEveryMs = 0;    // above 0: every subscribed node with updates left is pushed at this interval
    std::set<std::int32_t> heldCommands;         // commands whose answers wait for "release"
    std::map<std::int32_t, int> delayedCommands; // command -> ms its answers wait
    HelloMode helloMode = HelloMode::Plain;
    int helloLoad = -1; // 0 to 65535: the hello answer is 14 bytes and carries it
    // What "fill-head" and "fill-tail" set: the text before and after the
    // document of every later "fill" and "info-fill", within their bytes.
    std::string fillHead, fillTail;
    std::vector<SimUpgradeFile> upgradeFiles; // served on {0xFFFF, 0xF400, ID, 0xFFFF / 0xFFFE}
    // Seeded mainland markets served besides the fixture (MainlandMarket.h).
    std::vector<std::int32_t> mainlandServices;
    int mainlandStocks = 3000;
    std::uint32_t mainlandSeed = 1;
    // The paced pushes ("mainland rate") append a line per delivery here
    // (RatePush.h); empty: not stamped.
    std::string stampPath;
    // 0 or more: each connection keeps the node answers it was sent and sends
    // them again and again, in turn, this many a second (AnswerReplay.h; 0
    // keeps them until "replay PER_S"); below 0: nothing kept.
    double replayPerSecond = -1;
};

// The JSON-lines log that every server of the process writes.
class QuoteSimLog
{
public:
    // Empty path: standard output.
    explicit QuoteSimLog(const std::string& path);
    ~QuoteSimLog();
    void Write(const std::string& jsonFields);

private:
    std::unique_ptr<QFile> m_file;
};

class QuoteSimServer : public QObject
{
public:
    QuoteSimServer(QuoteSimOptions options, SimFixture fixture, QuoteSimLog& log, QObject* parent = nullptr);
    ~QuoteSimServer() override;

    // Listens on 127.0.0.1:port; false (and a log line) on failure.
    bool Listen();
    std::uint16_t Port() const;
    // One control command line (README.md lists them); false when unknown or malformed.
    bool Control(const std::string& line);

private:
    struct WaitingAnswer
    {
        std::int32_t command = 0;
        NodePath path;
        std::int32_t version = 0;
        std::int32_t sequence = 0;
    };
    struct Connection
    {
        int id = 0;
        QTcpSocket* socket = nullptr; // owned by the server's QObject tree
        std::unique_ptr<PacketSplitter> splitter;
        std::string user; // signed-in user, empty before
        int sent = 0;     // packets sent on it
        std::set<NodePath> pushes;
        bool closed = false;         // disconnected; erased from the map by a queued call
        std::set<NodePath> answered; // nodes answered so far
        // Requests of nodes whose answer waits for another node's (SimNode::answerAfter).
        std::map<NodePath, std::vector<WaitingAnswer>> waiting;
        AnswerReplay* replay = nullptr; // a child of the socket; with replayPerSecond
    };

    void OnNewConnection();
    void OnReadyRead(Connection& connection);
    void OnPacket(Connection& connection, std::string_view packet);
    // The answer to a node request (102, 103 or 105), held or delayed as told.
    void AnswerNode(Connection& connection, std::int32_t command, const NodePath& path, std::int32_t version,
                    std::int32_t sequence);
    // Notes the node as answered and answers the requests that waited for it.
    void Answered(Connection& connection, const NodePath& path);
    // A node answer to the client's request: kept for the replay, then replied.
    void ReplyNode(Connection& connection, std::int32_t command, const std::string& key, std::string packet);
    // "replay PER_S": every connection's replay at this rate (0 stops); logs what each sent.
    bool SetReplayRate(const std::string& rate);
    // Pushes the node's next state to its subscribers; their number.
    // `sendNs`, when given, gets the time (MonotonicNs) of the first write.
    int Push(const NodePath& path, std::int64_t* sendNs = nullptr);
    void PushSubscribed();
    // "mainland rate SVC UPDATES [DELIVERIES]": starts (or, with 0 updates,
    // stops) the paced push of the market.
    bool StartRate(std::int32_t service, double updatesPerSecond, int deliveriesPerSecond);
    void PushPaced(std::int32_t service);
    void Send(Connection& connection, std::string packet);
    // Writes the packet one byte at a time, 5 ms apart, while the connection lasts.
    void SendBytewise(Connection& connection, std::string packet);
    void AnswerHello(Connection& connection);
    void SendToAll(const std::string& packet);
    // An answer to `command`: sent now, later, or never, as the server is told.
    void Reply(Connection& connection, std::int32_t command, std::string packet, bool bytewise = false);
    void CloseConnection(Connection& connection, const char* why);
    void Log(const std::string& jsonFields);
    std::string Encode(const SimNode& node, std::string_view data) const;
    // The control commands of the mainland markets ("mainland WHAT SVC [N]").
    bool MainlandControl(const std::string& rest);
    simmainland::MainlandMarket* MainlandOf(const NodePath& path);
    // Answers a request on an upgrade file's path; false when it names none.
    bool AnswerUpgrade(Connection& connection, const ClientPacket& packet);

    QuoteSimOptions m_options;
    SimFixture m_fixture;
    QuoteSimLog& m_log;
    QTcpServer* m_server = nullptr;
    QTimer* m_pushTimer = nullptr;
    std::map<int, Connection> m_connections;
    int m_nextId = 1;
    // Answers withheld by command: (connection id, packet), in order.
    std::map<std::int32_t, std::vector<std::pair<int, std::string>>> m_held;
    std::map<std::int32_t, std::unique_ptr<simmainland::MainlandMarket>> m_mainland;
    // Update-snapshot requests waiting for the basic snapshot's answer: connection -> (command, path).
    std::map<int, std::vector<std::pair<std::int32_t, NodePath>>> m_waitingForBasic;
    // The paced pushes by market.
    struct PacedPush
    {
        std::unique_ptr<simmainland::PushPacer> pacer;
        QTimer* timer = nullptr; // owned by the server's QObject tree
        std::int64_t startNs = 0;
    };
    std::map<std::int32_t, PacedPush> m_paced;
    std::unique_ptr<QFile> m_stamps;
};

// The servers of one process and their control file. A control line that
// starts "port N " goes to the server on port N; any other to every server.
class QuoteSimHub : public QObject
{
public:
    // Empty logPath: standard output; empty controlPath: no control file.
    QuoteSimHub(const std::string& logPath, const std::string& controlPath);
    ~QuoteSimHub() override;

    // Adds a server; it listens at once. False (and a log line) on failure.
    bool AddServer(QuoteSimOptions options, SimFixture fixture);
    const std::vector<std::unique_ptr<QuoteSimServer>>& Servers() const { return m_servers; }
    QuoteSimLog& Log() { return m_log; }
    // One control line; false when unknown, malformed or for no such port.
    bool Control(const std::string& line);

private:
    void PollControlFile();

    QuoteSimLog m_log;
    std::string m_controlPath;
    QTimer* m_controlTimer = nullptr;
    std::vector<std::unique_ptr<QuoteSimServer>> m_servers;
    std::int64_t m_controlOffset = 0;
    std::string m_controlPending;
};
