#include "settings/SettingsFile.h"

#include "SettingsTestSupport.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/ResourceLimit.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

QFileDevice::Permissions Permissions(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).permissions();
}

// A user of no account here.
constexpr unsigned kOtherUser = 64002;

int CountOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

TEST(SettingsFile, WritesOwnerOnlyAndReplacesWhole)
{
    TempProgramFolder folder;
    auto path = folder.File("user.set");
    ASSERT_TRUE(WriteSettingsFile(path, std::string("abc\0def", 7)));
    std::string bytes;
    ASSERT_TRUE(ReadSettingsFile(path, bytes));
    EXPECT_EQ(bytes, std::string("abc\0def", 7));
    EXPECT_FALSE(Permissions(path) & kOthers);

    // A file that others could read before is replaced by an owner-only one.
    QFile::setPermissions(QString::fromStdString(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ReadOther | QFileDevice::ReadGroup);
    ASSERT_TRUE(WriteSettingsFile(path, "x"));
    ASSERT_TRUE(ReadSettingsFile(path, bytes));
    EXPECT_EQ(bytes, "x");
    EXPECT_FALSE(Permissions(path) & kOthers);
    EXPECT_EQ(QDir(QString::fromStdString(folder.Path())).entryList(QDir::Files).size(), 1)
        << "no temporary left";
}

TEST(SettingsFile, FailedWriteLeavesWhatStoodAndSaysWhy)
{
    TempProgramFolder folder;
    auto blocked = folder.File("no/such/folder/user.set");
    std::string error;
    EXPECT_FALSE(WriteSettingsFile(blocked, "x", &error));
    EXPECT_FALSE(error.empty());

    // A folder in the file's place cannot be replaced: it stays as it was.
    auto path = folder.File("SettingPort.ini");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    EXPECT_FALSE(WriteSettingsFile(path, "PORT=80;", &error));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isDir());

    std::string bytes;
    EXPECT_FALSE(ReadSettingsFile(folder.File("missing"), bytes));
}

TEST(SettingsFile, AFullDiskKeepsTheWholeOldFile)
{
    TempProgramFolder folder;
    auto path = folder.File("user.set");
    ASSERT_TRUE(WriteSettingsFile(path, "kept"));
    {
        // A full disk: no file may grow beyond a few bytes.
        platform::ScopedFileSizeLimit full(8);
        ASSERT_TRUE(full.Applied());
        std::string error;
        EXPECT_FALSE(WriteSettingsFile(path, std::string(64, 'n'), &error));
        EXPECT_FALSE(error.empty());
    }
    std::string bytes;
    ASSERT_TRUE(ReadSettingsFile(path, bytes));
    EXPECT_EQ(bytes, "kept");
    EXPECT_EQ(QDir(QString::fromStdString(folder.Path())).entryList(QDir::Files).size(), 1)
        << "no temporary left";
}

// Mended: a settings file was read with QFile, whole and through links, the
// text's bound of 4 MiB applied after it was in memory. A file another member
// of the folder's group put in its place is refused with one line naming it,
// and the caller keeps its defaults: a link (to /dev/zero it grew the driver
// past 2 GB), a pipe (its open held the start), a file past the bound (64 MiB
// cost 111 MB).
TEST(SettingsFile, AFileThatIsNoSettingsFileIsRefusedWithOneLine)
{
    TempProgramFolder folder;
    const std::string link = folder.File("specialrule.xml");
    ASSERT_TRUE(QFile::link("/dev/zero", QString::fromStdString(link)));
    const std::string fifo = folder.File("kpq.xml");
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/mkfifo", {fifo}));
    const std::string large = folder.File("service.xml");
    ASSERT_TRUE(platform::CreateSparseFile(large, std::int64_t{64} << 20));
    const std::string longer = folder.File("RestartSet.ini");
    ASSERT_TRUE(WriteSettingsFile(longer, std::string(kProfileFileBytes + 1, '\n')));
    const struct
    {
        std::string path;
        std::size_t bound;
        std::string why;
    } cases[] = {
        {link, kSettingsFileBytes, "is a link, which is not followed"},
        {fifo, kSettingsFileBytes, "is no regular file"},
        {large, kSettingsFileBytes, "is longer than 4194304 bytes"},
        {longer, kProfileFileBytes, "is longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        const logcheck::CLogLines lines;
        std::string bytes = "kept";
        EXPECT_FALSE(ReadSettingsFile(c.path, bytes, c.bound)) << c.path;
        EXPECT_EQ(bytes, "kept") << c.path;
        EXPECT_EQ(CountOf(lines.Since(), "the settings file " + c.path + " " + c.why), 1) << lines.Since();
        EXPECT_EQ(CountOf(lines.Since(), "the settings file "), 1) << "one line: " << lines.Since();
    }
    // As long as its bound, a file is read.
    std::string bytes;
    ASSERT_TRUE(WriteSettingsFile(longer, std::string(kProfileFileBytes, '\n')));
    EXPECT_TRUE(ReadSettingsFile(longer, bytes, kProfileFileBytes));
    EXPECT_EQ(bytes.size(), kProfileFileBytes);
}

// A file that holds one user's own choices is used only when it is theirs and
// nobody else may write it: one that the folder's group or others may write,
// or another user's, is named with its owner in one line and not read.
TEST(SettingsFile, OneUsersOwnChoicesAreTakenOnlyFromTheirOwnClosedFile)
{
    TempProgramFolder folder;
    const std::string path = folder.File("user.set");
    ASSERT_TRUE(WritePrivateSettingsFile(path, "choices"));
    const struct
    {
        unsigned mode;
        const char* why; // empty: read
    } modes[] = {{0600, ""},
                 {0644, ""},
                 {0620, "is open to other users (mode 0620)"},
                 {0602, "is open to other users (mode 0602)"}};
    for (const auto& m : modes) {
        std::filesystem::permissions(path, std::filesystem::perms(m.mode),
                                     std::filesystem::perm_options::replace);
        const logcheck::CLogLines lines;
        std::string bytes;
        EXPECT_EQ(ReadPrivateSettingsFile(path, bytes, 100), *m.why == '\0') << m.why;
        EXPECT_EQ(bytes, *m.why == '\0' ? "choices" : "") << m.why;
        if (*m.why) {
            EXPECT_EQ(CountOf(lines.Since(), "the settings file " + path + " " + m.why), 1) << lines.Since();
        }
        // A file of the folder's settings is anybody's to write.
        EXPECT_TRUE(ReadSettingsFile(path, bytes, 100));
    }
    const unsigned user = platform::Process::CurrentUserId();
    if (user != 0)
        GTEST_SKIP() << "another user's file is made by root only; this test runs as user " << user;
    std::filesystem::permissions(path, std::filesystem::perms(0600), std::filesystem::perm_options::replace);
    ASSERT_TRUE(shared_folder_test::RunTool("/bin/chown", {std::to_string(kOtherUser), path}));
    const logcheck::CLogLines lines;
    std::string bytes;
    EXPECT_FALSE(ReadPrivateSettingsFile(path, bytes, 100));
    EXPECT_EQ(CountOf(lines.Since(),
                      "the settings file " + path + " belongs to user " + std::to_string(kOtherUser)),
              1)
        << lines.Since();
}
