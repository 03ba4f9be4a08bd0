// What a bare client keeps of a whole mainland market, as the driver's
// decoders read it: the basic snapshot node's records, then every update
// delivery XORed onto them (words 0 and 1 chained from record to record,
// words 2 to 8 the XOR of the coded words before and after). Each delivery
// gives the keys of its records: the stock code and its volume (word 7).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pipebench {

struct StockKey
{
    std::int32_t code = 0;
    std::int64_t volume = 0;

    friend bool operator==(const StockKey&, const StockKey&) = default;
};

class MainlandPushDecoder
{
public:
    // `recordSize`: bytes of a snapshot record (36 for the exchanges, 116 for
    // the markets with levels).
    explicit MainlandPushDecoder(std::size_t recordSize);

    // The basic snapshot node's packed data at `sequence`; false when it does
    // not unpack.
    bool TakeBasic(std::string_view block, std::int32_t sequence);
    // An update delivery of `sequence`; its records' keys go to `keys`. A
    // delivery at or before the basic node's sequence is already in it
    // (nothing taken, true); one that skips a sequence is counted in Gaps()
    // and applied. False when it does not unpack.
    bool TakeUpdate(std::string_view block, std::int32_t sequence, std::vector<StockKey>& keys);

    bool BasicLoaded() const { return m_basicLoaded; }
    std::size_t Stocks() const { return m_words.size(); }
    std::int32_t Sequence() const { return m_sequence; }
    std::int64_t Gaps() const { return m_gaps; }

private:
    std::size_t m_recordSize;
    bool m_basicLoaded = false;
    std::int32_t m_sequence = 0;
    std::int64_t m_gaps = 0;
    // Each stock's words 2 to 8 as delivered (coded).
    std::unordered_map<std::int32_t, std::array<std::uint32_t, 7>> m_words;
};

} // namespace pipebench
