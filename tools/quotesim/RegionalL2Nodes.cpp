/*
 * Generates a stock table with its update deliveries, the notices and the per-stock record nodes,
 * and stores them in the fixture by path. Row content depends on nothing but the options, the
 * stock index and the step, so base and update rows built separately still agree: a delta applied
 * to the earlier row gives the later one. Table rows pass through RegionalTableRow, the delta for
 * updates, ChainTableRows and Packed before they become node states; notices and records are
 * stored unpacked.
 */
#include "tools/quotesim/RegionalL2Nodes.h"

#include "foundation/codec/CCompressManage.h"
#include "session/ServicePaths.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/SimBytes.h"
#include "tools/quotesim/SimFixture.h"

#include <cstdlib>
#include <span>

namespace {

using simbytes::Le;
using simbytes::Le32;
using simbytes::XorBytes;

constexpr std::uint32_t kInMemory = 0x1000000; // piece mode
// 2024-01-02 09:30:00 in Taipei (UTC+8), seconds since 1970.
constexpr std::int32_t kOpenTime = 1704159000;

// Sets the node's own state; later states are appended with AddState.
SimNode Piece(std::int32_t version, std::int32_t sequence, std::string data)
{
    SimNode node;
    node.state.info = NodeInfo{version, sequence, kInMemory, 0, 0};
    node.state.data = std::move(data);
    return node;
}

// States keep the order of the calls, so callers add them with rising sequences within a version.
void AddState(SimNode& node, std::int32_t version, std::int32_t sequence, std::string data)
{
    SimNodeState state;
    state.info = NodeInfo{version, sequence, kInMemory, 0, 0};
    state.data = std::move(data);
    node.updates.push_back(std::move(state));
}

// The stock-table key of a label: the label read as a decimal number; 0 when
// it is not one (such a stock has no row).
std::int32_t TableKey(const std::string& label)
{
    // Nine digits at most keep the number within 32 bits (999999999 is below 2147483647). A label
    // of letters such as "ABCDEFGHIJK" gives 0.
    if (label.empty() || label.find_first_not_of("0123456789") != std::string::npos || label.size() > 9)
        return 0;
    return std::atoi(label.c_str());
}

std::string Packed(const std::string& rows)
{
    return CCompressManage::CompressData(rows);
}

} // namespace

std::string RegionalTableRow(const RegionalMarketOptions& options, std::int32_t index, std::int32_t step)
{
    // The index must lie within the generated stocks, as at() throws otherwise.
    const auto stocks = RegionalStocks(options);
    const std::int32_t key = TableKey(stocks.at(static_cast<std::size_t>(index)).label);
    std::string row = Le32(static_cast<std::uint32_t>(key));
    row += Le32(static_cast<std::uint32_t>(step)) + Le32(static_cast<std::uint32_t>(1000 + index));
    // Three words and 60 filler bytes make the 72. The filler shifts with index and step: stock 2
    // at step 1 starts it with 2 + 0 + 7 = 9.
    for (std::size_t i = 0; i < 60; ++i)
        row.push_back(static_cast<char>(
            (static_cast<std::size_t>(index) + i + 7 * static_cast<std::size_t>(step)) & 0xFF));
    return row;
}

std::vector<std::int32_t> RegionalTableChanged(const RegionalMarketOptions& options, std::int32_t step)
{
    std::vector<std::int32_t> changed;
    const auto stocks = RegionalStocks(options);
    // A stock changes at every third step: step 4 picks indexes 1, 4, 7 and so on. Stocks without
    // a numeric label are left out here as in the base, so no update names a key the base lacks.
    for (std::int32_t i = 0; i < options.stocks; ++i)
        if (i % 3 == step % 3 && TableKey(stocks[static_cast<std::size_t>(i)].label) != 0)
            changed.push_back(i);
    return changed;
}

std::string ChainTableRows(const std::vector<std::string>& rows)
{
    std::string out;
    // The XOR partner is the plain previous row, not its chained form, so a reader has to restore
    // the rows front to back. The first row goes out as it is.
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += i == 0 ? rows[0] : XorBytes(rows[i], rows[i - 1]);
    return out;
}

std::string RegionalTableBaseRows(const RegionalMarketOptions& options, std::int32_t step)
{
    const auto stocks = RegionalStocks(options);
    std::vector<std::string> rows;
    for (std::int32_t i = 0; i < options.stocks; ++i)
        if (TableKey(stocks[static_cast<std::size_t>(i)].label) != 0) {
            // The value a stock has at `step`: its row at the last step that changed it.
            std::int32_t last = 0;
            // Searches backwards for the latest change: stock 2 at step 7 passes 7 and 6 and stops
            // at 5. At step 0, or before its first change, the stock keeps its step 0 row.
            for (std::int32_t s = step; s >= 1; --s)
                if (i % 3 == s % 3) {
                    last = s;
                    break;
                }
            rows.push_back(RegionalTableRow(options, i, last));
        }
    return ChainTableRows(rows);
}

std::string RegionalTableUpdateRows(const RegionalMarketOptions& options, std::int32_t step)
{
    std::vector<std::string> rows;
    for (std::int32_t i : RegionalTableChanged(options, step)) {
        // The stock's value before: its row at the last earlier step that changed it.
        std::int32_t before = 0;
        // Starts one step early so that the delta is against the value before this update: stock 2
        // at step 5 finds 2, and at step 2 finds none and uses the base row.
        for (std::int32_t s = step - 1; s >= 1; --s)
            if (i % 3 == s % 3) {
                before = s;
                break;
            }
        const std::string now = RegionalTableRow(options, i, step);
        const std::string was = RegionalTableRow(options, i, before);
        // The key stays out of the delta, since both rows share it and the XOR would wipe it to
        // zero. The chaining afterwards covers the key bytes too.
        rows.push_back(now.substr(0, 4) + XorBytes(now.substr(4), was.substr(4)));
    }
    return ChainTableRows(rows);
}

std::string RegionalNoticeIndex()
{
    std::string out;
    for (std::int32_t number = 1; number <= kL2Notices; ++number) {
        std::string title = "Notice " + std::to_string(number);
        // The zero padding fixes the title at 260 bytes, which with the two words before it gives
        // the 268 of kL2NoticeBytes.
        title.resize(260, '\0');
        out += Le32(static_cast<std::uint32_t>(number)) +
               Le32(static_cast<std::uint32_t>(kOpenTime + 600 * number)) + title;
    }
    return out;
}

std::string RegionalNoticeBody(std::int32_t number)
{
    return "Body of notice " + std::to_string(number) + ".";
}

std::string RegionalL2Record(std::size_t size, std::int32_t time, std::int32_t seed)
{
    std::string out = Le32(static_cast<std::uint32_t>(time));
    // Counting from 4 allows for the time word, so `size` is the full length. Seed 10 gives 310 +
    // 4 = 314, cut to 58, as the first filler byte.
    for (std::size_t i = 4; i < size; ++i)
        out.push_back(static_cast<char>((static_cast<std::size_t>(seed) * 31 + i) & 0xFF));
    return out;
}

std::string RegionalL2Records(const RegionalMarketOptions& options, std::int32_t index, std::int32_t type)
{
    std::string out;
    for (std::int32_t r = 0; r < 3; ++r) {
        const std::int32_t time = kOpenTime + 60 * r;
        // Ten seeds per stock keep the three records of one stock apart from those of the next:
        // stock 2 uses 20, 21 and 22.
        const std::int32_t seed = index * 10 + r;
        switch (type) {
        case 58:
            out += RegionalL2Record(332, time, seed);
            break;
        case 59:
            out += RegionalL2Record(100, time, seed);
            break;
        case 60:
            out += RegionalL2Record(220, time, seed);
            break;
        case 61:
            // One record here is 332 + 100 = 432 bytes; the second part's seed is shifted by 5 to
            // stay clear of the seeds of the other two records.
            out += RegionalL2Record(332, time, seed) + RegionalL2Record(100, time, seed + 5);
            break;
        case 66: // ZbwtRecord: int32, time, int32, int16, int8, int8
            out += Le32(static_cast<std::uint32_t>(seed)) + Le32(static_cast<std::uint32_t>(time)) +
                   Le32(static_cast<std::uint32_t>(1000 + seed)) + Le(static_cast<std::uint32_t>(r + 1), 2) +
                   std::string(1, 'B') + std::string(1, static_cast<char>(r));
            break;
        case 67: // CCLRecord: date yyyymmdd, then three int32
            out += Le32(static_cast<std::uint32_t>(20240102 + r)) +
                   Le32(static_cast<std::uint32_t>(5000 + seed)) + Le32(static_cast<std::uint32_t>(r)) +
                   Le32(static_cast<std::uint32_t>(options.service));
            break;
        // An unlisted type adds nothing, so the result is an empty string.
        default:
            break;
        }
    }
    return out;
}

void AddRegionalL2Nodes(SimFixture& fixture, const RegionalMarketOptions& options)
{
    auto& nodes = fixture.m_nodes;
    const std::int32_t svc = options.service;

    // The stock table: base (version 1, sequence 1) and updates 2...
    SimNode base = Piece(1, 1, Packed(RegionalTableBaseRows(options, 0)));
    // The node's own state is an empty piece at sequence 1, level with the base; real deliveries
    // start at 2.
    SimNode update = Piece(1, 1, std::string());
    for (std::int32_t step = 1; step <= options.updates; ++step)
        AddState(update, 1, 1 + step, Packed(RegionalTableUpdateRows(options, step)));
    if (options.tableGap) {
        // With 3 updates the sequences run 2, 3, 4 and then 6. The base at that step also holds
        // the rows changed by the skipped step 4, which no update delivers.
        const std::int32_t step = options.updates + 2; // sequence 3 + updates skips one
        AddState(update, 1, 1 + step, Packed(RegionalTableUpdateRows(options, step)));
        AddState(base, 1, 1 + step, Packed(RegionalTableBaseRows(options, step)));
    }
    if (options.tableVersion) {
        // Version 2 starts again at sequence 1 with an empty update, so the new values come from
        // its base. The step lies beyond the one used for the gap, so with both options the data
        // still moves forward.
        const std::int32_t step = options.updates + 3;
        AddState(update, 2, 1, std::string());
        AddState(base, 2, 1, Packed(RegionalTableBaseRows(options, step)));
    }
    // Moved in last, once all states have been added.
    nodes[simbytes::PathOf({svc, 0x7012, 1})] = std::move(base);
    nodes[simbytes::PathOf({svc, 0x7012, 2})] = std::move(update);

    // The notices: the index, and each body under its number.
    nodes[simbytes::PathOf({svc, 0x7013, 1})] = Piece(1, 1, RegionalNoticeIndex());
    SimNode body = Piece(1, 0, std::string());
    for (std::int32_t number = 1; number <= kL2Notices; ++number) {
        SimNodeState state;
        state.info = NodeInfo{1, number, kInMemory, 0, 0};
        state.data = RegionalNoticeBody(number);
        // Bodies are filed by notice number, which is also their sequence; the node's own state
        // stays empty at sequence 0.
        body.bySequence[number] = std::move(state);
    }
    nodes[simbytes::PathOf({svc, 0x7013, 2})] = std::move(body);

    // The traced stocks' level-2 nodes.
    const auto stocks = RegionalStocks(options);
    for (std::int32_t index : options.traced) {
        // Indexes come from the options and may lie outside the market; those are passed over.
        if (index < 0 || index >= static_cast<std::int32_t>(stocks.size()))
            continue;
        const RegionalStock& stock = stocks[static_cast<std::size_t>(index)];
        for (std::int32_t type : {58, 59, 60, 61, 66})
            nodes[MakeSyncPath(stock.label, svc, type, 0)] =
                Piece(1, 1, RegionalL2Records(options, index, type));
        // Open interest is asked under the code the host names: the label's number.
        if (const std::int32_t code = TableKey(stock.label); code > 0)
            nodes[MakeSyncPath(std::to_string(code), svc, 67, 0)] =
                Piece(1, 1, RegionalL2Records(options, index, 67));
    }
}
