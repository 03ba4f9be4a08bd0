#include "foundation/log/Log.h"
#include "services/regional/CRegionalServiceBase.h"
#include "services/regional/RegionalChipFrames.h"
#include "services/regional/RegionalTime.h"
#include "services/regional/SyncRecordIO.h"

#include <chrono>
#include <limits>

bool CRegionalServiceBase::LocalMidnight(std::int32_t date, std::int32_t& midnight) const
{
    const int y = date / 10000;
    const unsigned m = static_cast<unsigned>(date / 100 % 100);
    const unsigned d = static_cast<unsigned>(date % 100);
    if (date <= 0 || y < 1901 ||
        !std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)).ok())
        return false;
    std::int64_t utc = 0;
    if (!LocalTimeProvider().LocalToUtc(date, 0, utc) || utc < std::numeric_limits<std::int32_t>::min() ||
        utc > std::numeric_limits<std::int32_t>::max())
        return false;
    midnight = static_cast<std::int32_t>(utc);
    return true;
}

void CRegionalServiceBase::SendChipDataOlder(std::int32_t type, std::int32_t key, std::int32_t form,
                                             std::string_view data, std::int32_t base)
{
    std::string records;
    if (data.empty() || !RegionalChip::DecodeOlder(type, form, data, base, records)) {
        if (!data.empty())
            RegionalLog(LOG_TYPE_ERROR, "CTWService::SendChipData",
                        "chip node of type %d, form %d, %d bytes does not unpack: not sent", type, form,
                        static_cast<int>(data.size()));
        return;
    }
    const std::size_t size = RegionalChip::RecordSize(type);
    if (records.empty())
        return;
    for (std::size_t at = 0; at < records.size(); at += size) {
        std::int32_t midnight = 0;
        auto* record = reinterpret_cast<std::uint8_t*>(records.data() + at);
        if (LocalMidnight(syncio::I32(records, at), midnight))
            syncio::PutLe32(record, static_cast<std::uint32_t>(midnight));
        else
            std::fill(record, record + size, 0);
    }
    RegionalChip::SendFrame(Context(), static_cast<std::uint16_t>(m_nMarket), LabelOf(key), type, records);
}
