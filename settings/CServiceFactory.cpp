/*
 * Makes service objects from numeric ids in two steps: a fixed table turns the id into a class
 * name with start settings, and a creator registered under that name builds the object. Create
 * joins the two and then stamps the id and settings on the result. A creator must be registered
 * before Create needs it, otherwise the service is skipped with a null result.
 */
#include "settings/CServiceFactory.h"

#include "foundation/log/Log.h"
#include "session/CBaseService.h"

#include <array>

namespace {

// One row of the id table: the ids first to last (inclusive) are made as `className`.
struct Row
{
    std::int32_t first;
    std::int32_t last;
    const char* className;
    // Zero here and in noStartManager means that Create leaves the service's own value alone.
    std::int32_t mainIndex;
    std::int32_t noStartManager;
};

constexpr const char* kOlderRegional = "CTWService";
constexpr const char* kExternal = "CKelvanorService";

// Every id outside these rows (and outside the external range) is a CTWService.
constexpr std::array kRows = {
    Row{1, 6, "CTWServiceSync", 0, 0},
    Row{8, 8, "CTWServiceSync", 0, 0},
    Row{11, 15, "CTWServiceSync", 0, 0},
    Row{17, 18, "CTWServiceSync", 0, 0},
    Row{20, 30, "CTWServiceSync", 0, 0},
    Row{32, 32, "CTWServiceSync", 0, 0},
    Row{33, 33, "CWTService", 0, 0},
    Row{34, 40, "CTWServiceSync", 0, 0},
    Row{47, 47, "CTWServiceSync", 0, 0},
    Row{48, 48, "CBKService", 0, 0},
    Row{49, 50, "CTWServiceSync", 0, 0},
    Row{53, 53, "CTWServiceSync", 0, 0},
    Row{99, 99, "CCommonService", 0, 0},
    Row{101, 102, "CTWServiceSyncForL2", 0, 0},
    Row{103, 106, "CDummyService", 0, 1},
    Row{108, 108, "CDummyService", 0, 1},
    Row{144, 144, "CTWServiceSync", 0, 0},
    Row{203, 204, "CDummyService", 0, 1},
    Row{301, 304, "CTWServiceSync", 0, 0},
    Row{306, 306, "CTWServiceSync", 0, 0},
    Row{513, 513, "CSHServiceHisSyns", 1, 0},
    Row{514, 514, "CSHServiceHisSyns", 399001, 0},
    Row{515, 515, "CSHService", 0, 0},
    Row{516, 516, "COFService", 0, 0},
    Row{517, 517, "CSFService", 0, 0},
    Row{769, 769, "CSHServiceHisSyns", 1, 0},
    Row{770, 770, "CSHServiceHisSyns", 399001, 0},
    Row{775, 777, "CSHServiceHisSyns", 0, 0},
    Row{2048, 2049, "CIGService", 0, 0},
    Row{2050, 2053, "CZTService", 0, 0},
    Row{2054, 2055, "CMCService", 0, 0},
    Row{2056, 2056, "CExtDataService", 0, 0},
    Row{2057, 2057, "CZTService", 0, 0},
    Row{2058, 2058, "CIMService", 0, 0},
    Row{2059, 2059, "CBKService", 0, 0},
    Row{2060, 2060, "CTop2Service", 0, 0},
    Row{2061, 2061, "CTop3Service", 0, 0},
    Row{2062, 2062, "CTJIndexService", 0, 0},
    Row{2063, 2063, "CZT4Service", 0, 0},
    Row{2064, 2064, "CServerCalcService", 0, 0},
    Row{3073, 3073, "CMktHistService", 0, 0},
};

} // namespace

CServiceFactory::Entry CServiceFactory::Lookup(std::int32_t serviceId)
{
    // Tested before the table, so an external id never takes a row's class or settings.
    if (IsExternalId(serviceId))
        return {kExternal, 0, 0};
    // The rows do not overlap, so their order does not affect the result. Id 514 gives
    // CSHServiceHisSyns with main index 399001.
    for (const auto& row : kRows)
        if (serviceId >= row.first && serviceId <= row.last)
            return {row.className, row.mainIndex, row.noStartManager};
    // Gaps between rows end here: 7, if not external, lies between the rows 1 to 6 and 8.
    return {kOlderRegional, 0, 0};
}

void CServiceFactory::Register(std::string className, Creator creator)
{
    // A second registration under the same name replaces the first.
    m_creators[std::move(className)] = std::move(creator);
}

bool CServiceFactory::HasCreator(std::string_view className) const
{
    auto found = m_creators.find(className);
    // An empty function counts as no creator, as it does in Create.
    return found != m_creators.end() && found->second;
}

std::unique_ptr<CBaseService> CServiceFactory::Create(std::int32_t serviceId, SessionContext& context)
{
    try {
        auto entry = Lookup(serviceId);
        auto found = m_creators.find(entry.className);
        std::unique_ptr<CBaseService> service;
        if (found != m_creators.end() && found->second)
            service = found->second(context);
        // Reached both when no usable creator is registered and when the creator returned null.
        if (!service) {
            // insert reports true only for an id not yet in the set, so repeated attempts log one
            // line per id.
            if (m_missingLogged.insert(serviceId).second)
                LOG_ERROR("service %d: no %.*s can be made; the service is skipped", serviceId,
                          static_cast<int>(entry.className.size()), entry.className.data());
            return nullptr;
        }
        // Set after construction, so these values override what the creator gave the object.
        service->m_nServiceID = serviceId;
        if (entry.noStartManager)
            service->m_bNoStartManager = entry.noStartManager;
        if (entry.mainIndex)
            service->m_nMainIndex = entry.mainIndex;
        return service;
    } catch (const std::exception& e) {
        // A creator that throws also yields null, but this is logged on each attempt.
        LOG_ERROR("service %d: %s", serviceId, e.what());
        return nullptr;
    }
}

// Packs the first two bytes of the label into a number, the first one low: "SH" is 0x53 and 0x48,
// giving 0x4853. Missing bytes count as zero, so "S" gives 0x0053 and an empty label 0; bytes
// after the second are ignored.
std::uint16_t CServiceFactory::MarketOf(std::string_view label)
{
    // The cast to unsigned char matters for bytes from 0x80 up: where char is signed, 0xB0 would
    // widen to a negative value and fill the high byte with ones.
    auto low = label.size() > 0 ? static_cast<unsigned char>(label[0]) : 0u;
    auto high = label.size() > 1 ? static_cast<unsigned char>(label[1]) : 0u;
    return static_cast<std::uint16_t>(low | (high << 8));
}
