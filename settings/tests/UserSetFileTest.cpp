/*
 * Checks how UserSetFile turns UserSettings into a fixed-layout binary file and back. Golden
 * builds the expected bytes by hand from literal offsets, so encoder and decoder are each compared
 * with an independent layout and not merely with each other. Sample supplies the settings behind
 * those bytes, and a change to one must be matched in the other. The later tests alter, cut or
 * lengthen the bytes before decoding them.
 */
#include "settings/UserSetFile.h"

#include "SettingsTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Stores the value low byte first whatever the host's byte order: -5 becomes FB FF FF FF. The
// buffer must already reach offset + 4, as nothing here grows it.
void Put32(std::string& bytes, std::size_t offset, std::int32_t value)
{
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

// Writes no terminator; the zero bytes Golden fills its buffer with end the text and pad the
// field.
void PutText(std::string& bytes, std::size_t offset, const std::string& text)
{
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

UserSettings Sample()
{
    UserSettings s;
    s.igPos = {-5, 30, 700, 900};
    s.interfaceDlgAutoHide = 0;
    s.userName = "trader01";
    s.password = "secret";
    s.saveUser = 1;
    s.savePass = 1;
    s.autoSignIn = 1;
    s.autoHide = 1;
    s.filterVarrant = 0;
    s.proxy = {3, "10.0.0.8", 1080, "pxuser", "pxpass"};
    return s;
}

// The file laid out by the offsets of its two versions.
std::string Golden(int version, const std::string& password, const std::string& proxyPassword)
{
    std::string bytes(version == 2 ? 252 : 248, '\0');
    // Version 2 inserts one four-byte field at 120, so everything from the proxy type on moves by
    // 4: the port lies at 164 in version 1 and at 168 in version 2.
    std::size_t shift = version == 2 ? 4 : 0;
    Put32(bytes, 0, version);
    Put32(bytes, 4, -5);
    Put32(bytes, 8, 30);
    Put32(bytes, 12, 700);
    Put32(bytes, 16, 900);
    Put32(bytes, 20, 0);
    PutText(bytes, 24, "trader01");
    PutText(bytes, 64, password);
    Put32(bytes, 104, 1);
    Put32(bytes, 108, 1);
    Put32(bytes, 112, 1);
    Put32(bytes, 116, 1);
    if (version == 2)
        Put32(bytes, 120, 0);
    Put32(bytes, 120 + shift, 3);
    PutText(bytes, 124 + shift, "10.0.0.8");
    Put32(bytes, 164 + shift, 1080);
    PutText(bytes, 168 + shift, "pxuser");
    PutText(bytes, 208 + shift, proxyPassword);
    return bytes;
}

} // namespace

TEST(UserSetFile, WritesBothVersionsByteForByte)
{
    // Sample holds plain passwords, yet the expected fields are empty: the password fields come
    // from the last two arguments, not from the settings.
    EXPECT_EQ(UserSetFile::Encode(Sample(), 1, {}, {}), Golden(1, "", ""));
    EXPECT_EQ(UserSetFile::Encode(Sample(), 2, {}, {}), Golden(2, "", ""));
    EXPECT_EQ(UserSetFile::Encode(Sample(), 1, "AbCd", "EfGh"), Golden(1, "AbCd", "EfGh"));
}

TEST(UserSetFile, UserNameIsZeroWhenNotSavedAndCutTo39Bytes)
{
    auto s = Sample();
    s.saveUser = 0;
    auto bytes = UserSetFile::Encode(s, 1, {}, {});
    EXPECT_EQ(bytes.substr(24, 40), std::string(40, '\0'));

    s.saveUser = 1;
    s.userName = std::string(45, 'u');
    bytes = UserSetFile::Encode(s, 1, {}, {});
    // The field is 40 bytes and its last stays zero, so 45 letters are cut to 39.
    EXPECT_EQ(bytes.substr(24, 40), std::string(39, 'u') + '\0');
    UserSettings read;
    UserSetFile::Decode(bytes, read);
    EXPECT_EQ(read.userName, std::string(39, 'u'));
}

TEST(UserSetFile, ReadsBothVersionsBack)
{
    for (int version : {1, 2}) {
        UserSettings read;
        auto found = UserSetFile::Decode(Golden(version, "pw", "ppw"), read);
        EXPECT_TRUE(found.complete);
        EXPECT_EQ(found.version, version);
        EXPECT_EQ(found.passwordField, "pw");
        EXPECT_EQ(found.proxyPasswordField, "ppw");
        auto expected = Sample();
        EXPECT_EQ(read.igPos, expected.igPos);
        EXPECT_EQ(read.userName, expected.userName);
        EXPECT_EQ(read.autoHide, 1);
        EXPECT_EQ(read.filterVarrant, version == 2 ? 0 : 1) << "version 1 carries no FilterVarrant";
        ProxySettings proxy = expected.proxy;
        // Decode hands the password fields back in its result and leaves the one in the settings
        // empty.
        proxy.password.clear();
        EXPECT_EQ(ProxyFields(read.proxy), ProxyFields(proxy));
    }
}

TEST(UserSetFile, VersionFieldAloneDecidesTheLayout)
{
    // Any version but 2 reads as version 1, whatever product reads it.
    auto bytes = Golden(1, "", "");
    // The bytes keep the 248-byte layout; the result reports version 1, not the 7 stored.
    Put32(bytes, 0, 7);
    UserSettings read;
    auto found = UserSetFile::Decode(bytes, read);
    EXPECT_EQ(found.version, 1);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(read.proxy.type, 3);
    EXPECT_EQ(read.proxy.port, 1080);
    EXPECT_EQ(read.proxy.host, "10.0.0.8");
}

TEST(UserSetFile, TruncatedFileKeepsTheFieldsReadAndDefaultsForTheRest)
{
    for (int version : {1, 2}) {
        auto bytes = Golden(version, "pw", "ppw");
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            UserSettings read;
            auto found = UserSetFile::Decode(std::string_view(bytes).substr(0, n), read);
            EXPECT_FALSE(found.complete) << n;
            // A field is taken only when whole.
            EXPECT_EQ(read.igPos.left, n >= 8 ? -5 : 0) << n;
            // The name's field spans 24 to 63, so at 63 bytes all eight letters are present but
            // the name still reads empty.
            EXPECT_EQ(read.userName, n >= 64 ? "trader01" : "") << n;
            EXPECT_EQ(read.proxy.port, n >= 168 + (version == 2 ? 4u : 0u) ? 1080 : 0) << n;
            // This field ends the file, so every cut leaves it incomplete, even one past the last
            // letter of "ppw".
            EXPECT_EQ(found.proxyPasswordField.empty(), true) << n;
        }
    }
}

TEST(UserSetFile, LongerFileReadsItsLayoutAndIgnoresTheRest)
{
    auto bytes = Golden(1, "", "") + std::string(1000, '\x7f');
    UserSettings read;
    auto found = UserSetFile::Decode(bytes, read);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(read.proxy.user, "pxuser");
}
