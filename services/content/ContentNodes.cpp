/*
 * Wraps the node store's reads for the services. A whole read starts from a fresh NodeInfo, while
 * an onward read hands the caller's NodeInfo back to the store on each round, so progress lives in
 * that object.
 */
#include "services/content/ContentNodes.h"

#include "foundation/log/Log.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CNodeManager.h"

#include <algorithm>

std::string ReadNode(CNodeManager& store, const NodePath& path, NodeInfo* info)
{
    NodeInfo reader;
    std::string data;
    store.getDataByPath(path, reader, data, -1, 0);
    if (info)
        *info = reader;
    return data;
}

bool ReadNodePieces(CNodeManager& store, const NodePath& path, NodeInfo& from,
                    const std::function<void(std::string_view)>& piece)
{
    std::string data;
    for (int i = 0; i < kMaxNodeReads; ++i) {
        // Cleared each round, so a read that yields nothing cannot hand the previous piece on
        // again.
        data.clear();
        const int rc = store.getDataByPath(path, from, data, -1, 0);
        // Handed on before the result is tested, because the completing read may carry data too.
        if (!data.empty() && piece)
            piece(data);
        if (rc == CBaseNode::kComplete)
            return true;
    }
    LOG_LINE("node %s: not complete after %d reads; the rest is left for the next answer",
             path.ToString().c_str(), kMaxNodeReads);
    return false;
}

NodeInfo StoredNodeInfo(CNodeManager& store, const NodePath& path)
{
    NodeInfo info;
    store.getSequence(store.GetNode(path), info);
    return info;
}

void AddPushPath(std::vector<NodePath>& pushed, const NodePath& path)
{
    if (std::find(pushed.begin(), pushed.end(), path) == pushed.end())
        pushed.push_back(path);
}
