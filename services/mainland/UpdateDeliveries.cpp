#include "services/mainland/UpdateDeliveries.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/log/Log.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CNodeManager.h"
#include "services/mainland/MainlandDialect.h"

#include <string>

namespace mainland {

namespace {

// A store that keeps saying more follows cannot hold a call forever.
constexpr int kMaxDeliveriesPerCall = 1 << 20;

} // namespace

bool ReadUpdateDeliveries(CNodeManager& store, const NodePath& path, std::int32_t& sequence,
                          std::size_t recordSize, const char* operation,
                          const std::function<void(std::string_view plain, std::size_t count)>& take)
{
    NodeInfo info;
    const auto node = store.GetNode(path);
    store.getSequence(node, info);
    info.sequence = sequence;
    const std::int32_t first = sequence;
    std::string data;
    for (int round = 0; round < kMaxDeliveriesPerCall; ++round) {
        data.clear();
        const int result = store.getDataByPath(path, info, data, -1, 0);
        const std::int32_t s = info.sequence;
        const std::int32_t last = sequence;
        if (s <= last)
            break; // nothing newer (a store that says more follows is not asked again)
        if (s > last + 1) {
            LOG_LINE("market %d: update %d after %d; the snapshots are asked for again",
                     static_cast<int>(path[0]), s, last);
            return false;
        }
        sequence = s;
        std::string plain;
        if (!data.empty()) {
            plain = CCompressManage::UnCompressData(data, true);
            if (plain.empty())
                LOG_ERROR("%s: delivery %d of %s (%zu bytes) does not unpack; dropped", operation, s,
                          path.ToString().c_str(), data.size());
        }
        take(plain, WholeRecords(plain, recordSize, operation, path));
        if (result != CBaseNode::kMoreRemains)
            break;
    }
    // What was applied is never read again (a gap or a restart deletes the
    // node): the node keeps only the deliveries still to come.
    if (node && sequence != first)
        node->DropPiecesThrough(static_cast<std::uint32_t>(sequence));
    return true;
}

} // namespace mainland
