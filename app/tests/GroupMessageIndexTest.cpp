// The group's message index: whole 272-byte records only, titles bounded at
// 260 bytes, withdrawn records left out, times read unsigned (past 2038).
#include "app/GroupMessageIndex.h"

#include "app/tests/AppTestSupport.h"

#include <gtest/gtest.h>

using namespace app_test;

TEST(GroupMessageIndex, ReadsWholeRecordsOnly)
{
    std::string data = MakeIndex({{1, 0, 1709254800, "first"}, {2, 1, 1709260200, "gone"}});
    // Two records and the tail make 2 * 272 + 271 = 815 bytes; the unfinished third must add no
    // record.
    data += std::string(271, 'x'); // one byte short of a record
    std::vector<GroupMessageRecord> records = GroupMessageIndex::Parse(data);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, 1);
    EXPECT_EQ(records[0].title, "first");
    EXPECT_EQ(records[1].withdrawn, 1);
    // Parse keeps the withdrawn record 2 with its flag; Listed drops it, leaving one.
    ASSERT_EQ(GroupMessageIndex::Listed(data).size(), 1u);
    EXPECT_TRUE(GroupMessageIndex::Parse(std::string(271, 'x')).empty());
}

TEST(GroupMessageIndex, TitleWithoutZeroByteTakesAll260Bytes)
{
    // With 300 letters the title field holds no terminating zero, so only the 260-byte bound ends
    // it; reading on would run into the next record.
    std::string data = MakeIndex({{1, 0, 0, std::string(300, 'T')}});
    data += MakeIndex({{2, 0, 0, "next"}});
    std::vector<GroupMessageRecord> records = GroupMessageIndex::Parse(data);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, std::string(260, 'T'));
    EXPECT_EQ(records[1].title, "next");
}

TEST(GroupMessageIndex, LocalDatesPast2038)
{
    // The expected values hold at UTC+8 only: 1709254800 is 01:00 UTC, hence 09:00 below.
    CShanghaiTime zone;
    EXPECT_EQ(GroupMessageIndex::LocalDate(1709254800), "2024-03-01");
    EXPECT_EQ(GroupMessageIndex::LocalTime(1709254800), "09:00");
    // The first second a signed 32-bit time cannot hold; read as negative it would fall in 1901.
    EXPECT_EQ(GroupMessageIndex::LocalDate(0x80000000u), "2038-01-19");
    EXPECT_EQ(GroupMessageIndex::LocalTime(0x80000000u), "11:14");
    EXPECT_EQ(GroupMessageIndex::LocalDate(0xF0000000u), "2097-08-05");
}

TEST(GroupMessageIndex, ReadsTheGroupsIndexNode)
{
    CProgramFolder folder;
    std::string data = MakeIndex({{1, 0, 1709254800, "a"}, {2, 0, 1709260200, "b"}});
    StoreIndex(folder.store, 2048, 7, data);
    EXPECT_EQ(GroupMessageIndex::Read(folder.store, 2048, 7), data);
    // Nothing is stored under 8, so the result is empty, not the bytes of 7.
    EXPECT_TRUE(GroupMessageIndex::Read(folder.store, 2048, 8).empty());
}
