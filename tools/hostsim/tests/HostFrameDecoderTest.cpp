// hostsim's decoders: records of a snapshot frame split at F, items of a
// record frame by sub-type, the JSON line, and frames that do not decode.
#include "tools/hostsim/HostFrameDecoder.h"

#include "hostlink/wire/HostMessages.h"
#include "tools/hostsim/HostMessageFormat.h"
#include "tools/hostsim/tests/FieldBytes.h"

#include <gtest/gtest.h>

// Tags ahead of the first F belong to the frame's head, and an F opens a record that runs until
// the next F. M and R thus land in the head, and the two codes make two records.
TEST(HostFrameDecoder, SnapshotRecordsStartAtEachF)
{
    std::string payload;
    SnapTag::Append(payload, 'M', M16(0x4853));
    SnapTag::Append(payload, 'R', M16(1));
    for (std::int32_t code : {600000, 600001}) {
        SnapTag::Append(payload, 'F', M32(code));
        SnapTag::Append(payload, 'N', Pd(10.74));
        SnapTag::Append(payload, 'b', Pd(1) + Pd(2) + Pd(3) + Pd(4) + Pd(5));
        // The last value is negative to show that the sign survives the widening to 64 bits.
        SnapTag::Append(payload, 'B', M32(1) + M32(2) + M32(3) + M32(4) + M32(-5));
    }
    const auto frame = DecodeHostFrame(HostFrame::Head(kHostFrameSnapshot, 2, 1) + payload);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->error, "");
    EXPECT_EQ(frame->head.Names(), "MR");
    ASSERT_EQ(frame->records.size(), 2u);
    EXPECT_EQ(frame->records[1].Int("F"), 600001);
    EXPECT_EQ(frame->records[1].Price("N"), 10.74);
    EXPECT_EQ(frame->records[1].Ints("B"), (std::vector<std::int64_t>{1, 2, 3, 4, -5}));
    EXPECT_EQ(frame->records[0].Json(), R"({"F":600000,"N":10.74,"b":[1,2,3,4,5],"B":[1,2,3,4,-5]})");
    // The host simulator's line carries the records too.
    const std::string line = DescribeHostMessageJson(HostFrame::Head(kHostFrameSnapshot, 2, 1) + payload, 1);
    // 18515 is 0x4853, which is 0x48 * 256 + 0x53: the letters "SH" when stored low byte first.
    EXPECT_NE(line.find(R"("head":{"M":18515,"R":1},"records":[{"F":600000)"), std::string::npos) << line;
}

TEST(HostFrameDecoder, RecordFrameItemsBySubType)
{
    // The head announces two items, an identity and a tick, and both take 196 bytes, so the
    // payload is 2 * 196 = 392 bytes.
    std::string frame = HostFrame::Head(kHostFrameRecords, 256, 2);
    HostFrame::AppendIdentityItem(frame, 0x4853, 600000, 196);
    std::string tick = M32(20240102) + M32(93000) + Pd(10.75) + M32(100);
    // Pads the tick with zeros to the item size given to the identity item; items of unequal size
    // would not fit the count.
    tick.resize(196, '\0');
    frame += tick;
    const auto decoded = DecodeHostFrame(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->error, "");
    ASSERT_EQ(decoded->records.size(), 2u);
    EXPECT_EQ(decoded->records[0].Text("item"), "identity");
    EXPECT_EQ(decoded->records[0].Int("code"), 600000);
    EXPECT_EQ(decoded->records[1].Text("item"), "tick");
    EXPECT_EQ(decoded->records[1].Int("clock"), 93000);
    EXPECT_EQ(decoded->records[1].Price("price"), 10.75);
    EXPECT_NE(DescribeHostMessageJson(frame, 1).find(R"("records":[{"item":"identity","market":18515)"),
              std::string::npos);

    // For 1042 the count in the head is the label's length in bytes, 2 for "SH". The same label
    // with a count of 1 is among the failing frames below.
    const auto name = DecodeHostFrame(HostFrame::Head(kHostFrameRecords, 1042, 2) + "SH");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->records.at(0).Text("label"), "SH");

    // The quick-download file notice: name[20], first and last time, 0.
    const std::string quick = HostFrame::Head(kHostFrameRecords, 1031, 1) +
                              std::string("SH2014-8-1.day\0\0\0\0\0\0", 20) +
                              std::string("\x98\xed\xda\x53\xf8\x41\xdb\x53\0\0\0\0", 12);
    // The notice has 32 bytes: 14 characters and 6 zeros of name, two times and a zero. Times are
    // stored low byte first, so 98 ed da 53 is 0x53daed98, or 1406856600.
    const auto notice = DecodeHostFrame(quick);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->error, "");
    EXPECT_EQ(notice->records.at(0).Text("name"), "SH2014-8-1.day");
    EXPECT_EQ(notice->records.at(0).Int("first_time"), 1406856600);
    EXPECT_EQ(notice->records.at(0).Int("last_time"), 1406878200);
}

// Two kinds of failure are kept apart: a frame whose head is readable comes back with an error
// text, while input that gives no frame yields an empty optional.
TEST(HostFrameDecoder, FramesThatDoNotDecodeSayWhy)
{
    struct Case
    {
        const char* name;
        std::string frame;
    };
    // Sizes are what breaks in several of these: 300 bytes for two items is 150 each instead of
    // 196, and the file notice has 2 bytes instead of 32.
    const Case cases[] = {
        {"items of the wrong size", HostFrame::Head(kHostFrameRecords, 256, 2) + std::string(300, '\0')},
        {"a part outside its group",
         HostFrame::Head(kHostFrameRecords, 512, 1) + std::string(16, '\x7F') + std::string(64, '\0')},
        {"a tag past the end", HostFrame::Head(kHostFrameSnapshot, 2, 1) + std::string("F\x20\x01", 3)},
        {"a notice of the wrong size", HostFrame::Head(kHostFrameRecords, 1038, 1) + "short"},
        {"a label longer than its count", HostFrame::Head(kHostFrameRecords, 1042, 1) + "SH"},
        {"a quick file notice of the wrong size", HostFrame::Head(kHostFrameRecords, 1031, 1) + "SH"},
    };
    for (const auto& c : cases) {
        const auto decoded = DecodeHostFrame(c.frame);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_NE(decoded->error, "") << c.name;
        // The printed line has to carry the failure as well, so that a reader of the JSON can tell
        // a broken frame from an empty one.
        EXPECT_NE(DescribeHostMessageJson(c.frame, 1).find("decode_error"), std::string::npos) << c.name;
    }
    // Five bytes are not enough for a frame, so there is no value to hold an error.
    EXPECT_FALSE(DecodeHostFrame("short"));
}
