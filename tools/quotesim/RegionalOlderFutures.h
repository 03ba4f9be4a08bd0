// More nodes of the older regional service in the generated regional market:
// the futures history of a group (option "futures=G": an index [SVC,0x77,G,1]
// of five 20-byte entries {page, version, sequence, 0, 0} and its pages
// [SVC,0x77,G,page], each an int32 raw length and the zlib stream of a
// ZeroFlagBlock of XOR-chained records of 156 bytes for the groups 1-99, 52
// for 100-199), the older stock's finance (41) and split (42) records, and the
// knobs on the older stock's pages: "badfutures" (futures page 4 answered
// invalid), "olderwithheld" (tick page 1 never answered), "olderlate" (tick
// page 3 answered only after page 2, so the answers come in another order
// than asked) and "olderbadn" (the bar index counts three pages more than it
// holds). All travel raw, as they are (not structured).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimFixture;
struct RegionalMarketOptions;

constexpr std::int32_t kFuturesFirstPage = 2;
constexpr std::int32_t kFuturesPages = 5;
constexpr std::int32_t kFuturesRecords = 3; // per page

// The record size of a futures group: 156 (1-99), 52 (100-199), 0 otherwise.
std::size_t FuturesRecordSize(std::int32_t group);
// The plain records of a futures page.
std::vector<std::string> FuturesRecords(std::int32_t group, std::int32_t page);
// A futures page: int32 length L of the ZeroFlagBlock, then its zlib stream;
// the block holds the records with record i XOR record i - 1.
std::string FuturesPage(const std::vector<std::string>& records);
// The futures index: one 20-byte entry per page.
std::string FuturesIndex(std::int32_t group);
// The older stock's finance records (two of 228 bytes, first word its label's number).
std::string OlderFinanceRecords(std::int32_t labelNumber);
// The older stock's split records (two of 20 bytes).
std::string OlderSplitRecords(std::int32_t labelNumber);

// Adds the futures group and, for the older stock, the records and knobs.
void AddRegionalOlderFutures(SimFixture& fixture, const RegionalMarketOptions& options);
