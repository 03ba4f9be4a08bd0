#include "foundation/codec/CMyCompress.h"

#include "testsupport/CodecTestUtil.h"

#include <gtest/gtest.h>
#include <string>

using codec_test::Hex;

TEST(CMyCompress, PacksOneNonZeroWordOfTwoAsDocumented)
{
    const std::string data = Hex("01 00 00 00 00 00 00 00");
    const std::string block = CMyCompress::Compress(data);
    EXPECT_EQ(block, Hex("08 00 00 00 | 01 | 01 01"));
    EXPECT_EQ(CMyCompress::UnCompress(block), data);
}

TEST(CMyCompress, SevenWordsTakeOneFlagByteEightWordsTwo)
{
    const std::string seven(28, '\x11');
    const std::string eight(32, '\x11');
    const std::string a = CMyCompress::Compress(seven);
    const std::string b = CMyCompress::Compress(eight);
    EXPECT_EQ(static_cast<unsigned char>(a[4]), 0x7F); // bit 7 clear: the last flag byte
    EXPECT_EQ(static_cast<unsigned char>(b[4]), 0xFF); // bit 7 set: another follows
    EXPECT_EQ(static_cast<unsigned char>(b[5]), 0x01); // word 7 is bit 0 of the second
    EXPECT_EQ(CMyCompress::UnCompress(a), seven);
    EXPECT_EQ(CMyCompress::UnCompress(b), eight);
}

TEST(CMyCompress, ByteStageFlagsAreLowBitFirstWithContinuation)
{
    EXPECT_EQ(CMyCompress::Compress2(""), "");
    EXPECT_EQ(CMyCompress::Compress2(Hex("00 05")), Hex("02 05"));
    EXPECT_EQ(CMyCompress::Compress2(Hex("01 00 00 00 00 00 00 02")), Hex("81 01 | 01 02"));
    // Decoding goes on through zero-only flag bytes after the data is used up.
    EXPECT_EQ(CMyCompress::UnCompress2(Hex("81 00 05")), Hex("05 00 00 00 00 00 00  00 00 00 00 00 00 00"));
}

TEST(CMyCompress, AllZeroDataHasAnEmptyByteStage)
{
    const std::string zeros(9, '\0');
    const std::string block = CMyCompress::Compress(zeros);
    EXPECT_EQ(block, Hex("09 00 00 00 00"));
    EXPECT_EQ(CMyCompress::UnCompress(block), zeros);
}

TEST(CMyCompress, RoundTripsEveryLengthAndShape)
{
    for (std::size_t length = 1; length <= 120; ++length) {
        const std::string shapes[] = {
            codec_test::SmallIntegerRecords(1, length, static_cast<unsigned>(length)),
            std::string(length, '\0'),
            std::string(length, '\x7E'),
        };
        for (const auto& data : shapes) {
            const std::string block = CMyCompress::Compress(data);
            EXPECT_EQ(CMyCompress::UnCompress(block), data) << "length " << length;
        }
    }
    const std::string records = codec_test::SmallIntegerRecords(300, 112, 7);
    EXPECT_EQ(CMyCompress::UnCompress(CMyCompress::Compress(records)), records);
}

TEST(CMyCompress, ReadsABlockWithoutLengthAsWholeFlagBytes)
{
    // 40 bytes: two word-flag bytes, so 56 bytes come back untrimmed.
    std::string data = codec_test::SmallIntegerRecords(1, 40, 3);
    data[0] = 1; // word 0 non-zero, so the flags cannot read as a plausible length
    const std::string bare = CMyCompress::Compress(data).substr(4);
    std::string expected = data;
    expected.resize(56, '\0');
    EXPECT_EQ(CMyCompress::UnCompress(bare), expected);
    EXPECT_EQ(CMyCompress::UnCompress(Hex("01 01 01")).size(), 28u);
}

TEST(CMyCompress, EmptyAndMalformedBlocksGiveEmpty)
{
    EXPECT_EQ(CMyCompress::UnCompress(""), "");
    EXPECT_EQ(CMyCompress::UnCompress2(""), "");
    EXPECT_EQ(CMyCompress::UnCompress2(Hex("81 83")), "");         // flag run never ends
    EXPECT_EQ(CMyCompress::UnCompress2(Hex("03 05")), "");         // two bytes flagged, one present
    EXPECT_EQ(CMyCompress::UnCompress(Hex("80 80 80 80 80")), ""); // no reading ends its flag run
}

// A length prefix of -1 with a word stage one word short once made the reader cut
// its output to a negative length; truncated readings are now refused outright.
TEST(CMyCompress, NegativeLengthIsNeverUsedAsASize)
{
    const std::string block = Hex("FF FF FF FF | 03 | 0F 01 02 03 04");
    EXPECT_EQ(CMyCompress::UnCompress(block), "");
}

TEST(CMyCompress, EveryTruncatedPrefixFailsToReproduceTheData)
{
    const std::string data = codec_test::SmallIntegerRecords(4, 112, 11);
    const std::string block = CMyCompress::Compress(data);
    ASSERT_EQ(CMyCompress::UnCompress(block), data);
    for (std::size_t n = 0; n < block.size(); ++n) {
        const std::string out = CMyCompress::UnCompress(std::string_view(block).substr(0, n));
        EXPECT_NE(out, data) << "prefix " << n;
        EXPECT_LE(out.size(), 28 * n) << "prefix " << n; // output bounded by the input
    }
}

TEST(CMyCompress, OversizedLengthPrefixFallsBackToTheBareReading)
{
    std::string block = CMyCompress::Compress(Hex("01 00 00 00"));
    block[3] = '\x7F'; // L = 0x7F000004: far beyond what the flags describe
    const std::string out = CMyCompress::UnCompress(block);
    EXPECT_LE(out.size(), 28 * block.size());
}
