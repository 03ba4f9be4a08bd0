#include "hostlink/wire/HostCommand.h"

#include "foundation/core/ByteWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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
        ASSERT_TRUE(parsed.command) << c.code << ": " << parsed.error;
        EXPECT_EQ(parsed.command->code, c.code);
    }
}

TEST(HostCommand, FieldsAreReadAtTheirOffsets)
{
    auto info =
        ParseHostCommand(BuildHostInfoCommand(123, "second", "first", "70415", "WrenTrader Pro")).command;
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hostInfo.productId, 123);
    EXPECT_EQ(info->hostInfo.productText2, "second");
    EXPECT_EQ(info->hostInfo.productText1, "first");
    EXPECT_EQ(info->hostInfo.buildText, "70415");
    EXPECT_EQ(info->hostInfo.productName, "WrenTrader Pro");
    EXPECT_EQ(info->hostInfo.kept.size(), HostInfoRecord::kKeptSize);

    auto mine = ParseHostCommand(BuildInfoMineCommand("SZ000001", -1, 9)).command;
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->text, "SZ000001");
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
    EXPECT_FALSE(ParseHostCommand(BuildUserPassCommand(kCmdUserPass, "u", "p").substr(0, 83)).command);
    EXPECT_FALSE(ParseHostCommand(BuildInfoMineCommand("SH", 1, 2).substr(0, 27)).command);
}

// A host-information record under 180 bytes is kept as a zero-filled copy of
// 180 bytes, with a note for the log, instead of being dropped.
TEST(HostCommand, AShortHostInformationIsKeptZeroFilled)
{
    const std::string whole = BuildHostInfoCommand(66, "second", "first", "70416", "WrenTrader");
    struct Case
    {
        std::size_t size;
        std::int32_t productId;
        const char* productText2;
        const char* productName;
    };
    for (const Case& c : {Case{183, 66, "second", "WrenTrader"}, Case{100, 66, "second", "WrenTrad"},
                          Case{16, 66, "seco", ""}, Case{12, 66, "", ""}, Case{4, 0, "", ""}}) {
        SCOPED_TRACE(c.size);
        auto parsed = ParseHostCommand(std::string_view(whole).substr(0, c.size));
        ASSERT_TRUE(parsed.command) << parsed.error;
        EXPECT_NE(parsed.command->note.find("short"), std::string::npos) << parsed.command->note;
        const auto& info = parsed.command->hostInfo;
        EXPECT_EQ(info.productId, c.productId);
        EXPECT_EQ(info.productText2, c.productText2);
        EXPECT_EQ(info.productName, c.productName);
        // The kept copy's length field gives the copy's own length.
        EXPECT_EQ(info.length, 180);
        ASSERT_EQ(info.kept.size(), HostInfoRecord::kKeptSize);
        EXPECT_EQ(info.kept.substr(0, 4), std::string("\xb4\0\0\0", 4));
        if (c.size > 8) {
            EXPECT_EQ(info.kept.substr(4, c.size - 8), whole.substr(8, c.size - 8));
        }
        EXPECT_EQ(info.kept.find_first_not_of('\0', std::max<std::size_t>(c.size - 4, 4)), std::string::npos);
    }
    EXPECT_TRUE(ParseHostCommand(whole).command->note.empty());
}

TEST(HostCommand, DeclaredLengthsBeyondTheMessageAreRefused)
{
    // Market list claiming more bytes than arrived.
    std::string list = ByteWriter().I32(kCmdMarketList).I32(1000).Bytes("short").Take();
    auto parsed = ParseHostCommand(list);
    EXPECT_FALSE(parsed.command);
    EXPECT_FALSE(parsed.error.empty());
    std::string negative = ByteWriter().I32(kCmdMarketList).I32(-8).Take();
    EXPECT_FALSE(ParseHostCommand(negative).command);
    std::string key = ByteWriter().I32(kCmdAppSubNameKey).I32(0x7FFFFFFF).I32(0).Bytes("k").Take();
    EXPECT_FALSE(ParseHostCommand(key).command);
}

TEST(HostCommand, TextsStopAtTheirFieldEvenWithoutTerminator)
{
    std::string label =
        ByteWriter().I32(kCmdInfoMine).Bytes(std::string(12, 'L')).I32(1).I32(0).I32(2).Take();
    auto parsed = ParseHostCommand(label).command;
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, std::string(12, 'L'));
    // Texts without a width of their own end at the message's end.
    std::string market = ByteWriter().I32(kCmdResetMarket).Bytes(std::string(500, 'M')).Take();
    auto reset = ParseHostCommand(market).command;
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->text, std::string(500, 'M'));
}

// The command table gives market names, the label of 201 and the key of 109 no
// width: they are read whole (to their terminator, their declared length or
// the end of the message), never cut at a width of the driver's own.
TEST(HostCommand, TextsWithoutAWidthAreReadWhole)
{
    const std::string name(100, 'N');
    auto prior = ParseHostCommand(BuildTextCommand(kCmdPriorMarket, name)).command;
    ASSERT_TRUE(prior);
    EXPECT_EQ(prior->text, name);
    const std::string label(80, 'L');
    auto trade = ParseHostCommand(BuildTradeDataCommand(1, label)).command;
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->text, label);
    const std::string key(300, 'K');
    auto sub = ParseHostCommand(BuildAppSubNameKeyCommand(key, 0) + "tail").command;
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->text, key) << "the declared length, not the message's end";
}

TEST(HostCommand, UnknownCodesAreIgnoredWithoutError)
{
    auto parsed = ParseHostCommand(BuildHostCommand(999));
    EXPECT_FALSE(parsed.command);
    EXPECT_TRUE(parsed.error.empty());
    EXPECT_FALSE(IsKnownHostCommand(999));
    EXPECT_FALSE(ParseHostCommand("ab").command);
}

namespace {

// Fixtures written from the command table by hand, not by the writers above:
// an int32 code, then the payload at the offsets the table gives.
std::string Le32(std::int32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    return out;
}

// A text in a field of `width` bytes, zero-padded.
std::string Field(const std::string& text, std::size_t width)
{
    std::string out = text;
    out.resize(width, '\0');
    return out;
}

struct Fixture
{
    std::int32_t code;
    std::string bytes;
    std::size_t fields; // the bytes the command's fields take: every shorter prefix is refused
};

std::vector<Fixture> CommandFixtures()
{
    std::vector<Fixture> fixtures;
    for (std::int32_t code : {2, 3, 4, 7, 105, 106, 107, 108, 203})
        fixtures.push_back({code, Le32(code), 4});
    // 11 and 22: the market name from byte 4.
    fixtures.push_back({11, Le32(11) + std::string("SH\0", 3), 5});
    fixtures.push_back({22, Le32(22) + std::string("SZ\0", 3), 5});
    // 101: HostInfoRecord from byte 4, of which the driver keeps 180 bytes:
    // length, product id, two 20-byte product texts, a 40-byte build text,
    // and the product name from record byte 88. A shorter record is kept
    // zero-filled, so the code alone is a whole command.
    fixtures.push_back({101,
                        Le32(101) + Le32(180) + Le32(66) + Field("second", 20) + Field("first", 20) +
                            Field("70416", 40) + Field("WrenTrader", 92),
                        4});
    // 102: the market list, whose first int32 is its own length (12 bytes here).
    fixtures.push_back({102, Le32(102) + Le32(12) + std::string("SHSZHK\0\0", 8), 16});
    // 103: InfoDirRecord, 528 bytes.
    fixtures.push_back({103, Le32(103) + Field("C:\\info", 528), 532});
    // 104 and 502: user name and password, 40 bytes each.
    fixtures.push_back({104, Le32(104) + Field("alice", 40) + Field("secret", 40), 84});
    fixtures.push_back({502, Le32(502) + Field("bob", 40) + Field("pw", 40), 84});
    // 109: the text's length at 4, an int32 at 8, the text from 12.
    fixtures.push_back({109, Le32(109) + Le32(3) + Le32(0) + "KEY", 15});
    // 201: the time at 4, the stock label from 8.
    fixtures.push_back({201, Le32(201) + Le32(93000) + std::string("SH600000\0", 9), 9});
    // 202: the request type at 4, bytes 8-11 unread, the request from 12.
    fixtures.push_back({202, Le32(202) + Le32(7) + Le32(0) + Field("SH600000", 20), 12});
    // 304: the stock label at 4 (12 bytes, up to the int32 at 16), int32s at 16 and 24.
    fixtures.push_back({304, Le32(304) + Field("SZ000001", 12) + Le32(-1) + Le32(0) + Le32(9), 28});
    return fixtures;
}

std::string FixtureOf(std::int32_t code)
{
    for (const auto& f : CommandFixtures())
        if (f.code == code)
            return f.bytes;
    return {};
}

} // namespace

TEST(HostCommand, FixturesFromTheCommandTableParse)
{
    for (const auto& f : CommandFixtures()) {
        auto parsed = ParseHostCommand(f.bytes);
        ASSERT_TRUE(parsed.command) << f.code << ": " << parsed.error;
        EXPECT_EQ(parsed.command->code, f.code);
    }
    auto info = ParseHostCommand(FixtureOf(101)).command;
    ASSERT_TRUE(info);
    ASSERT_EQ(info->code, 101);
    EXPECT_EQ(info->hostInfo.length, 180);
    EXPECT_EQ(info->hostInfo.productId, 66);
    EXPECT_EQ(info->hostInfo.productText2, "second");
    EXPECT_EQ(info->hostInfo.productText1, "first");
    EXPECT_EQ(info->hostInfo.buildText, "70416");
    EXPECT_EQ(info->hostInfo.productName, "WrenTrader");
    EXPECT_EQ(info->hostInfo.kept, FixtureOf(101).substr(4));

    auto list = ParseHostCommand(FixtureOf(102)).command;
    ASSERT_TRUE(list);
    EXPECT_EQ(list->record, FixtureOf(102).substr(4, 12));
    auto dirs = ParseHostCommand(FixtureOf(103)).command;
    ASSERT_TRUE(dirs);
    EXPECT_EQ(dirs->record.size(), 528u);
    auto user = ParseHostCommand(FixtureOf(502)).command;
    ASSERT_TRUE(user);
    EXPECT_EQ(user->user, "bob");
    EXPECT_EQ(user->password, "pw");
    auto key = ParseHostCommand(FixtureOf(109)).command;
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "KEY");
    EXPECT_EQ(key->first, 0);
    auto trade = ParseHostCommand(FixtureOf(201)).command;
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->first, 93000);
    EXPECT_EQ(trade->text, "SH600000");
    auto resend = ParseHostCommand(FixtureOf(202)).command;
    ASSERT_TRUE(resend);
    EXPECT_EQ(resend->first, 7);
    EXPECT_EQ(resend->record, Field("SH600000", 20));
    auto mine = ParseHostCommand(FixtureOf(304)).command;
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->text, "SZ000001");
    EXPECT_EQ(mine->first, -1);
    EXPECT_EQ(mine->second, 9);
}

// The old check skipped every prefix that parsed, so removing a length check
// broke nothing. Here each prefix shorter than the command's fields must be
// refused with a reason.
TEST(HostCommand, EveryPrefixShorterThanTheFieldsIsRefused)
{
    for (const auto& f : CommandFixtures()) {
        for (std::size_t n = 0; n < f.fields; ++n) {
            auto parsed = ParseHostCommand(std::string_view(f.bytes).substr(0, n));
            EXPECT_FALSE(parsed.command) << "command " << f.code << ", prefix of " << n << " bytes";
            EXPECT_FALSE(parsed.error.empty()) << "command " << f.code << ", prefix of " << n << " bytes";
        }
        EXPECT_TRUE(ParseHostCommand(std::string_view(f.bytes).substr(0, f.fields)).command) << f.code;
    }
}
