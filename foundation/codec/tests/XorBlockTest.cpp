/*
 * Checks XorBlock, which XORs the first n bytes of src into dst in place. Lengths of zero and
 * below must change nothing, lengths 1 to 40 are compared with a plain byte loop, and the last
 * test runs it between neighbouring records of one buffer.
 */
#include "foundation/codec/XorBlock.h"

#include <gtest/gtest.h>
#include <string>

TEST(XorBlock, NonPositiveLengthChangesNothing)
{
    std::string src(8, '\x5A');
    std::string dst = "abcdefgh";
    XorBlock(0, src.data(), dst.data());
    XorBlock(-1, src.data(), dst.data());
    XorBlock(-100000, src.data(), dst.data());
    EXPECT_EQ(dst, "abcdefgh");
}

TEST(XorBlock, EveryLengthMatchesTheByteLoopIncludingTails)
{
    for (int n = 1; n <= 40; ++n) {
        std::string src(48, '\0');
        std::string dst(48, '\0');
        // All 48 src bytes are non-zero, so a write past n changes dst and shows, even at n = 40.
        for (int i = 0; i < 48; ++i) {
            src[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 1);
            dst[static_cast<std::size_t>(i)] = static_cast<char>(i * 13 + 5);
        }
        std::string expected = dst;
        for (int i = 0; i < n; ++i)
            expected[static_cast<std::size_t>(i)] =
                static_cast<char>(expected[static_cast<std::size_t>(i)] ^ src[static_cast<std::size_t>(i)]);
        XorBlock(n, src.data(), dst.data());
        EXPECT_EQ(dst, expected) << "n = " << n; // bytes from n on stay as they were
    }
}

TEST(XorBlock, UndoesADeltaChainOfNeighbouringRecordsInOneBuffer)
{
    constexpr int kRecord = 7; // odd size: unaligned records, tails of 3 bytes
    std::string plain;
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < kRecord; ++i)
            plain.push_back(static_cast<char>(r * 3 + i));
    std::string chain = plain;
    for (int r = 4; r >= 1; --r) // delta-encode from the back
        for (int i = 0; i < kRecord; ++i)
            chain[static_cast<std::size_t>(r * kRecord + i)] =
                static_cast<char>(plain[static_cast<std::size_t>(r * kRecord + i)] ^
                                  plain[static_cast<std::size_t>((r - 1) * kRecord + i)]);
    // Must run upwards: record r needs r - 1 already restored. For byte 1, plain 1, 4, 7 is stored
    // as 1, 5, 3; 5 ^ 1 = 4, then 3 ^ 4 = 7.
    for (int r = 1; r < 5; ++r)
        XorBlock(kRecord, chain.data() + (r - 1) * kRecord, chain.data() + r * kRecord);
    EXPECT_EQ(chain, plain);
}
