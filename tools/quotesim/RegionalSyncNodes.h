// The synchronising subtree of the generated regional market (option "sync"):
// for each traced stock its bars (types 16, 17, 24; record nodes of 40-byte
// records, answered plainly or in segments of two records), the day's ticks
// (type 18, 84-byte records whose level volumes pass 65535), the chip and
// holding nodes (31-34 and 131-134) and the money-flow push of the market.
// Dates run into 2025; option "withheld" leaves the day bars unanswered,
// "withheldbook=I" the best ask/bid nodes of stock I.
#pragma once

#include "tools/quotesim/RegionalMarket.h"

#include <cstdint>
#include <string>

// The 40-byte bars of a traced stock by sync type (16, 17 or 24).
std::string RegionalSyncBars(const RegionalMarketOptions& options, std::int32_t index, std::int32_t type);
// The 84-byte ticks of a traced stock.
std::string RegionalSyncTicks(const RegionalMarketOptions& options, std::int32_t index);
// The chip records of a traced stock for type 31 to 34.
std::string RegionalSyncChips(const RegionalMarketOptions& options, std::int32_t index, std::int32_t type);
// The money-flow records of the market (112 bytes each).
std::string RegionalMoneyFlow(const RegionalMarketOptions& options);
// The per-stock statistics (splits, finance, trade detail, types 4 and 22, best
// ask/bid, trade statistics, historical ticks, order queue, futures
// institutional investors) of the traced stocks and the market's index trade
// detail, packed texts (0x710D, 0x7133, 0x710F), agent list (0x710E, agent 7),
// market finance (services 1, 2, 101, 102) and comparison table (service 5).
void AddRegionalStatisticsNodes(SimFixture& fixture, const RegionalMarketOptions& options);
// Adds the nodes to the fixture (the statistics too).
void AddRegionalSyncNodes(SimFixture& fixture, const RegionalMarketOptions& options);
