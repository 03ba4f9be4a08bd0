/*
 * Builds a list of markets and single stocks and clears one kind of local data for the ticked
 * ones. FillMarketList starts the list from the catalogue, AddStock appends to it and Clear walks
 * it. Rows hold a service id and not a pointer, so Clear looks each service up again and passes
 * over those that are gone. A row code of 0 stands for the whole stock table, which is why
 * AddStock accepts no stock with that code.
 */
#include "maintenance/CClearDataRows.h"

#include "foundation/log/Log.h"
#include "maintenance/DownloadTypes.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "settings/CFuncs.h"

namespace {

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

const std::vector<CClearDataRows::KindChoice>& CClearDataRows::Kinds()
{
    static const std::vector<KindChoice> kinds = {
        {"日线数据", DownKind::kDay},  {"5分钟数据", DownKind::kMin5}, {"1分钟数据", DownKind::kMin1},
        {"分笔数据", DownKind::kTick}, {"财务数据", DownKind::kFina},  {"除权数据", DownKind::kSplit},
    };
    return kinds;
}

CServiceCatalogue& CClearDataRows::Catalogue() const
{
    return *m_session.catalogue;
}

// Starts from an empty list, so stock rows added earlier and all ticks are lost.
void CClearDataRows::FillMarketList()
{
    m_rows.clear();
    for (const auto& [typeId, type] : Catalogue().Types()) {
        if (!type || typeId == CServiceType::kSystemGroup)
            continue;
        for (const auto& [id, service] : type->m_mapService) {
            if (!service || service->m_mapStkInfo.empty())
                continue;
            m_rows.push_back({GbkText(service->m_strName + "(" + service->m_strLabel + ")"), id, 0, false});
        }
    }
}

int CClearDataRows::AddStock(const std::string& entry)
{
    // " sh600050 " becomes "SH600050", which splits into the market label "SH" and the stock label
    // "600050". The length check asks for the two label characters and at least one more.
    const std::string text = CFuncs::ToUpper(Trimmed(entry));
    if (text.size() < 3)
        return -1;
    CBaseService* service = Catalogue().GetStartedServiceByLabel(text.substr(0, 2));
    if (!service)
        return -1;
    const StkInfo info = service->GetStkInfoByLabel(text.substr(2));
    if (info.code == 0)
        return -1;
    // A stock already listed keeps its row, and its tick stays as the user left it.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].serviceId == service->m_nServiceID && m_rows[i].code == info.code)
            return static_cast<int>(i);
    const auto found = service->m_mapStkInfo.find(info.code);
    if (found == service->m_mapStkInfo.end())
        return -1;
    m_rows.push_back({CodedText(found->second.name + "(" + service->m_strLabel + found->second.label + ")",
                                service->StockNamePage()),
                      service->m_nServiceID, info.code, true});
    return static_cast<int>(m_rows.size()) - 1;
}

// Walks the rows twice, first for the range and then to clear. A ticked market of 3 stocks and one
// ticked single stock give a range of 4, and progress goes from (0, 4) to (4, 4). A stock covered
// by both its market row and its own row counts twice. The callback must not change m_rows, which
// is being iterated.
int CClearDataRows::Clear(std::int32_t kind, const std::function<void(int, int)>& progress)
{
    int range = 0;
    for (const Row& row : m_rows) {
        if (!row.ticked)
            continue;
        CBaseService* service = Catalogue().GetService(row.serviceId);
        if (!service)
            continue;
        range += row.code == 0 ? static_cast<int>(service->m_mapStkInfo.size()) : 1;
    }
    if (progress)
        progress(0, range);
    int cleared = 0;
    for (const Row& row : m_rows) {
        if (!row.ticked)
            continue;
        CBaseService* service = Catalogue().GetService(row.serviceId);
        if (!service) {
            LOG_LINE("service %d no longer exists; its row clears nothing", row.serviceId);
            continue;
        }
        // The codes are copied out first, so the loop does not depend on the stock table staying
        // unchanged while data is cleared.
        std::vector<std::int32_t> codes;
        if (row.code == 0) {
            for (const auto& [code, info] : service->m_mapStkInfo)
                codes.push_back(code);
        } else {
            codes.push_back(row.code);
        }
        for (std::int32_t code : codes) {
            ++cleared;
            if (progress)
                progress(cleared, range);
            service->ClearLocalData(code, kind);
        }
    }
    return cleared;
}
