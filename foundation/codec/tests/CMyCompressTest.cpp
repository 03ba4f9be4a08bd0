#include "foundation/codec/CMyCompress.h"

#include "foundation/codec/CodecLimits.h"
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

// A damaged block gives nothing, not what its reading made before the damage
// (one byte 05 for "03 05"): records cut short would reach the host as real.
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

// The length 0x7FAA0F04 passes the bound and what the flags after it describe,
// so the block is read again without it: flag byte 04 (word 2), then the byte
// stage 0F AA 7F 01 01 gives the word AA 7F 01 01; 28 bytes, untrimmed.
TEST(CMyCompress, OversizedLengthPrefixFallsBackToTheBareReading)
{
    const std::string block = Hex("04 0F AA 7F | 01 | 01 01");
    EXPECT_EQ(CMyCompress::UnCompress(block),
              Hex("00 00 00 00 00 00 00 00 AA 7F 01 01") + std::string(16, '\0'));
}

// The block of empty data is empty data, not the 28 zero bytes of a reading
// without its length.
TEST(CMyCompress, EmptyDataRoundTripsToEmpty)
{
    const std::string block = CMyCompress::Compress("");
    EXPECT_EQ(block, Hex("00 00 00 00"));
    EXPECT_EQ(CMyCompress::UnCompress(block), "");
}

// Zero-word flags cost one byte per 28 output bytes, so a few megabytes of them
// (a few kilobytes after zlib) once asked for gigabytes. Every reader refuses an
// output beyond the bound before allocating it.
TEST(CMyCompress, OutputsBeyondTheBoundAreRefused)
{
    const std::size_t wordFlags = codec_limits::kMaxOutput / 28 + 1;
    std::string bare(wordFlags - 1, '\x80');
    bare.push_back('\0'); // all words zero: no byte stage
    EXPECT_EQ(CMyCompress::UnCompress(bare), "");

    const std::size_t byteFlags = codec_limits::kMaxOutput / 7 + 1;
    std::string stage(byteFlags - 1, '\x80');
    stage.push_back('\0');
    EXPECT_EQ(CMyCompress::UnCompress2(stage), "");

    // A declared length beyond the bound whose flags describe it exactly: the
    // first reading refuses it and the bare reading finds no words (the length's
    // first byte 1C ends the flag run, and its byte stage 00 ... holds no bytes).
    const std::uint32_t length = static_cast<std::uint32_t>(codec_limits::kMaxOutput + 28);
    std::string prefixed(4, '\0');
    for (int i = 0; i < 4; ++i)
        prefixed[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    prefixed.append(length / 28 - 1, '\x80');
    prefixed.push_back('\0');
    EXPECT_EQ(CMyCompress::UnCompress(prefixed), "");
}

TEST(CMyCompress, TheBoundStillAdmitsLargeWellFormedData)
{
    const std::string data = codec_test::SmallIntegerRecords(20000, 112, 9); // 2.2 MB
    EXPECT_EQ(CMyCompress::UnCompress(CMyCompress::Compress(data)), data);
}

// One buffer taken through blocks of every kind: each answer is the block's
// own, nothing of the one before stays (a shorter one, a malformed one, the
// block of empty data).
TEST(CMyCompress, AReusedBufferHoldsOnlyTheLastBlocksData)
{
    const std::string longer = codec_test::SmallIntegerRecords(2, 112, 5);
    const struct
    {
        std::string block;
        std::string data;
    } cases[] = {
        {CMyCompress::Compress(longer), longer},
        {Hex("08 00 00 00 | 01 | 01 01"), Hex("01 00 00 00 00 00 00 00")},
        {Hex("80 80 80 80 80"), ""},
        {Hex("09 00 00 00 00"), std::string(9, '\0')},
        {Hex("FF FF FF FF | 03 | 0F 01 02 03 04"), ""},
        {Hex("01 01 01"), Hex("01 00 00 00") + std::string(24, '\0')},
        {Hex("00 00 00 00"), ""},
        {"", ""},
    };
    std::string out = "left from before";
    for (const auto& c : cases) {
        CMyCompress::UnCompress(c.block, out);
        EXPECT_EQ(out, c.data) << codec_test::ToHex(c.block);
        EXPECT_EQ(out, CMyCompress::UnCompress(c.block));
    }
}
