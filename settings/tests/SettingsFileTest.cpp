#include "settings/SettingsFile.h"

#include "SettingsTestSupport.h"
#include "platform/ResourceLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QFileDevice::Permissions Permissions(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).permissions();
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
