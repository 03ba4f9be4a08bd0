// The node store's interface as every service sees it: nodes by path, data in
// and out of them. CDataManager implements it.
#pragma once

#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CBaseNode;

class CNodeManager
{
public:
    using NodePtr = std::shared_ptr<CBaseNode>;

    virtual ~CNodeManager() = default;

    // The child with `id`, made when missing; empty when the parent is empty.
    virtual NodePtr CreateChildNode(NodePtr parent, std::uint16_t id) = 0;
    // The node of `path` extended by `id`, made when missing.
    virtual NodePtr GetChildNode(const NodePath& path, std::uint16_t id) = 0;
    // Stores data in a node (empty node: nothing) under the node info as parsed.
    virtual void SetData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) = 0;
    // The same with the info in scalars: `limits` holds maxRecords in its low
    // and datasize in its high half (NodeInfo::Of).
    virtual void SetData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                         std::uint32_t limits, std::string_view data, int packed) = 0;
    virtual void SetDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                               std::uint32_t flags, std::uint32_t limits, std::string_view data,
                               int packed) = 0;
    // SetData, then the synchronised mark.
    virtual void setSyncData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) = 0;
    virtual void setSyncData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                             std::uint32_t limits, std::string_view data, int packed) = 0;
    virtual void setSyncDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                   std::uint32_t flags, std::uint32_t limits, std::string_view data,
                                   int packed) = 0;
    virtual void SetSyncWatch(NodePtr node, const std::atomic<std::int32_t>* counter) = 0;
    virtual void SetSyncWatchByPath(const NodePath& path, const std::atomic<std::int32_t>* counter) = 0;
    // 2: complete or nothing to read; 1: more remains (read again).
    virtual int getData(const NodePtr& node, NodeInfo& reader, std::string& out, int unused, int packed) = 0;
    virtual int getDataByPath(const NodePath& path, NodeInfo& reader, std::string& out, int unused,
                              int packed) = 0;
    // Bytes a reader holding (version, sequence) would get; 0 for an empty node.
    virtual int getSize(NodePtr node, std::int32_t version, std::int32_t sequence,
                        std::uint16_t datasize) = 0;
    virtual int getSizeByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                              std::uint16_t datasize) = 0;
    // The node of `path`, made along the path when missing; empty for more than
    // 32 components or while the store is closed.
    virtual NodePtr GetNode(const NodePath& path) = 0;
    // Empties the node (version + 1, same sequence, flags and limits).
    virtual void delData(const NodePath& path) = 0;
    // 1 with the node's NodeInfo copied out; 0 for an empty node.
    virtual int getSequence(const NodePtr& node, NodeInfo& info) = 0;
    virtual void CreateNode(const NodePath& path) = 0;
    virtual void ClearSyncWatch(const NodePath& path) = 0;
    // A frame built of the node of `path` no longer needs its data at hand:
    // what it holds in memory leaves it (CBaseNode::LetGo). A store that
    // holds nothing in memory has nothing to let go of.
    virtual void LetGo(const NodePath& path) { (void)path; }
};
