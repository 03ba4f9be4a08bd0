// Little helpers of quotesim's node writers: little-endian words, byte-wise
// XOR and paths from component lists, so that every encoder writes its
// layout out field by field.
#pragma once

#include "foundation/store/NodePath.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace simbytes {

// The low `bytes` bytes of `value`, least significant first.
inline std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

inline std::string Le32(std::uint32_t value)
{
    return Le(value, 4);
}

// a XOR b over the length of a (bytes of a beyond b stay).
inline std::string XorBytes(const std::string& a, const std::string& b)
{
    std::string out = a;
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

// The path of the components (each cut to 16 bits).
inline NodePath PathOf(std::initializer_list<std::int32_t> ids)
{
    std::vector<std::uint16_t> words;
    for (auto id : ids)
        words.push_back(static_cast<std::uint16_t>(id));
    return NodePath(std::span<const std::uint16_t>(words));
}

} // namespace simbytes
