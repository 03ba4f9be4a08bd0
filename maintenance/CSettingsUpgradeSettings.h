// The upgrader's view of the settings object and its quote servers: the
// process's CSettingsManager (or another one, for a test).
#pragma once

#include "maintenance/UpgradePeers.h"

class CSettingsManager;

class CSettingsUpgradeSettings final : public IUpgradeSettings
{
public:
    explicit CSettingsUpgradeSettings(CSettingsManager& settings) : m_settings(settings) {}

    bool HasServer(int serverId) override;
    bool SendToServer(int serverId, std::string_view packet) override;
    void RequestNodeData(int serverId, const NodePath& path, int commVersion) override;
    void RequestNodeDataSeg(int serverId, const NodePath& path, int version, int sequence, int segment,
                            int commVersion) override;
    void StopServer(int serverId) override;
    std::int32_t ProductId() const override;
    std::string HostName() const override;
    std::string HostProductName() const override;
    std::string LngText(std::string_view section, std::string_view key) const override;
    void ShowLog(const std::string& text) override;
    void StopAll() override;
    void ReStartWrenTrader() override;

private:
    CSettingsManager& m_settings;
};

// The upgrader's peers over the settings object: `settings` (which the caller
// keeps alive) as its settings, and the host process, the host's windows and
// the way a message reaches them as the settings object's host stop has them.
UpgradePeers UpgradePeersOverSettings(CSettingsManager& manager, IUpgradeSettings& settings);
