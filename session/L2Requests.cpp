/*
 * Keeps one level-2 request waiting and one in flight per kind, and turns answered node data into
 * host items and frames. Start moves the pending request into flight; Answers or TimedOut makes
 * the kind idle, but neither starts the next request, so the owner has to call Start or
 * StartIfIdle afterwards. FilterL2Records and OpenInterestItems drop the leading records the host
 * already has, and BuildL2Frame packs fixed-size records behind an identity item.
 */
#include "session/L2Requests.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/HostPayload.h"
#include "session/FrameRoom.h"
#include "session/LocalCalendar.h"

#include <cstring>
#include <string>

void CL2RequestKind::Reset()
{
    pending = {};
    busy = 0;
    m_path = NodePath();
}

std::int32_t CL2RequestKind::Start(std::int64_t nowMs, const Sender& send)
{
    if (pending.code <= 0)
        return 0;
    inFlight = pending;
    // Cleared before send runs, so a request set pending from within send survives for the next
    // start.
    pending = {};
    busy = 1;
    m_startedMs = nowMs;
    // Without a send function the path is empty, yet the kind still counts as busy.
    m_path = send ? send(inFlight) : NodePath();
    return 1;
}

std::int32_t CL2RequestKind::StartIfIdle(std::int64_t nowMs, const Sender& send)
{
    return busy ? 0 : Start(nowMs, send);
}

bool CL2RequestKind::Answers(const NodePath& path)
{
    if (!busy || path != m_path)
        return false;
    busy = 0;
    return true;
}

bool CL2RequestKind::TimedOut(std::int64_t nowMs)
{
    // Started at 1000 with the limit of 30000, a request still waits at 30999 and is given up at
    // 31000.
    if (!busy || nowMs - m_startedMs < timeoutMs)
        return false;
    LOG_LINE("%s: no answer for %s (stock %d) in %lld ms; given up", m_name, m_path.ToString().c_str(),
             inFlight.code, static_cast<long long>(nowMs - m_startedMs));
    // m_path keeps its value, but a late answer for it ends nothing while the kind is idle.
    busy = 0;
    return true;
}

std::string FilterL2Records(std::string_view data, std::size_t recordBytes, std::int32_t biasSeconds,
                            std::int32_t last)
{
    // The time fills the first four bytes, so a shorter record cannot hold one; this also keeps
    // zero out of the division below.
    if (recordBytes < 4)
        return {};
    const std::size_t count = data.size() / recordBytes;
    std::string records(data.substr(0, count * recordBytes));
    // Here count stands for "no newer record found yet".
    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i) {
        char* at = records.data() + i * recordBytes;
        std::uint32_t time = 0;
        for (int b = 0; b < 4; ++b)
            time |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(at[b])) << (8 * b);
        // Added unsigned so that a negative bias wraps into a subtraction: 100000 with -28800
        // gives 71200.
        time += static_cast<std::uint32_t>(biasSeconds);
        for (int b = 0; b < 4; ++b)
            at[b] = static_cast<char>((time >> (8 * b)) & 0xFF);
        // Only the first newer record sets the cut. With last 100 and new times 90, 110, 95, the
        // records 110 and 95 are both kept.
        if (first == count && static_cast<std::int32_t>(time) > last)
            first = i;
    }
    if (first < count)
        records.erase(0, first * recordBytes);
    return records;
}

std::string BuildL2Frame(std::int32_t subType, std::size_t itemBytes, std::uint16_t market, std::int32_t code,
                         std::string_view records)
{
    using namespace HostPayload;
    std::size_t count = itemBytes ? records.size() / itemBytes : 0;
    // Records past the room of one frame go as the identity item alone, with
    // the line Fits writes: the host link takes no larger frame, and a frame
    // it refused would leave the host waiting for the stock's answer, where an
    // answer without records ends the request. No part of them is sent: the
    // host would take it for all there is after its last time.
    if (!FrameRoom::Fits(count + 1, itemBytes, "level-2 records", std::to_string(code)))
        count = 0;
    // The extra item is the identity item: two records ask for a frame of three.
    auto frame =
        FrameRoom::BeginRecordFrame(subType, itemBytes, count + 1, "level-2 records", std::to_string(code));
    if (!frame)
        return {};
    frame->AddIdentity(market, code);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(frame->AddItem(), records.data() + i * itemBytes, itemBytes);
    return std::string(frame->Finish());
}

std::string OpenInterestItems(std::string_view data, std::int32_t lastDate, const ILocalCalendar& calendar,
                              std::vector<std::int32_t>* refusedDates)
{
    struct Item
    {
        std::int32_t date;
        std::int32_t time;
        std::string_view values;
    };
    std::vector<Item> items;
    const std::size_t count = data.size() / l2::kOpenInterestBytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view record = data.substr(i * l2::kOpenInterestBytes, l2::kOpenInterestBytes);
        ByteReader reader(record);
        const std::int32_t date = reader.I32();
        const auto midnight = HostMidnight(calendar, date);
        if (!midnight) {
            if (refusedDates)
                refusedDates->push_back(date);
            continue;
        }
        // The values are a view into data, not a copy, so data must stay alive until the items are
        // written below.
        items.push_back({date, *midnight, record.substr(4, 12)});
    }
    std::size_t first = 0;
    // Compares the received dates, not the midnights: 20240102, 20240103, 20240104 with lastDate
    // 20240103 leave first at 2. Refused records are not in items and do not count.
    while (first < items.size() && items[first].date <= lastDate)
        ++first;
    if (first == items.size())
        first = 0;
    ByteWriter out((items.size() - first) * l2::kOpenInterestItemBytes);
    for (std::size_t i = first; i < items.size(); ++i) {
        out.I32(items[i].time);
        out.Bytes(items[i].values);
        // The time and the values make 16 bytes; 64 zeros fill the item to 80.
        out.Zeros(l2::kOpenInterestItemBytes - 16);
    }
    return out.Take();
}
