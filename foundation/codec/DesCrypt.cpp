// DES on 64-bit integers. Bit strings are held most significant bit first: table
// position 1 is the top bit of the string. The program's own bit order is the
// published one applied to bytes whose bits are reversed, so the conventions are
// applied at the edges (bytes in, bytes out) and in the S-box step.
#include "foundation/codec/DesCrypt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

using des_detail::DesConventions;

// The tables as published, row by row (positions count from 1).
// clang-format off
constexpr std::uint8_t kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
};
// The inverse of kIp: kIp sends input bit 58 to position 1, and entry 58 here is 1, which sends it
// back.
constexpr std::uint8_t kFp[64] = {
    40, 8, 48, 16, 56, 24, 64, 32,
    39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41,  9, 49, 17, 57, 25,
};
// Widens the 32-bit half to 48 bits, six for each S-box. Each group of six also takes the edge
// bits of its neighbours, wrapping round at both ends (32 first, 1 last).
constexpr std::uint8_t kE[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1,
};
// Scatters the 32 bits that come out of the eight S-boxes, so that one box's output reaches
// several boxes in the next round.
constexpr std::uint8_t kP[32] = {
    16,  7, 20, 21, 29, 12, 28, 17,
     1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,
    19, 13, 30,  6, 22, 11,  4, 25,
};
// Positions 8, 16 and so on up to 64 do not appear, so one bit of each key byte has no effect: the
// lowest in published order, the highest when bits are taken lowest first. The first 28 entries
// form half C, the other 28 half D.
constexpr std::uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
};
// The first 24 entries pick only from C (positions 1 to 28), the last 24 only from D (29 to 56).
constexpr std::uint8_t kPc2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};
// The shifts add up to 28, the width of a half, so after round 16 both halves are back where they
// started.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// S1 to S8, each four rows of 16 (row from the outer bits, column from the inner four).
constexpr std::uint8_t kSbox[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
};
// clang-format on

using SubKeys = std::array<std::uint64_t, 16>;

// Picks bits out of an `inWidth`-bit string: output position k+1 is input position table[k].
template <std::size_t N>
std::uint64_t Permute(std::uint64_t in, unsigned inWidth, const std::uint8_t (&table)[N])
{
    std::uint64_t out = 0;
    // Table entries must lie in 1 to inWidth, or the shift count goes out of range. For example,
    // the first entry of kIp, 58, shifts a 64-bit string right by 6 and keeps the lowest bit.
    for (std::size_t k = 0; k < N; ++k)
        out = (out << 1) | ((in >> (inWidth - table[k])) & 1);
    return out;
}

std::uint8_t ReverseBits(std::uint8_t b)
{
    // Swaps the nibbles, then the bit pairs, then the neighbouring bits: 0x01 becomes 0x10, then
    // 0x40, then 0x80.
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Bit k of the string is byte k / 8, its top bit first (published) or its
// lowest bit first (the program's order).
std::uint64_t Load(const std::uint8_t* bytes, bool lowBitFirst)
{
    std::uint64_t v = 0;
    // Byte 0 ends up in the top eight bits whatever the machine's byte order. With lowBitFirst, a
    // first byte of 0x01 sets the very top bit, which is table position 1.
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | (lowBitFirst ? ReverseBits(bytes[i]) : bytes[i]);
    return v;
}

void Store(std::uint64_t v, std::uint8_t* bytes, bool lowBitFirst)
{
    // Peels bytes off the low end, so it fills from the last byte back. Reversing a byte twice
    // restores it, so this undoes Load when both get the same lowBitFirst.
    for (int i = 7; i >= 0; --i, v >>= 8)
        bytes[i] = lowBitFirst ? ReverseBits(static_cast<std::uint8_t>(v)) : static_cast<std::uint8_t>(v);
}

SubKeys KeySchedule(const std::uint8_t* key, bool lowBitFirst)
{
    const std::uint64_t cd = Permute(Load(key, lowBitFirst), 64, kPc1);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFF;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFF;
    SubKeys keys{};
    for (int round = 0; round < 16; ++round) {
        // The rotations build up from round to round, so the subkeys must be made in order, even
        // though decryption uses them backwards.
        for (int s = 0; s < kShifts[round]; ++s) {
            // Rotates within 28 bits: the top bit comes back at the bottom and the mask drops its
            // old copy, so 0x8000001 becomes 0x0000003.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        keys[static_cast<std::size_t>(round)] = Permute((std::uint64_t{c} << 28) | d, 56, kPc2);
    }
    return keys;
}

std::uint32_t RoundFunction(std::uint32_t r, std::uint64_t subKey, bool sboxLowBitFirst)
{
    const std::uint64_t x = Permute(r, 32, kE) ^ subKey;
    std::uint32_t s = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the top six bits (shift 42) and box 7 the lowest six (shift 0).
        const unsigned six = static_cast<unsigned>(x >> (42 - 6 * box)) & 0x3F;
        // For six = 101101 in binary, the outer bits give row 3 and the inner four, 0110, give
        // column 6. In the first box that is entry 54, whose value is 1.
        const unsigned row = ((six >> 4) & 2) | (six & 1);
        const unsigned column = (six >> 1) & 0xF;
        unsigned v = kSbox[box][row * 16 + column];
        // Reverses the four output bits, so 1 becomes 8 and 2 becomes 4. The table stays as
        // published and only its result is turned round.
        if (sboxLowBitFirst)
            v = ((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3);
        s = (s << 4) | v;
    }
    return static_cast<std::uint32_t>(Permute(s, 32, kP));
}

std::uint64_t CryptBlock(std::uint64_t block, const SubKeys& keys, bool decrypt, const DesConventions& conv)
{
    const std::uint64_t ip = Permute(block, 64, kIp);
    std::uint32_t l = static_cast<std::uint32_t>(ip >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(ip);
    if (!decrypt) {
        for (int round = 0; round < 16; ++round) {
            // Needs the old l and r, so it is computed before either is overwritten.
            const std::uint32_t next =
                l ^ RoundFunction(r, keys[static_cast<std::size_t>(round)], conv.sboxLowBitFirst);
            l = r;
            r = next;
        }
        if (conv.finalSwap)
            std::swap(l, r);
    } else {
        // Undoes the swap encryption made at its end, so that l and r hold the halves as the last
        // round left them. Both directions must therefore run with the same finalSwap.
        if (conv.finalSwap)
            std::swap(l, r);
        // The mirrored rounds: L' = R ^ f(L, K), R' = L, subkeys 16 down to 1.
        for (int round = 15; round >= 0; --round) {
            // Encryption left the earlier right half in l, so the round function can be computed
            // again from it and XORed away. That is why the round function itself never has to be
            // invertible.
            const std::uint32_t prev =
                r ^ RoundFunction(l, keys[static_cast<std::size_t>(round)], conv.sboxLowBitFirst);
            r = l;
            l = prev;
        }
    }
    return Permute((std::uint64_t{l} << 32) | r, 64, kFp);
}

} // namespace

namespace des_detail {

bool DesCryptWith(const DesConventions& conv, std::span<const std::uint8_t> key, std::span<std::uint8_t> out,
                  std::span<const std::uint8_t> in, bool decrypt)
{
    // All checks come before the first write, so a refused call leaves `out` untouched.
    if (in.empty() || in.size() % 8 != 0 || in.size() > out.size())
        return false;
    if (key.size() > 0 && !key.data())
        return false;

    // The zero fill is the padding: a 9-byte key gives a second half of its ninth byte followed by
    // seven zeros.
    std::uint8_t keyBytes[16] = {};
    if (!key.empty())
        std::memcpy(keyBytes, key.data(), std::min<std::size_t>(key.size(), 16));
    // Decided by the length given, not by the padded bytes; keys of up to 8 bytes use k1 alone and
    // leave k2 unused.
    const bool triple = key.size() >= 9;
    const SubKeys k1 = KeySchedule(keyBytes, conv.lowBitFirst);
    const SubKeys k2 = triple ? KeySchedule(keyBytes + 8, conv.lowBitFirst) : SubKeys{};

    for (std::size_t at = 0; at < in.size(); at += 8) {
        // The whole block is read before Store writes it, which is what lets `out` and `in` be the
        // same memory. Blocks do not depend on one another.
        std::uint64_t block = Load(in.data() + at, conv.lowBitFirst);
        if (!triple) {
            block = CryptBlock(block, k1, decrypt, conv);
        } else {
            // Two-key EDE: E1 D2 E1 to encrypt, D1 E2 D1 to decrypt.
            block = CryptBlock(block, k1, decrypt, conv);
            // The middle pass runs the opposite way. When both key halves are equal it cancels the
            // first pass, and the result is that of single DES. As k1 stands at both ends,
            // decryption can keep the same key order and just flip each direction.
            block = CryptBlock(block, k2, !decrypt, conv);
            block = CryptBlock(block, k1, decrypt, conv);
        }
        Store(block, out.data() + at, conv.lowBitFirst);
    }
    return true;
}

} // namespace des_detail

bool DesCrypt(std::span<const std::uint8_t> key, std::span<std::uint8_t> out,
              std::span<const std::uint8_t> in, bool decrypt)
{
    // The default conventions are the ones stored data depends on, so changing a default in
    // DesConventions would make existing ciphertext unreadable through this call.
    return des_detail::DesCryptWith(des_detail::DesConventions{}, key, out, in, decrypt);
}
