// The mainland node dialect: the node paths of a mainland market, its data
// kinds (the last component of a per-stock path) and the records its nodes
// hold, read from bytes with bounds checked. Every record is little-endian;
// a node's record count is its length divided by the record size, and a
// remainder is ignored. Stateless.
#pragma once

#include "foundation/store/NodePath.h"
#include "hostlink/wire/HostRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ILocalCalendar;

namespace mainland {

// Data kinds of a per-stock path [svc, code low, code high, kind].
enum DataKind : std::int32_t
{
    kTick = 0xF000,
    kMinute1 = 0xF001,
    kMinute5 = 0xF002,
    kDay = 0xF003,
    kSplit = 0xF004,
    kFinance = 0xF005,
    kCodeValue = 0xF006,
    kTick7 = 0xF007,
    kTick8 = 0xF008,
};

// The last component of a node pair: the whole (basic) node and the update node.
constexpr std::uint16_t kWhole = 0xFFFF;
constexpr std::uint16_t kUpdate = 0xFFFE;

// [svc, last]: the code table.
NodePath CodeTablePath(std::int32_t serviceId, std::uint16_t last);
// [svc, 0xFFFF, last]: the market snapshot.
NodePath MktSnapshotPath(std::int32_t serviceId, std::uint16_t last);
// [svc, 0xFFFF, 0xF006]: the market code-value list.
NodePath CodeValuePath(std::int32_t serviceId);
// [svc, 0xFFFF, 0xF005, last]: the market finance list.
NodePath MktFinancePath(std::int32_t serviceId, std::uint16_t last);
// [svc, code low 16 bits, code high 16 bits, kind].
NodePath StockPath(std::int32_t serviceId, std::int32_t code, std::uint16_t kind);
// The code of a per-stock path (components 1 and 2); 0 for a shorter path.
std::int32_t CodeOfStockPath(const NodePath& path);

// The exchanges whose snapshot records are short (9 words) and whose ticks are
// plain (no levels).
inline bool IsExchange(std::int32_t serviceId)
{
    return serviceId == 513 || serviceId == 514;
}
// The services whose snapshot records carry five book levels.
inline bool HasLevels(std::int32_t serviceId)
{
    return serviceId == 769 || serviceId == 770 || (serviceId >= 775 && serviceId <= 777);
}
// The services whose snapshot records carry the reference prices.
inline bool HasReferences(std::int32_t serviceId)
{
    return serviceId >= 775 && serviceId <= 777;
}
// The services with the market code-value list and market finance.
inline bool HasMarketLists(std::int32_t serviceId)
{
    return serviceId == 513 || serviceId == 514 || serviceId == 769 || serviceId == 770;
}

// Record sizes.
constexpr std::size_t kCodeTableRecordSize = 46;
constexpr std::size_t kCodeValueRecordSize = 8;
constexpr std::size_t kMarketFinanceRecordSize = 232;
constexpr std::size_t kShortSnapshotRecordSize = 36;
constexpr std::size_t kSnapshotRecordSize = 116;
constexpr std::size_t kSnapshotWords = 29;
constexpr std::size_t kTickRecordSize = 32;
constexpr std::size_t kLevel3TickRecordSize = 64;
constexpr std::size_t kHistoryRecordSize = 28;

// One stock of a code table: the code as stored (chained) or decoded, the
// name and the label as their NUL-padded fields.
struct MainlandCodeTableRecord
{
    std::int32_t code = 0;
    std::array<char, 32> name{};
    std::array<char, 10> label{};

    // The record at `bytes` (at least kCodeTableRecordSize bytes).
    static MainlandCodeTableRecord Read(std::string_view bytes);
    // The 46 bytes.
    void Write(std::string& out) const;
    // The texts up to their first NUL, at most `max` bytes.
    std::string Name(std::size_t max = 31) const;
    std::string Label(std::size_t max = 9) const;

    friend bool operator==(const MainlandCodeTableRecord&, const MainlandCodeTableRecord&) = default;
};

// The bytes of a fixed text field up to its first NUL, at most `max` of them.
std::string BoundedText(const char* field, std::size_t size, std::size_t max);

// The words of a snapshot record of `recordSize` bytes at `bytes`; the words
// the record does not hold are 0.
using SnapshotWords = std::array<std::uint32_t, kSnapshotWords>;
SnapshotWords ReadSnapshotWords(std::string_view bytes, std::size_t recordSize);

// The number of whole `size`-byte records in `data`; a truncated record
// after them is logged with the operation and the path (and ignored).
std::size_t WholeRecords(std::string_view data, std::size_t size, const char* operation,
                         const NodePath& path);

// The int32 at `offset` of `bytes` (which holds it).
std::int32_t I32At(std::string_view bytes, std::size_t offset);
float F32At(std::string_view bytes, std::size_t offset);

// The receipts' conversions of one stored record.
TickRecord ConvertTick(std::string_view record);
// The word order of a three-level tick's first three words by service and
// kind; `known` false (the record's time, price and volume left 0) for an
// order the dialect does not settle.
Level3TickRecord ConvertLevel3Tick(std::string_view record, std::int32_t serviceId, std::int32_t kind,
                                   bool* known = nullptr);
HistoryRecord28 ConvertHistoryRecord(std::string_view record);

// The start of the window of a history kind whose stored bars are fetched in
// one piece: the local midnight of the day of now - 1 day (one-minute bars),
// 09:31 local time of the day of now - 3 days (five-minute bars), the local
// midnight of the day of now - 10 days (day bars); 0 for another kind. A
// stored node ending before it is fetched in segments.
std::int64_t HistoryWindowStart(std::int32_t kind, std::int64_t now, const ILocalCalendar& calendar);
// The log texts of the window ("%d" the start, "%s" it as "%Y%m%d %H%M%S")
// and of the segment decision ("%d" 1 or 0); null for another kind.
const char* HistoryWindowText(std::int32_t kind);
const char* SegmentedText();

} // namespace mainland
