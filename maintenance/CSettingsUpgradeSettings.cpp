#include "maintenance/CSettingsUpgradeSettings.h"

#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "settings/CSettingsManager.h"

bool CSettingsUpgradeSettings::HasServer(int serverId)
{
    return m_settings.Catalogue().FindServer(serverId) != nullptr;
}

bool CSettingsUpgradeSettings::SendToServer(int serverId, std::string_view packet)
{
    CServer* server = m_settings.Catalogue().FindServer(serverId);
    return server && server->Send(packet) != 0;
}

void CSettingsUpgradeSettings::RequestNodeData(int serverId, const NodePath& path, int commVersion)
{
    if (CServer* server = m_settings.Catalogue().FindServer(serverId))
        server->RequestNodeData(path, commVersion);
}

void CSettingsUpgradeSettings::RequestNodeDataSeg(int serverId, const NodePath& path, int version,
                                                  int sequence, int segment, int commVersion)
{
    if (CServer* server = m_settings.Catalogue().FindServer(serverId))
        server->RequestNodeDataSeg(path, version, sequence, segment, commVersion);
}

void CSettingsUpgradeSettings::StopServer(int serverId)
{
    if (CServer* server = m_settings.Catalogue().FindServer(serverId))
        server->Stop();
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
    return m_settings.HasHostInfo() ? m_settings.GetHostName() : std::string();
}

std::string CSettingsUpgradeSettings::LngText(std::string_view section, std::string_view key) const
{
    return m_settings.FindLngText(section, key);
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

UpgradePeers UpgradePeersOverSettings(CSettingsManager& manager, IUpgradeSettings& settings)
{
    UpgradePeers peers;
    peers.settings = &settings;
    const HostControlPeers& host = manager.HostPeers();
    peers.host = host.host;
    peers.windows = host.windows;
    peers.postMessage = host.postMessage;
    return peers;
}
