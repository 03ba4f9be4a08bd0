// Services 2048 and 2049: group information messages. For every granted group
// the service fetches the group's page template once and subscribes to the
// group's message index; a pushed index change raises a new-message notice
// with a sound. The message window's pages open a message through ShowMessage;
// its body then shows in a viewer of its own. Nothing goes to the host.
// User-interface thread.
#pragma once

#include "services/content/ContentDeps.h"
#include "services/content/ContentUiPeers.h"
#include "session/CBaseService.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

class IGroupInfoUi;

// The message window's pages and the viewers reach the service through
// IGroupMessageService (the settings object's catalogue, by id).
class CIGService final : public CBaseService, public IGroupMessageService
{
public:
    static constexpr std::uint16_t kIndexNode = 0xF300;
    static constexpr std::uint16_t kBodyNode = 0xF301;
    static constexpr std::uint16_t kPageNode = 0xF302;
    static constexpr std::size_t kRecordSize = 272;
    static constexpr std::int32_t kPopupProduct = 171;

    // `ui` (may be null: no message window) outlives the service.
    CIGService(SessionContext& context, IGroupInfoUi* ui, ContentDeps deps = {});
    ~CIGService() override;

    void OnStart() override;
    void OnStop() override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void ProcessHostRequest(std::int32_t kind, std::int32_t group) override;

    // The service's catalogue name, for pages of groups without a name.
    std::string GetName() const override { return m_strName; }
    // A page opens a message: an open viewer comes to the front, else the body is requested.
    void ShowMessage(std::int32_t group, std::int32_t messageId) override;
    // A viewer is closing: it leaves the map (it frees itself).
    void OnHtmlDlgClosed(IGroupMessageViewer& viewer) override;

    void OnNewMessage(const NodePath& path, const NodeInfo& before);
    void ShowMessageBody(std::int32_t group, std::int32_t messageId);

    // The part of a title after its last backslash; a 0x5C that is the second
    // byte of a GBK character is no separator.
    static std::string WindowTitle(std::string_view title);

    const std::set<std::int32_t>& Groups() const { return m_setGroups; }
    std::size_t OpenViewers() const { return m_mapViewers.size(); }
    const std::map<std::int32_t, std::string>& Pages() const { return m_mapPages; }

private:
    NodePath GroupPath(std::int32_t group, std::uint16_t kind) const;
    void DestroyViewers();

    IGroupInfoUi* m_ui;
    ContentDeps m_deps;
    std::set<std::int32_t> m_setGroups;
    std::map<std::int32_t, std::string> m_mapPages;
    std::map<std::pair<std::int32_t, std::int32_t>, IGroupMessageViewer*> m_mapViewers;
    bool m_bPoppedUp = false;
};
