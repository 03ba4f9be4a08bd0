/*
 * Checks the block cipher three ways: against fixed vectors under published conventions, against a
 * bit-by-bit model under the stored conventions, and through its limits on key length, buffers and
 * threads. Crypt and Stored turn strings into spans for the implementation, while
 * reference::DesCrypt computes the same answer from its own tables and shares no cipher code with
 * it. A fault would therefore have to appear in both in the same way to pass the comparison. The
 * later tests call DesCrypt directly, because they need to choose the output span themselves.
 */
#include "foundation/codec/DesCrypt.h"

#include "testsupport/CodecTestUtil.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

using codec_test::Hex;
using des_detail::DesConventions;

namespace {

// Only a view: the string must live until the call that uses the span returns. A temporary passed
// within the same expression does.
std::span<const std::uint8_t> Span(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Crypt(const DesConventions& conv, const std::string& key, const std::string& in, bool decrypt)
{
    // The output is exactly as long as the input, so callers here pass one or more whole 8-byte
    // blocks.
    std::string out(in.size(), '\0');
    const bool ok = des_detail::DesCryptWith(
        conv, Span(key), {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}, Span(in), decrypt);
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
    // After a failure the string is still returned and the caller's comparison runs on it.
    EXPECT_TRUE(ok);
    return out;
}

// Default-constructed conventions are the ones saved data uses, so a change to the defaults of
// DesConventions shows up in every test that goes through here.
std::string Stored(const std::string& key, const std::string& in, bool decrypt = false)
{
    return Crypt(DesConventions{}, key, in, decrypt);
}

// The first field is the bit order within a byte: the mirrored-bytes test sets it alone. With
// these three values the implementation must give standard DES.
constexpr DesConventions kPublished{false, false, true};

// A deliberately plain model of the program's cipher, one int per bit, written
// from the description of its three conventions and kept apart from the
// implementation under test.
namespace reference {

using Bits = std::vector<int>;

// The tables count from 1, and Select subtracts the 1. The first entry, 58, takes in[57], which
// ToBits read from byte 7, bit 1.
const int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                     14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                     27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIp: kIp sends bit 58 to place 1, and entry 58 here is 1, which sends it back.
// Block can decrypt only while the two stay inverses.
const int kFp[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                     62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                     51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48 by using the bits at the edge of each group of four twice: 4 and 5 both
// appear in the first two groups of six, and 32 and 1 wrap around the ends.
const int kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const int kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Leaves out every multiple of 8. As ToBits numbers from the lowest bit, bit 8 is the top bit of
// the first byte, so the model ignores the high bit of each key byte and ASCII keys lose nothing.
const int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                      35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                      46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries are at most 28 and the rest above it, so one key half feeds the first four
// S-boxes and the other half the last four.
const int kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                      26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                      51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, a full turn of each 28-bit half.
const int kShift[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const int kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Bit k is bit k mod 8, counted from the least significant bit, of byte k / 8.
Bits ToBits(const unsigned char* bytes)
{
    Bits b(64);
    for (int k = 0; k < 64; ++k)
        b[static_cast<std::size_t>(k)] = (bytes[k / 8] >> (k % 8)) & 1;
    return b;
}

void FromBits(const Bits& b, unsigned char* bytes)
{
    // Cleared first because the loop below only ORs bits in; stale bits of the old block would
    // otherwise survive.
    for (int i = 0; i < 8; ++i)
        bytes[i] = 0;
    for (int k = 0; k < 64; ++k)
        bytes[k / 8] = static_cast<unsigned char>(bytes[k / 8] | (b[static_cast<std::size_t>(k)] << (k % 8)));
}

Bits Select(const Bits& in, const int* table, int n)
{
    Bits out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = in[static_cast<std::size_t>(table[i] - 1)];
    return out;
}

// Gives the 16 round keys in encryption order. The halves are not reset between rounds, so each
// round's rotation adds to those before it: after round 3 they have turned 1 + 1 + 2 = 4 places.
std::vector<Bits> Schedule(const unsigned char* key)
{
    Bits cd = Select(ToBits(key), kPc1, 56);
    Bits c(cd.begin(), cd.begin() + 28);
    Bits d(cd.begin() + 28, cd.end());
    std::vector<Bits> keys;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShift[round]; ++s) {
            // Moves the first bit to the end, a rotation by one place. Both halves turn separately
            // and are joined only for the selection.
            c.push_back(c.front());
            c.erase(c.begin());
            d.push_back(d.front());
            d.erase(d.begin());
        }
        Bits joined = c;
        joined.insert(joined.end(), d.begin(), d.end());
        keys.push_back(Select(joined, kPc2, 48));
    }
    return keys;
}

Bits F(const Bits& r, const Bits& k)
{
    Bits e = Select(r, kE, 48);
    for (int i = 0; i < 48; ++i)
        e[static_cast<std::size_t>(i)] ^= k[static_cast<std::size_t>(i)];
    Bits s(32);
    for (int box = 0; box < 8; ++box) {
        const int* b = &e[static_cast<std::size_t>(6 * box)];
        // The outer two of the six bits choose the row and the inner four the column. Bits
        // 1,0,0,0,0,1 in the first box give row 3, column 0, which is 15.
        const int v = kS[box][b[0] * 2 + b[5]][b[1] * 8 + b[2] * 4 + b[3] * 2 + b[4]];
        for (int j = 0; j < 4; ++j) // the S-box value enters lowest bit first
            s[static_cast<std::size_t>(4 * box + j)] = (v >> j) & 1;
    }
    return Select(s, kP, 32);
}

// Works in place on 8 bytes. With no swap after the last round, running the rounds with reversed
// keys does not decrypt by itself, so decryption has its own branch that undoes each round, last
// one first.
void Block(const std::vector<Bits>& keys, unsigned char* block, bool decrypt)
{
    Bits x = Select(ToBits(block), kIp, 64);
    Bits l(x.begin(), x.begin() + 32);
    Bits r(x.begin() + 32, x.end());
    for (int i = 0; i < 16; ++i) {
        if (!decrypt) { // L' = R, R' = L ^ f(R, K_i)
            Bits f = F(r, keys[static_cast<std::size_t>(i)]);
            for (int j = 0; j < 32; ++j)
                f[static_cast<std::size_t>(j)] ^= l[static_cast<std::size_t>(j)];
            // The old left half is already mixed into f, so it can be overwritten now; r must be
            // copied before it takes f.
            l = r;
            r = f;
        } else { // L' = R ^ f(L, K_(16-i)), R' = L
            Bits f = F(l, keys[static_cast<std::size_t>(15 - i)]);
            for (int j = 0; j < 32; ++j)
                f[static_cast<std::size_t>(j)] ^= r[static_cast<std::size_t>(j)];
            r = l;
            l = f;
        }
    }
    Bits pre = l; // no final swap: left then right
    pre.insert(pre.end(), r.begin(), r.end());
    FromBits(Select(pre, kFp, 64), block);
}

// The input must be whole blocks, since each step reads and writes 8 bytes. Decryption in triple
// mode needs no other key order: k1, k2, k1 reads the same backwards, and only the directions
// flip.
std::string DesCrypt(const std::string& key, const std::string& in, bool decrypt)
{
    // Zero-filled and 16 bytes long, which gives both key rules: a short key is padded with zeros
    // and anything past 16 bytes is dropped.
    unsigned char k[16] = {};
    for (std::size_t i = 0; i < key.size() && i < 16; ++i)
        k[i] = static_cast<unsigned char>(key[i]);
    const auto k1 = Schedule(k);
    const auto k2 = Schedule(k + 8);
    std::string out = in;
    for (std::size_t at = 0; at < out.size(); at += 8) {
        auto* b = reinterpret_cast<unsigned char*>(out.data() + at);
        // The key's length, not its content, selects the mode: up to 8 bytes is single, 9 or more
        // is triple.
        if (key.size() <= 8) {
            Block(k1, b, decrypt);
        } else {
            Block(k1, b, decrypt);
            Block(k2, b, !decrypt);
            Block(k1, b, decrypt);
        }
    }
    return out;
}

} // namespace reference

// Mirrors each byte and keeps the byte order: 0x13 becomes 0xC8.
std::string ReverseBitsOfEachByte(std::string s)
{
    for (char& c : s) {
        unsigned v = static_cast<unsigned char>(c);
        unsigned r = 0;
        for (int i = 0; i < 8; ++i)
            r |= ((v >> i) & 1u) << (7 - i);
        c = static_cast<char>(r);
    }
    return s;
}

} // namespace

TEST(DesCrypt, PublishedConventionsPassKnownAnswerVectors)
{
    struct Vector
    {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"}, // "Now is t"
        {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"}, // "he time "
        {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"}, // " for all"
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Crypt(kPublished, Hex(v.key), Hex(v.plain), false), Hex(v.cipher)) << v.cipher;
        EXPECT_EQ(Crypt(kPublished, Hex(v.key), Hex(v.cipher), true), Hex(v.plain)) << v.cipher;
    }
    // Electronic code book: the three blocks in one call give the three answers.
    EXPECT_EQ(Crypt(kPublished, Hex("0123456789ABCDEF"), "Now is the time for all ", false),
              Hex("3FA40E8A984D4815 6A271787AB8883F9 893D51EC4B563B53"));
}

TEST(DesCrypt, PublishedTripleModeIsEncryptDecryptEncrypt)
{
    const std::string k1 = Hex("0123456789ABCDEF");
    const std::string k2 = Hex("FEDCBA9876543210");
    const std::string plain = "8 bytes!";
    const std::string ede =
        Crypt(kPublished, k1, Crypt(kPublished, k2, Crypt(kPublished, k1, plain, false), true), false);
    EXPECT_EQ(Crypt(kPublished, k1 + k2, plain, false), ede);
    // With equal halves the middle decryption undoes the first encryption, leaving a single one.
    EXPECT_EQ(Crypt(kPublished, k1 + k1, plain, false), Crypt(kPublished, k1, plain, false));
}

// Turning on only the bit order must equal mirroring key, input and output around the published
// cipher. This ties that convention to the known vectors without using the reference model.
TEST(DesCrypt, BitNumberingIsThePublishedCipherOnMirroredBytes)
{
    const DesConventions onlyBitOrder{true, false, true};
    const std::string key = Hex("133457799BBCDFF1");
    const std::string plain = Hex("0123456789ABCDEF");
    EXPECT_EQ(Crypt(onlyBitOrder, key, plain, false),
              ReverseBitsOfEachByte(
                  Crypt(kPublished, ReverseBitsOfEachByte(key), ReverseBitsOfEachByte(plain), false)));
}

TEST(DesCrypt, StoredConventionsMatchTheReferenceModel)
{
    // A fixed seed makes each run use the same keys and data, so a failure can be repeated.
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 120; ++trial) {
        // The lengths cross both limits, 8 and 16. As 3 divides 21, each key length always meets
        // the same block count: 8 bytes go with three blocks, 9 with one.
        std::string key(static_cast<std::size_t>(trial % 21), '\0'); // 0 to 20 key bytes
        for (char& c : key)
            c = static_cast<char>(rng());
        std::string data(8 * (1 + static_cast<std::size_t>(trial % 3)), '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        const std::string cipher = Stored(key, data);
        EXPECT_EQ(cipher, reference::DesCrypt(key, data, false)) << "key length " << key.size();
        // Decryption is compared with the model as well, because a round trip alone would pass
        // with any cipher that undoes itself.
        EXPECT_EQ(Stored(key, cipher, true), reference::DesCrypt(key, cipher, true));
        EXPECT_EQ(Stored(key, cipher, true), data);
    }
}

TEST(DesCrypt, StoredConventionsArePinned)
{
    // Saved passwords depend on these bytes; the reference model gives the same.
    struct Vector
    {
        // Strings rather than char pointers, so that the zero bytes padding a plaintext to 8 are
        // kept.
        std::string key;
        std::string plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"zhang", std::string("secret") + std::string(2, '\0'), "B774402413E0A9DD"},
        {"a.long.user.name", std::string("pass1234"), "C55FB0187B8FF872"},
        {"", std::string(8, '\0'), "ACEC93D9A7C03C98"},
    };
    for (const auto& v : vectors) {
        const std::string cipher = Stored(v.key, v.plain);
        EXPECT_EQ(cipher, Hex(v.cipher)) << v.key;
        // Checking the model against the same bytes shows which side moved when a pin fails.
        EXPECT_EQ(reference::DesCrypt(v.key, v.plain, false), Hex(v.cipher)) << v.key;
    }
}

TEST(DesCrypt, KeyIsZeroPaddedAndCutAtSixteenBytes)
{
    const std::string plain = "12345678";
    EXPECT_EQ(Stored("abc", plain), Stored(std::string("abc") + std::string(5, '\0'), plain));
    EXPECT_EQ(Stored("0123456789abcdefXYZ", plain), Stored("0123456789abcdef", plain));
    // Nine bytes select triple mode, even when the ninth is zero.
    EXPECT_NE(Stored(std::string("abcdefgh") + '\0', plain), Stored("abcdefgh", plain));
    // The zero ninth byte makes the second key all zeros, and the result is encrypt, decrypt with
    // that key, encrypt.
    EXPECT_EQ(Stored(std::string("abcdefgh") + '\0', plain),
              Stored("abcdefgh", Stored(std::string(8, '\0'), Stored("abcdefgh", plain), true)));
}

// The output once had to hold whole blocks past the input's length: a length that
// was not a multiple of 8 wrote up to 7 bytes beyond the caller's buffer.
TEST(DesCrypt, NeverWritesPastItsOutput)
{
    const std::string key = "user";
    const std::string in(16, 'p');
    std::string out(24, '#');
    auto outSpan = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    EXPECT_FALSE(DesCrypt(Span(key), outSpan.first(15), Span(in), false)); // output too small
    EXPECT_FALSE(DesCrypt(Span(key), outSpan, Span(in).first(13), false)); // not whole blocks
    EXPECT_FALSE(DesCrypt(Span(key), outSpan, Span(in).first(0), false));  // nothing to do
    // The three refused calls must leave the buffer untouched, not partly written.
    EXPECT_EQ(out, std::string(24, '#'));
    EXPECT_TRUE(DesCrypt(Span(key), outSpan, Span(in), false));
    EXPECT_EQ(out.substr(16), std::string(8, '#')); // only in.size() bytes written
}

TEST(DesCrypt, WorksInPlace)
{
    std::string buffer = "in place, 16 b.!";
    // Computed before the call, which overwrites the buffer it reads from.
    const std::string expected = Stored("key", buffer);
    auto span = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
    ASSERT_TRUE(DesCrypt(Span(std::string("key")), span, span, false));
    EXPECT_EQ(buffer, expected);
}

// The key schedule was once process-wide: concurrent calls mixed their keys.
TEST(DesCrypt, ConcurrentCallsWithDifferentKeysDoNotInterfere)
{
    // Keys of 5, 16, 4 and 12 bytes, so single and triple mode run side by side.
    const std::vector<std::string> keys = {"alpha", "bravo-charlie-de", "echo", "foxtrot-golf"};
    const std::string plain(64, 'z');
    // The expected results are made on one thread before the others start.
    std::vector<std::string> expected;
    for (const auto& k : keys)
        expected.push_back(Stored(k, plain));
    // Each thread adds only to its own element, so no lock is needed, and the counts are read
    // after the joins.
    std::vector<int> mismatches(keys.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < keys.size(); ++t)
        threads.emplace_back([&, t] {
            std::string out(plain.size(), '\0');
            auto span = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
            // Many rounds make the calls overlap; a refusal counts as a mismatch just as wrong
            // bytes do.
            for (int i = 0; i < 300; ++i)
                if (!DesCrypt(Span(keys[t]), span, Span(plain), false) || out != expected[t])
                    ++mismatches[t];
        });
    for (auto& th : threads)
        th.join();
    for (std::size_t t = 0; t < keys.size(); ++t)
        EXPECT_EQ(mismatches[t], 0) << keys[t];
}
