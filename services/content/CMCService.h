// The group name service (service ids 2054 and 2055): one XML text per granted
// group, forwarded to the host whenever its node arrives. Under 2054 the
// document's first top-level "GroupName" element takes the name the sign-in's
// access list gave the group. Each group's text is a state read from the
// store, sent again to a peer that lost it. User-interface thread only.
#pragma once

#include "services/content/ContentDeps.h"
#include "session/CBaseService.h"

#include <cstdint>
#include <set>
#include <string>

class CMCService final : public CBaseService
{
public:
    static constexpr std::int32_t kNamedService = 2054;
    static constexpr std::int32_t kSubTypeNamed = 518;
    static constexpr std::int32_t kSubTypeOther = 519;

    explicit CMCService(SessionContext& context, ContentDeps deps = {});

    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    // Kind 1: an access right granted (value = the group); other kinds do nothing.
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override;

    // The text with the group's name put into its "GroupName" element; the
    // text unchanged when nothing is replaced; nothing when it is not a
    // well-formed document (logged with the offset).
    bool NameGroup(std::string& text, std::int32_t group) const;

protected:
    // The groups' texts that went to the host, as the store holds them now.
    void ResendStates(int target) override;

private:
    std::string GroupName(std::int32_t group) const;
    // The group's text of the node to `target`; false when there is none to send.
    bool Forward(const NodePath& path, int target);

    ContentDeps m_deps;
    // The groups' nodes whose text went to the host, for ResendStates (one per
    // 16-bit group at most).
    std::set<NodePath> m_setStateNodes;
};
