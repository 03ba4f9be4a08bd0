/*
 * Answers the upgrader's questions by forwarding them to the settings object and to the quote
 * servers of the session. Calls about a server look it up by id first, and an unknown id turns
 * them into a no-op, false or -1, so the upgrader needs no check of its own before them. The other
 * calls go straight to the settings object.
 */
#include "maintenance/CSettingsUpgradeSettings.h"

#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"

CServer* CSettingsUpgradeSettings::FindServer(int serverId) const
{
    // Looked up afresh on each call, and no pointer is kept, so a server that has left the
    // catalogue is simply not found.
    return m_session.catalogue ? m_session.catalogue->FindServer(serverId) : nullptr;
}

bool CSettingsUpgradeSettings::HasServer(int serverId)
{
    return FindServer(serverId) != nullptr;
}

bool CSettingsUpgradeSettings::SendToServer(int serverId, std::string_view packet)
{
    CServer* server = FindServer(serverId);
    // False covers both an unknown server and a Send that returned 0.
    return server && server->Send(packet) != 0;
}

void CSettingsUpgradeSettings::RequestNodeData(int serverId, const NodePath& path, int commVersion)
{
    if (CServer* server = FindServer(serverId))
        server->RequestNodeData(path, commVersion);
}

void CSettingsUpgradeSettings::RequestNodeDataSeg(int serverId, const NodePath& path, int version,
                                                  int sequence, int segment, int commVersion)
{
    if (CServer* server = FindServer(serverId))
        server->RequestNodeDataSeg(path, version, sequence, segment, commVersion);
}

void CSettingsUpgradeSettings::StopServer(int serverId)
{
    if (CServer* server = FindServer(serverId))
        server->Stop();
}

std::int64_t CSettingsUpgradeSettings::LastProgressMs(int serverId, const NodePath& answer)
{
    const CServer* server = FindServer(serverId);
    return server ? server->LastProgressMs(answer) : -1;
}

std::int32_t CSettingsUpgradeSettings::ProductId() const
{
    return m_settings.GetProductID();
}

std::string CSettingsUpgradeSettings::HostName() const
{
    return m_settings.GetHostName();
}

std::string CSettingsUpgradeSettings::HostProductName() const
{
    // Empty until the host information is there; the upgrader then starts no countdown for a new
    // version.
    return m_settings.HasHostInfo() ? m_settings.GetHostName() : std::string();
}

std::string CSettingsUpgradeSettings::LngText(std::string_view section, std::string_view key) const
{
    return m_settings.FindLngText(section, key);
}

CodePage CSettingsUpgradeSettings::LngPage() const
{
    return m_settings.LngPage();
}

void CSettingsUpgradeSettings::ShowLog(const std::string& text)
{
    m_settings.ShowLog(text);
}

void CSettingsUpgradeSettings::StopAll()
{
    m_settings.StopAll();
}

void CSettingsUpgradeSettings::ReStartWrenTrader()
{
    m_settings.ReStartWrenTrader();
}

UpgradeHostPeers CSettingsUpgradeSettings::HostStopPeers() const
{
    const HostControlPeers& host = m_settings.HostPeers();
    return UpgradeHostPeers{host.host, host.windows, host.postMessage};
}
