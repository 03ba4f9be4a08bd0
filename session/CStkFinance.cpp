/*
 * Turns stored finance records into record frames for the host, for one stock or for a whole
 * market. Both ways lead through PutFinance, which writes one record's date and values into an
 * item. A market that fits one frame is written at once; a larger one is handed to the service's
 * m_mktFinancePieces, and WriteMktFinaPiece writes a given range of records as one frame.
 * UnpackMktFinance yields the market's records from their stored form.
 */
#include "session/CStkFinance.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/NodePath.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/HostRecords.h"
#include "session/CBaseService.h"
#include "session/CLinkWait.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <cstring>
#include <string>

namespace {

using namespace HostPayload;

// What follows the 4-byte time: 228 - 4 = 224 bytes, which with the 32 bytes before them fill a
// 256-byte item exactly.
constexpr std::size_t kValueBytes = StoredRecordSize::kFinance - 4;
// "发送财务数据 = %d笔\r\n" in GBK.
constexpr const char kTextSending[] = "\xb7\xa2\xcb\xcd\xb2\xc6\xce\xf1\xca\xfd\xbe\xdd = %d\xb1\xca\r\n";

// The finance item of one stored record (its 228 bytes). Time 0 leaves the
// item zero; time -1 stands for 31 December of the year before the current one.
void PutFinance(std::uint8_t* item, std::string_view record, std::int32_t currentYear, CDateClockCache& dates)
{
    ByteReader reader(record);
    const std::int32_t time = reader.I32();
    // The caller has added the item already, so a record without a time still takes its place in
    // the frame.
    if (time == 0)
        return;
    // In 2024 a time of -1 gives 2023 * 10000 + 1231 = 20231231.
    const std::int32_t date = time == -1 ? (currentYear - 1) * 10000 + 1231 : dates.Get(time).date;
    PutM32(item, 0, date);
    std::memcpy(item + 32, record.data() + 4, kValueBytes);
}

std::int32_t CurrentYear(SessionContext& context)
{
    // The date is a number of the form yyyymmdd: 20240315 / 10000 leaves 2024.
    return LocalDateClock(SessionClock(context).NowSeconds()).date / 10000;
}

static_assert(CLinkWait::PieceFits(2 * CStkFinance::kItemBytes, 72),
              "a piece of the market's finance within the room the link keeps for it");

} // namespace

void CStkFinance::SendFinaData(const CBaseService& service, std::string_view records, std::int32_t code,
                               int target)
{
    // Counts whole records: 500 bytes hold 2 records of 228, and the 44 bytes left over are
    // ignored.
    const std::size_t count = records.size() / StoredRecordSize::kFinance;
    if (count == 0)
        return;
    SessionContext& context = service.Context();
    auto frame =
        FrameRoom::BeginRecordFrame(kSubType, kItemBytes, count + 1, "finance", std::to_string(code));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), code);
    const std::int32_t year = CurrentYear(context);
    CDateClockCache dates;
    for (std::size_t i = 0; i < count; ++i)
        PutFinance(frame->AddItem(),
                   records.substr(i * StoredRecordSize::kFinance, StoredRecordSize::kFinance), year, dates);
    SendFrame(context, frame->Finish(), HostPost::State(), target);
}

void CStkFinance::SendMktFinaData(CBaseService& service, std::string records, int target)
{
    const std::size_t count = records.size() / StoredRecordSize::kMarketFinance;
    if (count == 0)
        return;
    // Logged before the market is split, so it gives one line however many frames it takes.
    WritePlainLogLine(LOG_TYPE_LOG, "CStkFinance::SendMktFinaData", __LINE__, kTextSending,
                      static_cast<int>(count));
    if (count <= CLinkWait::kPieceStocks) {
        WriteMktFinaPiece(service, records, 0, count, target);
        return;
    }
    // The string came by value so that it can be moved on: the pieces still need it after this
    // call.
    service.m_mktFinancePieces.Send(std::move(records), target);
}

void CStkFinance::WriteMktFinaPiece(const CBaseService& service, std::string_view records, std::size_t from,
                                    std::size_t to, int target)
{
    // Also keeps the unsigned to - from below from wrapping round.
    if (from >= to)
        return;
    SessionContext& context = service.Context();
    // Within the room: a piece is CLinkWait::kPieceStocks stocks at most (checked above).
    auto frame = FrameRoom::BeginRecordFrame(kSubType, kItemBytes, 2 * (to - from), "market finance",
                                             service.m_strLabel);
    if (!frame)
        return;
    const std::int32_t year = CurrentYear(context);
    CDateClockCache dates;
    // The index runs over the whole market's records: a piece from 2 starts at byte 2 * 232 = 464.
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view record =
            records.substr(i * StoredRecordSize::kMarketFinance, StoredRecordSize::kMarketFinance);
        ByteReader reader(record);
        frame->AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), reader.I32());
        // Past the 4-byte code lies a stock's record of 228 bytes, the form PutFinance takes.
        PutFinance(frame->AddItem(), record.substr(4), year, dates);
    }
    // Each piece a state of its own: its pairs name their stocks and replace nothing.
    SendFrame(context, frame->Finish(), HostPost::State(), target);
}

CStkFinance::Unpacked CStkFinance::UnpackMktFinance(const CBaseService& service, const NodePath& path,
                                                    std::int32_t version, std::string_view stored,
                                                    PastBudgetNamed& named)
{
    Unpacked out;
    if (stored.empty())
        return out;
    out.records = CCompressManage::UnCompressData(stored, true, &out.pastBudget);
    if (!out.pastBudget)
        return out;
    const std::string node = path.ToString();
    // All three must match to stay silent, so a new version or size of the node is named again.
    // Only the last node is kept: nodes met in the order A, B, A give three lines.
    if (named.node == node && named.version == version && named.bytes == stored.size())
        return out;
    named = PastBudgetNamed{node, version, stored.size()};
    LOG_LINE(
        "market %d (%s): its finance node %s of %zu bytes would unpack past the budget of %zu bytes; the "
        "host will not get the finance of its %zu stocks",
        service.m_nServiceID, service.m_strLabel.c_str(), node.c_str(), stored.size(),
        codec_limits::kMaxOutput, service.m_mapStkInfo.size());
    return out;
}
