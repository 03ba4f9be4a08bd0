// Fakes of the layers above the sessions, a loopback quote-server peer and
// packet builders written from the packet tables, for the session tests and
// the end-to-end tests against quotesim.
#pragma once

#include "foundation/core/ByteWriter.h"
#include "foundation/core/Clock.h"
#include "foundation/store/NodePath.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/PacketSplitter.h"
#include "session/ServerPackets.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/GbkText.h"
#include "testsupport/RecordingHostSender.h"
#include "testsupport/WaitFor.h"

#include <QHostAddress>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Text

// The program's simplified-Chinese language table (compiled in).
inline const CSettingsManager& LanguageTable()
{
    static const CSettingsManager table("CHS");
    return table;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// The lines that hold `part`.
inline int CountOf(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

// The log page's one line of the end of a session with a server that was
// reached: the server's name, that the connection was closed, and why.
inline std::string SessionEndLine(const std::string& server, const std::string& reason)
{
    return server + Gbk(" 连接被关闭，原因：") + reason + Gbk("。");
}

// ---------------------------------------------------------------------------
// Packets a server sends, from the layouts of the packet format

inline std::string ServerPacket(std::int32_t command, const std::string& body = {},
                                std::int32_t version = 772)
{
    ByteWriter writer;
    writer.I32(static_cast<std::int32_t>(12 + body.size())).I32(version).I32(command).Bytes(body);
    return writer.Take();
}
inline std::string HelloAnswer(std::int32_t version = 772)
{
    return ServerPacket(31, {}, version);
}
inline std::string SignInAnswer(std::int32_t result, const std::string& text)
{
    ByteWriter body;
    body.I32(result).Bytes(text);
    if (result == 0)
        body.U8(0);
    return ServerPacket(11, body.Take());
}
inline std::string AccessAnswer(std::int32_t market, std::int32_t access, std::size_t size = 80)
{
    ByteWriter body;
    body.I32(market).I32(access).Zeros(size - 20);
    return ServerPacket(13, body.Take());
}
inline std::string DisConnectPacket(const std::string& text)
{
    ByteWriter body;
    body.I32(0).FixedString(text, 61);
    return ServerPacket(15, body.Take());
}
inline std::string StopServicePacket(std::int32_t market, const std::string& text)
{
    ByteWriter body;
    body.I32(0).I32(market).FixedString(text, 60);
    return ServerPacket(16, body.Take());
}
inline std::string InfoPacket(const std::string& xml)
{
    ByteWriter body;
    body.I32(static_cast<std::int32_t>(xml.size())).Bytes(xml);
    return ServerPacket(21, body.Take());
}
inline void PutPath(ByteWriter& writer, const NodePath& path)
{
    writer.U16(static_cast<std::uint16_t>(path.size()));
    for (auto id : path.ids())
        writer.U16(id);
}
inline std::string NodeDataPacket(const NodePath& path, const std::string& data = "data")
{
    ByteWriter body;
    body.I32(1).I32(1).U32(0).U16(0).U16(0);
    PutPath(body, path);
    body.Bytes(data);
    return ServerPacket(102, body.Take());
}
inline std::string NodeDataSegPacket(const NodePath& path, bool last = true)
{
    ByteWriter body;
    body.I32(1).I32(1).U32(0).U16(0).U16(0).U16(last ? 1 : 0);
    PutPath(body, path);
    body.Bytes("seg");
    return ServerPacket(105, body.Take());
}
inline std::string InvalidNodePacket(const NodePath& path)
{
    ByteWriter body;
    PutPath(body, path);
    return ServerPacket(101, body.Take());
}
inline std::string FileListPacket(const std::string& xml)
{
    return ServerPacket(120, xml);
}
// The first path component of a node packet (101: byte 14, 102: byte 30, 105: byte 32).
inline std::uint16_t FirstPathId(const std::string& packet, std::size_t offset)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(packet[offset]) |
                                      static_cast<unsigned char>(packet[offset + 1]) << 8);
}
inline std::int32_t Int32At(const std::string& packet, std::size_t offset)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(packet[offset + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// ---------------------------------------------------------------------------
// Fakes

class CRecordingService : public CBaseService
{
public:
    CRecordingService(SessionContext& context, std::int32_t id, std::string name) : CBaseService(context)
    {
        m_nServiceID = id;
        m_strName = std::move(name);
    }
    void Start() override
    {
        ++starts;
        CBaseService::Start();
    }
    void Stop() override
    {
        ++stops;
        CBaseService::Stop();
    }
    void ReceiveNodeData(const NodeDataAnswer& answer) override { nodeData.push_back(answer.path); }
    void ReceiveNodeDataSeg(const NodeDataSegAnswer& answer, const std::shared_ptr<SegmentBudget>&) override
    {
        segments.push_back(answer.path);
    }
    void ReceiveInvalidNode(const NodePath& path) override { invalid.push_back(path); }

    int starts = 0;
    int stops = 0;
    // The paths of the answers handed on.
    std::vector<NodePath> nodeData, segments, invalid;
};

class CFakeSettings : public ISessionSettings
{
public:
    int PreferredNetType() const override { return netType; }
    std::int32_t GetProductID() const override { return productId; }
    bool IsTrackSpot(std::uint16_t market, const std::string& stock) const override
    {
        // A followed stock's market is followed too (an empty label asks for the market).
        if (stock.empty())
            return std::any_of(trackSpots.begin(), trackSpots.end(),
                               [market](const auto& spot) { return spot.first == market; });
        return trackSpots.count({market, stock}) != 0;
    }
    void GetProductTexts(std::string& first, std::string& second) const override
    {
        first = productText1;
        second = productText2;
    }
    std::string StoredUser() const override { return storedUser; }
    std::string StoredPassword() const override { return storedPassword; }
    ProxySettings GetProxy() const override { return proxy; }
    bool IsAutoDownEnabled() const override { return autoDown; }
    bool IsWarrantFilterOn() const override { return warrantFilter; }
    bool IsSerialSignIn() const override { return serial; }
    int SignInState() const override { return signInState; }
    void SetSignInState(int state) override { signInState = state; }
    std::set<int>& SignInWaiting() override { return waiting; }
    void SetGroupName(int serviceId, int groupId, const std::string& name) override
    {
        groupNames[{serviceId, groupId}] = name;
        if (onGroupName)
            onGroupName();
    }
    int RaiseConnectedServers() override { return ++connected; }
    void OnServerStopped() override { --connected; }
    std::string LngText(std::string_view section, std::string_view key) const override
    {
        return LanguageTable().FindLngText(section, key);
    }
    CodePage LngPage() const override { return LanguageTable().LngPage(); }
    void ShowLog(const std::string& text) override { logPage.push_back(text); }
    void ShowServerState(int typeId, int serverId, const std::string& state,
                         const std::string& remark) override
    {
        rows.push_back(std::to_string(typeId) + "|" + std::to_string(serverId) + "|" + state + "|" + remark);
    }

    // Destroyed first: they refer to the context that holds this object.
    ~CFakeSettings() override { catalogue.Clear(); }

    // The sessions' catalogue (SessionContext::catalogue); the three names
    // below are its maps, filled by the tests.
    CServiceCatalogue catalogue;
    CServiceCatalogue::TypeMap& types = catalogue.Types();
    CServiceCatalogue::ServerMap& servers = catalogue.Servers();
    std::set<int>& runServers = catalogue.RunServers();
    int netType = 1;
    std::int32_t productId = 0;
    std::set<std::pair<std::uint16_t, std::string>> trackSpots; // the followed (service, stock label) pairs
    std::string productText1 = "text28", productText2 = "text8";
    std::string storedUser = "alice", storedPassword = "secret";
    ProxySettings proxy; // none
    bool autoDown = false;
    bool warrantFilter = false;
    bool serial = false;
    int signInState = -1;
    std::set<int> waiting;
    std::map<std::pair<int, int>, std::string> groupNames;
    // Called at each group name stored (the access list is being read then).
    std::function<void()> onGroupName;
    int connected = 0;
    std::vector<std::string> logPage;
    std::vector<std::string> rows;
};

struct Notice
{
    std::string text;
    int kind = 0;
    int stayMs = 0;
    int topic = 0; // kind 3: its topic (the param), 0 none
};

class CFakeUi : public ISessionUi
{
public:
    CFakeUi(ISessionSettings& settings, CServiceCatalogue& catalogue)
        : m_settings(settings), m_catalogue(catalogue)
    {}
    void ShowNotice(const std::string& text, int kind, int param, int stayMs) override
    {
        notices.push_back({text, kind, stayMs, param});
    }
    void HideNotices() override { ++hides; }
    void OnSignedIn(int result) override { signedIn.push_back(result); }
    // As the main window's start gate and stop: start or stop the type.
    void StartServiceType(int groupId, int serverId) override
    {
        started.push_back({groupId, serverId});
        if (auto* type = m_catalogue.FindServiceType(groupId))
            type->Start(serverId);
    }
    void StopServiceType(int groupId) override
    {
        stopped.push_back(groupId);
        m_settings.ShowServerState(groupId, -1, "", "");
        if (auto* type = m_catalogue.FindServiceType(groupId))
            type->Stop();
    }
    void NavigateAd() override { ++navigations; }
    void ShowMessage(const CodedText& text) override { messages.push_back(InCodePage(text, CodePage::Gbk)); }
    void OpenUrl(const std::string& url) override { urls.push_back(url); }
    bool ReadSignInBoxes(std::string& u, std::string& p) override
    {
        u = user;
        p = password;
        return true;
    }
    void ShowServerSpeed(int serverId) override { speeds.push_back(serverId); }
    void ShowAdPopup(const std::string& html, int show) override { adPages.push_back({html, show}); }

    bool HasNotice(const std::string& part) const
    {
        return std::any_of(notices.begin(), notices.end(),
                           [&](const Notice& n) { return n.text.find(part) != std::string::npos; });
    }

    std::string user = "alice", password = "secret";
    std::vector<Notice> notices;
    int hides = 0;
    std::vector<int> signedIn;
    std::vector<std::pair<int, int>> started;
    std::vector<int> stopped;
    int navigations = 0;
    std::vector<std::string> messages, urls;
    std::vector<int> speeds;
    std::vector<std::pair<std::string, int>> adPages;

private:
    ISessionSettings& m_settings;
    CServiceCatalogue& m_catalogue;
};

class CFakeStartManager : public IStartManager
{
public:
    void AddStartList(int id) override { startList.push_back(id); }
    void OnAccessRight(int id, int access) override { rights.push_back({id, access}); }
    void StartOver(int state, int id) override { startOvers.push_back({state, id}); }
    std::vector<int> startList;
    std::vector<std::pair<int, int>> rights;
    std::vector<std::pair<int, int>> startOvers; // (state, service id)
};

class CFakeUpgrader : public IUpgrader
{
public:
    int ServerId() const override { return serverId; }
    void SetServer(int id, int version) override
    {
        serverId = id;
        commVersion = version;
    }
    int State() const override { return state; }
    void StartProgressThread() override { ++threadStarts; }
    void RequestLastVersion() override
    {
        ++lastVersionRequests;
        state = 1;
    }
    void OnReceiveLastVersion(std::string_view packet, int id) override
    {
        fileLists.push_back({std::string(packet), id});
    }
    void OnReceiveData(std::string_view packet) override { files.emplace_back(packet); }
    void Reset() override
    {
        ++resets;
        if (state != 2 && state != 5) {
            state = 0;
            serverId = 0;
        }
    }

    int serverId = 0, commVersion = 0, state = 0;
    int threadStarts = 0, lastVersionRequests = 0, resets = 0;
    std::vector<std::pair<std::string, int>> fileLists;
    std::vector<std::string> files;
};

class CFakeDownloadPage : public IDownloadPage
{
public:
    void StartAutoDownTimers() override { ++restarts; }
    void RemoveDownRequests(int serviceId, int kind) override { removed.push_back({serviceId, kind}); }
    void FillServiceList() override { ++listFills; }
    void AddDownOneMarketData(int serviceId) override { marketAdds.push_back(serviceId); }
    int restarts = 0;
    std::vector<std::pair<int, int>> removed; // (service id, kind)
    int listFills = 0;
    std::vector<int> marketAdds;
};

// ---------------------------------------------------------------------------
// A quote-server peer on 127.0.0.1 inside the test: records what the session
// sends, answers hello when told to, and sends what the test gives it.

class CLoopbackQuoteServer
{
public:
    CLoopbackQuoteServer() { Listen(); }
    ~CLoopbackQuoteServer()
    {
        for (auto* socket : m_sockets)
            socket->abort();
    }

    quint16 Port() const { return m_server->serverPort(); }
    int Connections() const { return static_cast<int>(m_sockets.size()); }
    // Answers every hello with this version (0: no answer).
    void AnswerHello(std::int32_t version) { m_helloVersion = version; }

    // Sends to the newest connection.
    void Send(const std::string& bytes)
    {
        if (m_sockets.empty())
            return;
        m_sockets.back()->write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_sockets.back()->flush();
    }
    void CloseNewest()
    {
        if (!m_sockets.empty())
            m_sockets.back()->close();
    }

    // Commands received over every connection, in order.
    std::vector<std::int32_t> Commands() const
    {
        std::vector<std::int32_t> commands;
        for (const auto& packet : packets)
            commands.push_back(Int32At(packet, 8));
        return commands;
    }
    int Count(std::int32_t command) const
    {
        auto commands = Commands();
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    // The int32 at byte 12 of every packet of this command.
    std::vector<std::int32_t> Markets(std::int32_t command) const
    {
        std::vector<std::int32_t> markets;
        for (const auto& packet : packets)
            if (Int32At(packet, 8) == command && packet.size() >= 16)
                markets.push_back(Int32At(packet, 12));
        return markets;
    }

    std::vector<std::string> packets;

private:
    void Listen()
    {
        m_server = std::make_unique<QTcpServer>();
        m_server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
            while (auto* socket = m_server->nextPendingConnection()) {
                m_sockets.push_back(socket);
                auto splitter = std::make_shared<PacketSplitter>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, splitter] {
                    auto bytes = socket->readAll();
                    splitter->Append(
                        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
                    std::string_view packet;
                    while (splitter->Next(packet) == PacketSplitter::Status::Packet) {
                        packets.emplace_back(packet);
                        if (Int32At(packets.back(), 8) == 31 && m_helloVersion != 0) {
                            auto answer = HelloAnswer(m_helloVersion);
                            socket->write(answer.data(), static_cast<qint64>(answer.size()));
                        }
                    }
                });
            }
        });
    }

    std::unique_ptr<QTcpServer> m_server;
    std::vector<QTcpSocket*> m_sockets; // children of the server
    std::int32_t m_helloVersion = 772;
};

// ---------------------------------------------------------------------------
// The sessions' neighbours, all fakes, on a fake clock.

class CSessionHarness
{
public:
    CSessionHarness() : ui(settings, settings.catalogue)
    {
        context.settings = &settings;
        context.catalogue = &settings.catalogue;
        context.ui = &ui;
        context.startManager = &starter;
        context.upgrader = &upgrader;
        context.downloadPage = &downloads;
        context.host = &host;
        context.clock = &clock;
    }
    // The services (and the peers they make whole) go while the host sender
    // they tell is still there: it is destroyed before the settings that
    // hold them.
    ~CSessionHarness() { settings.catalogue.Clear(); }
    CSessionHarness(const CSessionHarness&) = delete;
    CSessionHarness& operator=(const CSessionHarness&) = delete;

    CServer& AddServer(int id, quint16 port, int speed = 100, int netType = 1)
    {
        auto server = std::make_unique<CServer>(context);
        server->m_nServerID = id;
        server->m_strServerName = "S" + std::to_string(id);
        server->m_strAddress = "127.0.0.1";
        server->m_nPort = port;
        server->m_nSpeed = speed;
        server->m_nNetType = netType;
        // Quick checks, so that a loopback connection is seen at once.
        server->Connector().SetCheckPeriods(1, 20);
        auto& ref = *server;
        settings.servers[id] = std::move(server);
        return ref;
    }

    CServiceType& AddType(int id, std::set<int> candidates, std::vector<int> serviceIds)
    {
        auto type = std::make_unique<CServiceType>(context);
        type->m_nID = id;
        type->m_strTypeName = "T" + std::to_string(id);
        type->m_setServer = std::move(candidates);
        for (int serviceId : serviceIds)
            type->AddService(
                std::make_unique<CRecordingService>(context, serviceId, "M" + std::to_string(serviceId)));
        auto& ref = *type;
        settings.types[id] = std::move(type);
        return ref;
    }

    CRecordingService& Service(int id)
    {
        return *static_cast<CRecordingService*>(settings.catalogue.GetService(id));
    }
    CServer& Server(int id) { return *settings.catalogue.FindServer(id); }
    CServiceType& Type(int id) { return *settings.catalogue.FindServiceType(id); }

    // Advances the clock past one answer time-out and runs the session's check.
    void ExpireAnswer(CServer& server)
    {
        clock.Advance(CServer::kAnswerTimeoutMs + 1);
        server.CheckTimeOuts();
    }

    CFakeClock clock;
    CFakeSettings settings;
    CFakeUi ui;
    CFakeStartManager starter;
    CFakeUpgrader upgrader;
    CFakeDownloadPage downloads;
    CRecordingHostSender host;
    SessionContext context;
};

// ---------------------------------------------------------------------------
// A live feed on a session

// While the clock runs on, a live feed gives the session a receive every
// kEveryMs: quote packets of kPacketBytes cut into kPieceBytes pieces, so that
// every receive ends inside a packet and the next receive completes it (the
// two sizes share no boundary within a test's time). The packets are of a
// command the session leaves aside: only their framing matters. An idle feed
// only runs the clock.
class CQuoteFeed
{
public:
    static constexpr std::int64_t kEveryMs = 100;
    static constexpr std::size_t kPacketBytes = 1537;
    static constexpr std::size_t kPieceBytes = 1000;
    static constexpr std::int32_t kCommand = 9001;

    // The packets speak `version`, the server's own.
    CQuoteFeed(CFakeClock& clock, ::CServer& session, bool live, std::int32_t version = 772)
        : m_clock(clock), m_session(session), m_live(live), m_version(version)
    {}

    // Runs the clock `ms` on; a live feed receives a piece after every
    // kEveryMs and after the last, shorter step.
    void Run(std::int64_t ms)
    {
        while (ms > 0) {
            const std::int64_t step = std::min(ms, kEveryMs);
            m_clock.Advance(step);
            ms -= step;
            if (m_live)
                Receive();
        }
    }

private:
    void Receive()
    {
        if (m_at > 0) {
            m_stream.erase(0, m_at);
            m_at = 0;
        }
        while (m_stream.size() < kPieceBytes)
            m_stream += ServerPacket(kCommand, std::string(kPacketBytes - 12, 'q'), m_version);
        m_session.Connector().OnReceiveData(m_stream.data(), static_cast<int>(kPieceBytes));
        m_at = kPieceBytes;
    }

    CFakeClock& m_clock;
    ::CServer& m_session;
    bool m_live;
    std::int32_t m_version;
    std::string m_stream;
    std::size_t m_at = 0;
};

// The sessions an answer timer is tried on: idle, and busy with a live feed
// (CQuoteFeed).
struct FeedCase
{
    const char* name;
    bool live;
};
inline constexpr FeedCase kFeedCases[] = {{"an idle session", false},
                                          {"a session streaming quotes in pieces", true}};
