// The limit-up content service (service ids 2050-2053 and 2057): the root node
// (asked for at start, except under 2057) and one node per access right, each
// forwarded whole to the host as one record frame: short-message picks (514),
// the limit-up pick list (513), featured picks (516) as XML documents, the
// stock pool (517) and the pool notice (522) as the server's bytes. The lists
// and the pool are states read from the store, sent again to a peer that lost
// them; the notice is not (sent again it would be news it is not).
// User-interface thread only.
#pragma once

#include "services/content/ContentDeps.h"
#include "services/content/KelvanorTime.h"
#include "session/CBaseService.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

class CZTService final : public CBaseService
{
public:
    static constexpr std::size_t kPickSize = 22;
    static constexpr std::size_t kShortPickSize = 42;
    static constexpr std::int32_t kNoticeService = 2057;

    explicit CZTService(SessionContext& context, ContentDeps deps = {});

    void OnStart() override;
    void OnStop() override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    // Kind 1: an access right granted (value = the right); other kinds do nothing.
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override;

    void SendPavoData(std::string_view data, int target = kEveryPeer);
    void SendSorrelData(std::string_view data, int target = kEveryPeer);
    void SendQuillData(std::string_view data, int target = kEveryPeer);
    void SendStkPoolData(std::string_view data, int target = kEveryPeer);
    void SendPoolNotice(std::string_view data);

    bool HasStartData() const { return m_bStartData; }

protected:
    // The lists and the pool of the nodes forwarded, as the store holds them now.
    void ResendStates(int target) override;

private:
    void SendPicks(std::string_view data, std::int32_t subType, bool withMarket, const char* emptyLog,
                   int target);
    // The node's content to `target` by its service's sender; true when it
    // went as a state (every kind but the notice).
    bool Forward(const NodePath& path, int target);
    // "%Y%m%d%H%M" of the time in the host's zone; empty (logged) when it
    // cannot be converted.
    std::string MinuteText(std::int64_t seconds, const char* element) const;

    ContentDeps m_deps;
    CSystemZone m_machineZone;
    std::int32_t m_bRootRequested = 0;
    bool m_bStartData = false;
    // The nodes whose content went as a state, for ResendStates: the root and
    // the rights' nodes, the forms the service asks for (at most 1 + 65,536).
    std::set<NodePath> m_setStateNodes;
};
