// The upgrader's view of the settings object and its quote servers: the
// process's CSettingsManager (or another one, for a test) and the session
// context whose catalogue holds the servers.
#pragma once

#include "maintenance/UpgradePeers.h"

class CServer;
class CSettingsManager;
struct SessionContext;

class CSettingsUpgradeSettings final : public IUpgradeSettings
{
public:
    CSettingsUpgradeSettings(CSettingsManager& settings, SessionContext& session)
        : m_settings(settings), m_session(session)
    {}

    bool HasServer(int serverId) override;
    bool SendToServer(int serverId, std::string_view packet) override;
    void RequestNodeData(int serverId, const NodePath& path, int commVersion) override;
    void RequestNodeDataSeg(int serverId, const NodePath& path, int version, int sequence, int segment,
                            int commVersion) override;
    void StopServer(int serverId) override;
    std::int64_t LastProgressMs(int serverId, const NodePath& answer) override;
    std::int32_t ProductId() const override;
    std::string HostName() const override;
    std::string HostProductName() const override;
    std::string LngText(std::string_view section, std::string_view key) const override;
    CodePage LngPage() const override;
    void ShowLog(const std::string& text) override;
    void StopAll() override;
    void ReStartWrenTrader() override;
    // The host process, the host's windows and the way a message reaches
    // them as the settings object's host stop has them.
    UpgradeHostPeers HostStopPeers() const override;

private:
    // The session of that id in the catalogue; null when there is none.
    CServer* FindServer(int serverId) const;

    CSettingsManager& m_settings;
    SessionContext& m_session;
};
