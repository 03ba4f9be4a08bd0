#include "maintenance/CBodyFile.h"

#include "maintenance/tests/UpgradeTestSupport.h"

#include <gtest/gtest.h>
#include <string>

using namespace upgrade_test;

// A body left by one user's driver is removed by another's, and the archive
// kept from it moved in by another's: where the folder is its group's, both
// are the group's to read and write; where it is its owner's alone, the
// owner's alone.
TEST(CBodyFile, TheBodyAndWhatIsKeptOfItHaveTheSharingOfTheirFolder)
{
    struct Case
    {
        unsigned folderMode;
        unsigned fileMode;
    };
    for (const Case& c : {Case{0700, 0600}, Case{02775, 0660}}) {
        CTempFolder temp;
        fs::permissions(temp.Path(), fs::perms(c.folderMode));
        platform::FileError error;
        auto folder = platform::FolderHandle::Open(temp.Path(), &error);
        ASSERT_TRUE(folder) << error.text;
        CBodyFile body;
        std::string why;
        ASSERT_TRUE(body.Begin(std::move(*folder), 1024, &why)) << why;
        ASSERT_TRUE(body.Append("PK"));
        EXPECT_EQ(ModeOf(body.Path()), c.fileMode) << std::oct << c.folderMode;
        ASSERT_TRUE(body.Keep("kept.zip", &why)) << why;
        EXPECT_EQ(ModeOf(temp / "kept.zip"), c.fileMode) << std::oct << c.folderMode;
    }
}
