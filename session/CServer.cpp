#include "session/CServer.h"

#include "foundation/core/Clock.h"
#include "foundation/core/Prompt.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/log/LogText.h"
#include "foundation/net/ConnectFailure.h"
#include "foundation/store/NodePath.h"
#include "foundation/thread/CThreadMark.h"
#include "platform/HeapMemory.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/ClientPackets.h"
#include "session/ProductIds.h"
#include "session/ServerMessage.h"
#include "session/ServerPackets.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <QByteArray>
#include <limits>
#include <utility>

namespace {

// "已与 %s 建立连接" in GBK.
constexpr const char kTextConnectedTo[] = "\xd2\xd1\xd3\xeb %s \xbd\xa8\xc1\xa2\xc1\xac\xbd\xd3";
// "：" in GBK: our words before it, another's (the system's, the proxy's) after.
constexpr const char kTextColon[] = "\xa3\xba";

constexpr std::uint16_t kUpgradeRoot = 0xFFFF;
constexpr std::uint16_t kUpgradeFamily = 0xF400;

// Answers for the companion services go to their main services.
std::uint16_t CompanionTarget(std::uint16_t id)
{
    switch (id) {
    case 103:
        return 3;
    case 104:
        return 4;
    case 105:
        return 5;
    case 106:
        return 6;
    case 108:
        return 8;
    default:
        return id;
    }
}

// The path with `id` as its first component (unchanged when it has it).
void MapFirstId(NodePath& path, std::uint16_t id)
{
    if (path.empty() || path[0] == id)
        return;
    std::vector<std::uint16_t> ids(path.ids().begin(), path.ids().end());
    ids[0] = id;
    path = NodePath(std::span<const std::uint16_t>(ids));
}

} // namespace

// ---------------------------------------------------------------------------
// CServer::CMyConnector

CServer::CMyConnector::CMyConnector(CServer& server, IClock* clock) : CConnector3(clock), m_server(server) {}

CServer::CMyConnector::~CMyConnector()
{
    // The session is being destroyed: the connection closes without reaching it.
    m_pServer = nullptr;
    Stop(1);
}

void CServer::CMyConnector::OnStart()
{
    if (!m_server.m_bQuiet)
        LOG_LINE("OnStart()");
}

void CServer::CMyConnector::OnConnecting()
{
    if (!m_pServer)
        return;
    ++m_generation;
    if (m_bCounted) {
        // A connection that raised the count ended without a stop (a reconnect).
        m_bCounted = false;
        m_server.m_context.settings->OnServerStopped();
    }
    m_recv.Clear();
    m_bReached = false;
    m_bGotPacket = 0;
    m_bSignInSent = 0;
    m_nReplyMs = -1;
    m_nConnectMs = Clock().TickMs();
    m_server.m_strLastSessionFault.clear();
    m_server.m_nLastReceiveMs = -1;
    m_server.m_progress.Reset();
    m_server.m_nProbeSentMs = -1;
    m_server.m_nProbeAnswersDue = 0;
    m_server.m_nNewerVersionMs = -1;
}

void CServer::CMyConnector::OnConnect()
{
    if (!m_pServer)
        return;
    auto& context = m_server.m_context;
    m_bReached = true;
    m_bCounted = true;
    m_server.m_strLastConnectFailure.clear();
    if (context.settings->RaiseConnectedServers() == 1 &&
        context.settings->GetProductID() == kProductRegional && context.ui)
        context.ui->NavigateAd();
    const auto now = Clock().TickMs();
    m_nConnectMs = now - m_nConnectMs;
    m_nReplyMs = now;
    m_server.m_nLastReceiveMs = now;
    // A peer that vanished without closing (a half-open connection) is found
    // by the system's keep-alive probes.
    if (!EnableKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes))
        LOG_LINE("server %d: TCP keep-alive could not be switched on", m_server.m_nServerID);
    m_server.Send(BuildHello());
    if (!m_server.m_bQuiet)
        LOG_LINE(kTextConnectedTo, LogHead(m_server.m_strServerName).c_str());
}

void CServer::CMyConnector::OnKeepAlive()
{
    if (m_pServer)
        m_server.Send(BuildHeartBeat());
}

void CServer::CMyConnector::OnReceiveData(const char* data, int len)
{
    if (m_pServer && data && len > 0)
        m_server.OnReceiveBytes(std::string_view(data, static_cast<std::size_t>(len)));
}

void CServer::CMyConnector::OnClose(int state, int socketError)
{
    if (!m_pServer)
        return;
    // What failed, in plain words with the system's or the proxy's own text:
    // kept for the service type's notice when none of its servers answers,
    // or, once the server was reached, the reason its session ended.
    const ConnectFailure& failure = LastFailure();
    const std::string said = WordReason(*m_server.m_context.settings, DescribeConnectFailure(failure));
    if (!m_bReached)
        m_server.m_strLastConnectFailure = said;
    // A server that keeps failing retries quietly: its first failure said it
    // all, unless this one has another cause.
    const FailureCause cause = !m_bReached
                                   ? (IsProxyFailure(failure) ? FailureCause::Proxy : FailureCause::Unreached)
                               : state == CONNSTATE_RECEIVE && socketError == 0 ? FailureCause::Closed
                                                                                : FailureCause::Broke;
    m_server.TellFailure(cause);
    if (!m_server.m_bQuiet) {
        LOG_LINE("Error:%d; Socket Error:%d", state, socketError);
        if (!said.empty() && !m_bReached)
            LOG_LINE("%s: %s", LogHead(m_server.m_strServerName).c_str(),
                     LogHead(LogText(CodedText(said, m_server.m_context.settings->LngPage()))).c_str());
        auto& context = m_server.m_context;
        if (IsProxyFailure(failure) && context.ui)
            context.ui->ShowNotice(
                m_server.LngText("Server", "E_Proxy") + m_server.InLng(kTextColon) +
                    CutServerText(*context.settings, CodedText(said, context.settings->LngPage())).bytes,
                3, 0, 10000);
    }
    m_server.OnConnectorClose(state, cause, said);
}

void CServer::CMyConnector::OnTick()
{
    if (m_pServer)
        m_server.CheckTimeOuts();
}

void CServer::CMyConnector::OnStop(int reason)
{
    if (!m_pServer)
        return;
    ++m_generation;
    auto& context = m_server.m_context;
    if (!m_server.m_bQuiet)
        LOG_LINE("OnStop, server=%s, error=%d", LogHead(m_server.m_strServerName).c_str(), reason);
    if (m_bCounted) {
        m_bCounted = false;
        context.settings->OnServerStopped();
    }
    if (reason == 9) {
        m_bGotPacket = 0;
        m_server.SetSpeed(-1, m_bReached);
        if (context.ui)
            context.ui->ShowServerSpeed(m_server.m_nServerID);
    } else if (m_bGotPacket) {
        m_server.SetSpeed(static_cast<std::int32_t>(m_nReplyMs + m_nConnectMs));
    }
    m_server.m_progress.Reset();
    m_server.AbandonSignIn();
    m_server.m_nSignInTick = 0;
    if (reason == 9)
        m_server.MarkSessionFailed();
    // Settled before the types choose again, so that they see the wait.
    m_server.SettleBackoff();
    m_server.OnStopped(reason);
}

// ---------------------------------------------------------------------------
// CServer: the session

CServer::CServer(SessionContext& context) : m_context(context), m_connector(*this, context.clock) {}

CServer::~CServer() = default;

std::int64_t CServer::NowMs() const
{
    return SessionClock(m_context).TickMs();
}

void CServer::ShowLogLine(const std::string& text)
{
    if (!m_bQuiet)
        m_context.settings->ShowLog(text);
}

void CServer::TellFailure(FailureCause cause)
{
    const bool inRun = m_nFailedSessions > 0 && m_toldCause != FailureCause::None;
    if (cause == FailureCause::None) {
        m_bQuiet = inRun;
        return;
    }
    // Told already in this run: the session stays as quiet as it started.
    if (inRun && cause == m_toldCause)
        return;
    m_bQuiet = false;
    m_toldCause = cause;
}

void CServer::TellAfresh()
{
    m_toldCause = FailureCause::None;
}

void CServer::TryAgainNow()
{
    m_nRetryAtMs = 0;
    TellAfresh();
    // An attempt still under way (the server not reached yet) goes the way
    // that was replaced: it ends unheard, with no line or notice of its
    // failure, and the server is tried again at once the new way.
    if (m_connector.m_pServer && m_connector.RunningState() == 1 && !m_connector.m_bReached) {
        m_connector.SetProxy(m_context.settings->GetProxy());
        m_connector.Start();
    }
}

void CServer::ForgetFailures()
{
    m_nFailedSessions = 0;
    m_toldCause = FailureCause::None;
    m_bQuiet = false;
}

void CServer::SetSpeed(std::int32_t ms, bool reached)
{
    m_nSpeed = ms;
    m_bSpeedReached = ms == -1 && reached;
}

bool CServer::IsBackingOff() const
{
    return BackoffLeftMs() > 0;
}

std::int64_t CServer::BackoffLeftMs() const
{
    return std::max<std::int64_t>(m_nRetryAtMs - NowMs(), 0);
}

void CServer::SettleBackoff()
{
    const std::int64_t now = NowMs();
    const bool lasted = m_nSignedInAtMs >= 0 && now - m_nSignedInAtMs >= kLastingSessionMs;
    m_nSignedInAtMs = -1;
    if (lasted && m_nFailedSessions > 0) {
        LOG_LINE("server %d (%s) worked again after %d failed sessions", m_nServerID,
                 LogHead(m_strServerName).c_str(), m_nFailedSessions);
        ForgetFailures();
    }
    if (!m_bSessionFailed)
        return;
    m_bSessionFailed = false;
    ++m_nFailedSessions;
    std::int64_t wait = 0;
    if (m_nFailedSessions >= 2) {
        const int doublings = std::min(m_nFailedSessions - 2, 6);
        wait = std::min(kBackoffFirstMs << doublings, kBackoffMaxMs);
        // Up to a fifth shorter, from a small generator of the server's own.
        if (m_nJitterState == 0)
            m_nJitterState = static_cast<std::uint32_t>(m_nServerID) * 2654435761u ^
                             static_cast<std::uint32_t>(m_nPort) ^ 0x9E3779B9u;
        m_nJitterState = m_nJitterState * 1664525u + 1013904223u;
        wait -= wait * static_cast<std::int64_t>((m_nJitterState >> 8) % 200) / 1000;
    }
    m_nRetryAtMs = now + wait;
    // The first failure is logged in full by the session's own lines; later
    // ones are counted at 2, 4, 8, ... failures in a row.
    if (m_nFailedSessions >= 2 && (m_nFailedSessions & (m_nFailedSessions - 1)) == 0)
        LOG_LINE("server %d (%s): %d failed sessions in a row; the next one waits %lld ms", m_nServerID,
                 LogHead(m_strServerName).c_str(), m_nFailedSessions, static_cast<long long>(wait));
}

std::uint32_t CServer::NowTick() const
{
    // 0 means "nothing outstanding", so a tick that happens to be 0 is taken as 1.
    auto tick = static_cast<std::uint32_t>(SessionClock(m_context).TickMs());
    return tick != 0 ? tick : 1;
}

std::string CServer::LngText(std::string_view section, std::string_view key) const
{
    return m_context.settings->LngText(section, key);
}

std::string CServer::FillLng(std::string_view section, std::string_view key,
                             std::initializer_list<CodedText> values) const
{
    return FillLngText(*m_context.settings, section, key, values);
}

std::string CServer::InLng(const CodedText& text) const
{
    return InLngPage(*m_context.settings, text);
}

std::string CServer::Word(const Reason& reason) const
{
    return WordReason(*m_context.settings, reason);
}

int CServer::Send(std::string_view packet)
{
    TP_CHECK_UI_THREAD();
    if (packet.empty() || packet.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    return m_connector.Send(packet.data(), static_cast<int>(packet.size()));
}

void CServer::StartLocalPartner()
{
    auto* type = m_context.catalogue->FindServiceType(CServiceType::kLocalPartnerType);
    if (!type)
        return;
    type->m_nCurServer = m_nServerID;
    for (auto& [id, service] : type->m_mapService)
        service->Start();
    m_context.settings->ShowServerState(CServiceType::kLocalPartnerType, m_nServerID,
                                        LngText("Server", "Linking"), InLng(GbkText(m_strServerName)));
}

bool CServer::Start()
{
    TP_CHECK_UI_THREAD();
    try {
        if (IsLocalPartner()) {
            StartLocalPartner();
            return true;
        }
        if (m_strAddress.empty() || m_nPort <= 0 || m_nPort > 65535) {
            auto text = FormatString("CConnector3::Start() failed. server id=%d. in %s", m_nServerID,
                                     "CServer::Start");
            LOG_LINE("%s (address \"%s\", port %d)", text.c_str(), m_strAddress.c_str(), m_nPort);
            if (m_context.ui)
                m_context.ui->ShowMessage(GbkText(text));
            return false;
        }
        m_connector.m_pServer = this;
        // A retry within a run of failures keeps its routine lines out of the logs.
        TellFailure(FailureCause::None);
        m_bSessionFailed = false;
        m_bServicesStopped = false;
        m_nSignedInAtMs = -1;
        m_connector.SetServer(m_strAddress, m_nPort, kConnectTimeoutS, 0, 0, kMaxConnectAttempts);
        m_connector.SetProxy(m_context.settings->GetProxy());
        // The connection's times and the session's answer time-outs on one clock.
        m_connector.SetClock(&SessionClock(m_context));
        m_connector.Start();
        auto linking = LngText("Server", "Linking");
        const std::string name = InLng(GbkText(m_strServerName));
        ShowLogLine(linking + " " + name + "...");
        for (int typeId : std::set<std::int32_t>(m_setServiceTypes))
            m_context.settings->ShowServerState(typeId, m_nServerID, linking, name);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("server %d: %s", m_nServerID, e.what());
        return false;
    }
}

void CServer::Stop()
{
    TP_CHECK_UI_THREAD();
    m_connector.Stop(1);
    if (IsLocalPartner())
        if (auto* type = m_context.catalogue->FindServiceType(CServiceType::kLocalPartnerType))
            type->Stop();
}

void CServer::AttachServiceType(int typeId)
{
    TP_CHECK_UI_THREAD();
    m_setServiceTypes.insert(typeId);
    if (m_bSignedIn) {
        RequestUserAccess(typeId);
    } else if (m_nSignInTick != 0) {
        m_context.settings->ShowServerState(
            typeId, m_nServerID, LngText("Server", "SignIning"),
            FillLng("Server", "LinkedAndSignIning", {GbkText(m_strServerName)}));
    } else {
        m_context.settings->ShowServerState(typeId, m_nServerID, LngText("Server", "Linking"),
                                            InLng(GbkText(m_strServerName)));
    }
}

void CServer::StopServiceTypeVia(int typeId)
{
    if (m_context.ui) {
        m_context.ui->StopServiceType(typeId);
        return;
    }
    // Without a main window the type is stopped as the window would stop it.
    m_context.settings->ShowServerState(typeId, -1, "", "");
    if (auto* type = m_context.catalogue->FindServiceType(typeId))
        type->Stop();
}

void CServer::StopEveryServedType()
{
    if (m_setServiceTypes.contains(CServiceType::kSystemGroup))
        StopServiceTypeVia(CServiceType::kSystemGroup);
    // Stopping a type removes it from the set: walk a copy.
    for (int typeId : std::set<std::int32_t>(m_setServiceTypes))
        StopServiceTypeVia(typeId);
}

void CServer::RetakeTypes(const std::set<std::int32_t>& types)
{
    for (int typeId : types) {
        auto* type = m_context.catalogue->FindServiceType(typeId);
        // A type that has already moved on (the system group) is left where it
        // is; one that a requested stop left without a server chooses now.
        if (!type || !type->m_bStarted || (type->m_nCurServer != m_nServerID && type->m_nCurServer != 0))
            continue;
        type->ChooseServer();
        if (type->m_nCurServer > 0)
            type->Connect();
    }
}

void CServer::OnConnectorClose(int state, FailureCause cause, const std::string& failure)
{
    // Literal keys, so that the texts can be checked against the tables.
    std::string stateText;
    switch (state) {
    case CONNSTATE_PROXY:
        stateText = LngText("Server", "E_Proxy");
        break;
    case CONNSTATE_CONNECT:
        stateText = LngText("Server", "E_Connect");
        break;
    case CONNSTATE_CONNECT_TIMEOUT:
        stateText = LngText("Server", "E_TimeOut");
        break;
    case CONNSTATE_RECEIVE:
        stateText = LngText("Server", "E_Receive");
        break;
    case CONNSTATE_RECEIVE_TIMEOUT:
        stateText = LngText("Server", "E_ReceiveTimeOut");
        break;
    case CONNSTATE_SEND:
        stateText = LngText("Server", "E_Send");
        break;
    default:
        return;
    }
    auto reconnect = LngText("Common", "reconnect");
    const std::string name = InLng(GbkText(m_strServerName));
    // A close by the server is no error of the receive: the session's end
    // tells it, with its reason, in one line.
    if (cause != FailureCause::Closed)
        ShowLogLine(name + " " + stateText + InLng(kTextFullStop) + reconnect + InLng(kTextFullStop));
    for (int typeId : std::set<std::int32_t>(m_setServiceTypes)) {
        auto* type = m_context.catalogue->FindServiceType(typeId);
        if (!type)
            continue;
        type->StopServices();
        m_context.settings->ShowServerState(typeId, m_nServerID, reconnect, name);
    }
    // The connection had been up: the session ends and its types move. Before
    // that the connector retries on its own.
    if (state < CONNSTATE_RECEIVE)
        return;
    m_bServicesStopped = true;
    // A server that was reached ended the session (it closed the connection)
    // or lost it: that is its reason, not a failure to connect.
    if (m_connector.m_bReached)
        EndForFault(cause, failure.empty() ? Word(Reason("ConnectionEnded")) : failure);
    else
        m_connector.Stop(9);
}

void CServer::OnStopped(int reason)
{
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    m_bSignedIn = 0;
    if (m_context.upgrader && m_context.upgrader->ServerId() == m_nServerID)
        m_context.upgrader->Reset();
    catalogue.RunServers().erase(m_nServerID);
    // A session that has ended no longer waits for a serialised sign-in.
    settings.SignInWaiting().erase(m_nServerID);

    ShowSessionEnd(reason);

    if (m_setServiceTypes.contains(CServiceType::kSystemGroup)) {
        StopServiceTypeVia(CServiceType::kSystemGroup);
        auto& run = catalogue.RunServers();
        if (!run.empty()) {
            // The system group moves to another running server.
            const int next = *run.begin();
            if (m_context.ui)
                m_context.ui->StartServiceType(CServiceType::kSystemGroup, next);
            else if (auto* system = catalogue.FindServiceType(CServiceType::kSystemGroup))
                system->Start(next);
        }
    }

    auto types = m_setServiceTypes;
    m_setServiceTypes.clear();
    m_mapAccessTick.clear();

    if (reason == 9) {
        // After a connection loss they were stopped a moment ago: a second
        // stop would only repeat every market's stop to the start manager.
        if (!std::exchange(m_bServicesStopped, false))
            for (int typeId : types)
                if (auto* type = catalogue.FindServiceType(typeId))
                    type->StopServices();
        RetakeTypes(types);
        return;
    }
    m_bServicesStopped = false;
    // A requested stop moves nothing at once, but no started type stays on a
    // stopped session: its timer chooses a server again.
    for (int typeId : types) {
        auto* type = catalogue.FindServiceType(typeId);
        if (type && type->m_bStarted && type->m_nCurServer == m_nServerID)
            type->m_nCurServer = 0;
    }
}

void CServer::ShowSessionEnd(int reason)
{
    auto& settings = *m_context.settings;
    // The log page keeps every end of a session, also within a quiet run of
    // failures: its one line is all that such a retry shows there (the
    // back-off spaces them out).
    const std::string name = InLng(GbkText(m_strServerName));
    if (reason != 9) {
        settings.ShowLog(name + " " + (reason == 1 ? LngText("Common", "stopped") : std::string()) +
                         InLng(kTextFullStop));
        return;
    }
    // A server that was reached is never told as unreachable: its session
    // ended, and one line says so with why.
    const std::string ended =
        m_bSpeedReached ? LngText("Server", "E_OnClose") : LngText("Common", "cannot connect");
    // The faults are worded in the table's page.
    const std::string& why = m_bSpeedReached ? m_strLastSessionFault : m_strLastConnectFailure;
    if (m_bSpeedReached && !why.empty())
        settings.ShowLog(FillLng("Server", "E_OnCloseReason",
                                 {GbkText(m_strServerName), CodedText(why, settings.LngPage())}));
    else
        settings.ShowLog(name + " " + ended + InLng(kTextFullStop));
    // The rows of the types it served say the same, until a type's next
    // server writes its own.
    const std::string remark = why.empty() ? name : name + ": " + why;
    for (int typeId : std::set<std::int32_t>(m_setServiceTypes))
        settings.ShowServerState(typeId, m_nServerID, ended, remark);
}

void CServer::CheckTimeOuts()
{
    TP_CHECK_UI_THREAD();
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    const std::uint32_t now = NowTick();
    auto& c = m_connector;

    // No first packet within the time-out after the connection came up.
    const std::int64_t silentMs = SessionClock(m_context).TickMs() - c.m_nReplyMs;
    if (!c.m_bGotPacket && c.m_nReplyMs != -1 && static_cast<std::uint32_t>(silentMs) > kAnswerTimeoutMs) {
        EndForFault(FailureCause::Silent, Word(Reason("SilentAfterConnect", {std::to_string(silentMs)})));
        return;
    }

    // A signed-in session that has lasted ends a run of failures.
    if (m_nFailedSessions > 0 && m_nSignedInAtMs >= 0 && NowMs() - m_nSignedInAtMs >= kLastingSessionMs) {
        LOG_LINE("server %d (%s) works again after %d failed sessions", m_nServerID,
                 LogHead(m_strServerName).c_str(), m_nFailedSessions);
        ForgetFailures();
        m_nRetryAtMs = 0;
    }

    // A server of a newer version is not signed in to; it is kept only while
    // the upgrader fetches a newer driver from it.
    if (m_nNewerVersionMs >= 0 && NowMs() - m_nNewerVersionMs > static_cast<std::int64_t>(kAnswerTimeoutMs)) {
        auto* upgrader = m_context.upgrader;
        const int state = upgrader && upgrader->ServerId() == m_nServerID ? upgrader->State() : 0;
        if (state < 3 || state > 5) {
            m_nNewerVersionMs = -1;
            EndForFault(FailureCause::Version,
                        Word(Reason("VersionAboveNoUpgrade",
                                    {std::to_string(CommVersion), std::to_string(kAnswerTimeoutMs)})));
            return;
        }
    }

    if (!CheckAlive() || !CheckProgress())
        return;

    // The sign-in answer. The session ends first, then its types choose again,
    // so that none of them re-attaches to this dying session.
    if (m_nSignInTick != 0 && now - m_nSignInTick > kAnswerTimeoutMs) {
        m_nSignInTick = 0;
        auto text = FillLng("Server", "SignInTimeOut", {GbkText(m_strServerName)});
        TellFailure(FailureCause::SignInTimeOut);
        if (m_context.ui && !m_bQuiet)
            m_context.ui->ShowNotice(text, 3, 0, 10000);
        ShowLogLine(text);
        auto failed = LngText("Server", "SignInFailed1");
        for (int typeId : std::set<std::int32_t>(m_setServiceTypes))
            settings.ShowServerState(typeId, m_nServerID, failed, text);
        // The server was reached: its session ends for this as for any fault
        // of the server's (a failed session, its end's line and its types'
        // rows naming the reason, the types moving on), never as a stop.
        EndForFault(FailureCause::SignInTimeOut,
                    Word(Reason("SignInUnanswered", {std::to_string(kAnswerTimeoutMs)})));
        return;
    }

    // Market access answers.
    for (auto [typeId, tick] : std::map<std::int32_t, std::uint32_t>(m_mapAccessTick)) {
        if (tick == 0 || now - tick <= kAnswerTimeoutMs)
            continue;
        settings.ShowServerState(typeId, m_nServerID, LngText("Server", "RequestAccessFailed"),
                                 LngText("Server", "RequestAccessTimeOut"));
        // Reported once: the entry goes whether or not its type still exists.
        m_mapAccessTick.erase(typeId);
        auto* type = catalogue.FindServiceType(typeId);
        if (!type)
            continue;
        settings.ShowLog(FillLng("Server", "RequestAccessTimeOut1",
                                 {GbkText(m_strServerName), GbkText(type->m_strTypeName)}));
        m_setServiceTypes.erase(typeId);
        if (type->m_bStarted) {
            type->ChooseServer();
            if (type->m_nCurServer > 0)
                type->Connect();
        }
        if (m_setServiceTypes.empty() ||
            (m_setServiceTypes.size() == 1 && m_setServiceTypes.contains(CServiceType::kSystemGroup))) {
            c.Stop(1);
            return;
        }
    }
}

bool CServer::CheckAlive()
{
    // Servers do not answer heartbeats and a quiet market sends nothing, so
    // silence alone proves nothing: after a while without a byte the session
    // sends a hello, which every server answers. Any byte is life here, also
    // one of a packet that is still coming: a large answer over a slow link
    // may take minutes, and the probe's answer waits behind it. Whether such a
    // packet makes enough progress is CheckProgress's rule.
    auto& c = m_connector;
    if (!c.IsConnected() || !c.m_bGotPacket || m_nLastReceiveMs < 0)
        return true;
    const std::int64_t now = NowMs();
    if (m_nProbeSentMs <= m_nLastReceiveMs) {
        // No probe since the last bytes.
        if (now - m_nLastReceiveMs > kProbeAfterMs) {
            m_nProbeSentMs = now;
            ++m_nProbeAnswersDue;
            Send(BuildHello());
        }
        return true;
    }
    if (now - m_nProbeSentMs <= static_cast<std::int64_t>(kAnswerTimeoutMs))
        return true;
    EndForFault(FailureCause::Silent,
                Word(Reason("SilentNoProbeAnswer", {std::to_string(now - m_nLastReceiveMs)})));
    return false;
}

bool CServer::CheckProgress()
{
    auto& c = m_connector;
    if (!c.IsConnected())
        return true;
    const auto stall = m_progress.Check(NowMs());
    if (!stall)
        return true;
    const auto header = c.m_recv.PeekHeader();
    std::vector<std::string> values = {std::to_string(c.m_recv.Buffered()), std::to_string(stall->windowMs),
                                       std::to_string(stall->gainedBytes),
                                       std::to_string(m_progress.LeastBytes())};
    if (header)
        values.insert(values.begin(), std::to_string(static_cast<std::uint32_t>(header->length)));
    EndForFault(FailureCause::Stalled,
                Word(Reason(header ? "PacketStalled" : "PacketStalledSizeUnknown", std::move(values))));
    return false;
}

void CServer::EndForFault(FailureCause cause, const std::string& fault, const std::string& shown)
{
    if (!IsRunning())
        return;
    TellFailure(cause);
    if (!m_bQuiet)
        LOG_LINE("server %d (%s): %s; the session ends", m_nServerID, LogHead(m_strServerName).c_str(),
                 LogHead(LogText(CodedText(fault, m_context.settings->LngPage()))).c_str());
    // What the end's line on the log page and the service types tell: this
    // server was reached, and why its session ended.
    m_strLastSessionFault = fault;
    if (!shown.empty())
        ShowLogLine(shown);
    m_connector.Stop(9);
}

// ---------------------------------------------------------------------------
// Framing and dispatch

void CServer::OnReceiveBytes(std::string_view bytes)
{
    TP_CHECK_UI_THREAD();
    const auto life = m_connector.Life();
    const auto generation = m_connector.Generation();
    const std::int64_t now = NowMs();
    if (!bytes.empty())
        m_nLastReceiveMs = now;
    FramePackets(bytes);
    // Unless a handler destroyed the session or ended its connection (whose
    // stop forgot the packet in flight).
    if (!life.expired() && m_connector.Generation() == generation)
        m_progress.OnFramed(now, bytes.size(), m_connector.m_recv.Buffered());
}

void CServer::FramePackets(std::string_view bytes)
{
    auto& c = m_connector;
    c.m_recv.Append(bytes);
    const auto generation = c.Generation();
    const auto life = c.Life();
    // True once a handler has ended or restarted the connection, or destroyed
    // the session: the bytes left belong to a connection that is gone.
    auto gone = [&] { return life.expired() || c.Generation() != generation; };
    // Each packet in turn, the handlers' own: none of them may see the receive
    // buffer change under it. A large one's memory goes back to the system
    // once it is handled (also when a handler ended the connection).
    std::string packet;
    struct LargePacketRelease
    {
        std::string& packet;
        bool due = false;
        ~LargePacketRelease()
        {
            if (!due)
                return;
            std::string().swap(packet);
            platform::ReleaseFreeMemory();
        }
    } release{packet};

    for (;;) {
        auto header = c.m_recv.PeekHeader();
        if (!header)
            return;
        if (!c.m_bGotPacket) {
            c.m_bGotPacket = 1;
            c.m_nReplyMs = SessionClock(m_context).TickMs() - c.m_nReplyMs;
            SetSpeed(static_cast<std::int32_t>(c.m_nConnectMs + c.m_nReplyMs));
            if (m_context.ui)
                m_context.ui->ShowServerSpeed(m_nServerID);
            if (gone())
                return;
        }
        if (static_cast<std::uint32_t>(header->version) < static_cast<std::uint32_t>(CommVersion)) {
            EndForFault(
                FailureCause::Version,
                Word(Reason("VersionBelow", {std::to_string(static_cast<std::uint32_t>(header->version)),
                                             std::to_string(CommVersion)})),
                FillLng("Server", "OutCommVersion", {GbkText(m_strServerName)}));
            return;
        }
        if (header->version != CommVersion && m_nNewerVersionMs < 0 && !c.m_bSignInSent) {
            // Never signed in to: the session ends after the answer time-out
            // unless the upgrader fetches a newer driver from it.
            if (!m_bQuiet)
                LOG_LINE("server %d (%s) speaks version %u, above %d: no sign-in; the session ends unless an "
                         "upgrade comes from it",
                         m_nServerID, LogHead(m_strServerName).c_str(),
                         static_cast<std::uint32_t>(header->version), CommVersion);
            m_nNewerVersionMs = NowMs();
        }
        auto status = c.m_recv.Take(packet);
        if (status == PacketSplitter::Status::NeedMore)
            return;
        if (status == PacketSplitter::Status::Error) {
            EndForFault(FailureCause::BadPacket, Word(c.m_recv.ErrorText()));
            return;
        }
        if (header->version == CommVersion && !c.m_bSignInSent) {
            c.m_bSignInSent = 1;
            RequestUserSignIn();
            if (gone())
                return;
        }
        const bool large = packet.size() > kLargePacketBytes;
        release.due = release.due || large;
        DispatchPacket(packet);
        if (large)
            std::string().swap(packet);
        if (gone())
            return;
        if (header->command == CmdDisConnect) {
            c.m_recv.Clear();
            return;
        }
    }
}

void CServer::DispatchPacket(std::string& packet)
{
    auto header = PacketHeader::Read(packet);
    if (!header)
        return;
    switch (header->command) {
    case CmdInfo:
        ReceiveInfo(packet);
        break;
    case CmdHello:
        if (m_nProbeAnswersDue > 0) {
            // A liveness probe's answer: the upgrade check ran on the first hello.
            --m_nProbeAnswersDue;
            break;
        }
        OnHelloAnswer(header->version);
        break;
    case CmdUserSignIn:
        // A cut answer ends the session there (ReceiveUserSignin).
        ReceiveUserSignin(packet);
        break;
    case CmdUserAccess:
        if (packet.size() >= AccessAnswerMinSize)
            ReceiveUserAccess(packet);
        else
            LOG_LINE("access answer of %zu bytes from server %d ignored", packet.size(), m_nServerID);
        break;
    case CmdDisConnect:
        ReceiveDisConnect(packet);
        break;
    case CmdStopService:
        ReceiveStopService(packet);
        break;
    case CmdInvalidNode:
        ReceiveInvalidNode(packet);
        break;
    case CmdNodeData:
        ReceiveNodeData(packet);
        break;
    case CmdNodeDataSeg:
        ReceiveNodeDataSeg(packet);
        break;
    case CmdLastVersion:
        OnFileList(packet);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Node relays and the upgrader

bool CServer::IsUpgradePath(const NodePath& path) const
{
    return path.size() == 4 && path[0] == kUpgradeRoot && path[1] == kUpgradeFamily;
}

bool CServer::TakeUpgradeFile(std::string_view packet, const char* what)
{
    auto* upgrader = m_context.upgrader;
    // Upgrade files are taken only from the session the upgrader works with.
    if (!upgrader || upgrader->ServerId() != m_nServerID) {
        LOG_LINE("%s of an upgrade file from server %d dropped: the upgrader works with server %d", what,
                 m_nServerID, upgrader ? upgrader->ServerId() : 0);
        return false;
    }
    upgrader->OnReceiveData(packet);
    return true;
}

void CServer::ReceiveInvalidNode(std::string_view packet)
{
    auto answer = ParseInvalidNode(packet);
    if (!answer)
        return;
    NodePath& path = answer->path;
    MapFirstId(path, CompanionTarget(path[0]));
    LOG_LINE("path=%s; ServerID=%d", path.ToString().c_str(), m_nServerID);
    if (auto* service = m_context.catalogue->GetService(path[0]))
        service->ReceiveInvalidNode(path);
}

// The regional product hands every companion answer to its main service. With
// any other product a main service that runs with the companion as its `Real`
// partner asks its per-stock nodes under the partner's id: those answers are
// its own, and the partner, which knows no stock, could only drop them.
bool CServer::HandsOnToMainService(std::uint16_t id) const
{
    const std::uint16_t target = CompanionTarget(id);
    if (target == id)
        return false;
    if (m_context.settings->GetProductID() == kProductRegional)
        return true;
    const CBaseService* main = m_context.catalogue->GetService(target);
    return main && main->m_bRunning && main->m_nRealMarket == id;
}

// The one parse of a node answer: the upgrader takes its files as they came,
// a service the answer with the path mapped to its own id.
void CServer::ReceiveNodeData(std::string_view packet)
{
    auto answer = ParseNodeData(packet); // a malformed answer is logged there
    if (!answer)
        return;
    if (IsUpgradePath(answer->path)) {
        TakeUpgradeFile(packet, "node data");
        return;
    }
    std::uint16_t id = answer->path[0];
    if (HandsOnToMainService(id))
        id = CompanionTarget(id);
    if (auto* service = m_context.catalogue->GetService(id)) {
        MapFirstId(answer->path, id);
        service->ReceiveNodeData(*answer);
        return;
    }
    LOG_LINE("invalid Service. path=%s; ServerID=%d", answer->path.ToString().c_str(), m_nServerID);
}

void CServer::ReceiveNodeDataSeg(std::string_view packet)
{
    auto answer = ParseNodeDataSeg(packet); // a malformed answer is logged there
    if (!answer)
        return;
    // A segment is progress for its own answer (on the path its taker asked
    // for), noted before the taker has it: what it does may end this session.
    const bool last = answer->lastSegment != 0;
    if (IsUpgradePath(answer->path)) {
        if (m_context.upgrader && m_context.upgrader->ServerId() == m_nServerID)
            m_progress.OnAnswerSegment(NowMs(), answer->path, last);
        TakeUpgradeFile(packet, "node data segment");
        return;
    }
    auto id = CompanionTarget(answer->path[0]);
    if (auto* service = m_context.catalogue->GetService(id)) {
        MapFirstId(answer->path, id);
        m_progress.OnAnswerSegment(NowMs(), answer->path, last);
        service->ReceiveNodeDataSeg(*answer, m_segments);
        return;
    }
    LOG_LINE("invalid Service. path=%s; ServerID=%d", answer->path.ToString().c_str(), m_nServerID);
}

void CServer::OnHelloAnswer(std::int32_t version)
{
    auto* upgrader = m_context.upgrader;
    if (!upgrader)
        return;
    upgrader->StartProgressThread();
    const int state = upgrader->State();
    if ((m_nServerID != 0 || version != 0) && (state == 0 || state == 1)) {
        upgrader->SetServer(m_nServerID, version);
        upgrader->RequestLastVersion();
    }
}

void CServer::OnFileList(std::string_view packet)
{
    auto* upgrader = m_context.upgrader;
    if (!upgrader || upgrader->State() != 1)
        return;
    if (upgrader->ServerId() != m_nServerID) {
        LOG_LINE("file list from server %d dropped: the upgrader works with server %d", m_nServerID,
                 upgrader->ServerId());
        return;
    }
    upgrader->OnReceiveLastVersion(packet, m_nServerID);
}

int CServer::RequestNodeData(const NodePath& path, int commVersion)
{
    TP_CHECK_UI_THREAD();
    LOG_LINE("path=%s; version=%d; sequence=%d; serverid=%d", path.ToString().c_str(), 0, 0, m_nServerID);
    return Send(BuildNodeDataRequest(path, 0, 0, false, commVersion));
}

int CServer::RequestNodeDataSeg(const NodePath& path, int version, int sequence, int segment, int commVersion)
{
    TP_CHECK_UI_THREAD();
    LOG_LINE("path=%s; version=%d; sequence=%d; serverid=%d", path.ToString().c_str(), version, sequence,
             m_nServerID);
    return Send(BuildNodeDataSegRequest(path, version, sequence, segment, commVersion));
}

// ---------------------------------------------------------------------------
// The server's messages

void CServer::ReceiveInfo(std::string_view packet)
{
    auto message = ParseServerMessagePacket(packet);
    if (!message)
        return;
    // The server's texts are GBK: so is the mark of one cut.
    auto steps = ParseServerMessage(
        message->xml, InCodePage(LngCoded(*m_context.settings, "Common", "TextCut"), CodePage::Gbk));
    if (!steps)
        return;
    // A message may be megabytes long: the log has its size and head.
    LOG_LINE("ReceiveInfo, server=%s, info=%zu bytes: %s", LogHead(m_strServerName).c_str(),
             message->xml.size(), LogHead(message->xml).c_str());
    auto* ui = m_context.ui;
    // The text the message showed last: a disconnect's reason.
    std::string_view shown;
    for (const auto& step : *steps) {
        switch (step.action) {
        case ServerMessageAction::Message:
            // A server's box: the prompt bounds how many of them wait.
            GetPrompt().ShowServerMessage(GbkText(step.text));
            shown = step.text;
            break;
        case ServerMessageAction::Note:
            if (ui)
                ui->ShowNotice(InLng(GbkText(step.text)), 1, 0, -1000);
            shown = step.text;
            break;
        case ServerMessageAction::Disconnect:
            EndForFault(FailureCause::EndedByServer,
                        Word(shown.empty() ? Reason("EndedByServer")
                                           : Reason("EndedByServerSaying", {LogHead(shown)})));
            break;
        case ServerMessageAction::Stop:
            StopEveryServedType();
            break;
        case ServerMessageAction::Url: {
            // The account page gets the user name only: a password never goes
            // into an address (browser history, logs, the portal's referrers).
            std::string user, password;
            if (ui && ui->ReadSignInBoxes(user, password)) {
                auto encoded =
                    QByteArray(user.data(), static_cast<qsizetype>(user.size())).toPercentEncoding();
                auto url = std::string(kPortalSignInPage) + "?username=" +
                           std::string(encoded.constData(), static_cast<std::size_t>(encoded.size())) +
                           "&gourl=" + kPortalUpdatePage;
                ui->OpenUrl(url);
            }
            break;
        }
        }
    }
}

void CServer::ReceiveDisConnect(std::string_view packet)
{
    auto notice = ParseDisConnect(packet);
    if (!notice)
        return;
    auto text = FillLng(
        "Server", "DisConnect",
        {GbkText(m_strServerName), CutServerText(*m_context.settings, GbkText(std::string(notice->text)))});
    m_context.settings->ShowLog(text);
    if (m_context.ui)
        m_context.ui->ShowNotice(text, 1, 0, 10000);
    StopEveryServedType();
}
