// hostsim's decoding of the index day frame (1027), the information mine's
// frames (kind 304: 264, 265) and the ranking documents (525-529).
#include "foundation/core/ByteWriter.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "tools/hostsim/HostFrameDecoder.h"
#include "tools/hostsim/HostMessageFormat.h"

#include <gtest/gtest.h>

namespace {

// Pads with zero bytes or cuts, so the result is exactly `width` bytes: "item" at 256 is 4 letters
// and 252 zeros. A text that fills the width gets no closing zero.
std::string Field(std::string_view text, std::size_t width)
{
    std::string field(text.substr(0, width));
    field.resize(width, '\0');
    return field;
}

} // namespace

TEST(HostFrameDecoder, IndexDaysDecodeDateTimeAndTenValues)
{
    // The count of 2 takes in the identity item as well as the one day.
    std::string message = HostFrame::Head(kHostFrameRecords, 1027, 2);
    HostFrame::AppendIdentityItem(message, 1, 1, 104);
    AppendNibbleSplit(message, 20240229);
    AppendNibbleSplit(message, 150000);
    for (int i = 0; i < 10; ++i)
        PackedDecimal::Of(1.5 + i).AppendTo(message);
    const auto frame = DecodeHostFrame(message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->error, "");
    ASSERT_EQ(frame->records.size(), 2u);
    EXPECT_EQ(frame->records[0].Int("code"), 1);
    EXPECT_EQ(frame->records[1].Int("date"), 20240229);
    EXPECT_EQ(frame->records[1].Int("time"), 150000);
    const auto values = frame->records[1].Prices("values");
    // Value i is 1.5 + i, so the last one, 10.5, shows that the decoder kept its place through all
    // ten.
    ASSERT_EQ(values.size(), 10u);
    EXPECT_DOUBLE_EQ(values[9], 10.5);
}

TEST(HostFrameDecoder, InformationMineListsAndTextsDecode)
{
    ByteWriter list;
    // The head (4 + 256 + 20) and the entry after it (10 + 2 + 3 * 4 + 256) both take 280 bytes.
    // The count of 2 covers both, yet only the entry becomes a record; the first goes to `head`.
    list.I32(7).Bytes(Field("title", 256)).Zeros(20);
    list.Bytes(Field("SH600000", 10)).Zeros(2).I32(11).I32(3).I32(4).Bytes(Field("item", 256));
    const auto decoded = DecodeHostFrame(HostFrame::Head(kHostFrameInfoMine, 264, 2) + list.Take());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->error, "");
    EXPECT_EQ(decoded->head.Int("agent"), 7);
    EXPECT_EQ(decoded->head.Text("title"), "title");
    ASSERT_EQ(decoded->records.size(), 1u);
    EXPECT_EQ(decoded->records[0].Text("label"), "SH600000");
    EXPECT_EQ(decoded->records[0].Int("item"), 11);
    EXPECT_EQ(decoded->records[0].Int("second"), 4);

    ByteWriter text;
    // The length 6 is "hello" and one closing zero, which the decoded text drops; the other three
    // zeros lie beyond the stated length.
    text.I32(7).I32(11).Bytes(Field("SH600000", 12)).U32(6).Bytes("hello").Zeros(4);
    const auto body = DecodeHostFrame(HostFrame::Head(kHostFrameInfoMine, 265, 1) + text.Take());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->error, "");
    ASSERT_EQ(body->records.size(), 1u);
    EXPECT_EQ(body->records[0].Text("text"), "hello");
    EXPECT_EQ(body->records[0].Int("length"), 6);

    // Three items of 280 bytes would need 840, not 300. The decoder still returns a frame and
    // reports the shortage in its `error`.
    const auto cut = DecodeHostFrame(HostFrame::Head(kHostFrameInfoMine, 264, 3) + std::string(300, '\0'));
    ASSERT_TRUE(cut);
    EXPECT_NE(cut->error, "");
}

TEST(HostMessageFormat, RankingDocumentsPrintAsXml)
{
    for (std::int32_t subType : {525, 526, 527, 528, 529}) {
        const std::string message = HostFrame::Head(kHostFrameRecords, subType, 1) + "<root Type=\"3\"/>";
        const auto json = DescribeHostMessageJson(message, 0);
        EXPECT_NE(json.find("\"xml\":\"<root Type=\\\"3\\\"/>\""), std::string::npos) << json;
    }
}
