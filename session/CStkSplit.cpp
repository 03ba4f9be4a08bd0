/*
 * Turns a stock's stored split records into one frame and sends it to the given target. The
 * records are read in sequence by a single byte reader, so a skipped record loses its item but its
 * bytes are still consumed.
 */
#include "session/CStkSplit.h"

#include "foundation/core/ByteReader.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/HostRecords.h"
#include "session/CBaseService.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

#include <cmath>
#include <string>

void CStkSplit::SendSplitData(const CBaseService& service, std::string_view records, std::int32_t code,
                              int target)
{
    using namespace HostPayload;
    const std::size_t count = records.size() / StoredRecordSize::kSplit;
    if (count == 0)
        return;
    // One item more than the records, for the identity item. Room is asked for before the empty
    // records are known, so the frame may end up with fewer items.
    auto frame = FrameRoom::BeginRecordFrame(kSubType, kItemBytes, count + 1, "splits", std::to_string(code));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), code);
    CDateClockCache dates;
    ByteReader reader(records.substr(0, count * StoredRecordSize::kSplit));
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t time = reader.I32();
        // A braced list is evaluated left to right, so the floats come out in stored order. All
        // are read before the skip test, which leaves the reader at the next record.
        const float values[4] = {reader.F32(), reader.F32(), reader.F32(), reader.F32()};
        // Only the first value is taken as an absolute value.
        const bool empty = std::fabs(values[0]) < 0.0001f && values[1] < 0.0001f && values[2] < 0.0001f &&
                           values[3] < 0.001f;
        if (time == 0 || empty)
            continue;
        std::uint8_t* item = frame->AddItem();
        PutM32(item, 0, dates.Get(time).date);
        for (std::size_t v = 0; v < 4; ++v)
            PutPrice(item, 32 + 4 * v, values[v]);
    }
    SendFrame(service.Context(), frame->Finish(), HostPost::State(), target);
}
