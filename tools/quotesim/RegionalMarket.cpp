/*
 * Builds a synthetic market out of an option text: ParseRegionalMarket fills the options and
 * AddRegionalMarket turns them into nodes of the fixture. Stocks and quotes are computed anew from
 * the options, index and step, with no stored state, so base nodes, deltas and the other
 * generators agree as long as they use the same functions. A quote runs from RegionalQuoteRecord
 * through chaining or an XOR against its earlier record, then zero compression; the whole-market
 * nodes also get key prefixes and the RegionalSized wrapping.
 */
#include "tools/quotesim/RegionalMarket.h"

#include "foundation/codec/ZeroCompress.h"
#include "tools/quotesim/RegionalL2Nodes.h"
#include "tools/quotesim/RegionalOlderFutures.h"
#include "tools/quotesim/RegionalOlderPages.h"
#include "tools/quotesim/RegionalSyncNodes.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <zlib.h>

namespace {

std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    // Low byte first: Le(0x1234, 2) gives 34 12 in hex.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
std::string Le32(std::uint32_t v)
{
    return Le(v, 4);
}

std::uint32_t Word(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    // Reads back what Le32 wrote. The unsigned cast keeps bytes of 0x80 and above from spreading
    // sign bits over the word; `at` + 3 must lie inside the string.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}
void SetWord(std::string& bytes, std::size_t at, std::uint32_t v)
{
    // Overwrites in place and does not grow the string, so the four bytes must exist already.
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A price in hundredths as a PackedDecimal: mantissa, exponent code 64 - 2.
std::uint32_t Cents(std::int32_t cents)
{
    // 1250 hundredths become 0x3E0004E2: 62 in the top byte, 1250 in the lower 24 bits.
    return (62u << 24) | static_cast<std::uint32_t>(cents & 0xFFFFFF);
}

std::int32_t BaseCents(std::int32_t index)
{
    // Spreads the prices over 1000 to 9999: stock 1 gets 1037, stock 300 gets 1000 + 11100 % 9000
    // = 3100.
    return 1000 + (index * 37) % 9000;
}

// `b` must be at least as long as `a`, whose length the result takes.
std::string XorBytes(const std::string& a, const std::string& b)
{
    std::string out = a;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

NodePath Path(std::initializer_list<std::int32_t> ids)
{
    std::vector<std::uint16_t> words;
    // Each id is cut to 16 bits, which is why ParseRegionalMarket refuses a service above 0xFFFF.
    for (auto id : ids)
        words.push_back(static_cast<std::uint16_t>(id));
    return NodePath(std::span<const std::uint16_t>(words));
}

SimNode PieceNode(std::int32_t version, std::int32_t sequence, std::string data)
{
    SimNode node;
    node.state.info = NodeInfo{version, sequence, 0x1000000, 0, 0};
    node.state.data = std::move(data);
    return node;
}

void AddState(SimNode& node, std::int32_t version, std::int32_t sequence, std::string data)
{
    SimNodeState state;
    state.info = NodeInfo{version, sequence, 0x1000000, 0, 0};
    state.data = std::move(data);
    node.updates.push_back(std::move(state));
}

std::int32_t MarketOf(std::int32_t index)
{
    // Each market holds 9000 stocks: index 8999 is still in market 1, index 9000 opens market 2.
    return 1 + index / 9000;
}

} // namespace

std::vector<RegionalStock> RegionalStocks(const RegionalMarketOptions& options)
{
    std::vector<RegionalStock> stocks;
    for (std::int32_t i = 0; i < options.stocks; ++i) {
        RegionalStock stock;
        // Codes restart at 1 in each market, so index 9000 has the key 0x20001. Keys rise with the
        // index, which the key chaining of the entries builds on.
        const std::int32_t code = 1 + i % 9000;
        stock.key = (MarketOf(i) << 16) | code;
        // Labels start 1, 2 or 3: the code rule, the "^2" mask, the "^3" night
        // session with daylight saving, the catch-all.
        stock.label = std::to_string((1 + i % 3) * 10000 + i);
        // Replaces the label 20004 with one of letters, for which the level-2 table has no row.
        if (options.longLabel && i == 4)
            stock.label = "ABCDEFGHIJK";
        if (options.label2330 && i == 1)
            stock.label = "2330";
        stock.name = "Stock" + std::to_string(i);
        stocks.push_back(std::move(stock));
    }
    return stocks;
}

std::string RegionalQuoteRecord(const RegionalMarketOptions& options, std::int32_t index, std::int32_t step)
{
    const std::int32_t base = BaseCents(index);
    // The price climbs 5 hundredths a step, so stock 0 stands at 1000, 1005, 1010 and so on.
    const std::int32_t last = base + step * 5;
    std::string r;
    // The record is 132 bytes. Offsets: time 0, open 4, high 8, low 12, last 16, volume 20, amount
    // 28, two words at 36 and 40, ask count 44, asks from 48, bid count 88, bids from 92.
    // RegionalChainedRecord addresses the fields by these numbers, so a change here has to be made
    // there too.
    r += Le32(static_cast<std::uint32_t>(93000 + step));                        // time hhmmss
    r += Le32(Cents(base)) + Le32(Cents(std::max(base, last) + 10));            // open, high
    r += Le32(Cents(std::min(base, last) - 10)) + Le32(Cents(last));            // low, last
    r += Le(static_cast<std::uint64_t>(100000 + index * 100 + step * 1000), 8); // volume
    // The 64-bit factor is needed: stock 19999 at step 0 has 2099900 * 2963 = 6222003700, more
    // than 32 bits hold.
    r += Le(static_cast<std::uint64_t>((100000 + index * 100 + step * 1000) * std::int64_t{last}),
            8);                                                          // amount
    r += Le32(static_cast<std::uint32_t>(step)) + Le32(Cents(last + 1)); // C, J
    // The count may say 7, yet five levels are written, so the record keeps its length and the
    // bids their place.
    const std::int32_t askCount = options.levelCount7 && index == 3 ? 7 : 5;
    r += Le32(static_cast<std::uint32_t>(askCount));
    for (int i = 0; i < 5; ++i)
        r += Le32(Cents(last + 5 * (i + 1))) + Le32(static_cast<std::uint32_t>(1000 + 100 * i + step));
    r += Le32(5);
    // Bids fall away from the last price as the asks rise: around 1000 the asks are 1005 to 1025
    // and the bids 995 to 975.
    for (int i = 0; i < 5; ++i)
        r += Le32(Cents(last - 5 * (i + 1))) + Le32(static_cast<std::uint32_t>(2000 + 100 * i + step));
    return r;
}

std::string RegionalChainedRecord(const std::string& plain)
{
    std::string c = plain;
    const std::uint32_t open = Word(plain, 4);
    // High, low and last are each XORed with the open, not with one another. Close prices then
    // leave mostly zero bytes: 1000 against 1010 cancels the exponent byte and leaves 0x1A.
    for (std::size_t at : {8u, 12u, 16u})
        SetWord(c, at, Word(plain, at) ^ open);
    // The clamp keeps a count of 7 from running past the five levels into the bid fields.
    const std::int32_t asks = std::clamp(static_cast<std::int32_t>(Word(plain, 44)), 0, 5);
    // Every ask price after the first is XORed with the plain price one level up, so a reader
    // restores them from the first onwards. The quantities beside the prices stay plain.
    for (std::int32_t i = 1; i < asks; ++i)
        SetWord(c, 48 + 8 * static_cast<std::size_t>(i),
                Word(plain, 48 + 8 * static_cast<std::size_t>(i)) ^
                    Word(plain, 48 + 8 * static_cast<std::size_t>(i - 1)));
    const std::int32_t bids = std::clamp(static_cast<std::int32_t>(Word(plain, 88)), 0, 5);
    // Bids chain the other way: each is XORed with the next deeper one and the deepest stays
    // plain, so restoring starts at the last level. With five bids that is the word at 92 + 32 =
    // 124.
    for (std::int32_t i = 0; i + 1 < bids; ++i)
        SetWord(c, 92 + 8 * static_cast<std::size_t>(i),
                Word(plain, 92 + 8 * static_cast<std::size_t>(i)) ^
                    Word(plain, 92 + 8 * static_cast<std::size_t>(i + 1)));
    return c;
}

namespace {

// The step of a stock's quote after `step` deliveries (0: as in the basic node).
std::int32_t StockStep(const RegionalMarketOptions& options, std::int32_t index, std::int32_t step)
{
    std::int32_t at = 0;
    // Replays the deliveries and remembers the last one that touched the stock; 0 means none has.
    for (std::int32_t s = 1; s <= step; ++s) {
        auto changed = RegionalChangedStocks(options, s);
        if (std::find(changed.begin(), changed.end(), index) != changed.end())
            at = s;
    }
    return at;
}

bool Absent(std::int32_t index)
{
    // Stocks 6, 13, 20 and so on have no quote in the first basic node and get one from a later
    // delivery.
    return index % 7 == 6;
}

} // namespace

std::vector<std::int32_t> RegionalChangedStocks(const RegionalMarketOptions& options, std::int32_t step)
{
    std::vector<std::int32_t> changed;
    const std::int32_t n = std::max(options.stocks, 1);
    for (std::int32_t j = 0; j < 5 && j < n; ++j) {
        // With 20 stocks, step 1 gives 11, 14, 17, 0 and 3. In a small market the picks can
        // coincide (with 3 stocks all are 2), hence the check for duplicates before adding.
        const std::int32_t index = (step * 11 + j * 3) % n;
        if (std::find(changed.begin(), changed.end(), index) == changed.end())
            changed.push_back(index);
    }
    // The traced stocks move with every delivery.
    for (std::int32_t index : options.traced)
        if (index < n && std::find(changed.begin(), changed.end(), index) == changed.end())
            changed.push_back(index);
    return changed;
}

std::string RegionalBasicEntries(const RegionalMarketOptions& options, std::int32_t step)
{
    const auto stocks = RegionalStocks(options);
    std::string out;
    std::uint32_t previous = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(stocks.size()); ++i) {
        const auto key = static_cast<std::uint32_t>(stocks[static_cast<std::size_t>(i)].key);
        // The key is XORed with the one that would follow the previous key, so a run of neighbours
        // gives zeros: stock 0 yields 0x10001 ^ 1 = 0x10000, stock 1 yields 0x10002 ^ 0x10002 = 0.
        // `previous` keeps the plain key.
        out += Le32(key ^ (previous + 1));
        previous = key;
        // A zero word stands for "no quote" and no record follows it. Past step 0 every stock
        // carries a record, even one that no delivery has touched.
        if (step == 0 && Absent(i)) {
            out += Le32(0);
            continue;
        }
        out += Le32(1) + RegionalChainedRecord(RegionalQuoteRecord(options, i, StockStep(options, i, step)));
    }
    return out;
}

std::string RegionalUpdateEntries(const RegionalMarketOptions& options, std::int32_t step)
{
    const auto stocks = RegionalStocks(options);
    std::string out;
    std::uint32_t previous = 0;
    auto changed = RegionalChangedStocks(options, step);
    // The changed list comes in the order of its formula; sorting puts the keys in rising order,
    // as in the basic node, before they are chained.
    std::sort(changed.begin(), changed.end());
    for (std::int32_t index : changed) {
        const auto key = static_cast<std::uint32_t>(stocks[static_cast<std::size_t>(index)].key);
        out += Le32(key ^ (previous + 1));
        previous = key;
        const std::string now = RegionalQuoteRecord(options, index, step);
        // Looks at the state before this step, as a stock may have rested for several deliveries:
        // one moved at steps 2 and 6 gets the difference between those two.
        const std::int32_t before = StockStep(options, index, step - 1);
        // A stock the client never had: a first record with its chain.
        const bool firstSeen = Absent(index) && before == 0;
        // No flag tells the two forms apart, so the reader must know whether it already holds the
        // stock. Stock 6 gets a whole chained record the first time and deltas after that. The
        // deltas are taken between plain records, so the reader has to undo the chaining before
        // applying one.
        out += firstSeen ? RegionalChainedRecord(now)
                         : XorBytes(now, RegionalQuoteRecord(options, index, before));
    }
    return out;
}

std::string RegionalSized(const std::string& plain)
{
    uLongf bound = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 6);
    // compress2 has replaced `bound` with the real length, so this drops the unused tail.
    packed.resize(bound);
    // The plain size goes in front, uncompressed, so that a reader knows how much to unpack.
    return Le32(static_cast<std::uint32_t>(plain.size())) + packed;
}

void AddRegionalMarket(SimFixture& fixture, const RegionalMarketOptions& options)
{
    const std::int32_t svc = options.service;
    const auto stocks = RegionalStocks(options);
    auto& nodes = fixture.m_nodes;

    // The definition: a code rule, three masks (one with daylight saving over midnight).
    std::string definition =
        "<market><general charset=\"BIG5\"/><mainindex>" +
        (stocks.empty() ? std::string() : stocks[0].label) +
        "</mainindex><openclose>"
        "<stock code=\"" +
        (stocks.size() > 3 ? stocks[3].label : std::string("0")) +
        "\" tradetime=\"9:00-13:30\" clearjob=\"8:30\" closejob=\"13:30\" timezone=\"8\" dst=\"NONE\"/>"
        "<block mask=\"^2\" tradetime=\"8:45-13:45\" clearjob=\"8:00\" closejob=\"13:45\" timezone=\"8\" "
        "dst=\"NONE\"/>"
        "<block mask=\"^3\" tradetime=\"21:30-23:59;0:00-4:00\" clearjob=\"17:00\" closejob=\"5:00\" "
        "timezone=\"-5\" dst=\"USA\"/>"
        "<block mask=\".+\" tradetime=\"9:00-11:30;13:00-13:30\" clearjob=\"8:30\" closejob=\"13:30\" "
        "timezone=\"8\" dst=\"NONE\"/>"
        "</openclose></market>";
    std::string packedDefinition = RegionalSized(definition);
    // Cutting the packed text in half leaves the size word whole but ends the compressed stream
    // early.
    if (options.badDefinition)
        packedDefinition.resize(packedDefinition.size() / 2);
    nodes[Path({svc, 0x7101})] = PieceNode(1, 1, packedDefinition);

    // Code tables: kind 1 every stock, kind 2 a deletion and a renamed stock.
    std::string table;
    auto line = [](char letter, std::int32_t key, const std::string& label, const std::string& name) {
        char number[16];
        // Three digits of market and four of code: stock 0 is 0010001, stock 9000 is 0020001.
        std::snprintf(number, sizeof number, "%07d", (key >> 16) * 10000 + (key & 0xFFFF));
        return std::string(1, letter) + number + "48=" + label + "\t55=" + name + "\t60=ES\r\n";
    };
    for (const auto& stock : stocks)
        table += line('A', stock.key, stock.label, stock.name);
    // A row for market 256, a number that does not fit in one byte.
    if (options.marketAbove255)
        table += "A2560001"
                 "48=FAR\t55=far\r\n";
    nodes[Path({svc, 0x7102, 1})] = PieceNode(1, 1, RegionalSized(table));
    // Code 9999 lies above the 9000 codes a market uses, so the deletion names a stock that is not
    // in the table.
    std::string changes = line('D', (1 << 16) | 9999, "GONE", "gone");
    if (!stocks.empty())
        changes += line('A', stocks[0].key, stocks[0].label, stocks[0].name + "X");
    // Unlike the full table, the changes are stored as plain text without the size word.
    nodes[Path({svc, 0x7102, 2})] = PieceNode(1, 1, changes);

    // References: kind 1 all, kind 2 the first stock's new previous close.
    auto reference = [&](const RegionalStock& stock, std::int32_t closeCents) {
        // One reference is 40 bytes. For stock 0 in the full list the close is 1000 - 20 = 980,
        // with 1080 and 880 following it.
        return Le(static_cast<std::uint32_t>(stock.key >> 16), 2) +
               Le(static_cast<std::uint32_t>(stock.key & 0xFFFF), 2) + std::string(4, '\0') +
               Le32(static_cast<std::uint32_t>(options.date)) + Le32(Cents(closeCents)) +
               Le32(Cents(closeCents + 100)) + Le32(Cents(closeCents - 100)) + Le(50000, 8) + Le32(7) +
               std::string(4, '\0');
    };
    std::string references;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(stocks.size()); ++i)
        references += reference(stocks[static_cast<std::size_t>(i)], BaseCents(i) - 20);
    nodes[Path({svc, 0x7103, 1})] = PieceNode(1, 1, references);
    // The first stock's close moves from 980 to 975, so the newer reference can be told from the
    // full list.
    nodes[Path({svc, 0x7103, 2})] =
        PieceNode(1, 1, stocks.empty() ? std::string() : reference(stocks[0], BaseCents(0) - 25));

    // The whole-market nodes: basic (version 1, sequence 1), update deliveries 2...
    SimNode basic =
        PieceNode(1, 1, RegionalSized(NS_COMPRESS::ZeroCompress(RegionalBasicEntries(options, 0))));
    SimNode update = PieceNode(1, 1, std::string());
    // Sequence 1 belongs to the basic node, so step 1 goes out as sequence 2.
    for (std::int32_t step = 1; step <= options.updates; ++step)
        AddState(update, 1, 1 + step,
                 RegionalSized(NS_COMPRESS::ZeroCompress(RegionalUpdateEntries(options, step))));
    if (options.gap) {
        // Sequence 3 + updates skips one; the basic node follows to it.
        const std::int32_t step = options.updates + 2;
        // With 3 updates this is sequence 6 after 4. Its deltas take step 4 as applied, though no
        // delivery carried it, so they fit the data only after a basic node that includes that
        // step.
        AddState(update, 1, 1 + step,
                 RegionalSized(NS_COMPRESS::ZeroCompress(RegionalUpdateEntries(options, step))));
        AddState(basic, 1, 1 + step,
                 RegionalSized(NS_COMPRESS::ZeroCompress(RegionalBasicEntries(options, step))));
    }
    if (options.versionBump) {
        // One step beyond the gap's, so both options can be used together. The version 2 update is
        // empty and the new basic node brings the data.
        const std::int32_t step = options.updates + 3;
        AddState(update, 2, 1, std::string());
        AddState(basic, 2, 1, RegionalSized(NS_COMPRESS::ZeroCompress(RegionalBasicEntries(options, step))));
    }
    nodes[Path({svc, 0x710A, 1})] = std::move(basic);
    nodes[Path({svc, 0x710A, 2})] = std::move(update);

    // The traced stocks' own quote nodes: the basic record and its update pieces.
    for (std::int32_t index : options.traced) {
        if (index >= static_cast<std::int32_t>(stocks.size()))
            continue;
        const std::int32_t key = stocks[static_cast<std::size_t>(index)].key;
        // The market number is added to the family and the code is a path part of its own: stock
        // 9000 is found under 0x7002 with code 1.
        const std::int32_t family = 0x7000 + (key >> 16), code = key & 0xFFFF;
        nodes[Path({svc, family, code, 1, 1})] = PieceNode(
            1, 1, NS_COMPRESS::ZeroCompress(RegionalChainedRecord(RegionalQuoteRecord(options, index, 0))));
        SimNode pieces = PieceNode(1, 1, std::string());
        // Traced stocks move with every delivery, so the record before is that of step - 1 and no
        // search is needed. These pieces have neither the key nor the size word of the
        // whole-market nodes.
        for (std::int32_t step = 1; step <= options.updates; ++step)
            AddState(pieces, 1, 1 + step,
                     NS_COMPRESS::ZeroCompress(XorBytes(RegionalQuoteRecord(options, index, step),
                                                        RegionalQuoteRecord(options, index, step - 1))));
        nodes[Path({svc, family, code, 1, 2})] = std::move(pieces);
    }
    AddRegionalSyncNodes(fixture, options);
    // A negative number leaves these pages out; zero still makes the call.
    if (options.olderPages >= 0)
        AddRegionalOlderPages(fixture, options, options.olderPages);
    AddRegionalOlderFutures(fixture, options);
    if (options.level2)
        AddRegionalL2Nodes(fixture, options);
}

// Reads "SERVICE:STOCKS:OPTION,OPTION", for example "101:20:updates=3,traced=0+5,gap". The result
// is built in a local copy, so on failure the caller's options stay as they were.
bool ParseRegionalMarket(const std::string& text, RegionalMarketOptions* options)
{
    RegionalMarketOptions parsed;
    std::istringstream in(text);
    std::string service, stocks, rest;
    // The second colon may be missing: "101:20" passes and leaves the option list empty, while
    // "101:" fails.
    if (!std::getline(in, service, ':') || !std::getline(in, stocks, ':'))
        return false;
    std::getline(in, rest);
    parsed.service = std::atoi(service.c_str());
    parsed.stocks = std::atoi(stocks.c_str());
    // A service that is not a number reads as 0 and is refused here.
    if (parsed.service <= 0 || parsed.service > 0xFFFF || parsed.stocks < 0 || parsed.stocks > 20000)
        return false;
    std::istringstream list(rest);
    std::string option;
    while (std::getline(list, option, ',')) {
        // Empty items, as from a doubled comma, are skipped, but an unknown option rejects the
        // whole text.
        if (option.empty())
            continue;
        if (option == "gap")
            parsed.gap = true;
        else if (option == "version")
            parsed.versionBump = true;
        else if (option == "levels7")
            parsed.levelCount7 = true;
        else if (option == "baddefine")
            parsed.badDefinition = true;
        else if (option == "longlabel")
            parsed.longLabel = true;
        else if (option == "market256")
            parsed.marketAbove255 = true;
        else if (option == "sync")
            parsed.sync = true;
        else if (option == "withheld")
            parsed.withheld = true;
        else if (option == "label2330")
            parsed.label2330 = true;
        else if (option == "level2")
            parsed.level2 = true;
        else if (option == "tablegap")
            parsed.tableGap = true;
        else if (option == "tableversion")
            parsed.tableVersion = true;
        else if (option == "badfutures")
            parsed.badFuturesPage = true;
        else if (option == "olderwithheld")
            parsed.olderWithheld = true;
        else if (option == "olderlate")
            parsed.olderLate = true;
        else if (option == "olderbadn")
            parsed.olderBadN = true;
        else if (option.rfind("futures=", 0) == 0)
            parsed.futuresGroup = std::atoi(option.c_str() + 8);
        else if (option.rfind("older=", 0) == 0)
            parsed.olderPages = std::atoi(option.c_str() + 6);
        else if (option.rfind("oldertickpages=", 0) == 0)
            parsed.olderTickPages = std::atoi(option.c_str() + 15);
        else if (option.rfind("olderzeros=", 0) == 0)
            parsed.olderZeros = std::atoi(option.c_str() + 11);
        else if (option.rfind("olderkey=", 0) == 0)
            parsed.olderKey = std::atoi(option.c_str() + 9);
        else if (option.rfind("withheldbook=", 0) == 0)
            parsed.withheldBook = std::atoi(option.c_str() + 13);
        else if (option.rfind("updates=", 0) == 0)
            parsed.updates = std::atoi(option.c_str() + 8);
        else if (option.rfind("traced=", 0) == 0) {
            // The list replaces the earlier set instead of adding to it, so "traced=" with nothing
            // after it traces no stock.
            parsed.traced.clear();
            std::istringstream indexes(option.substr(7));
            std::string index;
            while (std::getline(indexes, index, '+'))
                parsed.traced.insert(std::atoi(index.c_str()));
        } else
            return false;
    }
    *options = parsed;
    return true;
}
