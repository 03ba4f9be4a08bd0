// The quote-server simulator: listens on 127.0.0.1, answers a driver's packets
// from its fixture, pushes updates to subscribed paths, obeys control commands
// (send 15, 16, 21, push, misbehave) and logs every packet as a JSON line.
// Runs on the thread of the Qt event loop that owns it.
#pragma once

#include "tools/quotesim/SimFixture.h"

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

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
};

bool ParseMisbehaviour(std::string_view name, Misbehaviour* mode);

struct QuoteSimOptions
{
    std::uint16_t port = 0;
    std::int32_t version = 772; // the communication version of every packet sent
    std::string logPath;        // JSON lines; empty = standard output
    std::string controlPath;    // a file polled for appended command lines; empty = none
    std::string fileListXml;    // the answer to 120 (empty = no answer)
    std::string refuseText = "user name or password wrong";
    Misbehaviour misbehaviour = Misbehaviour::None;
    int pushEveryMs = 0; // above 0: every subscribed node with updates left is pushed at this interval
};

class QuoteSimServer : public QObject
{
public:
    QuoteSimServer(QuoteSimOptions options, SimFixture fixture, QObject* parent = nullptr);
    ~QuoteSimServer() override;

    // Listens on 127.0.0.1:port; false (and a log line) on failure.
    bool Listen();
    std::uint16_t Port() const;
    // One control command line (README.md lists them); false when unknown or malformed.
    bool Control(const std::string& line);

private:
    struct Connection
    {
        int id = 0;
        QTcpSocket* socket = nullptr; // owned by the server's QObject tree
        std::unique_ptr<PacketSplitter> splitter;
        std::string user; // signed-in user, empty before
        std::set<NodePath> pushes;
        bool closed = false; // disconnected; erased from the map by a queued call
    };

    void OnNewConnection();
    void OnReadyRead(Connection& connection);
    void OnPacket(Connection& connection, std::string_view packet);
    void AnswerNode(Connection& connection, const NodePath& path, std::int32_t version, std::int32_t sequence,
                    bool segments);
    void Push(const NodePath& path);
    void PushSubscribed();
    void Send(Connection& connection, std::string packet);
    void SendToAll(const std::string& packet);
    void CloseConnection(Connection& connection, const char* why);
    void PollControlFile();
    void Log(const std::string& jsonFields);
    std::string Encode(const SimNode& node, std::string_view data) const;

    QuoteSimOptions m_options;
    SimFixture m_fixture;
    QTcpServer* m_server = nullptr;
    QTimer* m_controlTimer = nullptr;
    QTimer* m_pushTimer = nullptr;
    std::unique_ptr<QFile> m_log;
    std::map<int, Connection> m_connections;
    int m_nextId = 1;
    std::int64_t m_controlOffset = 0;
    std::string m_controlPending;
};
