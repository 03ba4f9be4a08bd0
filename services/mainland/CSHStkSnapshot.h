// The quote object of a mainland exchange stock (services 513 and 514): the
// stock's basic node holds its MainlandStkSnapshotRecord, its update node the
// XOR deltas of the record's delta base, one piece per sequence.
//
// A piece applies only when the update node has the basic node's version and
// the piece's sequence is one more than the last applied; older pieces are
// skipped; a gap or another version deletes both stored nodes, asks for them
// again and waits for the next basic node. A basic node without a whole record
// leaves the object unloaded: no delta is ever applied to a zero base.
#pragma once

#include "foundation/store/NodePath.h"
#include "session/CStkSnapshot.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// 28 little-endian words; prices are signed integers in units of 0.001.
// Word 0 time, 1 previous close, 2-5 open, high, low, latest price, 6 volume
// (signed), 7 amount (IEEE single); then {price, volume} pairs: bid 1-3 at
// words 8-13, ask 1-3 at 14-19, bid 4-5 at 20-23, ask 4-5 at 24-27 (book
// volumes unsigned).
struct MainlandStkSnapshotRecord
{
    static constexpr std::size_t kSize = 112;
    static constexpr std::size_t kWords = 28;
    // The price words that the delta base XORs with word 1.
    static constexpr std::array<std::size_t, 14> kPriceWords = {2,  3,  4,  5,  8,  10, 12,
                                                                14, 16, 18, 20, 22, 24, 26};

    std::array<std::uint8_t, kSize> bytes{};

    // Read and written for every field of every update: defined here to be inlined.
    std::uint32_t Word(std::size_t index) const
    {
        const std::uint8_t* at = bytes.data() + 4 * index;
        return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
               static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    }
    void SetWord(std::size_t index, std::uint32_t value)
    {
        std::uint8_t* at = bytes.data() + 4 * index;
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
    // XORs word 1 into the 14 price words (the delta base and back).
    void XorPricesWithClose();
    // The first kSize bytes of `data`; missing bytes are zero.
    void Assign(std::string_view data);
};

class CSHStkSnapshot : public CStkSnapshot
{
public:
    // The quote object of stock `code` of `owner` (services 513 and 514).
    CSHStkSnapshot(CBaseService& owner, std::int32_t code);

    // [service id, code bits 0-15, code bits 16-31, 0xFFFF] and the same with 0xFFFE.
    static NodePath BasicPath(std::int32_t serviceId, std::int32_t code);
    static NodePath UpdatePath(std::int32_t serviceId, std::int32_t code);

    std::int32_t GetBasicSnapshot() override;
    void GetUpdateSnapshot() override;
    // m_shRecord into m_snapshot.
    void ConvertSnapshot();

    MainlandStkSnapshotRecord m_shRecord; // plain
    MainlandStkSnapshotRecord m_shBase;   // the price words XORed with word 1
    std::int32_t m_nLastSeq = 0;          // compared unsigned
    std::int32_t m_nBasicVersion = 0;     // version of the basic node last read

private:
    // Deletes both stored nodes, asks for them again and waits for the next basic node.
    void RestartChain(CBaseService& service);

    std::string m_delta; // the inflated piece; keeps its memory from piece to piece
};
