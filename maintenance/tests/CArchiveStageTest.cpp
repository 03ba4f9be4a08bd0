// The staging unpack of downloaded archives: only archives whose every entry
// is safe and whole move into their folder, and a refused one leaves the
// folder as it was.
#include "maintenance/CArchiveStage.h"

#include "maintenance/tests/ArchiveTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace download_test;
namespace fs = std::filesystem;

struct StageCase
{
    const char* name;
    std::vector<ZipEntry> entries;
    ArchiveLimits limits;
    bool good;
};

class StageFixture : public ::testing::Test
{
protected:
    bool Stage(const std::string& zipBytes, ArchiveLimits limits, std::string* why)
    {
        WriteFile(temp / "in.zip", zipBytes);
        auto target = OpenTreeFolder(temp.Path(), {"DATA"}, true, why);
        if (!target)
            return false;
        CArchiveStage stage(std::move(*target), limits);
        return stage.Unpack(temp / "in.zip", why) && stage.MoveIn(why);
    }

    CTempFolder temp;
};

TEST_F(StageFixture, OnlyWholeSafeArchivesMoveIn)
{
    const ArchiveLimits standard;
    const std::vector<StageCase> cases = {
        {"two files and a folder", {{"a.dat", "AAA"}, {"sub/b.dat", "BB"}}, standard, true},
        {"a climbing name", {{"a.dat", "A"}, {"../x", "evil"}}, standard, false},
        {"an absolute name", {{"/tmp/x", "evil"}}, standard, false},
        {"a backslash climb", {{"..\\x", "evil"}}, standard, false},
        {"a symbolic link entry", {{"a.dat", "A"}, {"link", "/etc/passwd", 0120777}}, standard, false},
        {"more entries than the cap", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {2, 1000}, false},
        {"more bytes than the cap",
         {{"a", std::string(600, 'x')}, {"b", std::string(600, 'y')}},
         {10, 1000},
         false},
        {"the same name twice", {{"a.dat", "1"}, {"A.DAT", "2"}}, standard, false},
        {"no file at all", {{"folder/", ""}}, standard, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(temp / "DATA");
        fs::create_directories(temp / "DATA");
        WriteFile(temp / "DATA/keep.dat", "mine");
        std::string why;
        EXPECT_EQ(Stage(MakeZip(c.entries), c.limits, &why), c.good) << c.name << ": " << why;
        std::vector<std::string> expected = {"keep.dat"};
        if (c.good)
            expected = {"a.dat", "keep.dat", "sub/b.dat"};
        EXPECT_EQ(FilesBelow(temp / "DATA"), expected) << c.name;
        EXPECT_FALSE(fs::exists(temp / "x")) << c.name;
        EXPECT_EQ(ReadFile(temp / "DATA/keep.dat"), "mine") << c.name;
    }
}

TEST_F(StageFixture, BytesThatAreNoZipOrNothingStageNothing)
{
    for (const std::string& bytes : {std::string(), std::string("<html>404</html>"), MakeZip({})}) {
        std::string why;
        EXPECT_FALSE(Stage(bytes, {}, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(FilesBelow(temp / "DATA").empty());
    }
}

TEST_F(StageFixture, ALinkOnTheWayRefusesTheArchiveAndItsTargetIsUntouched)
{
    CTempFolder outside;
    WriteFile(outside / "b.dat", "outside");
    fs::create_directories(temp / "DATA");
    fs::create_directory_symlink(outside.Path(), temp / "DATA/sub");
    std::string why;
    EXPECT_FALSE(Stage(MakeZip({{"a.dat", "A"}, {"sub/b.dat", "B"}}), {}, &why));
    EXPECT_NE(why.find("link"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(outside / "b.dat"), "outside");
    EXPECT_FALSE(fs::exists(temp / "DATA/a.dat")) << "nothing moves before every name was checked";

    // A linked target folder itself is refused too.
    fs::remove_all(temp / "DATA");
    fs::create_directory_symlink(outside.Path(), temp / "DATA");
    EXPECT_FALSE(Stage(MakeZip({{"a.dat", "A"}}), {}, &why));
    EXPECT_FALSE(fs::exists(outside / "a.dat"));
}

TEST_F(StageFixture, AnExistingNameInAnotherCaseIsTheOneReplaced)
{
    fs::create_directories(temp / "DATA/Sub");
    WriteFile(temp / "DATA/Sub/B.DAT", "old");
    std::string why;
    ASSERT_TRUE(Stage(MakeZip({{"sub/b.dat", "new"}}), {}, &why)) << why;
    EXPECT_EQ(FilesBelow(temp / "DATA"), std::vector<std::string>{"Sub/B.DAT"});
    EXPECT_EQ(ReadFile(temp / "DATA/Sub/B.DAT"), "new");
}

} // namespace
