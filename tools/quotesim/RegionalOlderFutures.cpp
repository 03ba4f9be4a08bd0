/*
 * Adds the futures history of one group to the fixture, then, for the stock that olderPages names,
 * its finance and split records and the faults a test asks for. Futures records are built plain,
 * XOR-chained, zero-word packed and deflated, and each page lands in m_nodes beside an index that
 * lists it. The faults change page nodes already in the same map, so AddRegionalOlderPages has to
 * run first; where a page is missing, its fault does nothing.
 */
#include "tools/quotesim/RegionalOlderFutures.h"

#include "foundation/codec/ZeroCompress.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/RegionalOlderPages.h"
#include "tools/quotesim/SimBytes.h"
#include "tools/quotesim/SimFixture.h"

#include <cstdlib>
#include <span>

namespace {

using simbytes::Le;
using simbytes::Le32;
using simbytes::XorBytes;

SimNode Raw(std::string data)
{
    SimNode node;
    node.state.info = NodeInfo{1, 1, 0x1000000, 0, 0};
    node.state.data = std::move(data);
    return node;
}

} // namespace

std::size_t FuturesRecordSize(std::int32_t group)
{
    if (group >= 1 && group <= 99)
        return 156;
    if (group >= 100 && group <= 199)
        return 52;
    return 0;
}

std::vector<std::string> FuturesRecords(std::int32_t group, std::int32_t page)
{
    std::vector<std::string> records;
    const std::size_t size = FuturesRecordSize(group);
    if (size == 0)
        return records;
    for (std::int32_t r = 0; r < kFuturesRecords; ++r) {
        // A date, a value, then bytes that run on from the page and record.
        std::string record = Le32(static_cast<std::uint32_t>(20231201 + page)) +
                             Le32(static_cast<std::uint32_t>(page * 100 + r));
        // The filler byte at offset i is page * 3 + r + i cut to eight bits, so page 2, record 1
        // holds 15 at offset 8. A record read from a shifted offset or taken from another page
        // therefore shows.
        for (std::size_t i = record.size(); i < size; ++i)
            record.push_back(static_cast<char>((static_cast<std::size_t>(page * 3 + r) + i) & 0xFF));
        records.push_back(std::move(record));
    }
    return records;
}

std::string FuturesPage(const std::vector<std::string>& records)
{
    std::string chained;
    // Each record is XORed with the plain record before it, not with the chained one, so a reader
    // restores them front to back. The date word is the same throughout a page and turns to zero
    // from the second record on, which gives the zero-word stage something to pack.
    for (std::size_t i = 0; i < records.size(); ++i)
        chained += i == 0 ? records[0] : XorBytes(records[i], records[i - 1]);
    return RegionalSized(NS_COMPRESS::ZeroCompress(chained));
}

std::string FuturesIndex(std::int32_t /*group*/)
{
    std::string index;
    // Numbering starts at 2 because page 1 of the group is the index node itself.
    for (std::int32_t page = kFuturesFirstPage; page < kFuturesFirstPage + kFuturesPages; ++page)
        index += Le32(static_cast<std::uint32_t>(page)) + Le32(1) + Le32(1) + Le32(0) + Le32(0);
    return index;
}

std::string OlderFinanceRecords(std::int32_t labelNumber)
{
    std::string out;
    for (std::int32_t r = 0; r < 2; ++r) {
        std::string record =
            Le32(static_cast<std::uint32_t>(labelNumber)) + Le32(static_cast<std::uint32_t>(20230000 + r));
        for (std::size_t i = record.size(); i < 228; ++i)
            record.push_back(static_cast<char>((i + static_cast<std::size_t>(r)) & 0xFF));
        out += record;
    }
    return out;
}

std::string OlderSplitRecords(std::int32_t labelNumber)
{
    std::string out;
    for (std::int32_t r = 0; r < 2; ++r)
        out += Le32(static_cast<std::uint32_t>(labelNumber)) +
               Le32(static_cast<std::uint32_t>(20230601 + r)) + Le32(static_cast<std::uint32_t>(100 + r)) +
               Le32(static_cast<std::uint32_t>(10 * r)) + Le32(0);
    return out;
}

void AddRegionalOlderFutures(SimFixture& fixture, const RegionalMarketOptions& options)
{
    auto& nodes = fixture.m_nodes;
    const std::int32_t svc = options.service;
    if (options.futuresGroup > 0) {
        const std::int32_t group = options.futuresGroup;
        nodes[simbytes::PathOf({svc, 0x77, group, 1})] = Raw(FuturesIndex(group));
        for (std::int32_t page = kFuturesFirstPage; page < kFuturesFirstPage + kFuturesPages; ++page) {
            SimNode node = Raw(FuturesPage(FuturesRecords(group, page)));
            node.invalid = options.badFuturesPage && page == 4;
            nodes[simbytes::PathOf({svc, 0x77, group, page})] = std::move(node);
        }
    }

    const auto stocks = RegionalStocks(options);
    if (options.olderPages < 0 || options.olderPages >= static_cast<std::int32_t>(stocks.size()))
        return;
    const RegionalStock& stock = stocks[static_cast<std::size_t>(options.olderPages)];
    const std::int32_t family = 0x7000 + (stock.key >> 16), code = stock.key & 0xFFFF;
    // A label that does not begin with a number gives 0, and the records then carry 0 as their
    // first word.
    const std::int32_t number = std::atoi(stock.label.c_str());
    nodes[simbytes::PathOf({svc, family, code, 41})] = Raw(OlderFinanceRecords(number));
    nodes[simbytes::PathOf({svc, family, code, 42})] = Raw(OlderSplitRecords(number));

    // Knobs on the pages that AddRegionalOlderPages made.
    auto page = [&](std::int32_t type, std::int32_t sub) -> SimNode* {
        // Looking up with find keeps a missing page missing, where operator[] would add an empty
        // node for it.
        auto found = nodes.find(simbytes::PathOf({svc, family, code, type, sub}));
        return found == nodes.end() ? nullptr : &found->second;
    };
    if (SimNode* one = page(8, 1); one && options.olderWithheld)
        one->withheld = true;
    if (SimNode* three = page(8, 3); three && options.olderLate)
        three->answerAfter = simbytes::PathOf({svc, family, code, 8, 2});
    // The count stands in plain bytes ahead of the packed block, so it can be overwritten without
    // packing the entries again: 5 + 3 gives 8.
    if (SimNode* index = page(24, 1); index && options.olderBadN && index->state.data.size() >= 4) {
        const std::string n = Le32(static_cast<std::uint32_t>(kOlderBarPages + 3));
        index->state.data.replace(0, 4, n);
    }
}
