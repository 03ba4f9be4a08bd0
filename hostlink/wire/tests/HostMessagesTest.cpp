/*
 * Pins the byte layout of the host link's messages: each is built, compared with raw bytes at
 * fixed offsets and parsed back. Frames, tagged fields, replies and user records each have a
 * builder and a parser that must agree, and the parsers are also given cut or altered bytes that
 * they must refuse. Many integers inside are mask-split, so a 32-bit value fills 32 bytes and a
 * 16-bit one 16. The last test names whole messages from their bytes.
 */
#include "hostlink/wire/HostMessages.h"

#include "foundation/core/ByteReader.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"

#include <gtest/gtest.h>

TEST(HostFrame, HeadCarriesKindSubTypeCountAndAZeroWordAt68)
{
    std::string frame = HostFrame::Head(kHostFrameRecords, 256, 3);
    ASSERT_EQ(frame.size(), HostFrame::kHeadSize);
    // Kind 303 is 0x12F, hence 2F 01 00 00 in little-endian order. The explicit length keeps the
    // zero bytes, at which a plain literal would end.
    EXPECT_EQ(frame.substr(0, 4), std::string("\x2F\x01\x00\x00", 4));
    auto sub = NibbleSplit(256);
    EXPECT_EQ(frame.substr(4, 32), std::string(reinterpret_cast<const char*>(sub.data()), 32));
    EXPECT_EQ(frame.substr(68, 4), std::string(4, '\0'));

    const std::string message = frame + "payload"; // the view points into it
    auto view = ParseHostFrame(message);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind, 303);
    EXPECT_EQ(view->subType, 256);
    EXPECT_EQ(view->count, 3);
    EXPECT_EQ(view->word68, 0u);
    EXPECT_EQ(view->payload, "payload");
}

TEST(HostFrame, IdentityItemIsPaddedToTheItemSize)
{
    std::string item;
    HostFrame::AppendIdentityItem(item, 0x1234, 600000, 196);
    ASSERT_EQ(item.size(), 196u);
    ByteReader reader(item);
    EXPECT_EQ(JoinNibbleSplit(reader.Take(32)), -1);
    EXPECT_EQ(JoinBitPairSplit16(reader.Take(16)), 0x1234);
    EXPECT_EQ(JoinNibbleSplit(reader.Take(32)), 600000);
    // The three fields read above take 32 + 16 + 32 = 80 bytes, so an item of 196 ends in 116 zero
    // bytes.
    EXPECT_EQ(item.substr(80), std::string(116, '\0'));
    std::string exact;
    HostFrame::AppendIdentityItem(exact, 1, 2, 40); // never shorter than the identity itself
    EXPECT_EQ(exact.size(), HostFrame::kIdentityItemSize);
}

TEST(HostFrame, ParseRefusesEveryTruncatedHeadAndForeignKinds)
{
    std::string frame = HostFrame::Head(kHostFrameSnapshot, 2, 1);
    for (std::size_t n = 0; n < frame.size(); ++n)
        EXPECT_FALSE(ParseHostFrame(frame.substr(0, n))) << n;
    EXPECT_TRUE(ParseHostFrame(frame));
    std::string reply = HostReply::Build(kHostReplyStarted, 1);
    // A reply is 72 bytes long, so it is its first word, 107, and not a short length that rules it
    // out as a frame.
    EXPECT_FALSE(ParseHostFrame(reply));
    // Bytes 4 to 7 are part 0 of the sub-type, which may hold bits 0-3 only. Byte 5 carries bits
    // 8-15 of that part, so a value there makes the split invalid.
    frame[5] = 0x7F; // a stray bit in the sub-type's first part
    EXPECT_FALSE(ParseHostFrame(frame));
}

TEST(SnapTag, FieldsRoundTripAndTruncationsAreRefused)
{
    std::string payload;
    auto price = PackedDecimal::Of(12.5);
    std::string priceBytes;
    price.AppendTo(priceBytes);
    ASSERT_TRUE(SnapTag::Append(payload, 'P', priceBytes));
    std::string volume;
    AppendNibbleSplit(volume, 754);
    ASSERT_TRUE(SnapTag::Append(payload, 'V', volume));
    // A field is a tag byte, a length byte and the value. Neither an empty value nor one of 256
    // bytes, which a single length byte cannot express, is taken, and the count of two below shows
    // that a refused field leaves nothing behind.
    EXPECT_FALSE(SnapTag::Append(payload, 'X', ""));
    EXPECT_FALSE(SnapTag::Append(payload, 'X', std::string(256, 'a')));

    auto tags = ParseSnapTags(payload);
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 2u);
    EXPECT_EQ((*tags)[0].tag, 'P');
    EXPECT_EQ((*tags)[0].value, priceBytes);
    EXPECT_EQ((*tags)[1].tag, 'V');
    // The price field is 2 + 4 = 6 bytes, so a cut at 6 leaves one whole field, while a cut at 5
    // or 7 leaves a broken one.
    for (std::size_t n = 1; n < payload.size(); ++n) {
        if (n == 2 + priceBytes.size())
            continue; // a whole first field is a valid payload
        EXPECT_FALSE(ParseSnapTags(payload.substr(0, n))) << n;
    }
    // The length byte announces 255 bytes but only five follow.
    std::string oversized = std::string("Q\xFF", 2) + "short";
    EXPECT_FALSE(ParseSnapTags(oversized));
}

TEST(HostReply, LayoutAndDecoding)
{
    std::string reply = HostReply::Build(kHostReplyDownloading, 1);
    ASSERT_EQ(reply.size(), 72u);
    EXPECT_EQ(reply.substr(0, 4), std::string("\x6C\x00\x00\x00", 4));
    // The code takes 4 bytes and the split value 32, so zeros fill the reply from byte 36 to 71.
    EXPECT_EQ(reply.substr(36), std::string(36, '\0'));
    auto view = ParseHostReply(reply);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->code, 108);
    EXPECT_EQ(view->value, 1);
    auto notice = HostReply::Build(kHostReplyDownloadNotice, 0);
    EXPECT_EQ(notice.substr(4), std::string(68, '\0'));
    for (std::size_t n = 0; n < reply.size(); ++n)
        EXPECT_FALSE(ParseHostReply(reply.substr(0, n)));
    // A reply has one exact size, so a surplus byte is refused too; a frame would take it as
    // payload.
    EXPECT_FALSE(ParseHostReply(reply + "x"));
}

TEST(HostUserRecord, TextsAreCutToTheirFields)
{
    std::string record = HostUserRecord::Build("trader", std::string(50, 'p'));
    ASSERT_EQ(record.size(), 84u);
    EXPECT_EQ(record.substr(0, 4), std::string("\x2D\x01\x00\x00", 4));
    // Both texts have 40-byte fields, at 4 and at 44, whose last byte stays NUL. That is why 50
    // characters come back as 39.
    EXPECT_EQ(record[4 + 39], '\0');
    EXPECT_EQ(record[44 + 39], '\0');
    auto view = ParseHostUserRecord(record);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->user, "trader");
    EXPECT_EQ(view->password, std::string(39, 'p'));
    EXPECT_FALSE(ParseHostUserRecord(record.substr(0, 83)));
}

TEST(HostFourByteMessage, IsTheLittleEndianWord)
{
    EXPECT_EQ(HostFourByteMessage(kHostMessageLinked), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(HostFourByteMessage(kHostMessageNoStart), std::string("\x06\x00\x00\x00", 4));
}

// A message is named in a log line by its head alone: the link reads no
// payload (what a message is to it is its poster's word).
TEST(HostMessageKind, NamesAMessageByItsHead)
{
    struct Case
    {
        std::string message;
        const char* kind;
    };
    // Count and payload do not show in the name. A frame head one byte short is neither a frame
    // nor a reply, so it falls back to the bare "message".
    const Case cases[] = {
        {HostFrame::Head(302, 0, 1) + "M\x02SH", "frame 302/0"},
        {HostFrame::Head(302, 276, 1), "frame 302/276"},
        {HostFrame::Head(303, 768, 1) + std::string(300, '\0'), "frame 303/768"},
        {HostFrame::Head(303, 1, 2) + std::string(40, '\0'), "frame 303/1"},
        {HostFrame::Head(303, 273, 1), "frame 303/273"},
        {HostFrame::Head(304, 1, 1), "frame 304/1"},
        {HostReply::Build(kHostReplyStarted, 1), "reply 107"},
        {HostFourByteMessage(kHostMessageLinked), "message 1"},
        {HostFrame::Head(302, 0, 1).substr(0, 71), "message"},
        {"to nobody", "message"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostMessageKind(c.message), c.kind);
}
