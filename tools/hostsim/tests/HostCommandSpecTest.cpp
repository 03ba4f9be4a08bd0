/*
 * Checks the path from a textual command spec to the bytes of a host command. Most specs are built
 * into bytes and read back by the host command parser, so builder and parser have to agree on
 * code, fields and record. Request records are also compared with what the resend builders give
 * for the same values, and a few fixed offsets pin those builders down, since a comparison with
 * them alone would not notice a changed layout. The remaining tests cover refused specs, raw bytes
 * and reading specs from a script file.
 */
#include "tools/hostsim/HostCommandSpec.h"

#include "hostlink/wire/HostCommand.h"
#include "hostlink/wire/ReSendRequest.h"
#include "testsupport/TempFolder.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// The spec "101" carries no arguments, so its product id and build text come from here; the table
// test expects these same values back.
const HostInfoSpec kInfo{123, "70415", "Wren Host"};

// Builds the form and parses the bytes again, reporting a failure on either side with the form's
// text. Expectations are used because a fatal gtest assertion cannot stand in a function that
// returns a value.
HostCommand Parsed(const std::string& form)
{
    std::string error;
    auto bytes = BuildCommandFromSpec(form, kInfo, &error);
    EXPECT_TRUE(bytes.has_value()) << form << ": " << error;
    // A failed build still goes on with an empty string, so the missing optional is not
    // dereferenced.
    auto parsed = ParseHostCommand(bytes ? *bytes : std::string());
    EXPECT_TRUE(parsed.command.has_value()) << form << ": " << parsed.error;
    // After a failed parse the caller gets a default command, and its own checks then fail without
    // a crash.
    return parsed.command.value_or(HostCommand{});
}

} // namespace

TEST(HostCommandSpec, EveryCommandOfTheTableIsBuiltWithItsFields)
{
    for (int code : {2, 3, 4, 7, 105, 106, 107, 108, 203})
        EXPECT_EQ(Parsed(std::to_string(code)).code, code);
    EXPECT_EQ(Parsed("11:SH").text, "SH");
    EXPECT_EQ(Parsed("22:SZ").text, "SZ");
    const HostCommand info = Parsed("101");
    EXPECT_EQ(info.hostInfo.productId, 123);
    EXPECT_EQ(info.hostInfo.buildText, "70415");
    EXPECT_EQ(Parsed("102:LIST").record.substr(4), "LIST");
    const std::string dirs = Parsed("103:/mine,/news").record;
    // 528 is 8 leading bytes and two fields of 260: the first path starts at 8, the second at 8 +
    // 260 = 268. The size is asserted first because substr throws when its start lies past the
    // end.
    ASSERT_EQ(dirs.size(), 528u);
    // Six characters are compared for a path of five, so the terminating zero is checked too.
    EXPECT_EQ(dirs.substr(8, 6), std::string("/mine\0", 6));
    EXPECT_EQ(dirs.substr(268, 6), std::string("/news\0", 6));
    const HostCommand user = Parsed("104:alice/pw");
    EXPECT_EQ(user.user, "alice");
    EXPECT_EQ(user.password, "pw");
    EXPECT_EQ(Parsed("502:bob/x").user, "bob");
    EXPECT_EQ(Parsed("109:key").text, "key");
    const HostCommand trade = Parsed("201:SH600000,93000");
    EXPECT_EQ(trade.text, "SH600000");
    EXPECT_EQ(trade.first, 93000);
    const HostCommand mine = Parsed("304:SH600000,-1,5");
    EXPECT_EQ(mine.text, "SH600000");
    EXPECT_EQ(mine.first, -1);
    EXPECT_EQ(mine.second, 5);
}

TEST(HostCommandSpec, EveryRequestFormIsBuiltWithItsLayout)
{
    struct Case
    {
        const char* form;
        std::int32_t type;
        std::string record;
    };
    const std::vector<Case> cases = {
        {"202:10:SH600000,100", 10, resend::BuildSingleStock("SH600000", 100)},
        {"202:1:5/7/-1/9,SH600000/SZ000001", 1,
         resend::BuildTraceList({5, 7, -1, 9}, {"SH600000", "SZ000001"})},
        {"202:33:3,11/22,SH600000/SH600001", 33,
         resend::BuildMultiChart33(3, {11, 22}, {"SH600000", "SH600001"})},
        {"202:57:3/4,11/22,SH600000/SH600001", 57,
         resend::BuildMultiChart57({3, 4}, {11, 22}, {"SH600000", "SH600001"})},
        {"202:34:SH600000,3,4,10", 34, resend::BuildPeriodList("SH600000", 3, 4, 10)},
        {"202:24:2,SZ000001,52/55,1/2", 24, resend::BuildChips(2, "SZ000001", {52, 55}, {1, 2})},
        {"202:40:SH600000/SZ000001", 40, resend::BuildLabelList({"SH600000", "SZ000001"})},
        {"202:65:SH600000", 65, resend::BuildLabelList({"SH600000"})},
        {"202:23:SH600000,1,2,3,4", 23, resend::BuildExtData("SH600000", 1, 2, 3, 4)},
        {"202:25:930,1500", 25, resend::BuildTimeRange(930, 1500)},
        {"202:22:42", 22, resend::BuildValue(42)},
        {"202:32:2,3,foreign", 32, resend::BuildInstitutional(2, 3, "foreign")},
        {"202:61:77", 61, resend::BuildSequence(77)},
        {"202:56:600000", 56, resend::BuildTextKey("600000")},
        {"202:63", 63, ""},
        {"202:1003", 1003, ""},
        {"202:10:SH600000,100@10", 10, resend::BuildSingleStock("SH600000", 100).substr(0, 10)},
    };
    for (const auto& c : cases) {
        const HostCommand command = Parsed(c.form);
        EXPECT_EQ(command.code, kCmdReSend) << c.form;
        EXPECT_EQ(command.first, c.type) << c.form;
        // The record leaves out the request type, which is read into first; forms without
        // arguments therefore have an empty record.
        EXPECT_EQ(command.record, c.record) << c.form;
    }
    // The forms' offsets as the host lays them out.
    const std::string single = resend::BuildSingleStock("SH600000", 0x01020304);
    ASSERT_EQ(single.size(), 24u);
    EXPECT_EQ(single.substr(4, 9), std::string("SH600000\0", 9));
    // The count fills the last 4 of the 24 bytes, lowest byte first, so 0x01020304 reads 04 03 02
    // 01. Four different bytes are used so that a swapped order shows.
    EXPECT_EQ(single.substr(20), "\x04\x03\x02\x01");
    const std::string trace = resend::BuildTraceList({1}, {"SH600000"});
    EXPECT_EQ(trace.size(), 56u);
    EXPECT_EQ(trace.substr(40, 4), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(trace.substr(44, 8), "SH600000");
    EXPECT_EQ(resend::BuildMultiChart57({3}, {1}, {"SH600000"}).size(), 220u);
    EXPECT_EQ(resend::BuildChips(1, "SZ000001", {52}, {1}).size(), 56u);
}

TEST(HostCommandSpec, MalformedSpecsAreRefused)
{
    for (const char* form :
         {"x", "202", "202:10", "202:10:SH600000", "202:10:SH600000,abc", "202:1:x,SH600000", "202:63:extra",
          "202:10:SH600000,1@-1", "raw:abc", "raw:zz", "107:extra"}) {
        // Declared inside the loop so that a message left by one form cannot satisfy the check for
        // the next.
        std::string error;
        EXPECT_FALSE(BuildCommandFromSpec(form, kInfo, &error).has_value()) << form;
        EXPECT_FALSE(error.empty()) << form;
    }
    std::string error;
    // Raw hex goes out as it stands: 07 00 00 00 is code 7 with its low byte first, and 41 is "A".
    // The expected string needs its length of 5, or it would end at the first zero.
    EXPECT_EQ(BuildCommandFromSpec("raw:0700000041", kInfo, &error), std::string("\x07\0\0\0A", 5));
    EXPECT_EQ(SpecCode("104:alice/secret"), 104);
}

TEST(HostCommandSpec, ScriptsSkipBlankAndCommentLines)
{
    CTempFolder folder;
    const std::string path = folder / "script.txt";
    {
        // The inner block closes the file, which flushes it, before the script is read by its
        // path.
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# the host's commands\n107\n\n  108  \r\n202:10:SH600000,5\n");
    }
    std::vector<std::string> specs;
    std::string error;
    ASSERT_TRUE(ReadCommandScript(path, specs, &error)) << error;
    // The comment and the empty line are gone, and "  108  " with its carriage return is trimmed
    // to "108".
    EXPECT_EQ(specs, (std::vector<std::string>{"107", "108", "202:10:SH600000,5"}));
    EXPECT_FALSE(ReadCommandScript(folder / "missing", specs, &error));
}
