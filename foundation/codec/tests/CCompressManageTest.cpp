#include "foundation/codec/CCompressManage.h"

#include "foundation/codec/CMyCompress.h"
#include "foundation/codec/CodecLimits.h"
#include "testsupport/CodecTestUtil.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

using codec_test::Deflate;
using codec_test::Hex;

namespace {

std::string U32(std::uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// A block around an arbitrary stream, declaring `unpacked` bytes.
std::string Block(std::string_view stream, std::uint32_t unpacked)
{
    return U32(static_cast<std::uint32_t>(stream.size())) + U32(unpacked) + std::string(stream) + '\0';
}

} // namespace

TEST(CCompressManage, EmptyDataAndShortBlocksAreEmpty)
{
    EXPECT_EQ(CCompressManage::CompressData(""), "");
    const std::string nine(9, '\0'); // S = U = 0: a valid empty raw block
    for (std::size_t n = 0; n < 9; ++n)
        EXPECT_EQ(CCompressManage::UnCompressData(nine.substr(0, n), false), "") << n;
    EXPECT_EQ(CCompressManage::UnCompressData(nine, false), "");
}

TEST(CCompressManage, RoundTripsNodeRecordsThroughZlib)
{
    const std::string records = codec_test::SmallIntegerRecords(500, 112, 1);
    const std::string block = CCompressManage::CompressData(records);
    const std::string packed = CMyCompress::Compress(records);
    ASSERT_GE(block.size(), 9u);
    EXPECT_EQ(block.substr(4, 4), U32(static_cast<std::uint32_t>(packed.size())));
    EXPECT_EQ(block.substr(0, 4), U32(static_cast<std::uint32_t>(block.size() - 9)));
    EXPECT_LT(block.size() - 9, packed.size()); // zlib kept: S < U
    EXPECT_EQ(block.back(), '\0');
    EXPECT_EQ(CCompressManage::UnCompressData(block, true), records);
    EXPECT_EQ(CCompressManage::UnCompressData(block, false), packed);
}

TEST(CCompressManage, StoresRawWhenZlibDoesNotShrink)
{
    const std::string block = CCompressManage::CompressData("\x05");
    const std::string packed = Hex("01 00 00 00 | 01 | 01 05");
    EXPECT_EQ(block, U32(7) + U32(7) + packed + '\0');
    EXPECT_EQ(CCompressManage::UnCompressData(block, true), "\x05");
    EXPECT_EQ(CCompressManage::UnCompressData(block, false), packed);
}

TEST(CCompressManage, OnlyTheTotalLengthIsChecked)
{
    std::string block = CCompressManage::CompressData(codec_test::SmallIntegerRecords(20, 112, 2));
    const std::string expected = CCompressManage::UnCompressData(block, true);
    ASSERT_FALSE(expected.empty());
    block.back() = '\x55'; // S + 9 with a non-zero last byte: still read
    EXPECT_EQ(CCompressManage::UnCompressData(block, true), expected);
    EXPECT_EQ(CCompressManage::UnCompressData(block.substr(0, block.size() - 1), true), ""); // S + 8
    EXPECT_EQ(CCompressManage::UnCompressData(block + '\0', true), "");                      // S + 10
}

TEST(CCompressManage, EveryTruncatedPrefixIsRefused)
{
    const std::string block = CCompressManage::CompressData(codec_test::SmallIntegerRecords(30, 112, 3));
    for (std::size_t n = 0; n < block.size(); ++n) {
        const std::string prefix = block.substr(0, n);
        EXPECT_EQ(CCompressManage::UnCompressData(prefix, true), "") << n;
        if (n < 9)
            continue;
        // The same prefix with a stored length that agrees: the stream itself is cut.
        const std::string relabelled =
            U32(static_cast<std::uint32_t>(n - 9)) + block.substr(4, 4) + block.substr(8, n - 9) + '\0';
        EXPECT_EQ(CCompressManage::UnCompressData(relabelled, false), "") << n;
    }
}

// A forged unpacked length once sized the output before anything was checked:
// a few bytes could demand gigabytes.
TEST(CCompressManage, OversizedUnpackedLengthIsRefusedBeforeAllocating)
{
    const std::string stream = Deflate(std::string(1000, 'a'));
    for (std::uint32_t unpacked : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                                   static_cast<std::uint32_t>(CCompressManage::kMaxUnpackedSize + 1),
                                   static_cast<std::uint32_t>(stream.size() * 1032 + 65)})
        EXPECT_EQ(CCompressManage::UnCompressData(Block(stream, unpacked), false), "") << unpacked;
}

// A stream that inflated to fewer bytes than declared once came back as success
// with a zero-filled tail; it is a damaged block, refused whole.
TEST(CCompressManage, ShortInflateIsAnError)
{
    const std::string data(300, 'x');
    const std::string stream = Deflate(data);
    EXPECT_EQ(CCompressManage::UnCompressData(Block(stream, 300), false), data);
    EXPECT_EQ(CCompressManage::UnCompressData(Block(stream, 301), false), "");     // short
    EXPECT_EQ(CCompressManage::UnCompressData(Block(stream, 299), false), "");     // too long for U
    EXPECT_EQ(CCompressManage::UnCompressData(Block("garbage!", 300), false), ""); // not zlib
}

TEST(CCompressManage, UnCompressRawInflatesExactlyTheExpectedLength)
{
    const std::string data = codec_test::SmallIntegerRecords(10, 112, 4);
    const std::string stream = Deflate(data);
    std::string out = "stale";
    EXPECT_TRUE(CCompressManage::UnCompressRaw(out, stream, data.size()));
    EXPECT_EQ(out, data);

    // Input of the expected length or more is taken as not compressed.
    EXPECT_TRUE(CCompressManage::UnCompressRaw(out, "abcdef", 6));
    EXPECT_EQ(out, "abcdef");
    EXPECT_TRUE(CCompressManage::UnCompressRaw(out, "abcdef", 4));
    EXPECT_EQ(out, "abcdef");

    out = "stale";
    EXPECT_FALSE(CCompressManage::UnCompressRaw(out, stream, data.size() - 1)); // stream too long
    EXPECT_TRUE(out.empty());
}

// A whole stream that holds fewer bytes than the caller announced gives the
// bytes it holds, cut to their length (never a zero-filled tail).
TEST(CCompressManage, UnCompressRawGivesAShortStreamItsOwnLength)
{
    const std::string data = codec_test::SmallIntegerRecords(10, 112, 4);
    const std::string stream = Deflate(data);
    std::string out = "stale";
    EXPECT_TRUE(CCompressManage::UnCompressRaw(out, stream, data.size() + 100));
    EXPECT_EQ(out, data);
}

// Zero-word flags that zlib packed tightly: 9.6 MB of flags in a few kilobytes
// once unpacked to 268 MB of zero words before anything looked at them.
TEST(CCompressManage, ZeroWordStageBeyondTheBoundIsRefused)
{
    std::string flags(codec_limits::kMaxOutput / 28, '\x80');
    flags.push_back('\0');
    const std::string stream = Deflate(flags);
    ASSERT_LT(stream.size(), 64u * 1024);
    const std::string block = Block(stream, static_cast<std::uint32_t>(flags.size()));
    EXPECT_EQ(CCompressManage::UnCompressData(block, false).size(), flags.size());
    EXPECT_EQ(CCompressManage::UnCompressData(block, true), "");
}

TEST(CCompressManage, UnCompressRawRefusesForgedOrNegativeLengths)
{
    const std::string stream = Deflate(std::string(100, 'z'));
    std::string out;
    // An int32 length of -1 as callers would pass it, and sizes no stream of this length can reach.
    for (std::size_t expected :
         {static_cast<std::size_t>(static_cast<std::int32_t>(-1)), std::size_t{0xFFFFFFFF},
          CCompressManage::kMaxUnpackedSize + 1, stream.size() * 1032 + 65}) {
        EXPECT_FALSE(CCompressManage::UnCompressRaw(out, stream, expected)) << expected;
        EXPECT_TRUE(out.empty());
    }
}

TEST(CCompressManage, UnCompressRawRefusesEveryTruncatedStream)
{
    const std::string data(500, 'q');
    const std::string stream = Deflate(data);
    for (std::size_t n = 0; n < stream.size(); ++n) {
        std::string out;
        EXPECT_FALSE(CCompressManage::UnCompressRaw(out, stream.substr(0, n), data.size())) << n;
    }
}
