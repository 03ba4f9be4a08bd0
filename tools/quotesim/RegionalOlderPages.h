// The page nodes of the older regional service in the generated regional
// market: for one stock a tick index of four pages with its pages and the
// minute ticks of the day, and a day-bar index of five pages with its pages
// and the extra page 2. Indexes and pages travel as they are (not
// structured): the driver decodes the zero-word deltas itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimFixture;
struct RegionalMarketOptions;

// The pages the generator lists, oldest first.
constexpr std::int32_t kOlderTickPages = 4;
constexpr std::int32_t kOlderBarFirstPage = 3;
constexpr std::int32_t kOlderBarPages = 5;

// One 44-byte tick record (local time, packed prices, int64 volume and amount, mark 0).
std::string OlderTickRecord(std::int32_t localTime, std::int32_t priceCents, std::int64_t volume);
// A tick page: the first record plain, then one zero-word block per XOR delta.
std::string OlderTickPage(const std::vector<std::string>& records);
// A bar index: int32 n, then one zero-word block of the base and the chained entries.
std::string OlderBarIndex(std::int32_t base, const std::vector<std::int32_t>& pages);

// Adds the pages of stock `index` of the market to the fixture.
void AddRegionalOlderPages(SimFixture& fixture, const RegionalMarketOptions& options, std::int32_t index);
