// hostsim's reading of the limit-up indicator's frames (530-532), the
// documents of the group name, timed text and limit-up content services
// (513, 514, 516, 518, 519, 774-776) and their byte frames (517, 522, 778, 779).
#include "foundation/core/ByteWriter.h"
#include "hostlink/wire/HostMessages.h"
#include "tools/hostsim/HostFrameDecoder.h"
#include "tools/hostsim/HostMessageFormat.h"

#include <gtest/gtest.h>

namespace {

// The count goes into the head as given and is not compared with the payload, which lets the tests
// build frames whose count and content disagree.
std::string Frame(std::int32_t subType, std::int32_t count, const std::string& payload)
{
    return HostFrame::Head(kHostFrameRecords, subType, count) + payload;
}

// Zero-fills the values to the size of an identity item, since the items of a frame are equally
// wide. Values longer than that would be cut without notice.
std::string Item(const std::string& values)
{
    std::string item = values;
    item.resize(HostFrame::kIdentityItemSize, '\0');
    return item;
}

} // namespace

TEST(HostFrameDecoder, MarketFramesCarryTwoValuesAfterAnEmptyIdentity)
{
    std::string flow;
    // Market and code are both 0 here, but the identity item still counts and comes out as record
    // 0, so the values are in record 1.
    HostFrame::AppendIdentityItem(flow, 0, 0, 80);
    flow += Item(ByteWriter().F32(1.5f).F32(-2.0f).Take());
    const auto money = DecodeHostFrame(Frame(530, 2, flow));
    ASSERT_TRUE(money);
    EXPECT_EQ(money->error, "");
    ASSERT_EQ(money->records.size(), 2u);
    EXPECT_EQ(money->records[0].Text("item"), "identity");
    EXPECT_EQ(money->records[0].Int("code"), 0);
    EXPECT_DOUBLE_EQ(money->records[1].Price("A"), 1.5);
    EXPECT_DOUBLE_EQ(money->records[1].Price("B"), -2.0);

    std::string strength;
    HostFrame::AppendIdentityItem(strength, 0, 0, 80);
    // Sub-type 531 has its two values in the same places as 530, but as integers instead of
    // floats.
    strength += Item(ByteWriter().I32(42).I32(-7).Take());
    const auto market = DecodeHostFrame(Frame(531, 2, strength));
    ASSERT_TRUE(market);
    EXPECT_EQ(market->error, "");
    EXPECT_EQ(market->records.at(1).Int("A"), 42);
    EXPECT_EQ(market->records.at(1).Int("B"), -7);

    // A count of 0 with no payload is a valid frame: neither an error nor a record, not even an
    // identity.
    const auto empty = DecodeHostFrame(Frame(531, 0, ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->error, "");
    EXPECT_TRUE(empty->records.empty());

    // A values item with bytes past its two values, and a frame one item short.
    const auto dirty = DecodeHostFrame(Frame(530, 2, flow.substr(0, 150) + "x" + flow.substr(151)));
    // Byte 150 is offset 70 of the second 80-byte item, well past the 8 bytes of its values. One
    // byte replaces one byte, so the length still fits the count and only the non-zero filler can
    // raise the error.
    ASSERT_TRUE(dirty);
    EXPECT_NE(dirty->error, "");
    const auto cut = DecodeHostFrame(Frame(530, 2, flow.substr(0, 80)));
    ASSERT_TRUE(cut);
    EXPECT_NE(cut->error, "");
}

TEST(HostFrameDecoder, IndicatorItemsFollowTheStocksIdentity)
{
    std::string payload;
    HostFrame::AppendIdentityItem(payload, 0x5A53, 300001, 80);
    // Each item is one integer and four floats. With the identity, two of them make the count 3.
    payload += Item(ByteWriter().I32(9).F32(0.5f).F32(1.25f).F32(-3.0f).F32(8.0f).Take());
    payload += Item(ByteWriter().I32(-1).F32(0).F32(0).F32(0).F32(0.125f).Take());
    const auto frame = DecodeHostFrame(Frame(532, 3, payload));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->error, "");
    ASSERT_EQ(frame->records.size(), 3u);
    EXPECT_EQ(frame->records[0].Int("market"), 0x5A53);
    EXPECT_EQ(frame->records[0].Int("code"), 300001);
    EXPECT_EQ(frame->records[1].Int("first"), 9);
    EXPECT_EQ(frame->records[1].Prices("values"), (std::vector<double>{0.5, 1.25, -3.0, 8.0}));
    EXPECT_EQ(frame->records[2].Int("first"), -1);

    // In turn: a count of 4 over three items, an identity with no item after it, and an identity
    // of zeros. The last is an error here although 530 and 531 accept it, because these items
    // belong to one stock.
    for (const auto& bad : {Frame(532, 4, payload), Frame(532, 1, payload.substr(0, 80)),
                            Frame(532, 3, std::string(80, '\0') + payload.substr(80))}) {
        const auto decoded = DecodeHostFrame(bad);
        ASSERT_TRUE(decoded);
        EXPECT_NE(decoded->error, "");
    }
}

TEST(HostFrameDecoder, DocumentsAndByteFramesAreOneRecordEach)
{
    // One row of the table: the frame to build, the field that must hold its whole payload, and
    // whether an error is expected.
    struct Case
    {
        std::int32_t subType;
        std::int32_t count;
        std::string payload;
        const char* field; // "" when nothing is decoded
        bool error;
    };
    const std::string text = "<root><node><VALUES>7</VALUES></node></root>";
    // 44 bytes, the count that the good rows of 518 and 519 carry where the other documents carry
    // 1.
    const auto length = static_cast<std::int32_t>(text.size());
    // The payloads are built from C strings, so a zero byte inside one would end it early. Of the
    // rows with count 0, those with an empty payload are good, while 522 with a stray "x" is an
    // error.
    const std::vector<Case> cases = {
        {774, 1, text, "xml", false},
        {775, 1, text, "xml", false},
        {776, 1, text, "xml", false},
        {513, 1, text, "xml", false},
        {514, 1, text, "xml", false},
        {516, 1, text, "xml", false},
        {518, length, text, "xml", false},
        {519, length, text, "xml", false},
        {518, 1, text, "xml", true}, // 518 counts the text's bytes
        {774, 2, text, "xml", true}, // a document is one
        {778, 1, "\x01\x02", "bytes", false},
        {779, 1, "\xff", "bytes", false},
        {517, 1, "pool", "bytes", false},
        {522, 1, "notice", "bytes", false},
        {517, 0, "", "", false},
        {513, 0, "", "", false},
        {522, 0, "x", "", true},
    };
    for (const auto& c : cases) {
        const auto frame = DecodeHostFrame(Frame(c.subType, c.count, c.payload));
        ASSERT_TRUE(frame) << c.subType;
        // The error is checked apart from the records: 518 with count 1 must report one and still
        // yield its record with the full text below.
        EXPECT_EQ(frame->error.empty(), !c.error) << c.subType << " " << frame->error;
        if (std::string(c.field).empty()) {
            EXPECT_TRUE(frame->records.empty()) << c.subType;
            // There is no record to look into, and the size check below would fail.
            continue;
        }
        ASSERT_EQ(frame->records.size(), 1u) << c.subType;
        EXPECT_EQ(frame->records[0].Text(c.field), c.payload) << c.subType;
    }
}

TEST(HostMessageFormat, LimitUpDocumentsPrintAsXmlAndBlocksAsBytes)
{
    const std::string text = "<GroupName>A</GroupName>";
    // 518 needs the byte length as its count, 24 for this text; the sub-types in the loop below
    // take 1.
    const auto named = DescribeHostMessageJson(Frame(518, static_cast<std::int32_t>(text.size()), text), 0);
    EXPECT_NE(named.find("\"xml\":\"<GroupName>A</GroupName>\""), std::string::npos) << named;
    for (std::int32_t subType : {513, 514, 516, 774, 775, 776}) {
        const auto json = DescribeHostMessageJson(Frame(subType, 1, "<root/>"), 0);
        EXPECT_NE(json.find("\"xml\":\"<root/>\""), std::string::npos) << json;
    }
    // A block prints as two lower-case hex digits a byte, so 0x01 keeps its leading zero, and it
    // must not appear under the "xml" key as well.
    const auto block = DescribeHostMessageJson(Frame(778, 1, "\x01\xab"), 0);
    EXPECT_EQ(block.find("\"xml\""), std::string::npos) << block;
    EXPECT_NE(block.find("\"bytes\":\"01ab\""), std::string::npos) << block;
    // The plain text form of the same kind of frame labels the document with a word instead of a
    // JSON key.
    const auto text774 = DescribeHostMessageText(Frame(774, 1, "<root/>"), 0);
    EXPECT_NE(text774.find("document: <root/>"), std::string::npos) << text774;
}
