/*
 * Runs the command parser on byte strings from the Build functions and on bytes cut short or put
 * together by hand. The tests go from whole commands and their field offsets to truncated input,
 * false lengths and texts without a terminator, and end with a code outside the table. They tell
 * three results apart: a command, no command with a reason, and no command with an empty reason.
 */
#include "hostlink/HostCommand.h"

#include "foundation/core/ByteWriter.h"

#include <gtest/gtest.h>

TEST(HostCommand, EveryCommandTheHostWritesParses)
{
    struct Case
    {
        std::string bytes;
        std::int32_t code;
    } cases[] = {
        {BuildHostCommand(kCmdNothing), 2},
        {BuildHostCommand(kCmdQuit), 3},
        {BuildHostCommand(kCmdQueryStarted), 107},
        {BuildTextCommand(kCmdResetMarket, "SH"), 11},
        {BuildHostInfoCommand(66, "a", "b", "70416", "WrenTrader"), 101},
        {BuildRecordCommand(kCmdMarketList, "list"), 102},
        {BuildRecordCommand(kCmdInfoDirs, std::string(528, '\0')), 103},
        {BuildUserPassCommand(kCmdUserPass, "u", "p"), 104},
        {BuildAppSubNameKeyCommand("key", 0), 109},
        {BuildTradeDataCommand(93000, "SH600000"), 201},
        {BuildReSendCommand(1, std::string(20, '\0')), 202},
        {BuildInfoMineCommand("SH600000", -1, 7), 304},
        {BuildUserPassCommand(kCmdUserPass2, "u", "p"), 502},
    };
    for (const auto& c : cases) {
        auto parsed = ParseHostCommand(c.bytes);
        // This is an assertion, not an expectation, because the next line dereferences the
        // optional.
        ASSERT_TRUE(parsed.command) << c.code << ": " << parsed.error;
        EXPECT_EQ(parsed.command->code, c.code);
    }
}

TEST(HostCommand, FieldsAreReadAtTheirOffsets)
{
    // The message is a temporary that is gone after this statement. The fields can still be read
    // below because the command holds its own copies of them.
    auto info =
        ParseHostCommand(BuildHostInfoCommand(123, "second", "first", "70415", "WrenTrader Pro")).command;
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hostInfo.productId, 123);
    EXPECT_EQ(info->hostInfo.productText2, "second");
    EXPECT_EQ(info->hostInfo.productText1, "first");
    EXPECT_EQ(info->hostInfo.buildText, "70415");
    EXPECT_EQ(info->hostInfo.productName, "WrenTrader Pro");
    // The builder writes a record of exactly 180 bytes, so nothing is zero-filled here.
    EXPECT_EQ(info->hostInfo.kept.size(), HostInfoRecord::kKeptSize);

    auto mine = ParseHostCommand(BuildInfoMineCommand("SZ000001", -1, 9)).command;
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->text, "SZ000001");
    // The two values are not adjacent: -1 lies at byte 16 and 9 at byte 24, with four zero bytes
    // between them.
    EXPECT_EQ(mine->first, -1);
    EXPECT_EQ(mine->second, 9);

    auto key = ParseHostCommand(BuildAppSubNameKeyCommand("TW", 1)).command;
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "TW");
    EXPECT_EQ(key->first, 1);

    auto user = ParseHostCommand(BuildUserPassCommand(kCmdUserPass, "alice", "secret")).command;
    ASSERT_TRUE(user);
    EXPECT_EQ(user->user, "alice");
    EXPECT_EQ(user->password, "secret");
}

TEST(HostCommand, EveryTruncatedCommandIsDroppedWithAReason)
{
    const std::string commands[] = {
        BuildHostInfoCommand(1, "", "", "1", "x"),
        BuildTextCommand(kCmdPriorMarket, "SZ"),
        BuildRecordCommand(kCmdInfoDirs, std::string(528, 'd')),
        BuildUserPassCommand(kCmdUserPass2, "u", "p"),
        BuildAppSubNameKeyCommand("abc", 0),
        BuildTradeDataCommand(1, "SH1"),
        BuildReSendCommand(5, ""),
        BuildInfoMineCommand("SH", 1, 2),
    };
    for (const auto& bytes : commands) {
        // n stays below the full size, so the whole command is not tried here. The prefixes of 0
        // to 3 bytes lack even the code.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            auto parsed = ParseHostCommand(std::string_view(bytes).substr(0, n));
            // A shorter key (109) or label (201) is still a whole command only
            // where its own terminator or length allows; those prefixes that
            // parse must never read past their bytes.
            if (parsed.command)
                continue;
            EXPECT_FALSE(parsed.error.empty()) << "prefix " << n << " of command";
        }
    }
    EXPECT_FALSE(
        ParseHostCommand(std::string_view(BuildHostInfoCommand(1, "", "", "1", "x")).substr(0, 183)).command);
    // 83 bytes is one short of 4 + 40 + 40, so the password field is incomplete.
    EXPECT_FALSE(ParseHostCommand(BuildUserPassCommand(kCmdUserPass, "u", "p").substr(0, 83)).command);
    // 27 bytes cuts off the last byte of the second value, which lies at 24 to 27.
    EXPECT_FALSE(ParseHostCommand(BuildInfoMineCommand("SH", 1, 2).substr(0, 27)).command);
}

TEST(HostCommand, DeclaredLengthsBeyondTheMessageAreRefused)
{
    // Market list claiming more bytes than arrived.
    std::string list = ByteWriter().I32(kCmdMarketList).I32(1000).Bytes("short").Take();
    // The message has 13 bytes, 9 of them after the code, so a length of 1000 cannot fit.
    auto parsed = ParseHostCommand(list);
    EXPECT_FALSE(parsed.command);
    EXPECT_FALSE(parsed.error.empty());
    // The length counts its own four bytes, so anything below 4 is refused, negative values
    // included.
    std::string negative = ByteWriter().I32(kCmdMarketList).I32(-8).Take();
    EXPECT_FALSE(ParseHostCommand(negative).command);
    // The largest int32, with one key byte behind it: the parser compares the length with the
    // bytes left and adds nothing to it, so it cannot overflow.
    std::string key = ByteWriter().I32(kCmdAppSubNameKey).I32(0x7FFFFFFF).I32(0).Bytes("k").Take();
    EXPECT_FALSE(ParseHostCommand(key).command);
}

TEST(HostCommand, TextsStopAtTheirFieldEvenWithoutTerminator)
{
    // Twelve letters fill the label field, so only the field's width ends the text. The value 1
    // right behind it must not run into the label.
    std::string label =
        ByteWriter().I32(kCmdInfoMine).Bytes(std::string(12, 'L')).I32(1).I32(0).I32(2).Take();
    auto parsed = ParseHostCommand(label).command;
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, std::string(12, 'L'));
    std::string market = ByteWriter().I32(kCmdResetMarket).Bytes(std::string(500, 'M')).Take();
    auto reset = ParseHostCommand(market).command;
    ASSERT_TRUE(reset);
    EXPECT_LE(reset->text.size(), 64u);
}

TEST(HostCommand, UnknownCodesAreIgnoredWithoutError)
{
    // Four bytes are enough for a code, so this is not dropped as too short; the empty error marks
    // it as ignored.
    auto parsed = ParseHostCommand(BuildHostCommand(999));
    EXPECT_FALSE(parsed.command);
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_FALSE(IsKnownHostCommand(999));
    EXPECT_FALSE(ParseHostCommand("ab").command);
}
