/*
 * Builds the tick pages and day-bar pages of one stock, together with the indexes that list them,
 * and stores them under a path made from the service, 0x7000 plus the market, and the code. The
 * page loops fill the nodes and collect the page numbers, and the indexes are written after them
 * from what was collected. Ticks are packed as one zero-word block per delta, while the bar index
 * is a single block, so the two need different readers.
 */
#include "tools/quotesim/RegionalOlderPages.h"

#include "foundation/codec/ZeroCompress.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/SimBytes.h"
#include "tools/quotesim/SimFixture.h"

#include <algorithm>
#include <span>

namespace {

using simbytes::Le;
using simbytes::Le32;
using simbytes::XorBytes;

// A PackedDecimal of hundredths.
std::uint32_t Cents(std::int32_t cents)
{
    // The top byte is 62 and the lower 24 bits hold the amount, so 1000 gives 0x3E0003E8. The
    // amount must lie in 0 to 0xFFFFFF, or it would spill into the top byte.
    return (static_cast<std::uint32_t>(62) << 24) | static_cast<std::uint32_t>(cents);
}

SimNode Raw(std::int32_t version, std::string data)
{
    SimNode node;
    node.state.info = NodeInfo{version, 1, 0x1000000, 0, 0};
    node.state.data = std::move(data);
    return node;
}

std::string DayBar(std::int32_t date, std::int32_t cents)
{
    return Le32(static_cast<std::uint32_t>(date)) + Le32(Cents(cents)) + Le32(Cents(cents + 10)) +
           Le32(Cents(cents - 10)) + Le32(Cents(cents + 5)) + Le(1000, 8) + Le(100000, 8) +
           std::string(4, '\0');
}

} // namespace

std::string OlderTickRecord(std::int32_t localTime, std::int32_t priceCents, std::int64_t volume)
{
    // The product is taken in 64 bits because volume is an int64: 100 at 1000 hundredths stores
    // 100000.
    return Le32(static_cast<std::uint32_t>(localTime)) + Le32(Cents(priceCents)) +
           Le(static_cast<std::uint64_t>(volume), 8) +
           Le(static_cast<std::uint64_t>(volume * priceCents), 8) + std::string(4, '\0') +
           Le32(Cents(priceCents + 1)) + Le32(Cents(priceCents - 1)) + std::string(4, '\0') + Le32(0);
}

std::string OlderTickPage(const std::vector<std::string>& records)
{
    std::string out;
    // The first record stays plain as the base of the chain, and a page of one record is just its
    // 44 bytes. Packing each delta by itself lets a reader take one block per tick.
    for (std::size_t i = 0; i < records.size(); ++i)
        out += i == 0 ? records[0] : NS_COMPRESS::ZeroCompress(XorBytes(records[i], records[i - 1]));
    return out;
}

std::string OlderBarIndex(std::int32_t base, const std::vector<std::int32_t>& pages)
{
    std::string plain = Le32(static_cast<std::uint32_t>(base));
    std::string previous;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string rest = Le32(1) + Le32(0); // version 1, storage form 0
        // From the second entry on, the page is stored less one, so a run of consecutive pages
        // packs to nothing: after page 3, page 4 is written as 3, and XOR with the previous entry
        // leaves twelve zero bytes. A reader undoes the XOR and then adds one.
        const std::string entry = Le32(static_cast<std::uint32_t>(pages[i] - (i ? 1 : 0))) + rest;
        plain += i ? XorBytes(entry, previous) : entry;
        // The next entry is XORed against the true page number, not against the lowered one just
        // written.
        previous = Le32(static_cast<std::uint32_t>(pages[i])) + rest;
    }
    return Le32(static_cast<std::uint32_t>(pages.size())) + NS_COMPRESS::ZeroCompress(plain);
}

void AddRegionalOlderPages(SimFixture& fixture, const RegionalMarketOptions& options, std::int32_t index)
{
    const auto stocks = RegionalStocks(options);
    if (index < 0 || index >= static_cast<std::int32_t>(stocks.size()))
        return;
    const std::int32_t key =
        options.olderKey != 0 ? options.olderKey : stocks[static_cast<std::size_t>(index)].key;
    const std::int32_t svc = options.service, family = 0x7000 + (key >> 16), code = key & 0xFFFF;
    auto& nodes = fixture.m_nodes;
    // 09:00 local of the trading date, in local seconds.
    const std::int32_t open = 1704186000 + 9 * 3600;

    std::string tickIndex;
    const std::int32_t tickPages = options.olderTickPages > 0 ? options.olderTickPages : kOlderTickPages;
    for (std::int32_t number = 0; number < tickPages; ++number) {
        // Pages 1000 and 1001 are the index's own nodes: the pages of a long
        // index pass them by.
        const std::int32_t page = number < 1000 ? number : number + 2;
        tickIndex += Le32(static_cast<std::uint32_t>(page)) + Le32(1);
        std::string data;
        if (options.olderTickPages > 0) {
            // One tick, then each byte of 0x00 a block of no word: the tick again.
            data = OlderTickRecord(open + page * 600, 1000 + page, 100) +
                   std::string(static_cast<std::size_t>(std::max(options.olderZeros, 0)), '\0');
        } else {
            std::vector<std::string> records;
            // Ticks lie a minute apart and pages ten minutes: page 2, tick 1 is at open + 1260
            // with price 1021 and volume 101.
            for (std::int32_t i = 0; i < 3; ++i)
                records.push_back(OlderTickRecord(open + page * 600 + i * 60, 1000 + page * 10 + i, 100 + i));
            data = OlderTickPage(records);
        }
        nodes[simbytes::PathOf({svc, family, code, 8, page})] = Raw(1, std::move(data));
    }
    nodes[simbytes::PathOf({svc, family, code, 8, 1000})] = Raw(1, tickIndex);
    nodes[simbytes::PathOf({svc, family, code, 8, 1001})] =
        Raw(1, OlderTickPage({OlderTickRecord(open, 1000, 5)}));

    std::vector<std::int32_t> pages;
    // Bar pages run from 3 to 7, since 1 is the index and 2 the extra page; each holds a single
    // day.
    for (std::int32_t i = 0; i < kOlderBarPages; ++i) {
        const std::int32_t page = kOlderBarFirstPage + i;
        pages.push_back(page);
        nodes[simbytes::PathOf({svc, family, code, 24, page})] = Raw(1, DayBar(20231201 + i, 1000 + i));
    }
    nodes[simbytes::PathOf({svc, family, code, 24, 1})] = Raw(1, OlderBarIndex(0, pages));
    nodes[simbytes::PathOf({svc, family, code, 24, 2})] = Raw(1, DayBar(20240102, 1100));
}
