// The read state and its record file: the newest map and unread set rules,
// the byte layout, damaged files (short, negative or oversized counts, a
// trailing part) and the file name that keeps a user name inside "User".
#include "app/UserRecordFile.h"

#include "foundation/core/ByteWriter.h"

#include <gtest/gtest.h>

namespace {

// int32 N, then the given 12-byte entries, then `tail` extra bytes.
std::string UserRecordBytes(std::int32_t count, const std::vector<std::array<std::int32_t, 3>>& entries,
                            std::size_t tail = 0)
{
    // The count is written as given, not taken from the entries, so a case can claim more entries
    // than follow, or a negative number.
    ByteWriter out;
    out.I32(count);
    for (const auto& entry : entries)
        out.I32(entry[0]).I32(entry[1]).I32(entry[2]);
    // Fewer than 12 such bytes make a part too short to be an entry.
    for (std::size_t i = 0; i < tail; ++i)
        out.U8(0x7F);
    return out.Take();
}

using Newest = std::map<CMessageReadState::GroupKey, std::int32_t>;
using Unread = std::set<CMessageReadState::MessageKey>;

} // namespace

TEST(UserRecordFile, NewestNumbersAndUnreadMessages)
{
    CMessageReadState state;
    EXPECT_TRUE(state.IsUnread(2048, 1, 3)) << "a group without a newest number counts as unread";
    // Returns 1 when the number is newer than the group's newest and 0 when it is equal or older.
    // A newer one also becomes unread, as the check of message 5 below shows.
    EXPECT_EQ(state.MarkNewest(2048, 1, 5), 1);
    EXPECT_EQ(state.MarkNewest(2048, 1, 5), 0);
    EXPECT_EQ(state.MarkNewest(2048, 1, 4), 0);
    EXPECT_TRUE(state.IsUnread(2048, 1, 5));
    EXPECT_FALSE(state.IsUnread(2048, 1, 4)) << "older than the newest and never marked";
    EXPECT_FALSE(state.Unread().contains({2048, 1, 4})) << "a refused MarkNewest changes nothing";
    state.MarkRead(2048, 1, 5);
    EXPECT_FALSE(state.IsUnread(2048, 1, 5));
    state.MarkRead(2048, 1, 99); // absent: nothing
    // Reading message 5 did not take away the group's newest number, so 6 is measured against 5.
    EXPECT_EQ(state.MarkNewest(2048, 1, 6), 1);
    EXPECT_EQ(state.Newest().at({2048, 1}), 6);
}

TEST(UserRecordFile, EncodesCountNewestMapThenUnreadSetLittleEndian)
{
    CMessageReadState state;
    state.MarkNewest(2048, 1, 7);
    // Older than the newest, 7, yet it joins the unread set, where it sorts ahead of the 7 that
    // MarkNewest put there.
    state.MarkUnread(2048, 1, 5);
    // 4 bytes of count and three entries of 12 make 40. The count, 1, covers the newest map alone;
    // the unread entries run on to the end. The length is passed because the text holds zero
    // bytes, and without it the string would stop after the first byte.
    const std::string expected("\x01\x00\x00\x00"
                               "\x00\x08\x00\x00\x01\x00\x00\x00\x07\x00\x00\x00"
                               "\x00\x08\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00"
                               "\x00\x08\x00\x00\x01\x00\x00\x00\x07\x00\x00\x00",
                               40);
    EXPECT_EQ(state.Encode(), expected);

    CMessageReadState loaded;
    ASSERT_TRUE(loaded.Decode(expected));
    EXPECT_EQ(loaded.Newest(), state.Newest());
    EXPECT_EQ(loaded.Unread(), state.Unread());
}

TEST(UserRecordFile, DecodesDamagedFilesWithoutReadingPastTheEnd)
{
    // The count says where the newest entries stop: 2 of five leaves three unread. A count of
    // 1000000 over two entries takes both as newest and leaves none unread. The largest count,
    // times 12, would overflow 32 bits. A negative count or a file under 4 bytes is refused.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool accepted;
        Newest newest;
        Unread unread;
    } cases[] = {
        {"two newest, three unread",
         UserRecordBytes(2, {{1, 1, 9}, {1, 2, 8}, {1, 1, 9}, {1, 1, 7}, {1, 2, 8}}),
         true,
         {{{1, 1}, 9}, {{1, 2}, 8}},
         {{1, 1, 9}, {1, 1, 7}, {1, 2, 8}}},
        {"trailing part ignored",
         UserRecordBytes(1, {{1, 1, 9}, {1, 1, 9}}, 11),
         true,
         {{{1, 1}, 9}},
         {{1, 1, 9}}},
        {"no entries", UserRecordBytes(0, {}), true, {}, {}},
        {"count beyond the file",
         UserRecordBytes(1000000, {{1, 1, 9}, {1, 2, 8}}, 5),
         true,
         {{{1, 1}, 9}, {{1, 2}, 8}},
         {}},
        {"largest count", UserRecordBytes(0x7FFFFFFF, {{1, 1, 9}}), true, {{{1, 1}, 9}}, {}},
        {"negative count", UserRecordBytes(-1, {{1, 1, 9}}), false, {{{5, 5}, 5}}, {{5, 5, 5}}},
        {"shorter than a count", std::string("\x01\x00\x00", 3), false, {{{5, 5}, 5}}, {{5, 5, 5}}},
    };
    for (const Case& c : cases) {
        CMessageReadState state;
        // An accepted file replaces this entry, even one without entries; a refused one must leave
        // it in both the map and the set.
        state.MarkNewest(5, 5, 5); // what stood before
        EXPECT_EQ(state.Decode(c.bytes), c.accepted) << c.name;
        EXPECT_EQ(state.Newest(), c.newest) << c.name;
        EXPECT_EQ(state.Unread(), c.unread) << c.name;
    }
}

TEST(UserRecordFile, NameIsPercentEncodedAndStaysInTheUserFolder)
{
    // Separators, the colon, control bytes and the percent sign become "%" and two capital hex
    // digits. As "%" itself turns into "%25", a user named "a%2Fb" does not share a file with
    // "a/b". Dots stay: ".." with ".rec" added is a plain file name, not the parent folder.
    struct Case
    {
        std::string user;
        std::string file;
    } cases[] = {
        {"alice", "alice.rec"},
        {"../x", "..%2Fx.rec"},
        {"a\\b:c%d", "a%5Cb%3Ac%25d.rec"},
        {std::string("\x01\x1F\x7F", 3), "%01%1F%7F.rec"},
        {"\xD5\xC5\xC8\xFD", "\xD5\xC5\xC8\xFD.rec"}, // GBK text stays
        {"..", "...rec"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserRecordFile::FileName(c.user), c.file) << c.user;
    // The slash between "User" and the name is the path's own; the one in the user's name is
    // encoded first.
    EXPECT_EQ(UserRecordFile::PathFor("/p", "a/b"), "/p/User/a%2Fb.rec");
    EXPECT_EQ(UserRecordFile::PathFor("/p", "a\\b"), "/p/User/a%5Cb.rec") << "never mapped to a separator";
}
