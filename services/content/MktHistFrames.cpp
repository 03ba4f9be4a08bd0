#include "services/content/MktHistFrames.h"

#include "foundation/codec/XorBlock.h"
#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/content/KelvanorTime.h"
#include "session/FrameRoom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace MktHist {

namespace {

constexpr std::size_t kCountAt = 36; // the frame head's count field

struct Block
{
    std::size_t at = 0; // the first record
    std::int32_t code = 0;
    std::size_t count = 0;
};

// Local dates and times by record time: one conversion per distinct time,
// kept in a table indexed by the day, so that the same days of every stock of
// a node cost nothing after the first stock.
class CLocalTimes
{
public:
    explicit CLocalTimes(const ILocalZone& zone) : m_zone(zone) {}

    void Of(std::int64_t seconds, std::int32_t& date, std::int32_t& time)
    {
        auto day = seconds / 86400;
        if (seconds % 86400 < 0)
            --day;
        auto& slot = m_slots[static_cast<std::size_t>(day) & (kSlots - 1)];
        if (!slot.valid || slot.seconds != seconds) {
            CivilTime civil;
            slot.seconds = seconds;
            slot.valid = true;
            if (m_zone.ToLocal(seconds, civil)) {
                slot.date = (civil.year * 100 + civil.month) * 100 + civil.day;
                slot.time = (civil.hour * 100 + civil.minute) * 100 + civil.second;
            } else {
                slot.date = 0;
                slot.time = kNoTime;
            }
        }
        date = slot.date;
        time = slot.time;
    }

private:
    static constexpr std::size_t kSlots = 1024;
    struct Slot
    {
        std::int64_t seconds = 0;
        std::int32_t date = 0;
        std::int32_t time = 0;
        bool valid = false;
    };
    const ILocalZone& m_zone;
    std::array<Slot, kSlots> m_slots{};
};

void Append(std::string& out, const NibbleSplitBytes& bytes)
{
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void AppendDecimal(std::string& out, std::int32_t priceTimes1000)
{
    const float value = static_cast<float>(priceTimes1000) / 1000.0f;
    PackedDecimal decimal;
    PackedDecimal::FromFloat(&value, &decimal);
    decimal.AppendTo(out);
}

Record ReadRecord(const std::uint8_t* bytes)
{
    ByteReader reader(bytes, kRecordSize);
    Record record;
    record.time = reader.I32();
    record.open = reader.I32();
    record.high = reader.I32();
    record.low = reader.I32();
    record.close = reader.I32();
    record.volume = reader.I32();
    record.amount = reader.F32();
    return record;
}

// Each block of the node in order, up to the first that does not fit (logged
// when `logEnd`); bytes too few for a block's head end it silently.
template <class Take> void WalkBlocks(std::string_view bytes, bool logEnd, Take take)
{
    std::size_t at = 0;
    while (bytes.size() - at >= kBlockHeadSize) {
        ByteReader head(bytes.substr(at, kBlockHeadSize));
        Block block;
        block.code = head.I32();
        const std::int32_t count = head.I32();
        at += kBlockHeadSize;
        if (count < 0 || static_cast<std::uint64_t>(count) * kRecordSize > bytes.size() - at) {
            if (logEnd)
                LOG_LINE("history of stock %d: %d records do not fit the %zu bytes left; the node ends there",
                         block.code, count, bytes.size() - at);
            break;
        }
        block.at = at;
        block.count = static_cast<std::size_t>(count);
        at += block.count * kRecordSize;
        take(block);
    }
}

// What the node makes, counted before anything is written: its items and
// the most items of a block. False (logged) when it would make more items
// than two for each record's worth of its bytes (the most a node of records
// makes: a stock of one record is two items; more can come only of blocks
// without records) or a block whose items would take a frame past the host
// link's room.
bool CountItems(std::string_view bytes, std::size_t& items, std::size_t& largest)
{
    const std::size_t most = 2 * (bytes.size() / kRecordSize) + 2;
    items = 0;
    largest = 0;
    std::int32_t tooLong = 0;
    bool anyTooLong = false;
    WalkBlocks(bytes, true, [&](const Block& block) {
        // A frame holds up to kItemsPerFrame items before a block begins.
        if (!anyTooLong && 1 + block.count > FrameRoom::MaxItems(kItemSize) - kItemsPerFrame) {
            anyTooLong = true;
            tooLong = block.code;
        }
        items += 1 + block.count;
        largest = std::max(largest, 1 + block.count);
    });
    if (anyTooLong) {
        LOG_LINE(
            "history node of %zu bytes refused: the block of stock %d would take a frame past the %zu bytes "
            "the host link takes of one",
            bytes.size(), tooLong, FrameRoom::kBytes);
        return false;
    }
    if (items > most) {
        LOG_LINE(
            "history node of %zu bytes refused: its stock blocks would make %zu items, more than the %zu of "
            "two for each record it could hold",
            bytes.size(), items, most);
        return false;
    }
    return true;
}

void PutCount(std::string& frame, std::size_t count)
{
    const auto bytes = NibbleSplit(static_cast<std::int32_t>(count));
    std::memcpy(frame.data() + kCountAt, bytes.data(), bytes.size());
}

} // namespace

std::int64_t AmountOf(float amount)
{
    if (std::isnan(amount))
        return 0;
    constexpr float kLimit = 9223372036854775808.0f; // 2^63
    if (amount >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (amount < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(amount);
}

void AppendHistoryItem(std::string& out, const Record& record, std::int32_t date, std::int32_t time)
{
    Append(out, NibbleSplit(date));
    Append(out, NibbleSplit(time));
    AppendDecimal(out, record.open);
    AppendDecimal(out, record.high);
    AppendDecimal(out, record.low);
    AppendDecimal(out, record.close);
    Append(out, NibbleSplit(record.volume));
    const auto amount = ByteSplit64(AmountOf(record.amount));
    out.append(reinterpret_cast<const char*>(amount.data()), amount.size());
    out.append(32, '\0');
}

std::size_t BuildHistoryFrames(std::string_view bytes, std::uint16_t marketId, const ILocalZone& zone,
                               const FrameSink& send)
{
    if (bytes.empty())
        return 0;
    // The items are counted before anything is written: a frame never holds
    // more than the items of its blocks, and no frame passes the link's room.
    std::size_t total = 0;
    std::size_t largest = 0;
    if (!CountItems(bytes, total, largest) || total == 0)
        return 0;
    const std::size_t capacity = std::min(total, kItemsPerFrame + largest);

    CLocalTimes times(zone);
    const std::string head = HostFrame::Head(kHostFrameRecords, kSubTypeHistory, 0);
    std::string frame;
    frame.reserve(head.size() + capacity * kItemSize);
    frame = head;
    std::size_t items = 0;
    std::size_t frames = 0;
    auto flush = [&] {
        PutCount(frame, items);
        if (send)
            send(frame);
        ++frames;
        frame.resize(head.size());
        items = 0;
    };

    std::array<std::uint8_t, kRecordSize> previous{};
    std::array<std::uint8_t, kRecordSize> current{};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WalkBlocks(bytes, false, [&](const Block& block) {
        HostFrame::AppendIdentityItem(frame, marketId, block.code, kItemSize);
        ++items;
        for (std::size_t i = 0; i < block.count; ++i) {
            std::memcpy(current.data(), data + block.at + i * kRecordSize, kRecordSize);
            if (i > 0)
                XorBlock(static_cast<int>(kRecordSize), previous.data(), current.data());
            previous = current;
            const auto record = ReadRecord(current.data());
            std::int32_t date = 0, time = 0;
            times.Of(record.time, date, time);
            AppendHistoryItem(frame, record, date, time);
            ++items;
        }
        if (items > kItemsPerFrame)
            flush();
    });
    if (items > 0)
        flush();
    return frames;
}

} // namespace MktHist
