/*
 * Builds host messages in memory and compares them with the one-line JSON and the indented text
 * that the formatter makes of them. Short messages, replies and user records go in whole, while a
 * frame is a head followed by a payload of items, tags or XML. The payload's meaning follows from
 * the kind and sub-type in the head, so each test pairs a head with matching bytes, or with bytes
 * that do not fit. The tests share no state and can run in any order.
 */
#include "tools/hostsim/HostMessageFormat.h"

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"

#include <gtest/gtest.h>

TEST(HostMessageFormat, DescribesEachKindOfMessage)
{
    // Compared whole, so the order of the fields and the spacing of the JSON are fixed here too,
    // not just the values.
    EXPECT_EQ(DescribeHostMessageJson(HostFourByteMessage(1), 1),
              R"({"event":"message","from":1,"bytes":4,"type":"linked","value":1})");
    EXPECT_EQ(DescribeHostMessageJson(HostReply::Build(107, 1), 1),
              R"({"event":"message","from":1,"bytes":72,"type":"reply","code":107,"value":1})");
    // The password is never printed.
    std::string user = DescribeHostMessageJson(HostUserRecord::Build("alice", "secret"), 1);
    EXPECT_NE(user.find(R"("user":"alice","password_length":6)"), std::string::npos);
    EXPECT_EQ(user.find("secret"), std::string::npos);

    // The count of 2 covers the identity item and the zero-filled one after it: both are 196
    // bytes, so the payload is 392 bytes and the item size is reported as 196.
    std::string frame = HostFrame::Head(kHostFrameRecords, 256, 2);
    HostFrame::AppendIdentityItem(frame, 1, 600000, 196);
    frame.append(196, '\0');
    std::string json = DescribeHostMessageJson(frame, 1);
    EXPECT_NE(
        json.find(
            R"("kind":303,"sub_type":256,"count":2,"word68":0,"identity":{"market":1,"code":600000},"item_size":196)"),
        std::string::npos)
        << json;
}

TEST(HostMessageFormat, SnapshotTagsAreDecoded)
{
    std::string payload;
    std::string price;
    // A packed decimal takes 4 bytes and a nibble-split integer 32, which gives the two "len"
    // values expected below.
    PackedDecimal::Of(12.5).AppendTo(price);
    SnapTag::Append(payload, 'P', price);
    std::string volume;
    AppendNibbleSplit(volume, 754);
    SnapTag::Append(payload, 'V', volume);
    std::string json = DescribeHostMessageJson(HostFrame::Head(kHostFrameSnapshot, 2, 1) + payload, 1);
    EXPECT_NE(json.find(R"("tags":[{"tag":"P","len":4,"value":12.5},{"tag":"V","len":32,"value":754}])"),
              std::string::npos)
        << json;
}

// Mended: the market tag M (a BitPairSplit16) printed as four packed decimals
// ("[3,4194320,0,0]" for Shanghai), and a stock without levels printed its
// zero bids and asks, where the README says M is the market number and such a
// stock shows no levels.
TEST(HostMessageFormat, MIsTheMarketNumberAndLevelsAllZeroAreNotPrinted)
{
    auto m32s = [](std::initializer_list<std::int32_t> values) {
        std::string out;
        for (auto v : values)
            AppendNibbleSplit(out, v);
        return out;
    };
    auto prices = [](std::initializer_list<double> values) {
        std::string out;
        for (auto v : values)
            PackedDecimal::Of(v).AppendTo(out);
        return out;
    };
    std::string market;
    // 0x4853 is 18515 in decimal, the number expected after M: the low byte 0x53 is 'S' and the
    // high byte 0x48 is 'H'.
    AppendBitPairSplit16(market, 0x4853); // "SH" read as a little-endian number
    std::string payload;
    SnapTag::Append(payload, 'M', market);
    // The index: no levels.
    SnapTag::Append(payload, 'F', m32s({1}));
    SnapTag::Append(payload, 'N', prices({3050.5}));
    SnapTag::Append(payload, 'b', prices({0, 0, 0, 0, 0}));
    SnapTag::Append(payload, 'B', m32s({0, 0, 0, 0, 0}));
    SnapTag::Append(payload, 's', prices({0, 0, 0, 0, 0}));
    SnapTag::Append(payload, 'S', m32s({0, 0, 0, 0, 0}));
    // A stock with levels, one side only.
    SnapTag::Append(payload, 'F', m32s({600000}));
    SnapTag::Append(payload, 'b', prices({10.5, 10.49, 0, 0, 0}));
    SnapTag::Append(payload, 'B', m32s({300, 200, 0, 0, 0}));
    SnapTag::Append(payload, 's', prices({0, 0, 0, 0, 0}));
    SnapTag::Append(payload, 'S', m32s({0, 0, 0, 0, 0}));
    const std::string frame = HostFrame::Head(kHostFrameSnapshot, 2, 1) + payload;

    const std::string text = DescribeHostMessageText(frame, 1);
    // F = 600000 must follow N = 3050.5 directly, which proves that the four all-zero level tags
    // of the index between them were left out.
    EXPECT_NE(text.find("\n    M = 18515\n    F = 1\n    N = 3050.5\n    F = 600000\n"), std::string::npos)
        << text;
    // Only a tag whose values are all zero is dropped; one with some levels set keeps its trailing
    // zeros, so positions still tell the level.
    EXPECT_NE(text.find("\n    b = [10.5,10.49,0,0,0]\n    B = [300,200,0,0,0]"), std::string::npos) << text;
    EXPECT_EQ(text.find("s = "), std::string::npos) << text;
    EXPECT_EQ(text.find("S = "), std::string::npos) << text;
    // The JSON line keeps every tag, with the market number.
    const std::string json = DescribeHostMessageJson(frame, 1);
    EXPECT_NE(json.find(R"({"tag":"M","len":16,"value":18515})"), std::string::npos) << json;
    // Five nibble-split integers of 32 bytes each make the length of 160.
    EXPECT_NE(json.find(R"({"tag":"S","len":160,"value":[0,0,0,0,0]})"), std::string::npos) << json;
}

TEST(HostMessageFormat, UnknownAndBrokenMessagesAreShownNotTrusted)
{
    // The explicit length of 6 is needed because the literal holds zero bytes; without it the
    // string would end after the first byte.
    std::string json = DescribeHostMessageJson(std::string("\x09\x00\x00\x00\xFF\"", 6), 3);
    EXPECT_NE(json.find(R"("type":"unknown","head":"09000000ff22")"), std::string::npos) << json;
    // Three bytes are too few for the tag they announce, so the whole list becomes null rather
    // than showing a partial one.
    std::string broken = HostFrame::Head(kHostFrameSnapshot, 2, 1) + std::string("P\x09\x01", 3);
    EXPECT_NE(DescribeHostMessageJson(broken, 1).find("\"tags\":null"), std::string::npos);
    EXPECT_EQ(hostsim::JsonString("a\"b\\\x01\xC4"), R"("a\"b\\\u0001\u00c4")");
}

TEST(HostMessageFormat, PrintsTheXmlOfTheAccessListFrame)
{
    // 12 + 24 + 13 characters make the 49 payload bytes expected in the text.
    const std::string xml = "<AccessList><ReturnState Value=\"1\"/></AccessList>";
    const std::string frame = HostFrame::Head(kHostFrameRecords, 523, 1) + xml;
    EXPECT_NE(
        DescribeHostMessageJson(frame, 1).find(
            R"("kind":303,"sub_type":523,"count":1,"word68":0,"xml":"<AccessList><ReturnState Value=\"1\"/></AccessList>")"),
        std::string::npos)
        << DescribeHostMessageJson(frame, 1);
    // The text shows the XML as it came, whereas the JSON above has to escape its quotes.
    EXPECT_NE(DescribeHostMessageText(frame, 1).find(
                  "frame 303/523, count 1, payload 49 bytes\n    access list: " + xml),
              std::string::npos)
        << DescribeHostMessageText(frame, 1);
}
