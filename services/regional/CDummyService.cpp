/*
 * Starts a reduced regional service and passes its chip requests on to the base class. OnStart
 * writes the start line, then branches on the service id: 203 and 204 ask for two code-table nodes
 * and are done. The others first drop the stored snapshot nodes of the market MirrorOf names, if
 * MayClearMirror allows it, and then request their own pair. Pushed paths are noted in
 * m_vecPushPaths as they are requested.
 */
#include "services/regional/CDummyService.h"

#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

namespace {

constexpr std::uint16_t kFamilyCodeTable = 0x7102;
constexpr std::uint16_t kFamilyMktSnapshot = 0x710A;

} // namespace

// 0 means no mirror, which OnStart takes as nothing to delete; 203 and 204 fall there too.
std::int32_t CDummyService::MirrorOf(std::int32_t serviceId)
{
    switch (serviceId) {
    case 103:
        return 3;
    case 104:
        return 4;
    case 105:
        return 5;
    case 106:
        return 6;
    case 108:
        return 39;
    default:
        return 0;
    }
}

void CDummyService::ShowStartLine()
{
    ISessionSettings* settings = Context().settings;
    CServiceCatalogue* catalogue = Context().catalogue;
    // The line only informs: without a peer, a type or a server it is left out and OnStart goes
    // on.
    if (!settings || !catalogue)
        return;
    CServiceType* type = Type();
    if (!type)
        return;
    const CServer* server = catalogue->FindServer(type->m_nCurServer);
    if (!server)
        return;
    settings->ShowLog(FillLngText(*settings, "Server", "Receiving",
                                  {GbkText(server->m_strServerName), GbkText(m_strName)}));
}

bool CDummyService::MayClearMirror(std::int32_t mirror) const
{
    // Without a catalogue the service reads as null, so it counts as not running and the deletion
    // is allowed.
    const CBaseService* service = Context().catalogue ? Context().catalogue->GetService(mirror) : nullptr;
    return !service || !service->m_bRunning || service->m_nRealMarket == m_nServiceID;
}

void CDummyService::OnStart()
{
    ShowStartLine();
    m_bResumeTried = false;
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    if (m_nServiceID == 203 || m_nServiceID == 204) {
        for (std::uint16_t kind : {1, 2}) {
            const NodePath path{svc, kFamilyCodeTable, kind};
            RequestStored(path, 1);
            m_vecPushPaths.push_back(path);
        }
        return;
    }
    if (const std::int32_t mirror = MirrorOf(m_nServiceID); mirror != 0) {
        const auto own = static_cast<std::uint16_t>(mirror);
        if (MayClearMirror(mirror)) {
            Store().delData(NodePath{own, kFamilyMktSnapshot, 2});
            Store().delData(NodePath{own, kFamilyMktSnapshot, 1});
        } else {
            RegionalLog(LOG_TYPE_LOG, "CDummyService::OnStart",
                        "service %d runs on its own snapshots: its stored whole-market nodes stay", mirror);
        }
    }
    // The pushed update node is this service's own: its stop cancels it.
    const NodePath update{svc, kFamilyMktSnapshot, 2};
    // The last argument is 1 for the pushed update node and 0 for the basic node below, which
    // therefore does not go into m_vecPushPaths.
    RequestNode(update, 0, 0, 1);
    m_vecPushPaths.push_back(update);
    RequestNode(NodePath{svc, kFamilyMktSnapshot, 1}, 0, 0, 0);
}

void CDummyService::AddChipRequest(const ChipRequestList& requests, std::int32_t code)
{
    // The companion's chip types go through the same one-deep chip block as
    // the market service's own.
    CTWServiceSync::AddChipRequest(requests, code);
}
