#include "platform/File.h"

#include "platform/FileEvents.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("tickpump-file-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

} // namespace

TEST_F(FileTest, RenameNoReplaceRefusesAnExistingTarget)
{
    ASSERT_TRUE(platform::AppendToFile((m_dir / "a").string(), "A"));
    ASSERT_TRUE(platform::AppendToFile((m_dir / "b").string(), "B"));
    std::string error;
    EXPECT_FALSE(platform::RenameNoReplace((m_dir / "a").string(), (m_dir / "b").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Read(m_dir / "b"), "B");
    EXPECT_TRUE(platform::RenameNoReplace((m_dir / "a").string(), (m_dir / "c").string(), &error));
    EXPECT_EQ(Read(m_dir / "c"), "A");
    EXPECT_FALSE(fs::exists(m_dir / "a"));
}

TEST_F(FileTest, AppendFileKeepsContentAndKeepsOtherWritersOut)
{
    auto path = (m_dir / "log").string();
    ASSERT_TRUE(platform::AppendToFile(path, "old"));
    platform::AppendFile first;
    std::string error;
    ASSERT_TRUE(first.Open(path, true, &error));
    EXPECT_TRUE(first.Append("new", &error));
    EXPECT_EQ(first.Size(), 6);
    platform::AppendFile second;
    EXPECT_FALSE(second.Open(path, true, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(second.Open(path, false, &error));
    first.Close();
    EXPECT_EQ(Read(path), "oldnew");
}

TEST_F(FileTest, SparseFileHasTheSize)
{
    auto path = (m_dir / "big").string();
    ASSERT_TRUE(platform::CreateSparseFile(path, 10'485'760));
    EXPECT_EQ(fs::file_size(path), 10'485'760u);
}

TEST_F(FileTest, AWholeReplacementIsOnTheDiskBeforeAndAfterItsRename)
{
    const std::string path = (m_dir / "settings.ini").string();
    ASSERT_TRUE(platform::AppendToFile(path, "old"));
    std::vector<platform::FileEvent> events;
    std::string renamed;
    platform::SetFileEventObserver([&](platform::FileEvent event, const std::string& name) {
        events.push_back(event);
        if (event == platform::FileEvent::Rename)
            renamed = name;
    });
    std::string error;
    const bool ok = platform::ReplaceFileWhole(path, "new", &error);
    platform::SetFileEventObserver({});
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(events,
              (std::vector<platform::FileEvent>{platform::FileEvent::SyncFile, platform::FileEvent::Rename,
                                                platform::FileEvent::SyncFolder}));
    EXPECT_EQ(renamed, path);
    EXPECT_EQ(Read(path), "new");
}
