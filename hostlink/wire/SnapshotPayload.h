// The tagged fields (SnapTag) of the snapshot frames (kind 302): one stock's
// quote at 5 and at 10 levels as the per-stock snapshot objects send it, and
// one stock of the whole-market snapshot.
#pragma once

#include "hostlink/wire/HostPayload.h"

#include <cstdint>
#include <optional>
#include <string>

struct SnapshotRecord;
struct SnapshotRecord10;
struct MktSnapshotEntry;

namespace SnapshotPayload {

// Bytes of one record's fields (with tag J; tag f is 28 bytes shorter).
constexpr std::size_t kRecordBytes = 754;
constexpr std::size_t kRecord10Bytes = 1210;
// At most, of one stock of the whole-market snapshot.
constexpr std::size_t kMarketStockBytes = 678;

// M F D T Y O H L N V A b B s S C J|f n w.
void AppendRecord(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord& record,
                  HostPayload::CDateClockCache& dates);
// M F D T Y O H L N V A b v B x s u S z C J|f t w I W i m.
void AppendRecord10(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord10& record,
                    HostPayload::CDateClockCache& dates);
// F D T [d] Y O H L N V A b B s S C J|f; d only with `decimals`.
void AppendMarketStock(std::string& out, std::int32_t code, const MktSnapshotEntry& entry,
                       std::optional<std::int32_t> decimals, HostPayload::CDateClockCache& dates);
// The same fields written at `at`, into room of kMarketStockBytes the caller
// made (a frame's, through CFrameWriter); returns where the next stock goes.
char* WriteMarketStock(char* at, std::int32_t code, const MktSnapshotEntry& entry,
                       std::optional<std::int32_t> decimals, HostPayload::CDateClockCache& dates);

} // namespace SnapshotPayload
