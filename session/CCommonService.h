// The service of service id 99: the quote server keeps one common node for it,
// the page of the advertisement pop-up, and pushes it when it changes. The
// service subscribes to the node when it starts and hands the newest page to
// the main window's pop-up whenever the node arrives. It writes no file.
#pragma once

#include "session/CBaseService.h"

class CCommonService final : public CBaseService
{
public:
    static constexpr std::int32_t kServiceId = 99;

    using CBaseService::CBaseService;

    // The common node [99, 1].
    static NodePath CommonPath() { return NodePath{kServiceId, 1}; }

    void OnStart() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    // Reads the common node's newest piece from the store and hands it to the
    // pop-up (an empty page when the node holds nothing).
    void GetCommonText();
};
