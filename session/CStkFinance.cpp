#include "session/CStkFinance.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/HostRecords.h"
#include "session/CBaseService.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <cstring>

namespace {

using namespace HostPayload;

constexpr std::size_t kValueBytes = StoredRecordSize::kFinance - 4;
// "发送财务数据 = %d笔\r\n" in GBK.
constexpr const char kTextSending[] = "\xb7\xa2\xcb\xcd\xb2\xc6\xce\xf1\xca\xfd\xbe\xdd = %d\xb1\xca\r\n";

// The finance item of one stored record (its 228 bytes). Time 0 leaves the
// item zero; time -1 stands for 31 December of the year before the current one.
void PutFinance(std::uint8_t* item, std::string_view record, std::int32_t currentYear, CDateClockCache& dates)
{
    ByteReader reader(record);
    const std::int32_t time = reader.I32();
    if (time == 0)
        return;
    const std::int32_t date = time == -1 ? (currentYear - 1) * 10000 + 1231 : dates.Get(time).date;
    PutM32(item, 0, date);
    std::memcpy(item + 32, record.data() + 4, kValueBytes);
}

std::int32_t CurrentYear(SessionContext& context)
{
    return LocalDateClock(SessionClock(context).NowSeconds()).date / 10000;
}

} // namespace

void CStkFinance::SendFinaData(const CBaseService& service, std::string_view records, std::int32_t code,
                               int target)
{
    const std::size_t count = records.size() / StoredRecordSize::kFinance;
    if (count == 0)
        return;
    SessionContext& context = service.Context();
    CRecordFrame frame(kSubType, kItemBytes, count + 1);
    frame.AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), code);
    const std::int32_t year = CurrentYear(context);
    CDateClockCache dates;
    for (std::size_t i = 0; i < count; ++i)
        PutFinance(frame.AddItem(),
                   records.substr(i * StoredRecordSize::kFinance, StoredRecordSize::kFinance), year, dates);
    SendFrame(context, frame.Finish(), HostPost::State(), target);
}

void CStkFinance::SendMktFinaData(const CBaseService& service, std::string_view records, int target)
{
    const std::size_t count = records.size() / StoredRecordSize::kMarketFinance;
    if (count == 0)
        return;
    SessionContext& context = service.Context();
    WritePlainLogLine(LOG_TYPE_LOG, "CStkFinance::SendMktFinaData", __LINE__, kTextSending,
                      static_cast<int>(count));
    CRecordFrame frame(kSubType, kItemBytes, 2 * count);
    const std::int32_t year = CurrentYear(context);
    CDateClockCache dates;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view record =
            records.substr(i * StoredRecordSize::kMarketFinance, StoredRecordSize::kMarketFinance);
        ByteReader reader(record);
        frame.AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), reader.I32());
        PutFinance(frame.AddItem(), record.substr(4), year, dates);
    }
    SendFrame(context, frame.Finish(), HostPost::State(), target);
}
