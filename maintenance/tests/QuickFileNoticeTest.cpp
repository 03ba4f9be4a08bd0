// The host's notice of an unpacked quick-download archive, byte by byte, and
// the date an entry's name gives (the tests run with TZ=Asia/Shanghai).
#include "maintenance/QuickFileNotice.h"

#include "foundation/core/ByteReader.h"
#include "hostlink/wire/HostMessages.h"

#include <gtest/gtest.h>

namespace {

// 1 August 2014 09:30 and 15:30 in Shanghai (UTC+8).
constexpr std::int32_t kFirst = 1406856600;
// Six hours, 21600 seconds, after kFirst.
constexpr std::int32_t kLast = 1406878200;

TEST(QuickFileNotice, IsOneRecordOf32BytesBehindTheHead)
{
    const std::string frame = QuickFileNotice::Build("SH2014-8-1.day", {2014, 8, 1});
    // A head of 72 bytes and the record of 32: 20 for the name and three numbers of 4 bytes each.
    ASSERT_EQ(frame.size(), 104u);
    auto view = ParseHostFrame(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind, 303);
    EXPECT_EQ(view->subType, 1031);
    EXPECT_EQ(view->count, 1);
    ByteReader reader(std::string_view(frame).substr(72));
    // The length 20 is given because the literal holds zeros; without it the string would end
    // after the 14 characters of the name and miss the padding.
    EXPECT_EQ(std::string(reader.TakeView(20)), std::string("SH2014-8-1.day\0\0\0\0\0\0", 20));
    EXPECT_EQ(reader.I32(), kFirst);
    EXPECT_EQ(reader.I32(), kLast);
    EXPECT_EQ(reader.I32(), 0);
}

TEST(QuickFileNotice, LongNamesAreCutAt20BytesAndSlashesTurned)
{
    const std::string frame = QuickFileNotice::Build("QDA/SH600000-2014-08-01.day", {2014, 8, 1});
    ASSERT_EQ(frame.size(), 104u);
    // The name fills all 20 bytes, so no zero ends it; a reader has to go by the field's width.
    EXPECT_EQ(frame.substr(72, 20), "QDA\\SH600000-2014-08");
}

struct NameCase
{
    const char* name;
    bool valid;
    QuickDate date;
};

TEST(QuickFileNotice, TheDateStandsFromTheThirdCharacter)
{
    // The first two characters are skipped unread. A missing month or day counts as 1, so
    // "SH2014.day" is 1 January, while a date that is not in the calendar, such as 30 February,
    // gives none.
    const std::vector<NameCase> cases = {
        {"SH2014-8-1.day", true, {2014, 8, 1}},
        {"SH2014-8.day", true, {2014, 8, 1}},
        {"SH2014.day", true, {2014, 1, 1}},
        {"SZ2014-08-29.txt", true, {2014, 8, 29}},
        {"SH2014-8-1", false, {}}, // no "."
        {"SHxx.day", false, {}},   // no number
        {"SH1899-1-1.day", false, {}},
        {"SH2014-13-1.day", false, {}},
        {"SH2014-2-30.day", false, {}},
        {"S", false, {}},
    };
    for (const auto& c : cases) {
        const auto date = QuickFileNotice::DateOfName(c.name);
        // Stops at a wrong validity, so past this line an empty date is an expected one and the
        // fields can be skipped.
        ASSERT_EQ(date.has_value(), c.valid) << c.name;
        if (!date)
            continue;
        EXPECT_EQ(date->year, c.date.year) << c.name;
        EXPECT_EQ(date->month, c.date.month) << c.name;
        EXPECT_EQ(date->day, c.date.day) << c.name;
    }
}

} // namespace
