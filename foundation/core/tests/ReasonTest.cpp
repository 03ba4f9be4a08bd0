// A reason is worded by the text source it is given: its values in place of
// its "%s", each detail inside the source's brackets, nothing of a key read as
// a format.
#include "foundation/core/Reason.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Stands in for a language table. A key the table lacks comes back as its own text, so a mistyped
// key shows up in the compared result instead of as an empty string.
std::string Texts(std::string_view key)
{
    // The transparent std::less<> lets find take the string_view as it is, without building a
    // std::string for each lookup.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"ServerUnreachable", "server %s unreachable"},
        {"ProxyCannotReach", "proxy %s cannot reach %s"},
        {"Detail", " <%s>"},
        {"SocketRefused", "refused"},
        {"Percent", "100%% of %s"},
        {"PeerWords", "%s"},
    };
    const auto found = table.find(key);
    return found == table.end() ? std::string(key) : found->second;
}

} // namespace

TEST(Reason, IsWordedByItsTextSourceWithItsValuesAndDetails)
{
    struct Case
    {
        const char* name;
        Reason reason;
        std::string worded;
    };
    // The nested case shows that brackets go on at each level: "refused" becomes " <refused>"
    // behind t:3's text, and that whole text is then wrapped again behind s:2's.
    const Case cases[] = {
        {"values in order", Reason("ProxyCannotReach", {"p:1", "s:2"}), "proxy p:1 cannot reach s:2"},
        {"a detail in brackets", Reason("ServerUnreachable", {"s:2"}, {Reason("SocketRefused")}),
         "server s:2 unreachable <refused>"},
        {"a detail with its own detail",
         Reason("ServerUnreachable", {"s:2"},
                {Reason("ServerUnreachable", {"t:3"}, {Reason("SocketRefused")})}),
         "server s:2 unreachable <server t:3 unreachable <refused>>"},
        {"a missing value leaves nothing", Reason("ProxyCannotReach", {"p:1"}), "proxy p:1 cannot reach "},
        {"a value is never a format", Reason("ServerUnreachable", {"%s%n%x"}), "server %s%n%x unreachable"},
        {"%% is one %", Reason("Percent", {"it"}), "100% of it"},
        {"another's words as they are", PeerWords("HTTP/1.1 407 %s"), "HTTP/1.1 407 %s"},
        {"no reason", Reason(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordReason(c.reason, Texts, CodePage::Gbk), c.worded) << c.name;
    EXPECT_EQ(WordReason(Reason("SocketRefused"), nullptr, CodePage::Gbk), "") << "no text source, no words";
}

// Mended: a Big5 text of the traditional table took a server's GBK name as
// its bytes stood, and the whole showed garbled. The values go in in the
// text's page.
TEST(Reason, ATextOfTheTraditionalTableTakesItsValuesInBig5)
{
    // Both names are 4 bytes long, and so is the text on each side of the "%s" below. In the
    // filled text the name therefore takes bytes 4 to 7 and the tail starts at byte 8.
    const char* const gbkName = "\xb9\xfa\xcc\xa9";                  // 国泰
    const char* const big5Name = "\xb0\xea\xae\xf5";                 // 國泰
    const std::string failed = "\xb3\x73\xbd\x75%s\xa5\xa2\xb1\xd1"; // 連線%s失敗
    const std::string filled = "\xb3\x73\xbd\x75\xb0\xea\xae\xf5\xa5\xa2\xb1\xd1";
    EXPECT_EQ(FillText(failed, CodePage::Big5, {GbkText(gbkName)}), filled);
    EXPECT_EQ(FillText(failed, CodePage::Big5, {CodedText(big5Name, CodePage::Big5)}), filled)
        << "a value in the text's page goes in as it stands";
    // The character keeps its traditional form, \x87\xf8, and is not simplified to the \xb9\xfa of
    // gbkName: only the page changes.
    EXPECT_EQ(FillText("%s", CodePage::Gbk, {CodedText(big5Name, CodePage::Big5)}), "\x87\xf8\xcc\xa9")
        << "the other way too: 國泰 in GBK";

    // Each key but "Detail" gets the same Big5 text, so the reason and its detail both have a
    // place for a name.
    const auto traditional = [&failed](std::string_view key) {
        return key == "Detail" ? std::string(" <%s>") : failed;
    };
    // The names are handed over as plain GBK bytes, with no page named, and must come out in Big5
    // at both levels.
    EXPECT_EQ(
        WordReason(Reason("Failed", {gbkName}, {Reason("Failed", {gbkName})}), traditional, CodePage::Big5),
        filled.substr(0, 4) + big5Name + filled.substr(8) + " <" + filled + ">");
}

TEST(FillPlaceholders, FillsEachKindWithValuesNeverReadAsFormats)
{
    const CodePage gbk = CodePage::Gbk;
    // Values are texts already: "304" goes in for "%x" as it stands, with no conversion to
    // hexadecimal.
    EXPECT_EQ(FillPlaceholders("V%s %x %d", gbk, {"1.0", "304", "20131212"}), "V1.0 304 20131212");
    EXPECT_EQ(FillPlaceholders("%s driver", gbk, {"%s%n%d"}), "%s%n%d driver");
    EXPECT_EQ(FillPlaceholders("100%% %s", gbk, {"x"}), "100% x");
    EXPECT_EQ(FillPlaceholders("%s and %s", gbk, {"one"}), "one and ");
    EXPECT_EQ(FillPlaceholders("tail %", gbk, {}), "tail %");
    // The "%d" stays in the text and the second value is left over.
    EXPECT_EQ(FillText("%s %d", gbk, {"a", "b"}), "a %d") << "FillText fills \"%s\" alone";
}

TEST(Reason, IsLoggedByItsKeyValuesAndDetails)
{
    // The log form needs no text source: values stand in parentheses and details in square
    // brackets, and a reason without either is its bare key.
    EXPECT_EQ(ReasonForLog(Reason("ServerUnreachable", {"s:2"}, {Reason("SocketOther", {"7"})})),
              "ServerUnreachable(s:2) [SocketOther(7)]");
    EXPECT_EQ(ReasonForLog(Reason("ConnectionEnded")), "ConnectionEnded");
}
