// One session with one quote server: a TCP connection (directly or through the
// user's proxy) that carries every service type that has chosen this server.
// The session says hello, frames the byte stream into packets, signs the user
// in, asks for market access, relays node data to the services and upgrade
// files to the upgrader, obeys the server's messages, watches three 15 s
// time-outs, a silent server and a packet that makes too little progress,
// and, when the connection fails, hands its service types to other servers; a
// server whose sessions keep failing waits longer before each new one.
// User-interface thread only (its entry points check it, TP_CHECK_UI_THREAD);
// nothing is locked.
#pragma once

#include "foundation/net/CConnector3.h"
#include "session/PacketProgress.h"
#include "session/PacketSplitter.h"
#include "session/SegmentBudget.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

class NodePath;
struct Reason;
struct SessionContext;

class CServer
{
public:
    // The session's connector. Its hooks are public so that a test can play
    // the connection's events; each does nothing until the session started it.
    class CMyConnector : public CConnector3
    {
    public:
        CMyConnector(CServer& server, IClock* clock);
        ~CMyConnector() override;

        void OnStart() override;
        void OnStop(int reason) override;
        void OnConnecting() override;
        void OnClose(int state, int socketError) override;
        void OnConnect() override;
        void OnKeepAlive() override;
        void OnReceiveData(const char* data, int len) override;
        void OnTick() override;

        // Bumped by every new connection and every stop: a handler that ended or
        // restarted the connection ends the framing of the old bytes.
        std::uint32_t Generation() const { return m_generation; }
        // Expires when the connector (and so the session) is destroyed.
        std::weak_ptr<const char> Life() const { return LifeToken(); }

        CServer* m_pServer = nullptr; // set by CServer::Start
        PacketSplitter m_recv;        // received bytes not yet framed
        bool m_bReached = false;      // this connection was made: the server was reached
        std::int32_t m_bGotPacket = 0;
        std::int32_t m_bSignInSent = 0;
        std::int64_t m_nConnectMs = -1; // attempt's start tick, then the connect duration
        std::int64_t m_nReplyMs = -1;   // connection's tick, then the time to the first header
        bool m_bCounted = false;        // this connection raised the connected-session count

    private:
        CServer& m_server;
        std::uint32_t m_generation = 0;
    };

    // Milliseconds each answer may take (first packet, sign-in, market access).
    static constexpr std::uint32_t kAnswerTimeoutMs = 15000;
    // A session that has received nothing for this long sends the liveness
    // probe (a hello, which every server answers); when nothing at all arrives
    // within kAnswerTimeoutMs after it the server counts as dead. Any byte
    // counts, not only a whole packet: a large answer over a slow link is
    // received for longer than the probe allows one packet.
    static constexpr std::int64_t kProbeAfterMs = 20000;
    // Yet a byte now and then is no progress: a packet in flight that gains
    // fewer than kLeastProgressBytes over kProgressWindowMs (bytes of any
    // kind, a probe's answer among them) ends the session, so that neither a
    // trickle nor a packet that never completes keeps a server. A slow link
    // (10 bytes a second) gains far more.
    static constexpr std::int64_t kProgressWindowMs = 30000;
    static constexpr std::int64_t kLeastProgressBytes = 64;
    // The wait before a new session with a server whose sessions keep failing:
    // none after the first failure, then from 1 s doubling up to 60 s, each
    // wait shortened by up to a fifth at random so that drivers do not come
    // back in step.
    static constexpr std::int64_t kBackoffFirstMs = 1000;
    static constexpr std::int64_t kBackoffMaxMs = 60000;
    // A session that signed in and lasted this long ends a run of failures.
    static constexpr std::int64_t kLastingSessionMs = 60000;
    // A packet above this size is large: once it is handled its memory, and
    // what its handlers used, goes back to the system.
    static constexpr std::size_t kLargePacketBytes = 4u << 20;
    static constexpr int kConnectTimeoutS = 15;
    // TCP keep-alive of the session's socket: a half-open connection fails
    // within 20 + 4 * 5 = 40 s of silence.
    static constexpr int kKeepAliveIdleS = 20;
    static constexpr int kKeepAliveIntervalS = 5;
    static constexpr int kKeepAliveProbes = 4;
    static constexpr int kMaxConnectAttempts = 2;
    // Ids whose quotient by 100 is this are local partner servers (no connection).
    static constexpr int kLocalPartnerQuotient = 8888;
    // The portal pages that the server message "URL" opens.
    static constexpr const char* kPortalSignInPage = "https://my.wrentrader.net/login.aspx";
    static constexpr const char* kPortalUpdatePage =
        "https://www.wrentrader.net/professional/RegisterUpdate.aspx";

    // What made a session fail, as far as it decides whether the failure is
    // told again (TellFailure): the server was not reached directly or
    // through the proxy, it closed the connection, the connection broke, its
    // message ended the session, it sent what the driver cannot take (a
    // packet, a version), it stayed silent or stalled, or it left the
    // sign-in unanswered.
    enum class FailureCause
    {
        None,
        Unreached,
        Proxy,
        Closed,
        Broke,
        EndedByServer,
        BadPacket,
        Version,
        Silent,
        Stalled,
        SignInTimeOut,
    };

    explicit CServer(SessionContext& context);
    virtual ~CServer();
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;

    // --- the session
    // Starts the session; false (a log line and a message box, nothing else
    // changed) when it cannot start, e.g. without a usable address and port.
    bool Start();
    // Ends the session with reason 1 (no failover).
    void Stop();
    // A further service type joins a started session.
    void AttachServiceType(int typeId);
    // The connector has stopped with `reason` (1 requested, 9 failure).
    void OnStopped(int reason);
    // The connection failed with the connector's state code; `cause` says
    // what failed (OnClose decides it), `failure` how, in plain words.
    void OnConnectorClose(int state, FailureCause cause, const std::string& failure);
    // The three answer time-outs (the connector's 500 ms tick).
    void CheckTimeOuts();
    // Frames received bytes and dispatches every whole packet.
    void OnReceiveBytes(std::string_view bytes);
    // Sends one whole packet while connected; 0 (dropped) otherwise.
    int Send(std::string_view packet);
    bool IsConnected() const { return m_connector.IsConnected(); }
    bool IsRunning() const { return m_connector.RunningState() == 1; }
    // The session clock's tick of the last bytes gained by a slow packet
    // (PacketProgress::LastProgressMs); -1 when none. An answer is not late
    // while a slow packet ahead of it (or its own) makes progress; quick
    // packets, a live feed's, never put it off.
    std::int64_t LastProgressMs() const { return m_progress.LastProgressMs(); }
    // The same for the answer on `answer` (the path as its taker asked for
    // it), which its own segments also put off while more of them follow.
    std::int64_t LastProgressMs(const NodePath& answer) const { return m_progress.LastProgressMs(answer); }
    CMyConnector& Connector() { return m_connector; }
    SessionContext& Context() const { return m_context; }

    // --- packets from the server (each takes one whole packet)
    void ReceiveInvalidNode(std::string_view packet);
    void ReceiveNodeData(std::string_view packet);
    bool HandsOnToMainService(std::uint16_t id) const;
    void ReceiveNodeDataSeg(std::string_view packet);
    void ReceiveDisConnect(std::string_view packet);
    void ReceiveInfo(std::string_view packet);

    // --- the upgrader's requests; a commVersion above 0 replaces 772
    int RequestNodeData(const NodePath& path, int commVersion);
    int RequestNodeDataSeg(const NodePath& path, int version, int sequence, int segment, int commVersion);

    // --- sign-in and market access
    void RequestUserSignIn();
    // Reads the access list inside `packet` in place (its bytes are cut up).
    void ReceiveUserSignin(std::string& packet);
    // Reads the list in place: a list may be megabytes long.
    void ParseAccessList(std::span<char> xml);
    // Sends the access-list frame to the peers that have not had it: every
    // peer when it differs from the one sent last, else only the peers that
    // joined the link since (none within a run of failed sessions).
    void ForwardAccessList(std::string&& frame);
    // The states the sessions hold for the host, sent again to `target` (a
    // slot, or -1 every peer) that lost them: the access list last sent, and
    // the user record once a session has sent it.
    static void ResendStates(SessionContext& context, int target, bool userRecordSent);
    static void SignInQueued(SessionContext& context);
    static void OnSignInFailed(SessionContext& context, const std::string& reason);
    void RequestUserAccess(int typeId);
    void ReceiveUserAccess(std::string_view packet);
    void StopAccess(int typeId);
    void ReceiveStopService(std::string_view packet);

    bool IsLocalPartner() const { return m_nServerID / 100 == kLocalPartnerQuotient; }

    // Sets the measured time: `ms` (0 or more), or -1 for a connection that
    // failed, `reached` telling whether it had reached the server.
    void SetSpeed(std::int32_t ms, bool reached = false);

    // --- the back-off of failing sessions
    // True while a new session with this server has to wait: service types
    // then choose another server, or wait for this one on their timer.
    bool IsBackingOff() const;
    // Consecutive sessions that failed (reset by a lasting signed-in session).
    std::int32_t FailedSessions() const { return m_nFailedSessions; }
    // Milliseconds until a new session may start (0 when it may at once).
    std::int64_t BackoffLeftMs() const;
    // True while the session is a retry within a run of failures that tells
    // nothing new: its routine lines and notices stay out, the log keeps the
    // first failure, each failure of another cause and a count, and the log
    // page only the line of the session's end.
    bool IsQuiet() const { return m_bQuiet; }
    // The next failure of this server is told whatever was told before, as
    // the first one of a run is (a user's start of a group that it serves).
    void TellAfresh();
    // The way to the server changed (a new proxy): no wait before the next
    // session, whose failure is told afresh; the run of failures stays counted.
    // An attempt still under way is replaced, unheard, by one the new way; a
    // session that reached the server stays.
    void TryAgainNow();
    // How the last connection to this server failed, worded in the user's
    // language from the connector's reason with what the system or the proxy
    // said ("服务器 127.0.0.1:1 无法连接（连接被拒绝）"); empty once a
    // connection was made.
    const std::string& LastConnectFailure() const { return m_strLastConnectFailure; }
    // Why the last session with this server ended after the server was
    // reached (or its sign-in went unanswered or came cut), worded in the
    // user's language ("数据包长度 99999999 超出范围 12..16777216（命令 21）",
    // "服务器 127.0.0.1:7709 关闭了连接", "服务器结束了会话：<the head of the
    // text its message showed>"); empty from the next attempt on.
    const std::string& LastSessionFault() const { return m_strLastSessionFault; }

    std::int32_t m_nServerID = -1;
    std::string m_strServerName;
    std::string m_strAddress;
    std::int32_t m_nPort = -1;
    std::int32_t m_nNetType = 1;
    std::int32_t m_nSpeed = -2; // ms; -2 never measured, -1 the last connection failed
    // With m_nSpeed -1: the connection that failed had reached the server and
    // its session then ended, rather than never reaching it. The log page's
    // line of the end and the status page's cells of the server word it
    // alike from this: "连接被关闭" (Server/E_OnClose), else "无法连接".
    // Whoever sets m_nSpeed sets it (SetSpeed).
    bool m_bSpeedReached = false;
    std::int32_t m_nLoad = -1;
    std::int32_t m_bSignedIn = 0;
    std::set<std::int32_t> m_setServiceTypes;
    std::uint32_t m_nSignInTick = 0; // 0 = no sign-in answer outstanding
    std::int32_t m_bUserRecordSent = 0;
    std::map<std::int32_t, std::uint32_t> m_mapAccessTick;
    // This session's sign-in is the first one of a serialised round.
    bool m_bSerialFirst = false;

private:
    friend class CMyConnector;

    void DispatchPacket(std::string& packet);
    void OnHelloAnswer(std::int32_t version);
    void OnFileList(std::string_view packet);
    bool IsUpgradePath(const NodePath& path) const;
    bool TakeUpgradeFile(std::string_view packet, const char* what);
    // The first serialised sign-in gets no answer: the lowest waiting server
    // signs in as the new first.
    void AbandonSignIn();
    void StopServiceTypeVia(int typeId);
    void StopEveryServedType();
    void StartLocalPartner();
    void RetakeTypes(const std::set<std::int32_t>& types);
    // The session now ending counts as a failed one (the back-off grows).
    void MarkSessionFailed() { m_bSessionFailed = true; }
    // At the end of a session: counts a failure and sets the next wait, or
    // ends the run of failures after a lasting signed-in session.
    void SettleBackoff();
    // Sends the liveness probe, or ends a session whose probe went unanswered.
    bool CheckAlive();
    // Ends a session whose packet in flight makes too little progress.
    bool CheckProgress();
    // The one end of a session after the server was reached, whoever decided
    // it: the driver, for what the server sent or did not send in time (a
    // packet it cannot frame, a version it does not speak, silence, a stalled
    // packet), or the server (it closed the connection, its message said
    // Disconnect), or a connection that broke. `fault` goes to the log and is
    // kept as LastSessionFault, which the line of the session's end on the
    // log page names (`shown`, when given, is a line of its own before it);
    // the session ends with reason 9 and counts as failed. What is told
    // follows TellFailure with `cause`. Nothing once the session has ended.
    void EndForFault(FailureCause cause, const std::string& fault, const std::string& shown = {});
    // The one rule of what this server tells of its sessions (the log lines,
    // the log page's routine lines, the notices; IsQuiet says the outcome).
    // Everything is told outside a run of failures and after TellAfresh;
    // within a run, a session tells nothing as it starts, and a failure is
    // told when its cause is not the one told last. `cause` None: a session
    // starts; otherwise a failure of that cause has just been found.
    void TellFailure(FailureCause cause);
    // A lasting signed-in session ends the run of failures.
    void ForgetFailures();
    // The line of the session's end on the log page, quiet or not, and the
    // state of the rows of its types (reason 1 requested, 9 failure).
    void ShowSessionEnd(int reason);
    // Frames the bytes of one receive and dispatches every whole packet.
    void FramePackets(std::string_view bytes);
    void ShowLogLine(const std::string& text);
    std::uint32_t NowTick() const;
    std::int64_t NowMs() const;
    std::string LngText(std::string_view section, std::string_view key) const;
    // The language text filled with `values`, in the table's page (FillLngText).
    std::string FillLng(std::string_view section, std::string_view key,
                        std::initializer_list<CodedText> values) const;
    // A GBK text (the server's name, the program's punctuation) in the
    // table's page, as the log and status pages take it.
    std::string InLng(const CodedText& text) const;
    // The reason in the words of the user's language table.
    std::string Word(const Reason& reason) const;

    SessionContext& m_context;
    CMyConnector m_connector;

    std::int32_t m_nFailedSessions = 0;
    std::int64_t m_nRetryAtMs = 0;      // no new session before this tick
    std::int64_t m_nSignedInAtMs = -1;  // tick of this session's successful sign-in
    std::int64_t m_nLastReceiveMs = -1; // tick of the last bytes received on this connection
    PacketProgress m_progress{kProgressWindowMs, kLeastProgressBytes};
    // The segmented answers this session's services collect, together.
    std::shared_ptr<SegmentBudget> m_segments = std::make_shared<SegmentBudget>(SegmentBudget::kSessionLimit);
    std::int64_t m_nProbeSentMs = -1;    // tick of the last liveness probe
    std::int32_t m_nProbeAnswersDue = 0; // hello answers that answer a probe
    std::int64_t m_nNewerVersionMs = -1; // tick of the first packet of a version above 772
    std::uint32_t m_nJitterState = 0;
    bool m_bSessionFailed = false;
    bool m_bQuiet = false;
    FailureCause m_toldCause = FailureCause::None; // the failure told last in this run
    bool m_bServicesStopped = false;               // the connection loss stopped the served types' services
    std::string m_strLastConnectFailure;
    std::string m_strLastSessionFault;
};
