#include "session/CCommonService.h"

#include "foundation/store/CBaseNode.h"
#include "foundation/store/CNodeManager.h"
#include "session/SessionPeers.h"

namespace {

// The common node: two components, the second 1.
bool IsCommonNode(const NodePath& path)
{
    return path.size() == 2 && path[1] == 1;
}

} // namespace

void CCommonService::OnStart()
{
    const auto path = CommonPath();
    auto& store = Store();
    NodeInfo stored;
    store.getSequence(store.GetNode(path), stored);
    RequestNodeData(path, stored.version, stored.sequence, 1);
    m_vecPushPaths.push_back(path);
}

void CCommonService::OnReceiveInvalidNode(const NodePath& path)
{
    if (IsCommonNode(path))
        m_bBasicLoaded = 1;
}

void CCommonService::OnReceiveNodeData(const NodePath& path, const NodeInfo& /*before*/,
                                       const NodeInfo& /*after*/)
{
    if (!IsCommonNode(path))
        return;
    m_bBasicLoaded = 1;
    GetCommonText();
}

void CCommonService::GetCommonText()
{
    // Each read delivers the next stored piece and moves the reader on, so the
    // loop ends after at most as many reads as the node holds pieces.
    NodeInfo reader;
    std::string text;
    const auto path = CommonPath();
    auto& store = Store();
    do {
        text.clear();
    } while (store.getDataByPath(path, reader, text, -1, 0) != CBaseNode::kComplete);
    if (Context().ui)
        Context().ui->ShowAdPopup(text, 0);
}
