// A seeded mainland market for the quote-server simulator: a few thousand
// stocks with their code table, whole-market snapshots (basic and numbered
// update deliveries), code-value list and market finance, the main index's
// own snapshot nodes, and per-stock tick, bar, split and finance nodes made
// when first asked for. The encoders here are the server's own, written from
// the dialect's record tables (the foundation codecs are shared); each is
// pinned by a golden vector in the tests. Every value encoded is logged, per
// stock and sequence, as a JSON line.
#pragma once

#include "foundation/core/Clock.h"
#include "foundation/store/NodePath.h"
#include "tools/quotesim/SimFixture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace simmainland {

using Words = std::array<std::uint32_t, 29>;

// One stock's quote; prices in 0.001.
struct Quote
{
    std::int32_t code = 0;
    std::int32_t time = 0;
    std::int32_t close = 0;
    std::int32_t open = 0;
    std::int32_t high = 0;
    std::int32_t low = 0;
    std::int32_t last = 0;
    std::int32_t volume = 0;
    float amount = 0;
    std::array<std::array<std::uint32_t, 2>, 5> bid{}; // {price, volume}, best first
    std::array<std::array<std::uint32_t, 2>, 5> ask{};
};

struct CodeRow
{
    std::int32_t code = 0;
    std::string name;
    std::string label;
};

// ---- the encoders (plain bytes; the nodes carry them as CompressedBlocks) ----

// 46-byte records: code XOR the previous record's code, name[32], label[10].
std::string EncodeCodeTable(const std::vector<CodeRow>& rows);
// The record's 29 words: prices from word 3 on XORed with word 2 (the last close).
Words CodedWords(const Quote& q);
// Basic snapshot records of `words` words (9 or 29), words 0 and 1 chained.
std::string EncodeBasic(const std::vector<Quote>& quotes, std::size_t words);
// An update delivery: words 2-8 the XOR of the coded words before and after
// (a zero `before` for a stock not sent before), words 0 and 1 chained, the
// level words `after`'s coded ones.
std::string EncodeUpdate(const std::vector<std::pair<Quote, Quote>>& changes, std::size_t words);
// 8-byte (code, value) records.
std::string EncodeCodeValues(const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs);
// The 112-byte record of a stock's own snapshot node (the exchanges' main index).
std::string EncodeStockRecord(const Quote& q);
// Its update piece: the XOR of the two records' delta bases (price words XOR word 1).
std::string EncodeStockDelta(const Quote& before, const Quote& after);

class MainlandMarket
{
public:
    // `now` (seconds since 1970) dates the quotes and ticks; `clock` (which
    // outlives the market) stamps the updates, as a server's clock does.
    MainlandMarket(std::int32_t serviceId, std::uint32_t seed, int stocks, std::int32_t now,
                   const IClock& clock = SystemClock());

    std::int32_t ServiceId() const { return m_service; }
    // The index stock of the exchanges (513: 1, 514: 399001), 0 for the others.
    std::int32_t IndexCode() const;

    // Enters the market-level nodes into the fixture; `log` gets the values
    // (none when it is empty).
    void Fill(SimFixture& fixture, const std::function<void(const std::string&)>& log);
    // A per-stock node of this market that the fixture lacks, made now.
    std::optional<SimNode> MakeStockNode(const NodePath& path) const;

    // Moves `count` stocks: the next update delivery (one sequence on, or two
    // after a gap) and the matching basic node; the index moves too. Each
    // update is stamped with the clock's second (never before the stock's
    // last time), so no stock runs ahead of the clock; one in the second of
    // its last update moves its price, which is how the driver tells a newer
    // quote of the same second. Returns the paths to push. `moved`, when
    // given, gets the changed stocks' quotes as delivered.
    std::vector<NodePath> Move(SimFixture& fixture, int count, bool gap,
                               const std::function<void(const std::string&)>& log,
                               std::vector<Quote>* moved = nullptr);
    // The sequence of the last update delivery.
    std::int32_t Sequence() const { return m_sequence; }
    // A new stock in the code table's update node; its path.
    NodePath AddStock(SimFixture& fixture);
    // Another finance record in the market finance update node; its path.
    NodePath ChangeFinance(SimFixture& fixture);

    // The update snapshot's answers wait for the basic snapshot's (the
    // server's choice of order).
    bool m_basicFirst = false;
    // Records per segment of a synchronising history answered with 105.
    std::size_t m_syncSegmentRecords = 8;

    // ---- the synchronising subtree and level-2 (the history services) ----
    // [svc, 21, label.., 16|17|24, 3]: 40-byte bars of the stock (one-minute
    // and five-minute times in the market's clock, day dates up to today);
    // [svc, 21, label.., 58|59|60|61]: level-2 records; [svc, 21, code in
    // decimal.., 67]: open interest. Null for another path or stock.
    std::optional<SimNode> MakeSyncNode(const NodePath& path) const;
    // The bars of a stock as the node holds them (for the tests).
    std::string SyncBars(std::int32_t code, std::int32_t type) const;
    // yyyymmdd of the market's (+08:00) day of `seconds`.
    static std::int32_t MarketDate(std::int64_t seconds);

    NodePath BasicPath() const;
    NodePath UpdatePath() const;

private:
    // The SF (517) and OF (516) markets: their own records.
    bool IsSmallMarket() const { return m_service == 516 || m_service == 517; }
    void FillSmall(SimFixture& fixture, const std::function<void(const std::string&)>& log);
    std::vector<NodePath> MoveSmall(SimFixture& fixture, int count,
                                    const std::function<void(const std::string&)>& log);
    std::optional<SimNode> MakeSmallStockNode(const NodePath& path) const;
    std::string SFRaw(const Quote& q) const;
    std::string OFSnapshot() const;
    const Quote* FindQuote(std::int32_t code) const;
    const Quote* FindByLabel(const std::string& label, std::int32_t* code) const;

    std::size_t Words() const;
    Quote NewQuote(std::int32_t code);
    void LogQuote(const Quote& q, std::int32_t sequence, const char* node,
                  const std::function<void(const std::string&)>& log) const;
    void StoreBasic(SimFixture& fixture);
    std::string FinanceRecord(std::int32_t code, std::int32_t time) const;

    // The time of an update of a stock last at `time`, in the clock's second `second`.
    static std::int32_t Stamp(std::int32_t time, std::int32_t second)
    {
        return time > second ? time : second;
    }

    std::int32_t m_service;
    std::int32_t m_now;
    const IClock* m_clock;
    std::mt19937 m_random;
    std::vector<CodeRow> m_rows;
    std::vector<Quote> m_quotes;
    Quote m_index;
    std::vector<CodeRow> m_addedRows;
    std::vector<std::string> m_financeUpdates;
    std::int32_t m_sequence = 100;      // the market snapshot's last delivery
    std::int32_t m_indexSequence = 100; // the index's last update piece
    std::int32_t m_codeVersion = 1;
    std::vector<std::string> m_sfRaw; // 517: each stock's last raw record
    std::int32_t m_ofVersion = 1;     // 516: the snapshot's version
};

} // namespace simmainland
