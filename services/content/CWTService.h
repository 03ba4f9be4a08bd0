// The timed text service (service id 33): five nodes of its own, asked for at
// every start. The item table, the timed texts and the values reach the host
// as XML documents (303/774, 775, 776), blocks 3 and 4 as the server's bytes
// (778, 779); every timed text is also written to the error log files. Each
// frame carries its node whole: a state read from the store, sent again to a
// peer that lost it. User-interface thread only.
#pragma once

#include "session/CBaseService.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

class CWTService final : public CBaseService
{
public:
    static constexpr std::size_t kItemSize = 880;
    static constexpr std::size_t kContextSize = 104;
    static constexpr std::int32_t kSubTypeItems = 774;
    static constexpr std::int32_t kSubTypeContexts = 775;
    static constexpr std::int32_t kSubTypeValues = 776;
    static constexpr std::int32_t kSubTypeBlock3 = 778;
    static constexpr std::int32_t kSubTypeBlock4 = 779;

    explicit CWTService(SessionContext& context);

    void OnStart() override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    // Each sends its node's content to `target`; false when there is none.
    // The timed texts are written to the error log files when they arrive
    // (`arrived`), not when they are sent again.
    bool ParseItemData(std::string_view data, int target = kEveryPeer);
    bool ParseContextData(std::string_view data, int target = kEveryPeer, bool arrived = true);
    bool ParseValueData(std::string_view data, int target = kEveryPeer);
    bool SendRawData(std::int32_t subType, std::string_view data, int target = kEveryPeer);

protected:
    // The nodes' content that went to the host, as the store holds it now.
    void ResendStates(int target) override;

private:
    void Ask(const NodePath& path, bool whole);
    NodePath ItemTablePath() const;
    // The node's content to `target`; false for a node of no kind of the
    // service or with nothing to send.
    bool Forward(const NodePath& path, int target, bool arrived);

    // The nodes whose content went to the host, for ResendStates (the five
    // nodes of the service at most).
    std::set<NodePath> m_setStateNodes;
};
