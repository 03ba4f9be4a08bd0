// The mainland snapshot record as the tests write it, from its word table:
// a quote in 0.001 units, its 112-byte record, its delta base and the XOR
// delta between two quotes that an update piece carries.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

// A quote as the mainland record carries it (prices in 0.001).
struct MainlandQuote
{
    std::int32_t time = 1704159000; // 2024-01-02 09:30:00 +08:00
    std::int32_t close = 10000;
    std::int32_t open = 10500;
    std::int32_t high = 11000;
    std::int32_t low = 9500;
    std::int32_t last = 10750;
    std::int32_t volume = 123456;
    float amount = 1327152.0f;
    std::int32_t bid[5][2] = {{10740, 100}, {10730, 200}, {10720, 300}, {10710, 400}, {10700, 500}};
    std::int32_t ask[5][2] = {{10750, 110}, {10760, 210}, {10770, 310}, {10780, 410}, {10790, 510}};
};

// The 28 words in the order of the record table: bid 1-3, ask 1-3, bid 4-5, ask 4-5.
inline std::vector<std::uint32_t> QuoteWords(const MainlandQuote& q)
{
    std::vector<std::uint32_t> w = {
        static_cast<std::uint32_t>(q.time),   static_cast<std::uint32_t>(q.close),
        static_cast<std::uint32_t>(q.open),   static_cast<std::uint32_t>(q.high),
        static_cast<std::uint32_t>(q.low),    static_cast<std::uint32_t>(q.last),
        static_cast<std::uint32_t>(q.volume), std::bit_cast<std::uint32_t>(q.amount)};
    auto levels = [&](const std::int32_t(*side)[2], int from, int to) {
        for (int i = from; i < to; ++i) {
            w.push_back(static_cast<std::uint32_t>(side[i][0]));
            w.push_back(static_cast<std::uint32_t>(side[i][1]));
        }
    };
    levels(q.bid, 0, 3);
    levels(q.ask, 0, 3);
    levels(q.bid, 3, 5);
    levels(q.ask, 3, 5);
    return w;
}

inline std::string LittleEndian32(std::uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

inline std::string Bytes(const std::vector<std::uint32_t>& words)
{
    std::string out;
    for (auto w : words)
        out += LittleEndian32(w);
    return out;
}

// The delta base: the 14 price words XORed with word 1 (previous close).
inline std::vector<std::uint32_t> Base(const MainlandQuote& q)
{
    auto w = QuoteWords(q);
    for (std::size_t i : {2, 3, 4, 5, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26})
        w[i] ^= w[1];
    return w;
}

inline std::string Record(const MainlandQuote& q)
{
    return Bytes(QuoteWords(q));
}

// An update piece: the XOR of the two delta bases.
inline std::string Delta(const MainlandQuote& from, const MainlandQuote& to)
{
    auto a = Base(from), b = Base(to);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] ^= b[i];
    return Bytes(a);
}
