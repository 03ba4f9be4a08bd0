// CServer's sign-in and market access: the sign-in request (serialised behind
// the first one when the sign-in page asks for it), its answer and access
// list, the access requests and answers, the end of access for a service type
// and the server's stop of one market.
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "session/AccessList.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/ClientPackets.h"
#include "session/HostSend.h"
#include "session/ProductIds.h"
#include "session/ServerPackets.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <QCryptographicHash>
#include <algorithm>
#include <array>
#include <memory>

namespace {

// Answer frame of the access list: a record frame of this sub-type, count 1.
constexpr std::int32_t kAccessListSubType = kHostSubTypeAccessList;
// Services whose access value also goes to the start manager as a right, and
// for which a negative value is a refusal.
constexpr std::array<std::int32_t, 9> kSpecialAccess = {2049, 2054, 2055, 2056, 2057, 2058, 2060, 2061, 2064};
// The services whose session restarts the automatic-download timers, in order.
constexpr std::array<std::int32_t, 6> kAutoDownServices = {513, 769, 101, 514, 770, 102};

// "、" in GBK: between the names of a list.
constexpr const char kTextListComma[] = "\xa1\xa2";

// The user record goes to the host itself.
constexpr int kUserRecordSlot = 0;

void SendUserRecord(SessionContext& context)
{
    const auto& settings = *context.settings;
    auto record = HostUserRecord::Build(settings.StoredUser(), settings.StoredPassword());
    HostPayload::HostSenderOf(context).Send(
        HostMessage::Own(std::move(record), HostPost::State(), kUserRecordSlot));
}

// What tells two access lists apart: their length and SHA-256 (a list may be
// megabytes long; only its digest is kept).
std::string AccessListDigest(std::string_view frame)
{
    auto hash = QCryptographicHash::hash(QByteArrayView(frame.data(), static_cast<qsizetype>(frame.size())),
                                         QCryptographicHash::Sha256);
    return std::to_string(frame.size()) + ":" +
           std::string(hash.constData(), static_cast<std::size_t>(hash.size()));
}

// What a refusal's notice names (GBK): the server's reason, or where it gave none
// (an empty or blank text) the server that refused; a long reason is cut to
// its bound before it is shown or kept.
std::string RefusalReason(const ISessionSettings& settings, std::string_view text,
                          const std::string& serverName)
{
    const bool blank = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c == ' ' || static_cast<unsigned char>(c) < 0x20; });
    return blank ? serverName : CutServerText(settings, GbkText(std::string(text))).bytes;
}

// The notice of a refused sign-in: one for every server that refused it with
// the same reason, naming them all, in the place of the one before it.
void NoticeRefusal(SessionContext& context, const std::string& server, const std::string& reason)
{
    auto& told = context.signInRefusals;
    if (told.reason != reason)
        told = {reason, {}};
    if (std::find(told.servers.begin(), told.servers.end(), server) == told.servers.end())
        told.servers.push_back(server);
    if (!context.ui)
        return;
    std::string names;
    for (const std::string& name : told.servers)
        names += (names.empty() ? "" : kTextListComma) + name;
    context.ui->ShowNotice(
        FillLngText(*context.settings, "SignIn", "RefusedBy", {GbkText(names), GbkText(reason)}), 3,
        kNoticeTopicSignInRefusal, 10000);
}

bool IsSpecialAccess(std::int32_t serviceId)
{
    return std::find(kSpecialAccess.begin(), kSpecialAccess.end(), serviceId) != kSpecialAccess.end();
}

} // namespace

// ---------------------------------------------------------------------------
// Sign-in

void CServer::RequestUserSignIn()
{
    TP_CHECK_UI_THREAD();
    auto& settings = *m_context.settings;
    const bool serial = settings.IsSerialSignIn();
    const int state = settings.SignInState();
    if (serial && (state == 1 || state == 3)) {
        // Waits for the first sign-in's answer (state 1), or fails with its
        // reason (3).
        settings.SignInWaiting().insert(m_nServerID);
        if (state == 3)
            OnSignInFailed(m_context, RefusalReason(settings, m_context.signInRefusal, m_strServerName));
        return;
    }
    if (!m_bQuiet)
        LOG_LINE("Request SignIn, Server = %d", m_nServerID);

    std::string user, password, first, second;
    if (m_context.ui)
        m_context.ui->ReadSignInBoxes(user, password);
    settings.GetProductTexts(first, second);
    UserSignInFields fields;
    fields.user = user;
    // The protocol carries the password as plain text; it is never logged.
    fields.password = password;
    fields.productId = settings.GetProductID();
    fields.productText1 = first;
    fields.productText2 = second;
    Send(BuildUserSignIn(fields));

    auto text = FillLng("Server", "LinkedAndSignIning", {GbkText(m_strServerName)});
    ShowLogLine(text);
    auto signing = LngText("Server", "SignIning");
    for (int typeId : std::set<std::int32_t>(m_setServiceTypes))
        settings.ShowServerState(typeId, m_nServerID, signing, text);
    m_nSignInTick = NowTick();
    m_bUserRecordSent = 0;
    if (serial && settings.SignInState() < 0) {
        settings.SignInWaiting().clear();
        settings.SetSignInState(1);
        m_bSerialFirst = true;
    }
}

void CServer::AbandonSignIn()
{
    if (!m_bSerialFirst)
        return;
    m_bSerialFirst = false;
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    if (!settings.IsSerialSignIn() || settings.SignInState() != 1)
        return;
    // No answer will come: the lowest waiting server that is still connected
    // signs in as the new first, the others keep waiting behind it.
    settings.SetSignInState(-1);
    std::set<std::int32_t> waiting;
    waiting.swap(settings.SignInWaiting());
    waiting.erase(m_nServerID);
    while (!waiting.empty()) {
        const int id = *waiting.begin();
        waiting.erase(waiting.begin());
        auto* next = catalogue.FindServer(id);
        if (!next || !next->IsConnected()) {
            LOG_LINE("waiting sign-in of server %d dropped: its session is not connected", id);
            continue;
        }
        LOG_LINE("sign-in of server %d got no answer; server %d signs in first", m_nServerID, id);
        next->RequestUserSignIn();
        settings.SignInWaiting().insert(waiting.begin(), waiting.end());
        return;
    }
}

void CServer::ReceiveUserSignin(std::string& packet)
{
    auto answer = ParseSignInAnswer(packet);
    if (!answer) {
        // The server answered, cut short: no later answer comes, so the session
        // ends now as one that failed, named for what it sent.
        EndForFault(FailureCause::BadPacket,
                    Word(Reason("SignInAnswerCut", {std::to_string(packet.size())})));
        return;
    }
    m_nSignInTick = 0;
    // The first sign-in has its answer.
    m_bSerialFirst = false;
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    auto* ui = m_context.ui;
    if (ui)
        ui->OnSignedIn(answer->result);

    if (answer->result == 0) {
        // The reason is copied: stopping the types below may end this connection.
        const std::string reason = RefusalReason(settings, answer->text, m_strServerName);
        LOG_LINE("Receive SignIn, Failed! Server = %d", m_nServerID);
        auto text = FillLng("Server", "SignInFailed", {GbkText(reason)});
        settings.ShowLog(text);
        auto failed = LngText("Server", "SignInFailed1");
        for (int typeId : std::set<std::int32_t>(m_setServiceTypes))
            settings.ShowServerState(typeId, m_nServerID, failed, text);
        NoticeRefusal(m_context, m_strServerName, reason);
        StopEveryServedType();
        if (settings.SignInState() == 1) {
            settings.SetSignInState(3);
            m_context.signInRefusal = reason;
            OnSignInFailed(m_context, reason);
        }
        return;
    }

    if (!m_bQuiet)
        LOG_LINE("Receive SignIn, Success!, Server = %d", m_nServerID);
    m_nSignedInAtMs = NowMs();
    settings.SetSignInState(2);
    m_context.signInRefusals = {};
    SignInQueued(m_context);
    if (ui)
        ui->HideNotices();
    m_bSignedIn = 1;

    if (settings.IsAutoDownEnabled()) {
        for (auto id : kAutoDownServices) {
            auto* service = catalogue.GetService(id);
            if (!service || !m_setServiceTypes.contains(service->m_nTypeID))
                continue;
            if (m_context.downloadPage)
                m_context.downloadPage->StartAutoDownTimers();
            break;
        }
    }

    // The list's bytes inside the packet, which is this handler's own.
    const std::span<char> list(packet.data() + (answer->text.data() - packet.data()), answer->text.size());
    if (!list.empty()) {
        // A list may be megabytes long: the log has its size and head.
        if (!m_bQuiet) {
            LOG_LINE("AccessList: %zu bytes: %s", list.size(), LogHead(answer->text).c_str());
        }
        ParseAccessList(list);
    } else {
        LOG_LINE("AccessList: error,size=%zu", list.size());
    }

    auto text = FillLng("Server", "SignIned", {GbkText(m_strServerName)});
    ShowLogLine(text);
    auto signedIn = LngText("Server", "SignIned1");
    const auto generation = m_connector.Generation();
    for (int typeId : std::set<std::int32_t>(m_setServiceTypes)) {
        if (m_connector.Generation() != generation || !m_setServiceTypes.contains(typeId))
            break;
        settings.ShowServerState(typeId, m_nServerID, signedIn, text);
        RequestUserAccess(typeId);
    }
}

void CServer::SignInQueued(SessionContext& context)
{
    auto& settings = *context.settings;
    auto& catalogue = *context.catalogue;
    std::set<std::int32_t> waiting;
    waiting.swap(settings.SignInWaiting());
    if (settings.SignInState() != 2)
        return;
    for (int id : waiting)
        if (auto* server = catalogue.FindServer(id))
            server->RequestUserSignIn();
}

void CServer::OnSignInFailed(SessionContext& context, const std::string& reason)
{
    auto& settings = *context.settings;
    auto& catalogue = *context.catalogue;
    if (settings.SignInState() != 3)
        return;
    std::set<std::int32_t> waiting;
    waiting.swap(settings.SignInWaiting());
    for (int id : waiting) {
        auto* server = catalogue.FindServer(id);
        if (!server)
            continue;
        auto text = FillLngText(settings, "Server", "SignInFailed", {GbkText(reason)});
        settings.ShowLog(text);
        auto failed = settings.LngText("Server", "SignInFailed1");
        for (int typeId : server->m_setServiceTypes)
            settings.ShowServerState(typeId, id, failed, text);
        NoticeRefusal(context, server->m_strServerName, reason);
        server->StopEveryServedType();
    }
}

void CServer::ParseAccessList(std::span<char> xml)
{
    auto& settings = *m_context.settings;
    const bool regional = settings.GetProductID() == kProductRegional;
    std::string head;
    HostFrame::AppendHead(head, kHostFrameRecords, kAccessListSubType, 1);
    // The group names are stored as the elements are read, and the frame for
    // the host is built by the reader in one buffer: nothing of a large list
    // is held twice.
    auto storeNames = [&settings](const AccessEntry& entry) {
        if (entry.names.size() != entry.groups.size())
            return;
        for (std::size_t i = 0; i < entry.groups.size(); ++i)
            settings.SetGroupName(entry.serviceId, entry.groups[i], entry.names[i]);
    };
    auto list = ParseAccessListInPlace(xml, regional, head, storeNames);
    if (!list)
        return;
    if (!m_bQuiet)
        for (auto state : list->returnStates)
            LOG_LINE("ReturnState = %d, Server ID = %d", state, m_nServerID);
    ForwardAccessList(std::move(list->forHost));
}

void CServer::ForwardAccessList(std::string&& frame)
{
    auto& sent = m_context.sentAccessList;
    auto& host = HostPayload::HostSenderOf(m_context);
    auto digest = AccessListDigest(frame);
    auto peers = host.Peers();
    if (digest != sent.digest) {
        // One copy of the list: the link holds it shared while it waits, and
        // it is kept to be sent again to a peer that lost it.
        auto list = std::make_shared<const std::string>(std::move(frame));
        if (host.Send(HostMessage::Share(list, HostPost::State())) != 0) {
            sent.digest = std::move(digest);
            sent.peers = std::move(peers);
            sent.frame = std::move(list);
        }
        return;
    }
    // The same list again (a run of failed sessions brings it each time): only
    // a peer that has not had it gets it, the copy kept. Peers that left are
    // forgotten.
    std::vector<HostPeer> had;
    for (const auto& peer : peers) {
        const bool known = std::find(sent.peers.begin(), sent.peers.end(), peer) != sent.peers.end();
        if (known ||
            (sent.frame && host.Send(HostMessage::Share(sent.frame, HostPost::State(), peer.slot)) != 0))
            had.push_back(peer);
    }
    sent.peers = std::move(had);
}

// ---------------------------------------------------------------------------
// Market access

void CServer::RequestUserAccess(int typeId)
{
    TP_CHECK_UI_THREAD();
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    auto* type = catalogue.FindServiceType(typeId);
    if (!type)
        return;
    type->m_nAccessState = -1;
    auto text = FillLng("Server", "RequestAccess", {GbkText(m_strServerName), GbkText(type->m_strTypeName)});
    ShowLogLine(text);
    settings.ShowServerState(typeId, m_nServerID, LngText("Server", "RequestAccess1"), text);
    std::int32_t market = 0;
    for (auto& [id, service] : type->m_mapService) {
        service->m_nAccess = 1;
        if (service->m_nRealMarket > 0)
            Send(BuildUserAccess(market = service->m_nRealMarket));
        if (service->m_nChipMarket > 0)
            Send(BuildUserAccess(market = service->m_nChipMarket));
        if (!service->m_bNoStartManager)
            Send(BuildUserAccess(market = service->m_nServiceID));
        if (!m_bQuiet)
            LOG_LINE("Request Access, Market = %d, Server = %d", market, m_nServerID);
    }
    m_mapAccessTick[typeId] = NowTick();
}

void CServer::ReceiveUserAccess(std::string_view packet)
{
    auto answer = ParseAccessAnswer(packet);
    if (!answer)
        return;
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    if (!m_bQuiet)
        LOG_LINE("Receive Access, Market = %d, Access = %d, Server = %d", answer->market, answer->access,
                 m_nServerID);
    auto* service = catalogue.GetService(answer->market);
    if (!service)
        return;
    const int typeId = service->m_nTypeID;
    m_mapAccessTick.erase(typeId);
    if (!m_setServiceTypes.contains(typeId))
        return;
    auto* type = catalogue.FindServiceType(typeId);
    const bool special = IsSpecialAccess(service->m_nServiceID);

    if (answer->access == 0 || (special && answer->access < 0)) {
        service->m_nAccess = 2;
        settings.ShowLog(FillLng("Server", "NoAccess", {GbkText(service->m_strName)}));
        bool pending = false;
        if (type)
            for (auto& [id, other] : type->m_mapService)
                pending = pending || other->m_nAccess == 1 || other->m_nAccess == 3;
        if (!pending) {
            const std::string typeName = type ? type->m_strTypeName : std::string();
            StopServiceTypeVia(typeId);
            if (typeId > 0 && m_context.ui)
                m_context.ui->ShowNotice(FillLng("Server", "NoAccess", {GbkText(typeName)}), 1, 0, 10000);
        }
        return;
    }

    service->m_nAccess = 3;
    auto* starter = m_context.startManager;
    if (special && service->m_bRunning) {
        if (starter)
            starter->OnAccessRight(service->m_nServiceID, answer->access);
    } else {
        if (type && type->m_nAccessState < 0) {
            type->m_nAccessState = 0;
            settings.ShowServerState(typeId, m_nServerID, LngText("Server", "Starting"),
                                     InLng(GbkText(m_strServerName)));
        }
        if (!service->m_bNoStartManager && starter) {
            starter->AddStartList(service->m_nServiceID);
            if (special)
                starter->OnAccessRight(service->m_nServiceID, answer->access);
        }
    }
    if (!m_bUserRecordSent) {
        SendUserRecord(m_context);
        m_bUserRecordSent = 1;
    }
}

void CServer::ResendStates(SessionContext& context, int target, bool userRecordSent)
{
    auto& sent = context.sentAccessList;
    if (sent.frame)
        HostPayload::HostSenderOf(context).Send(HostMessage::Share(sent.frame, HostPost::State(), target));
    if (userRecordSent && (target == kEveryPeer || target == kUserRecordSlot))
        SendUserRecord(context);
}

void CServer::StopAccess(int typeId)
{
    TP_CHECK_UI_THREAD();
    auto* type = m_context.catalogue->FindServiceType(typeId);
    if (!type)
        return;
    for (auto& [id, service] : type->m_mapService)
        Send(BuildStopAccess(service->m_nServiceID));
    m_setServiceTypes.erase(typeId);
    m_mapAccessTick.erase(typeId);
    if (m_setServiceTypes.empty() ||
        (m_setServiceTypes.size() == 1 && m_setServiceTypes.contains(CServiceType::kSystemGroup)))
        Stop();
}

void CServer::ReceiveStopService(std::string_view packet)
{
    auto notice = ParseStopService(packet);
    if (!notice)
        return;
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    auto* service = catalogue.GetService(notice->market);
    if (!service)
        return;
    const bool emptyText = notice->text.empty();
    service->Stop();
    auto text = FillLng("Server", "StopService", {GbkText(m_strServerName), GbkText(service->m_strName)});
    settings.ShowLog(text);
    if (m_context.ui && !(settings.GetProductID() == kProductRegional && emptyText))
        m_context.ui->ShowNotice(text, 1, 0, 10000);
    const int typeId = service->m_nTypeID;
    if (!m_setServiceTypes.contains(typeId))
        return;
    auto* type = catalogue.FindServiceType(typeId);
    bool running = false;
    if (type)
        for (auto& [id, other] : type->m_mapService)
            running = running || other->m_bRunning;
    if (!running)
        StopServiceTypeVia(typeId);
}
