// The older stored form of saved passwords (Base64 of DES keyed with the user
// name) is still read, and its passwords move into the secret store.
#include "SettingsTestSupport.h"
#include "settings/CSettingsManager.h"
#include "settings/ISettingsPeers.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

namespace {

// An old settings file is written to the folder, ReadUserSet imports it, and the result is checked
// in three places: the passwords in m_user, the entries in the store and the blanked fields of the
// rewritten file. The tests of the cipher alone call the static functions and need no fixture.
class LegacyPasswords : public testing::Test
{
protected:
    // The store is set before any read, because ReadUserSet moves the passwords there while it
    // reads.
    LegacyPasswords() : m_settings("CHS") { m_settings.SetSecretStore(&m_store); }

    std::string Read(const std::string& name)
    {
        std::string bytes;
        EXPECT_TRUE(ReadSettingsFile(m_folder.File(name), bytes)) << name;
        return bytes;
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(WriteSettingsFile(m_folder.File(name), bytes));
    }
    // A "\user.set" as the older program wrote it, passwords encrypted.
    std::string OldUserSet(int version)
    {
        // The proxy password in the struct stays empty. The encrypted texts go to Encode as
        // separate arguments, each keyed with the user name it belongs to: the sign-in name for
        // one, the proxy user for the other.
        UserSettings old;
        old.userName = "trader01";
        old.autoSignIn = 1;
        old.proxy = {3, "10.0.0.8", 1080, "pxuser", ""};
        return UserSetFile::Encode(old, version, CSettingsManager::EncryptText("pw-123", "trader01"),
                                   CSettingsManager::EncryptText("pxpass", "pxuser"));
    }

    TempProgramFolder m_folder;
    CMemorySecretStore m_store;
    CSettingsManager m_settings;
};

} // namespace

// The text is padded with zeros to whole blocks of 8 bytes, and Base64 turns each 3 bytes begun
// into 4 characters. So 9 characters become 16 bytes and then 24 characters, and 25 become 32
// bytes and then 44. A full block gets no extra one (8 gives 12, as 1 does), and empty text stays
// empty.
TEST(CSettingsManagerCrypt, EncryptedTextLengthFollowsTheBlocks)
{
    struct Case
    {
        std::size_t length;
        std::size_t encoded;
    };
    const Case cases[] = {{0, 0},   {1, 12},  {8, 12},  {9, 24}, {16, 24},
                          {17, 32}, {24, 32}, {25, 44}, {32, 44}};
    for (const auto& c : cases)
        EXPECT_EQ(CSettingsManager::EncryptText(std::string(c.length, 'p'), "key").size(), c.encoded)
            << c.length;
}

TEST(CSettingsManagerCrypt, DecryptReversesEncryptForEveryKeyLength)
{
    // The keys are 0, 1, 8, 9, 16 and 19 bytes long, which covers both sides of the 8-byte step
    // and of the 16-byte limit. The texts include whole blocks and partly filled ones, whose
    // padding must be gone after decryption.
    for (const std::string key :
         {"", "u", "trader01", "trader012", "0123456789abcdef", "0123456789abcdefXYZ"}) {
        for (const std::string text : {"a", "pw-123", "exactly8", "a password of 24 bytes!!"}) {
            auto stored = CSettingsManager::EncryptText(text, key);
            EXPECT_NE(stored, text);
            EXPECT_EQ(CSettingsManager::DecryptText(stored, key), text) << key << " " << text;
        }
    }
    // Key bytes beyond 16 are ignored.
    EXPECT_EQ(CSettingsManager::EncryptText("pw", "0123456789abcdefXYZ"),
              CSettingsManager::EncryptText("pw", "0123456789abcdef"));
}

TEST(CSettingsManagerCrypt, BadStoredTextGivesAnEmptyPassword)
{
    EXPECT_EQ(CSettingsManager::DecryptText("", "k"), "");
    // "*" and "!" are not in the Base64 alphabet.
    EXPECT_EQ(CSettingsManager::DecryptText("not*base64!", "k"), "");
    auto stored = CSettingsManager::EncryptText("pw-123", "trader01");
    // A wrong key must not give the password; what it gives instead is left open, since DES itself
    // carries no check of the key.
    EXPECT_NE(CSettingsManager::DecryptText(stored, "other"), "pw-123");
}

TEST_F(LegacyPasswords, OldUserSetPasswordsMoveToTheStoreAndTheFieldsAreBlanked)
{
    for (int version : {1, 2}) {
        // Without this the second pass could find the secrets of the first and pass without
        // importing anything.
        m_store.secrets.clear();
        auto old = OldUserSet(version);
        Write("user.set", old);
        CSettingsManager settings("CHS");
        settings.SetSecretStore(&m_store);
        ASSERT_EQ(settings.ReadUserSet(), 1);
        EXPECT_EQ(settings.m_user.password, "pw-123");
        EXPECT_EQ(settings.m_user.proxy.password, "pxpass");
        // The store's key is "user/" and the user name, or "proxy/" and the proxy user, "@" and
        // the proxy address. Changing this form would leave secrets that are already stored
        // unfound.
        EXPECT_EQ(m_store.secrets["user/trader01"], "pw-123");
        EXPECT_EQ(m_store.secrets["proxy/pxuser@10.0.0.8"], "pxpass");

        auto now = Read("user.set");
        // Fatal, because substr throws when it starts behind the end. The two password fields are
        // 40 bytes each, at 64 and 208, and the second ends the file: 208 + 40 = 248.
        ASSERT_EQ(now.size(), 248u) << "rewritten in the layout of this product";
        EXPECT_EQ(now.substr(64, 40), std::string(40, '\0'));
        EXPECT_EQ(now.substr(208, 40), std::string(40, '\0'));
        // The comparison starts at byte 4, so the first four bytes may differ from the old file.
        EXPECT_EQ(now.substr(4, 60), old.substr(4, 60)) << "other fields kept";

        // The next start finds the passwords in the store.
        CSettingsManager next("CHS");
        // The file is blank by now, so this manager can get the passwords only from the store.
        next.SetSecretStore(&m_store);
        next.ReadUserSet();
        EXPECT_EQ(next.m_user.password, "pw-123");
        EXPECT_EQ(next.m_user.proxy.password, "pxpass");
    }
}

TEST_F(LegacyPasswords, WithoutSecretStoreTheImportedPasswordsLastOnlyThisRun)
{
    // Switched off after the constructor has set the store, so the read has to notice it when it
    // wants to save.
    m_store.available = false;
    Write("user.set", OldUserSet(1));
    testing::internal::CaptureStderr();
    ASSERT_EQ(m_settings.ReadUserSet(), 1);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_settings.m_user.password, "pw-123");
    EXPECT_NE(log.find("no secret store is available"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw-123"), std::string::npos);
    // The field is blanked even though the password was saved nowhere, which is why it lasts only
    // for this run.
    EXPECT_EQ(Read("user.set").substr(64, 40), std::string(40, '\0'));
}

TEST_F(LegacyPasswords, OlderXmlSettingsAreReadAndTheirPasswordsMoved)
{
    auto password = CSettingsManager::EncryptText("pw-123", "trader01");
    auto proxyPassword = CSettingsManager::EncryptText("pxpass", "pxuser");
    // The folder holds no user.set, so ReadUserSet goes on to this older file. UserName and
    // Password occur twice, at the top and inside Proxy, and must not be mixed up: each password
    // opens only with the name next to it.
    Write("tickpump.xml",
          "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<TICKPUMP><IGPos><Left>5</Left><Top>6</Top>"
          "<Right>7</Right><Bottom>8</Bottom></IGPos><interfacedlgautohide>0</interfacedlgautohide>"
          "<UserName>trader01</UserName><Password>" +
              password +
              "</Password><SaveUser>1</SaveUser><SavePass>1</SavePass><AutoSignIn>x</AutoSignIn>"
              "<Proxy><Type>4</Type><Address>p.local</Address><Port>3128</Port>"
              "<UserName>pxuser</UserName><Password>" +
              proxyPassword + "</Password></Proxy><Servers><S ID=\"3\"/></Servers></TICKPUMP>");
    EXPECT_EQ(m_settings.ReadUserSet(), 1);
    const auto& user = m_settings.m_user;
    EXPECT_EQ(user.igPos, (ScreenRect{5, 6, 7, 8}));
    EXPECT_EQ(user.interfaceDlgAutoHide, 0);
    EXPECT_EQ(user.userName, "trader01");
    EXPECT_EQ(user.password, "pw-123");
    EXPECT_EQ(user.savePass, 1);
    EXPECT_EQ(user.autoSignIn, 0) << "text without a number reads 0";
    // The expected password is the plain one, so this also shows that the proxy's text was
    // decrypted with "pxuser".
    ProxySettings expected{4, "p.local", 3128, "pxuser", "pxpass"};
    EXPECT_EQ(ProxyFields(user.proxy), ProxyFields(expected));

    auto now = Read("tickpump.xml");
    EXPECT_EQ(now.find(password), std::string::npos) << "password blanked";
    EXPECT_EQ(now.find(proxyPassword), std::string::npos);
    EXPECT_NE(now.find("<S ID=\"3\"/>"), std::string::npos) << "the older server list stays";
    EXPECT_NE(now.find("encoding=\"gb2312\""), std::string::npos);

    // Without a sign-in page no user.set is written: the next start reads the
    // blanked older file again and finds the passwords in the store.
    CSettingsManager next("CHS");
    next.SetSecretStore(&m_store);
    EXPECT_EQ(next.ReadUserSet(), 1);
    EXPECT_EQ(next.m_user.password, "pw-123");
    EXPECT_EQ(next.m_user.proxy.password, "pxpass");
}

TEST_F(LegacyPasswords, BrokenXmlSettingsAreReportedByPositionNotContent)
{
    auto password = CSettingsManager::EncryptText("pw-123", "trader01");
    // The text breaks off inside a tag, after the name and password are complete. The read still
    // takes nothing from it, and the user name stays empty.
    Write("tickpump.xml",
          "<TICKPUMP><UserName>trader01</UserName><Password>" + password + "</Password><Save");
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_settings.ReadUserSet(), 0);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tickpump.xml set doc faild. offset="), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(m_settings.m_user.userName, "");
}

// Stored passwords as the older program left them, as fixed text: DES of the
// zero-padded password keyed with the user name (bits lowest first), computed
// apart from the code under test with the reference cipher of the codec tests,
// then Base64. The older encoder added one "=" more when the byte count is a
// multiple of 3 (24 bytes: 33 characters); both forms are read.
TEST(CSettingsManagerCrypt, OlderStoredPasswordsGiveTheirPasswords)
{
    // A round trip cannot notice encryption and decryption changing in the same way; fixed texts
    // can. Both passwords here have 6 bytes, padded to one block and so 12 characters.
    EXPECT_EQ(CSettingsManager::DecryptText("ZL6YcliEmtU=", "trader01"), "pw-123");
    EXPECT_EQ(CSettingsManager::DecryptText("PngrMkdRIsI=", "pxuser"), "pxpass");
    EXPECT_EQ(CSettingsManager::DecryptText("6A7AXI8kBvHzdfOyxdhx5d9GKF2nOzFL", "trader01"),
              "a password of 24 bytes!!");
    EXPECT_EQ(CSettingsManager::DecryptText("6A7AXI8kBvHzdfOyxdhx5d9GKF2nOzFL=", "trader01"),
              "a password of 24 bytes!!");
}

// The form written is standard Base64 with "=" padding: 12 characters for 8
// bytes, 32 for 24, no extra "=" and no line breaks.
TEST(CSettingsManagerCrypt, EncryptWritesStandardBase64)
{
    EXPECT_EQ(CSettingsManager::EncryptText("pw-123", "trader01"), "ZL6YcliEmtU=");
    // 24 bytes is the length at which the older encoder added its extra "=", so this pins the
    // difference between the two forms.
    EXPECT_EQ(CSettingsManager::EncryptText("a password of 24 bytes!!", "trader01"),
              "6A7AXI8kBvHzdfOyxdhx5d9GKF2nOzFL");
}

TEST_F(LegacyPasswords, OldUserSetWithFixedStoredPasswordsIsImported)
{
    UserSettings old;
    old.userName = "trader01";
    old.autoSignIn = 1;
    old.proxy = {3, "10.0.0.8", 1080, "pxuser", ""};
    // OldUserSet takes its texts from EncryptText; here they are fixed, so the import is tested
    // without the encoder under test.
    Write("user.set", UserSetFile::Encode(old, 1, "ZL6YcliEmtU=", "PngrMkdRIsI="));
    ASSERT_EQ(m_settings.ReadUserSet(), 1);
    EXPECT_EQ(m_settings.m_user.password, "pw-123");
    EXPECT_EQ(m_settings.m_user.proxy.password, "pxpass");
    EXPECT_EQ(m_store.secrets["user/trader01"], "pw-123");
}
