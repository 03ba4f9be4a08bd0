// The download page's request of a market service.
#include "foundation/store/CNodeManager.h"
#include "services/mainland/CSHService.h"
#include "services/mainland/MainlandDialect.h"

using namespace mainland;

namespace {

// The kinds a market downloads: ticks and bars everywhere, splits and finance
// on the exchanges and their level-2 services.
bool IsDownloaded(std::int32_t serviceId, std::int32_t kind)
{
    switch (kind) {
    case kTick:
    case kMinute1:
    case kMinute5:
    case kDay:
        return true;
    case kSplit:
    case kFinance:
        return serviceId == 513 || serviceId == 514 || serviceId == 769 || serviceId == 770;
    default:
        return false;
    }
}

} // namespace

void CSHService::RequestDown()
{
    const std::int32_t kind = m_nDownKind;
    if (!IsDownloaded(m_nServiceID, kind) || m_nDownCode <= 0) {
        FinishRequest();
        return;
    }
    const NodePath path = StockPath(m_nServiceID, m_nDownCode, static_cast<std::uint16_t>(kind));
    if (kind == kSplit) {
        // The splits come whole every time.
        Store().delData(path);
        RequestNodeData(path, 0, 0, 0);
    } else {
        RequestStored(path, false);
    }
    SetRequestPath(path);
}
