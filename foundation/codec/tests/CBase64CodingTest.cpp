/*
 * Pins the text that the base64 encoders write and what the decoders make of whole, cut and
 * invalid text. The stored form is checked through both of its encoders, which differ in line
 * breaks, and is read back by the decoders. The standard form is checked apart, against fixed
 * vectors.
 */
#include "foundation/codec/CBase64Coding.h"

#include <gtest/gtest.h>
#include <string>

TEST(CBase64Coding, StoredFormAppendsAnEqualsAfterWholeGroups)
{
    struct Case
    {
        std::string in;
        std::string stored;
    };
    // The extra "=" appears only when the length is a multiple of 3, zero included: "abc" gives
    // "YWJj=", while "ab" keeps its ordinary "YWI=".
    const Case cases[] = {
        {"", "="},        {"a", "YQ=="},        {"ab", "YWI="},
        {"abc", "YWJj="}, {"abcd", "YWJjZA=="}, {"abcdef", "YWJjZGVm="},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(CBase64Coding::Encode(c.in, out), 1);
        EXPECT_EQ(out, c.stored) << c.in;
        // `out` still holds the first encoder's text, so this also shows that the result replaces
        // it and is not appended.
        EXPECT_EQ(CBase64Coding::EncodeBytes(c.in, out), 1);
        EXPECT_EQ(out, c.stored) << c.in;
        std::string back;
        EXPECT_EQ(CBase64Coding::Decode(c.stored, back), 1) << c.stored;
        EXPECT_EQ(back, c.in);
    }
}

TEST(CBase64Coding, BreaksLinesAfterSeventyTwoCharacters)
{
    std::string out;
    CBase64Coding::Encode(std::string(54, 'x'), out);
    // 54 bytes are 18 groups, 72 characters; the break comes at once, even though only the closing
    // "=" follows.
    ASSERT_EQ(out.size(), 72u + 2 + 1);
    EXPECT_EQ(out.substr(72), "\r\n=");

    CBase64Coding::Encode(std::string(55, 'x'), out);
    // The 55th byte adds two characters and its "==" on the second line.
    ASSERT_EQ(out.size(), 72u + 2 + 2 + 2);
    EXPECT_EQ(out.substr(72, 2), "\r\n");
    EXPECT_EQ(out.substr(76), "==");

    CBase64Coding::Encode(std::string(53, 'x'), out); // 72 characters with the padding: no break
    EXPECT_EQ(out.find('\r'), std::string::npos);

    CBase64Coding::EncodeBytes(std::string(55, 'x'), out);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // 19 groups of 4 on a single line: this encoder writes no breaks.
    EXPECT_EQ(out.size(), 76u);

    // Lengths that end on a break (54, 108) and past one (55, 200); 200 also fills the data with a
    // byte above 127.
    for (std::size_t n : {54u, 55u, 108u, 200u}) {
        const std::string data(n, static_cast<char>(n));
        CBase64Coding::Encode(data, out);
        std::string back;
        EXPECT_EQ(CBase64Coding::Decode(out, back), 1);
        EXPECT_EQ(back, data) << n;
    }
}

TEST(CBase64Coding, DecodeResultFollowsTheEqualsSign)
{
    struct Case
    {
        std::string text;
        int result;
        std::string out;
    };
    // A result of 0 does not by itself mean empty output: "YWJj" lacks the "=" yet keeps its
    // bytes, while a broken group or a bad character drops even the groups already decoded.
    const Case cases[] = {
        {"YWJj", 0, "abc"},         // ends after a whole group, no "="
        {"YWJj=", 1, "abc"},        // "=" opens a group: end
        {"YWJjY===", 1, "abc"},     // "=" second: nothing from the group
        {"YWJjYQ==", 1, "abca"},    // "=" third: one byte
        {"YWJjYWI=", 1, "abcab"},   // "=" fourth: two bytes
        {" YW\tJj\r\n=", 1, "abc"}, // blanks skipped anywhere
        {"YWJj\r\n", 0, ""},        // trailing blanks begin a group that never ends
        {"YWJjYW", 0, ""},          // text ends inside a group
        {"YW*j=", 0, ""},           // invalid character
        {"", 0, ""},
        {"=", 1, ""},
    };
    for (const auto& c : cases) {
        // Old content shows that the output is cleared on failure as well.
        std::string out = "stale";
        EXPECT_EQ(CBase64Coding::Decode(c.text, out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        EXPECT_EQ(CBase64Coding::DecodeBytes(c.text, out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

TEST(CBase64Coding, EveryByteValueRoundTrips)
{
    std::string data;
    for (int i = 0; i < 256; ++i)
        data.push_back(static_cast<char>(i));
    // 256 bytes leave one over after 85 groups, so the round trip covers padding and line breaks
    // along with zero bytes.
    std::string text;
    std::string back;
    CBase64Coding::Encode(data, text);
    EXPECT_EQ(CBase64Coding::Decode(text, back), 1);
    EXPECT_EQ(back, data);
}

// HTTP Basic credentials once went out in the stored form, with an extra "="
// and line breaks that strict proxies refuse.
TEST(CBase64Coding, StandardFormForHttpCredentialsFollowsRfc4648)
{
    // RFC 4648 section 10 vectors.
    EXPECT_EQ(CBase64Coding::EncodeStandard(""), "");
    EXPECT_EQ(CBase64Coding::EncodeStandard("f"), "Zg==");
    EXPECT_EQ(CBase64Coding::EncodeStandard("fo"), "Zm8=");
    EXPECT_EQ(CBase64Coding::EncodeStandard("foo"), "Zm9v");
    EXPECT_EQ(CBase64Coding::EncodeStandard("foob"), "Zm9vYg==");
    EXPECT_EQ(CBase64Coding::EncodeStandard("fooba"), "Zm9vYmE=");
    EXPECT_EQ(CBase64Coding::EncodeStandard("foobar"), "Zm9vYmFy");
    EXPECT_EQ(CBase64Coding::EncodeStandard("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    const std::string longText = CBase64Coding::EncodeStandard(std::string(200, 'u'));
    EXPECT_EQ(longText.find('\r'), std::string::npos);
    // 200 bytes are 66 groups and 2 bytes over, so 67 groups of 4 characters.
    EXPECT_EQ(longText.size(), 268u);
}
