// The regional dialect of the quote-server simulator: a generated market of
// one service id (market definition with masks, a code rule and a
// daylight-saving rule; code tables with a deletion; stock references; the
// whole-market basic node and its update deliveries kept as pieces; the quote
// nodes of traced stocks), encoded from the node layouts: int32 size + zlib
// texts, 40-byte references, entry streams whose stock keys are chained
// (key XOR previous key + 1) and whose records carry the in-record XOR chain,
// update entries as XOR deltas against the stock's last record.
#pragma once

#include "tools/quotesim/SimFixture.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct RegionalMarketOptions
{
    std::int32_t service = 1;
    std::int32_t stocks = 2000;
    std::int32_t updates = 3;               // update deliveries after the basic node (sequences 2..)
    std::int32_t date = 20240102;           // trading date of the references
    std::set<std::int32_t> traced{0, 1, 2}; // stock indexes whose own quote nodes are served
    // Faults a test asks for.
    bool gap = false;              // one more update state that skips a sequence, and the basic node after it
    bool versionBump = false;      // an update and a basic node of version 2
    bool levelCount7 = false;      // stock 3's ask count reads 7
    bool badDefinition = false;    // the definition's zlib stream is cut short
    bool longLabel = false;        // stock 4's label has 11 characters
    bool marketAbove255 = false;   // a code-table line of market 256
    bool sync = false;             // the synchronising subtree of the traced stocks (RegionalSyncNodes.h)
    bool withheld = false;         // with sync: day-bar requests are logged and never answered
    bool label2330 = false;        // stock 1 is labelled "2330"
    bool level2 = false;           // the level-2 nodes (RegionalL2Nodes.h)
    bool tableGap = false;         // with level2: a stock-table update that skips a sequence
    bool tableVersion = false;     // with level2: a stock-table update and base of version 2
    std::int32_t futuresGroup = 0; // the older service's futures history of this group (0: none)
    bool badFuturesPage = false;   // futures page 4 answered invalid
    bool olderWithheld = false;    // with older: tick page 1 never answered
    bool olderLate = false;        // with older: tick page 3 answered only after page 2
    bool olderBadN = false;        // with older: the bar index counts three pages more than it holds
    // With sync: the best ask/bid nodes (54, 55) of this traced stock index are
    // logged when asked for and never answered (-1: none).
    std::int32_t withheldBook = -1;
    // The older service's tick and day-bar pages of this stock index (-1: none).
    std::int32_t olderPages = -1;
    // With older: the tick index lists this many pages (0: the generator's
    // four of three ticks each), each one tick followed by olderZeros bytes
    // of 0x00, each of them a whole zero-word block: one more tick.
    std::int32_t olderTickPages = 0;
    std::int32_t olderZeros = 0;
    // With older: the pages lie under this key (market << 16 | code) instead
    // of the stock's own (0): the key the older service gives a label of its
    // code table (it reads other columns of the lines than the synchronising
    // service, whose layout the generator writes).
    std::int32_t olderKey = 0;
};

// One stock of the generated market.
struct RegionalStock
{
    std::int32_t key = 0; // (market << 16) | code
    std::string label;
    std::string name;
};

// The 132-byte quote of a stock at a step (step 0 the basic node), plain.
std::string RegionalQuoteRecord(const RegionalMarketOptions& options, std::int32_t index, std::int32_t step);
// The same with its in-record XOR chain (as a server stores a first record).
std::string RegionalChainedRecord(const std::string& plain);
// The stocks of the market.
std::vector<RegionalStock> RegionalStocks(const RegionalMarketOptions& options);
// The basic node's entry stream (before zero-word packing): every 7th stock absent.
std::string RegionalBasicEntries(const RegionalMarketOptions& options, std::int32_t step);
// The update delivery of a step (>= 1): the stocks that changed since step - 1.
std::string RegionalUpdateEntries(const RegionalMarketOptions& options, std::int32_t step);
// int32 size + zlib stream of the bytes.
std::string RegionalSized(const std::string& plain);
// The stocks a delivery of a step changes.
std::vector<std::int32_t> RegionalChangedStocks(const RegionalMarketOptions& options, std::int32_t step);

// Adds the market's nodes to the fixture.
void AddRegionalMarket(SimFixture& fixture, const RegionalMarketOptions& options);
// "SVC:STOCKS[:option,...]" with the options gap, version, levels7, baddefine,
// longlabel, market256, sync, withheld, label2330, level2, tablegap,
// tableversion, futures=G, badfutures, olderwithheld, olderlate, olderbadn,
// updates=N, traced=I+J+K, older=I, oldertickpages=N, olderzeros=Z,
// olderkey=K, withheldbook=I; false on a malformed text.
bool ParseRegionalMarket(const std::string& text, RegionalMarketOptions* options);
