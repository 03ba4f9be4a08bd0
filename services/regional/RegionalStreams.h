// The byte formats of the regional market-level nodes, read without a
// service: the "int32 size + zlib" packing, the whole-market entry streams
// (chained stock keys, 140/8-byte basic and 136-byte update entries), the
// 40-byte reference records and the code-table lines. Every reader takes what
// lies wholly inside its input and stops at the first part that does not.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RegionalStreams {

constexpr std::size_t kRecordBytes = 132;
constexpr std::size_t kBasicEntryBytes = 8 + kRecordBytes;
constexpr std::size_t kUpdateEntryBytes = 4 + kRecordBytes;
constexpr std::size_t kStkRefBytes = 40;

// Inflates "int32 unpacked size + zlib stream" into `out` (a stream as long
// as the size is taken as stored). False, with `out` empty, for a size of 0
// or less or beyond the codec's limit, a damaged stream, or one that unpacks
// to more than its size.
bool InflateSized(std::string_view data, std::string& out);

// Basic entries: `record` is the 132 bytes of a full entry, null for an
// absent (8-byte) entry, whose key still advances the chain. The whole data is
// walked; a partial last entry is not taken.
void WalkBasicEntries(std::string_view entries,
                      const std::function<void(std::int32_t key, const std::uint8_t* record)>& take);
// Update entries: the 132 bytes of each whole 136-byte entry.
void WalkUpdateEntries(std::string_view entries,
                       const std::function<void(std::int32_t key, const std::uint8_t* record)>& take);

struct StkRefRecord
{
    std::int32_t key = 0; // (market << 16) | code
    std::int32_t date = 0;
    std::uint32_t close = 0;
    std::uint32_t price1 = 0;
    std::uint32_t price2 = 0;
    std::int64_t quantity1 = 0;
    std::int32_t quantity2 = 0;
};
// Each whole 40-byte record.
void ForEachStkRef(std::string_view data, const std::function<void(const StkRefRecord&)>& take);

// One line of a code table, split.
struct CodeTableLine
{
    std::string_view text; // the whole line without "\r\n"
    char letter = 0;
    std::int64_t number = 0; // the stock number (7 digits, 6 for the older service)
    std::int32_t key = 0;    // the stock key of the number
    std::string_view fields; // from position 8
};
// Each line ended by "\r\n" (a text starting with "\r\n" ends at once), in order.
void ForEachCodeTableLine(std::string_view text, bool sixDigits,
                          const std::function<void(const CodeTableLine&)>& take);
// The key of a code-table number: the digits above the last four are the market.
std::int32_t KeyOfNumber(std::int64_t number);
// atoi of the leading number (blanks and a sign allowed); saturates far above int32.
std::int64_t LeadingInteger(std::string_view text);

// "h:mm" as hhmm: the first two ':'-separated numbers as first x 100 + second;
// a single number as it stands; empty text 0.
std::int32_t ParseClockTime(std::string_view text);
// "9:00-11:30;13:00-15:00" as (900, 1130), (1300, 1500); pieces without a '-'
// after their first character are skipped.
std::vector<std::pair<std::int32_t, std::int32_t>> ParseTimeRanges(std::string_view text);

} // namespace RegionalStreams
