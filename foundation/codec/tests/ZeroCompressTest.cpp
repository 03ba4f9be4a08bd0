#include "foundation/codec/ZeroCompress.h"

#include "foundation/codec/CodecLimits.h"
#include "testsupport/CodecTestUtil.h"

#include <gtest/gtest.h>
#include <string>

using codec_test::Hex;

namespace {

std::string PaddedTo28(std::string data)
{
    data.resize((data.size() + 27) / 28 * 28, '\0');
    return data;
}

} // namespace

TEST(NS_COMPRESS, ReadsTheDocumentedBlock)
{
    auto out = NS_COMPRESS::UnZeroCompress(Hex("40 40 01"));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, Hex("01 00 00 00") + std::string(24, '\0'));
}

TEST(NS_COMPRESS, FlagBitsRunFromBitSixDown)
{
    // Word flags 0x21: words 1 and 6. Byte stage: 8 bytes, flags 0x81 0x40 → bytes 0 and 7.
    auto out = NS_COMPRESS::UnZeroCompress(Hex("21 | C0 40 | AA BB"));
    ASSERT_TRUE(out);
    std::string expected(28, '\0');
    expected[4] = '\xAA';  // word 1, first byte
    expected[27] = '\xBB'; // word 6, last byte
    EXPECT_EQ(*out, expected);
}

TEST(NS_COMPRESS, CursorReadsBlocksBackToBack)
{
    // An all-clear block (one byte), the documented block, then a two-flag-byte block.
    const std::string second = NS_COMPRESS::ZeroCompress(std::string(40, '\x03'));
    const std::string buffer = Hex("00") + Hex("40 40 01") + second;
    std::size_t offset = 0;

    auto a = NS_COMPRESS::UnZeroCompress(buffer, &offset);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, std::string(28, '\0'));
    EXPECT_EQ(offset, 1u); // the all-clear block has no byte stage

    auto b = NS_COMPRESS::UnZeroCompress(buffer, &offset);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, Hex("01 00 00 00") + std::string(24, '\0'));
    EXPECT_EQ(offset, 4u);

    auto c = NS_COMPRESS::UnZeroCompress(buffer, &offset);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, PaddedTo28(std::string(40, '\x03')));
    EXPECT_EQ(offset, buffer.size());

    auto end = NS_COMPRESS::UnZeroCompress(buffer, &offset);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->empty());
    EXPECT_EQ(offset, buffer.size());

    std::size_t beyond = buffer.size() + 1;
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(buffer, &beyond));
}

TEST(NS_COMPRESS, ByteStageCursorMovesPastFlagsAndTakenBytes)
{
    const std::string buffer = Hex("99 | 81 40 | 05 06 | 77");
    std::size_t offset = 1;
    auto out = NS_COMPRESS::UnZeroCompress2(buffer, &offset);
    ASSERT_TRUE(out);
    // 0x81: more follows, bit 0 = the seventh byte; 0x40: the first byte of the next seven.
    EXPECT_EQ(*out, Hex("00 00 00 00 00 00 05  06 00 00 00 00 00 00"));
    EXPECT_EQ(offset, 5u);

    auto same = NS_COMPRESS::UnZeroCompress2(buffer, std::size_t{1});
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *out);
    auto atEnd = NS_COMPRESS::UnZeroCompress2(buffer, buffer.size());
    ASSERT_TRUE(atEnd);
    EXPECT_TRUE(atEnd->empty());
}

TEST(NS_COMPRESS, SevenWordsTakeOneFlagByteEightWordsTwo)
{
    const std::string seven = NS_COMPRESS::ZeroCompress(std::string(28, '\x11'));
    const std::string eight = NS_COMPRESS::ZeroCompress(std::string(32, '\x11'));
    EXPECT_EQ(static_cast<unsigned char>(seven[0]), 0x7F);
    EXPECT_EQ(static_cast<unsigned char>(eight[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(eight[1]), 0x40);
}

TEST(NS_COMPRESS, WriterRoundTripsEveryLengthAndShape)
{
    for (std::size_t length = 1; length <= 120; ++length) {
        const std::string shapes[] = {
            codec_test::SmallIntegerRecords(1, length, static_cast<unsigned>(length)),
            std::string(length, '\0'),
            std::string(length, '\x80'),
        };
        for (const auto& data : shapes) {
            auto out = NS_COMPRESS::UnZeroCompress(NS_COMPRESS::ZeroCompress(data));
            ASSERT_TRUE(out) << "length " << length;
            EXPECT_EQ(*out, PaddedTo28(data)) << "length " << length;
        }
    }
    EXPECT_EQ(NS_COMPRESS::ZeroCompress(""), "");
    auto empty = NS_COMPRESS::UnZeroCompress("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(NS_COMPRESS, EveryTruncatedPrefixIsRefused)
{
    const std::string block = NS_COMPRESS::ZeroCompress(codec_test::SmallIntegerRecords(3, 132, 5));
    ASSERT_TRUE(NS_COMPRESS::UnZeroCompress(block));
    for (std::size_t n = 1; n < block.size(); ++n) {
        const std::string_view prefix = std::string_view(block).substr(0, n);
        EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(prefix)) << "prefix " << n;
        std::size_t offset = 0;
        EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(prefix, &offset)) << "prefix " << n;
        EXPECT_EQ(offset, 0u); // a failed read leaves the cursor where it was
    }
}

TEST(NS_COMPRESS, MalformedStagesAreRefused)
{
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(Hex("C0 C0")));      // word flag run never ends
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(Hex("40")));         // a word flagged, no byte stage
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(Hex("60 | 40 01"))); // two words flagged, 7 bytes staged
    EXPECT_FALSE(
        NS_COMPRESS::UnZeroCompress2(Hex("60 01"), std::size_t{0})); // two bytes flagged, one present
}

// The servers' blocks carry no length: every reader refuses an output beyond the
// bound before allocating it (a run of all-zero word flags is 28 bytes per byte).
TEST(NS_COMPRESS, OutputsBeyondTheBoundAreRefused)
{
    const std::size_t wordFlags = codec_limits::kMaxOutput / 28 + 1;
    std::string block(wordFlags - 1, '\x80');
    block.push_back('\0');
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(block));
    std::size_t offset = 0;
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress(block, &offset));
    EXPECT_EQ(offset, 0u);

    const std::size_t byteFlags = codec_limits::kMaxOutput / 7 + 1;
    std::string stage(byteFlags - 1, '\x80');
    stage.push_back('\0');
    EXPECT_FALSE(NS_COMPRESS::UnZeroCompress2(stage, std::size_t{0}));

    // Just within the bound the same block is read.
    block.erase(0, block.size() - codec_limits::kMaxOutput / 28 / 64);
    auto out = NS_COMPRESS::UnZeroCompress(block);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), block.size() * 28);
}
