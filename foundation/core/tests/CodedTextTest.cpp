/*
 * Checks that text carries its code page with it and is converted only when a different page is
 * asked for. A plain literal counts as GBK, so Big5 bytes must name their page or they would be
 * read as the wrong characters.
 */
#include "foundation/core/CodedText.h"

#include <gtest/gtest.h>

TEST(CodedText, ALiteralIsGbkAndRunTimeBytesSayTheirPage)
{
    const CodedText literal = "\xc7\xeb"; // 请
    EXPECT_EQ(literal.bytes, "\xc7\xeb");
    EXPECT_EQ(literal.page, CodePage::Gbk);
    EXPECT_EQ(GbkText("name").page, CodePage::Gbk);
    EXPECT_EQ(CodedText("\xa5\xbf", CodePage::Big5).page, CodePage::Big5);
}

TEST(CodedText, ConvertsIntoTheOtherPageAndKeepsTextAlreadyInIt)
{
    struct Case
    {
        const char* what;
        CodedText text;
        CodePage page;
        std::string expected;
    };
    // A character the target page lacks becomes one '?': the two bytes \xa1\x45 shrink to a single
    // byte, and the characters round them are still converted. The kept rows end in \xff, which is
    // no whole character in either page, to show that no conversion is tried when the pages agree.
    const Case cases[] = {
        // 国泰 becomes 國泰: the traditional edition's characters.
        {"GBK to Big5", GbkText("\xb9\xfa\xcc\xa9"), CodePage::Big5, "\xb0\xea\xae\xf5"},
        // 正在重啟程序 stays traditional in GBK.
        {"Big5 to GBK", CodedText("\xa5\xbf\xa6\x62\xad\xab\xb1\xd2\xb5\x7b\xa7\xc7", CodePage::Big5),
         CodePage::Gbk, "\xd5\xfd\xd4\xda\xd6\xd8\x86\xa2\xb3\xcc\xd0\xf2"},
        // 價格‧漲跌: GBK has no "‧".
        {"a Big5 symbol GBK lacks", CodedText("\xbb\xf9\xae\xe6\xa1\x45\xba\xa6\xb6\x5e", CodePage::Big5),
         CodePage::Gbk, "\x83\x72\xb8\xf1?\x9d\x71\xb5\xf8"},
        {"ASCII", CodedText("port 7709", CodePage::Big5), CodePage::Gbk, "port 7709"},
        // Bytes already in the page are not read (not even broken ones).
        {"GBK kept", GbkText("\xb9\xfa\xff"), CodePage::Gbk, "\xb9\xfa\xff"},
        {"Big5 kept", CodedText("\xb0\xea\xff", CodePage::Big5), CodePage::Big5, "\xb0\xea\xff"},
        {"empty", CodedText("", CodePage::Big5), CodePage::Gbk, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InCodePage(c.text, c.page), c.expected) << c.what;
}
