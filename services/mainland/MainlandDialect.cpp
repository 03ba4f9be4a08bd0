/*
 * Builds the node paths of a mainland market and turns the little-endian bytes of its records into
 * structs. Nearly all field reads go through I32At, which assembles four bytes, and F32At and Word
 * reinterpret its result. The converters work on one record at fixed offsets and do not check its
 * length. Callers therefore use WholeRecords first to learn how many complete records a node
 * holds, then pass each one on. Nothing is kept between calls.
 */
#include "services/mainland/MainlandDialect.h"

#include "foundation/log/Log.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mainland {

namespace {

std::uint16_t Svc(std::int32_t serviceId)
{
    return static_cast<std::uint16_t>(serviceId);
}

float Thousandths(std::int32_t value)
{
    // Divides as double and narrows once at the end, so 12345 gives 12.345.
    return static_cast<float>(value / 1000.0);
}

std::uint32_t Word(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(I32At(bytes, offset));
}

} // namespace

NodePath CodeTablePath(std::int32_t serviceId, std::uint16_t last)
{
    return NodePath{Svc(serviceId), last};
}

NodePath MktSnapshotPath(std::int32_t serviceId, std::uint16_t last)
{
    return NodePath{Svc(serviceId), kWhole, last};
}

NodePath CodeValuePath(std::int32_t serviceId)
{
    return NodePath{Svc(serviceId), kWhole, static_cast<std::uint16_t>(kCodeValue)};
}

NodePath MktFinancePath(std::int32_t serviceId, std::uint16_t last)
{
    return NodePath{Svc(serviceId), kWhole, static_cast<std::uint16_t>(kFinance), last};
}

NodePath StockPath(std::int32_t serviceId, std::int32_t code, std::uint16_t kind)
{
    const auto key = static_cast<std::uint32_t>(code);
    return NodePath{Svc(serviceId), static_cast<std::uint16_t>(key & 0xFFFF),
                    static_cast<std::uint16_t>(key >> 16), kind};
}

std::int32_t CodeOfStockPath(const NodePath& path)
{
    // Shorter paths, such as a code table's two components, carry no code. Otherwise this reverses
    // StockPath: components 10212 and 9 give 9 * 65536 + 10212 = 600036.
    if (path.size() < 3)
        return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(path[1]) | static_cast<std::uint32_t>(path[2])
                                                                               << 16);
}

std::size_t WholeRecords(std::string_view data, std::size_t size, const char* operation, const NodePath& path)
{
    // Guards the remainder and division below against a zero size.
    if (size == 0)
        return 0;
    // With 46-byte records, 100 bytes count as 2 and the last 8 are logged and left out.
    if (data.size() % size != 0)
        LOG_ERROR("%s: node %s ends in a truncated record (%zu bytes, records of %zu); it is ignored",
                  operation, path.ToString().c_str(), data.size(), size);
    return data.size() / size;
}

std::int32_t I32At(std::string_view bytes, std::size_t offset)
{
    // Read as unsigned char: where char is signed, a byte from 0x80 up would extend its sign into
    // the higher bytes. The caller must make sure that offset + 4 lies within the data.
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

float F32At(std::string_view bytes, std::size_t offset)
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(I32At(bytes, offset)));
}

std::string BoundedText(const char* field, std::size_t size, std::size_t max)
{
    const std::size_t limit = size < max ? size : max;
    std::size_t length = 0;
    // The limit is tested before the byte is read, so a field without a NUL is never read past its
    // end.
    while (length < limit && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

MainlandCodeTableRecord MainlandCodeTableRecord::Read(std::string_view bytes)
{
    // Layout: code at 0-3, name at 4-35, label at 36-45, 46 bytes in all. Write must keep the same
    // order and widths.
    MainlandCodeTableRecord record;
    record.code = I32At(bytes, 0);
    std::memcpy(record.name.data(), bytes.data() + 4, record.name.size());
    std::memcpy(record.label.data(), bytes.data() + 36, record.label.size());
    return record;
}

void MainlandCodeTableRecord::Write(std::string& out) const
{
    const auto code32 = static_cast<std::uint32_t>(code);
    // Appends to `out` without clearing it, so records can be written one after another.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((code32 >> (8 * i)) & 0xFF));
    out.append(name.data(), name.size());
    out.append(label.data(), label.size());
}

std::string MainlandCodeTableRecord::Name(std::size_t max) const
{
    return BoundedText(name.data(), name.size(), max);
}

std::string MainlandCodeTableRecord::Label(std::size_t max) const
{
    return BoundedText(label.data(), label.size(), max);
}

SnapshotWords ReadSnapshotWords(std::string_view bytes, std::size_t recordSize)
{
    SnapshotWords words{};
    // The smallest of the three bounds wins: a 36-byte record gives 9 words, a 116-byte one 29,
    // and a 36-byte record with only 20 bytes present gives 5. The others stay 0.
    const std::size_t count = std::min({recordSize / 4, kSnapshotWords, bytes.size() / 4});
    for (std::size_t i = 0; i < count; ++i)
        words[i] = Word(bytes, 4 * i);
    return words;
}

TickRecord ConvertTick(std::string_view record)
{
    TickRecord tick;
    tick.time = I32At(record, 0);
    tick.price = Thousandths(I32At(record, 4));
    tick.volume = static_cast<double>(I32At(record, 8));
    tick.amount = F32At(record, 12);
    tick.buyPrice = Thousandths(I32At(record, 16));
    // Only the low 16 bits count as volume here, so 0x00010005 gives 5. ConvertLevel3Tick keeps
    // the whole word.
    tick.buyVolume = Word(record, 20) & 0xFFFF;
    tick.sellPrice = Thousandths(I32At(record, 24));
    tick.sellVolume = Word(record, 28) & 0xFFFF;
    return tick;
}

Level3TickRecord ConvertLevel3Tick(std::string_view record, std::int32_t serviceId, std::int32_t kind,
                                   bool* known)
{
    Level3TickRecord tick;
    const std::int32_t first = I32At(record, 0);
    const std::int32_t second = I32At(record, 4);
    const std::int32_t third = I32At(record, 8);
    bool settled = true;
    // The first three words are time, price, volume here, but volume, time, price in the next
    // branch. kTick8 is tested first, so it selects this order even for services 775-777.
    if (serviceId == 769 || serviceId == 770 || kind == kTick8) {
        tick.time = first;
        tick.price = Thousandths(second);
        tick.volume = static_cast<double>(third);
    } else if (serviceId >= 775 && serviceId <= 777 && (kind == kTick || kind == kTick7)) {
        tick.time = second;
        tick.price = Thousandths(third);
        tick.volume = static_cast<double>(first);
    } else {
        settled = false;
    }
    // An unsettled order is reported only if the caller passed a pointer. The amount and the
    // levels are converted either way, as their offsets do not depend on the order.
    if (known)
        *known = settled;
    tick.amount = F32At(record, 12);
    // The level volumes keep their whole 32 bits: the host item carries them
    // as 32-bit values.
    for (std::size_t i = 0; i < 3; ++i) {
        // Each group holds three consecutive words: buy prices from 16, buy volumes from 28, sell
        // prices from 40, sell volumes from 52, ending at byte 64.
        tick.buyPrice[i] = Thousandths(I32At(record, 16 + 4 * i));
        tick.buyVolume[i] = Word(record, 28 + 4 * i);
        tick.sellPrice[i] = Thousandths(I32At(record, 40 + 4 * i));
        tick.sellVolume[i] = Word(record, 52 + 4 * i);
    }
    return tick;
}

HistoryRecord28 ConvertHistoryRecord(std::string_view record)
{
    HistoryRecord28 bar;
    bar.time = I32At(record, 0);
    bar.open = Thousandths(I32At(record, 4));
    bar.high = Thousandths(I32At(record, 8));
    bar.low = Thousandths(I32At(record, 12));
    bar.close = Thousandths(I32At(record, 16));
    bar.volume = static_cast<double>(I32At(record, 20));
    bar.amount = F32At(record, 24);
    return bar;
}

} // namespace mainland
