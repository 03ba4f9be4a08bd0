// The host simulator's lean mode (--lean FILE): every message is counted,
// nothing is printed, and each record of a snapshot frame (kind 302) that
// carries a stock code (F) and a volume (V) is stamped with its arrival: a line "ARRIVAL_NS CODE VOLUME"
// in FILE, the arrival on the monotonic clock (CLOCK_MONOTONIC) in nanoseconds. The pipeline benchmark
// matches these lines with quotesim's delivery stamps by the key (code, volume). Only what the lean host
// reports is read: a snapshot frame is cut into its tags and records with only the code, the volume and the
// head's market converted; a code table (sub-type 1) into its tags, its stocks counted; a finance frame
// (sub-type 261) into its items, the identity items' market and code read; any other frame is counted by
// its head. A host of two large markets so keeps up with their state frames under the sanitizers too. Lines
// are buffered and written in large blocks, so that the host is never the bottleneck of what it measures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

class LeanReceipts
{
public:
    // Opens (truncates) `path`; Ok() tells whether it could.
    explicit LeanReceipts(const std::string& path);
    ~LeanReceipts();
    LeanReceipts(const LeanReceipts&) = delete;
    LeanReceipts& operator=(const LeanReceipts&) = delete;

    bool Ok() const { return m_file != nullptr; }

    // A market's whole-market snapshot: its frame with R, and the frames of a
    // large market's further stocks that follow it (the driver sends such a
    // market in pieces); `records` counts the market's stocks since its last
    // frame with R.
    struct WholeMarket
    {
        std::int64_t market = 0; // the head's M
        std::size_t records = 0;
    };
    // One message from the driver, arrived at `arrivalNs`; a whole-market
    // frame, and each later frame of its market that brings stocks it had not
    // carried, is told (the host simulator prints those alone).
    std::optional<WholeMarket> Take(std::string_view message, std::int64_t arrivalNs);
    // A market whose finance, by the pairs of identity and finance items of
    // its finance frames (sub-type 261: a large market's come in several),
    // reached stocks it had not reached since the last call: the market and
    // its stocks with finance so far. Once per message at most.
    std::optional<WholeMarket> TakeFinanceGrown();
    // A market's code table that arrived since the last call (sub-type 1): the
    // market and the stocks it names. Once per message at most.
    std::optional<WholeMarket> TakeCodeTable();
    // Writes out what is buffered.
    void Flush();

    std::int64_t Messages() const { return m_messages; }
    std::int64_t Frames() const { return m_frames; }
    std::int64_t Records() const { return m_records; }
    std::int64_t Stamped() const { return m_stamped; }
    // Frames whose payload, as far as it is read, did not decode whole.
    std::int64_t Errors() const { return m_errors; }
    // "lean: M messages, F frames (E not whole), R records, S stamped".
    std::string Summary() const;

private:
    std::optional<WholeMarket> TakeSnapshot(std::string_view payload, std::int64_t arrivalNs);
    // A code table's market and stocks.
    void TakeCodeTable(std::string_view payload);
    // The stocks a finance frame's pairs of identity and finance items name.
    void TakeFinance(std::string_view payload, std::int32_t count);
    // The stocks of `market` since its last whole-market frame (emptied by
    // one, `wholeMark`); null for a market that had none.
    std::unordered_set<std::int32_t>* LoadingOf(std::int64_t market, bool wholeMark);

    struct FileCloser
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::int64_t m_messages = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_records = 0;
    std::int64_t m_stamped = 0;
    std::int64_t m_errors = 0;
    std::unordered_map<std::int64_t, std::unordered_set<std::int32_t>> m_wholeMarkets;
    // Each market's stocks with finance, and the market that last grew.
    std::unordered_map<std::int64_t, std::unordered_set<std::int32_t>> m_finance;
    std::optional<std::int64_t> m_financeGrew;
    std::optional<WholeMarket> m_codeTable;
};
