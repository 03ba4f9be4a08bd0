// The level-2 nodes of the generated regional market (option "level2", for
// the services 101 and 102): the stock table of family 0x7012 (a base node
// and update deliveries kept as pieces, both CompressedBlocks of 72-byte rows
// {key = the label as a number, 68 value bytes} XOR-chained row by row; an
// update row carries the XOR delta against the key's current value bytes),
// the notices of family 0x7013 (a pushed index of 268-byte records; one body
// per notice, asked with version 1 and the notice number as sequence, which
// the answer echoes) and, for each traced stock, the level-2 record nodes of
// the sync types 58-61, the pushed order-by-order node (66) and the open
// interest (67, under the stock's code in decimal). Knobs: "tablegap" (one
// more update that skips a sequence, with the base that follows it) and
// "tableversion" (an update and a base of version 2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimFixture;
struct RegionalMarketOptions;

constexpr std::size_t kL2TableRowBytes = 72;
constexpr std::size_t kL2NoticeBytes = 268;
constexpr std::int32_t kL2Notices = 3; // numbers 1 to 3

// The plain 72-byte stock-table row of stock `index` at `step` (0: the base).
std::string RegionalTableRow(const RegionalMarketOptions& options, std::int32_t index, std::int32_t step);
// The stocks an update of `step` (>= 1) changes.
std::vector<std::int32_t> RegionalTableChanged(const RegionalMarketOptions& options, std::int32_t step);
// Row i XOR row i - 1 (the rows as given), in order.
std::string ChainTableRows(const std::vector<std::string>& rows);
// The unpacked rows of the base node at `step`: every stock with a numeric label.
std::string RegionalTableBaseRows(const RegionalMarketOptions& options, std::int32_t step);
// The unpacked rows of the update of `step`: the changed stocks' deltas.
std::string RegionalTableUpdateRows(const RegionalMarketOptions& options, std::int32_t step);
// The notice index: kL2Notices records {number, time, title ended by zero bytes}.
std::string RegionalNoticeIndex();
// The body text of a notice.
std::string RegionalNoticeBody(std::int32_t number);
// A level-2 record of `size` bytes (220, 332, 100): the time, then bytes from `seed`.
std::string RegionalL2Record(std::size_t size, std::int32_t time, std::int32_t seed);
// The records of a traced stock for sync type 58, 59, 60, 61, 66 or 67.
std::string RegionalL2Records(const RegionalMarketOptions& options, std::int32_t index, std::int32_t type);

// Adds the nodes to the fixture.
void AddRegionalL2Nodes(SimFixture& fixture, const RegionalMarketOptions& options);
