// The chip and main-force holding frames of both regional services (sync and
// per-stock types 31 to 34, host sub-types 267 to 270) and the storage forms
// of the older service's chip nodes.
#pragma once

#include "services/regional/RegionalPages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct SessionContext;

namespace RegionalChip {

// Record size of the type (68, 44, 32, 36); 0 for another type.
std::size_t RecordSize(std::int32_t type);
// Host sub-type of the type (267 to 270); 0 for another type.
std::int32_t SubType(std::int32_t type);
// One frame: the plain identity item (int32 -1, int16 market, the label in
// 10 bytes, at most 9 characters) padded to the record size, then `records`
// (whole records of the type, dates already converted). Records past what one
// frame takes (MaxRecordBytes) are not sent, with a line.
void SendFrame(SessionContext& context, std::uint16_t market, std::string_view label, std::int32_t type,
               std::string_view records);
// The most bytes of records of the type one chip frame takes (its items are
// the records); 0 for another type.
std::size_t MaxRecordBytes(std::int32_t type);
// The records of the older service's chip node in storage form 1 (a record,
// then zero-word packed deltas), 3 (int32 size + zlib of zero-word packed
// deltas) or any other (plain records): each delta XORed onto the decoded
// record before it, then `base` added to its first word. At most what one
// frame takes (MaxRecordBytes): a node that would make more is refused with
// its line (`what` names it). Nothing for a node that does not unpack.
RegionalPages::Decoded DecodeOlder(std::int32_t type, std::int32_t form, std::string_view data,
                                   std::int32_t base, const char* what, std::string& records);

} // namespace RegionalChip
