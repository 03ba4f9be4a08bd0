#include "foundation/log/Log.h"
#include "services/regional/CFramePages.h"
#include "services/regional/CRegionalServiceBase.h"
#include "services/regional/RegionalCalendar.h"
#include "services/regional/RegionalChipFrames.h"
#include "services/regional/RegionalTime.h"
#include "services/regional/SyncRecordIO.h"

// Every real day converts, 2020 and later too: a last year fixed in the code
// would turn every day bar and chip record after it into a zero record, and
// the markets' data is past 2020 already. A date that is no day of the
// calendar (29 February 2023, the 31st of April) gives no midnight, so its
// record stays zero in place, rather than being carried into the next month
// as the calendar's arithmetic would: the host never gets a bar on a day that
// did not exist. So does a day whose midnight the host's 32-bit time cannot hold.
bool CRegionalServiceBase::LocalMidnight(std::int32_t date, std::int32_t& midnight) const
{
    const auto host = HostMidnight(CRegionalCalendar(LocalTimeProvider()), date);
    if (!host)
        return false;
    midnight = *host;
    return true;
}

void CRegionalServiceBase::SendChipDataOlder(std::int32_t type, std::int32_t key, std::int32_t form,
                                             std::string_view data, std::int32_t base)
{
    if (data.empty())
        return;
    const std::string what = "chip node of type " + std::to_string(type) + ", form " + std::to_string(form) +
                             ", of stock " + LabelOf(key);
    std::string records;
    SendOlderChipRecords(type, key, form, data.size(),
                         RegionalChip::DecodeOlder(type, form, data, base, what.c_str(), records), records);
}

void CRegionalServiceBase::SendChipDataOlder(std::int32_t type, std::int32_t key, std::int32_t form,
                                             std::string_view data, std::int32_t base, CFramePages& index,
                                             std::int32_t page)
{
    if (data.empty())
        return;
    std::string records;
    SendOlderChipRecords(type, key, form, data.size(),
                         index.Decode(page, data, form, RegionalChip::RecordSize(type), base, records),
                         records);
}

void CRegionalServiceBase::SendOlderChipRecords(std::int32_t type, std::int32_t key, std::int32_t form,
                                                std::size_t bytes, RegionalPages::Decoded decoded,
                                                std::string& records)
{
    if (decoded == RegionalPages::Decoded::kDamaged)
        RegionalLog(LOG_TYPE_ERROR, "CTWService::SendChipData",
                    "chip node of type %d, form %d, %d bytes does not unpack: not sent", type, form,
                    static_cast<int>(bytes));
    if (decoded != RegionalPages::Decoded::kRecords)
        return;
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
