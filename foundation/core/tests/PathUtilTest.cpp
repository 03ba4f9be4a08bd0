/*
 * Checks the splitting of paths, the test of file names, and the folder calls against a temporary
 * folder. CreateDir talks to the user through the prompt set with SetPrompt, so the fixture puts a
 * scripted one in its place, and the tests read from it what was asked and shown. The splitting
 * and name tests work on text alone and need no fixture.
 */
#include "foundation/core/PathUtil.h"

#include "foundation/core/Prompt.h"
#include "platform/File.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives the preset answer to each question and keeps the texts as GBK bytes, so that a test can
// compare them whatever page the caller used.
class CScriptedPrompt final : public IPrompt
{
public:
    bool AskYesNo(const CodedText& text) override
    {
        questions.push_back(InCodePage(text, CodePage::Gbk));
        return answer;
    }
    void ShowMessage(const CodedText& text) override { messages.push_back(InCodePage(text, CodePage::Gbk)); }

    bool answer = true;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
};

class PathUtilTest : public ::testing::Test
{
protected:
    void SetUp() override { SetPrompt(&m_prompt); }
    // SetPrompt was given the address of a member, so it is taken back before the fixture is
    // destroyed.
    void TearDown() override { SetPrompt(nullptr); }

    CScriptedPrompt m_prompt;
    CTempFolder m_temp;
};

} // namespace

TEST(GetFileNameFromPath, TakesTheLastComponent)
{
    struct Case
    {
        const char* path;
        const char* name;
    };
    // A separator at the end is cut off and the rest stays whole: "/a/b/" gives "/a/b", not "b" or
    // an empty name.
    const Case cases[] = {
        {"C:\\dir\\file.txt", "file.txt"},
        {"dir/file", "file"},
        {"file", "file"},
        {"/a/b/", "/a/b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << c.path;
}

TEST(GetDirFromPath, DropsTheLastComponent)
{
    EXPECT_EQ(GetDirFromPath("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(GetDirFromPath("C:\\dir\\file"), "C:\\dir");
    EXPECT_EQ(GetDirFromPath("file"), "file");
}

TEST(GetFileExt, KeepsTheDot)
{
    EXPECT_EQ(GetFileExt("/a/b.tar.gz"), ".gz");
    // The dot in "a.d" belongs to a folder, so the file has no extension.
    EXPECT_EQ(GetFileExt("/a.d/file"), "");
    EXPECT_EQ(GetFileExt("name."), ".");
}

TEST(IsValidFileName, RefusesEdgesAndReservedCharacters)
{
    struct Case
    {
        const char* name;
        int valid;
    };
    // A blank or a dot is refused at either end but allowed inside, as in "a b.c".
    const Case cases[] = {
        {"data", 1}, {"a b.c", 1}, {"", 0},     {" a", 0},   {"a ", 0},  {".a", 0},
        {"a.", 0},   {"\ta", 0},   {"a\"b", 0}, {"a*b", 0},  {"a/b", 0}, {"a:b", 0},
        {"a<b", 0},  {"a>b", 0},   {"a?b", 0},  {"a\\b", 0}, {"a|b", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name;
}

TEST_F(PathUtilTest, CreateDirOfExistingFolderAsksNothing)
{
    EXPECT_EQ(CreateDir(m_temp.Path(), 1), 1);
    EXPECT_EQ(CreateDir(m_temp.Path() + "/", 1), 0); // ends in a separator
    EXPECT_TRUE(m_prompt.questions.empty());
    EXPECT_TRUE(m_prompt.messages.empty());
}

TEST_F(PathUtilTest, CreateDirAsksAndCreatesTheTree)
{
    auto path = m_temp / "a/b/c";
    m_prompt.answer = false;
    EXPECT_EQ(CreateDir(path, 1), 0);
    ASSERT_EQ(m_prompt.questions.size(), 1u);
    // "<path>目录不存在,是否创建?" in GBK.
    EXPECT_EQ(m_prompt.questions[0],
              path + "\xc4\xbf\xc2\xbc\xb2\xbb\xb4\xe6\xd4\xda,\xca\xc7\xb7\xf1\xb4\xb4\xbd\xa8?");
    EXPECT_FALSE(fs::exists(path));
    m_prompt.answer = true;
    EXPECT_EQ(CreateDir(path, 1), 1);
    EXPECT_TRUE(fs::is_directory(path));
    // CreateDir gives 1 for a folder that is there, CreateDirTree 0, so the two results cannot be
    // read alike.
    EXPECT_EQ(CreateDirTree(path), 0); // exists already
}

TEST_F(PathUtilTest, CreateDirReportsAFailure)
{
    // A regular file in the place of the parent folder makes the creation fail.
    platform::AppendToFile(m_temp / "file", "x");
    auto path = m_temp / "file/sub";
    EXPECT_EQ(CreateDir(path, 0), 0);
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    // The result 0 from rfind at position 0 means that the message begins with these bytes.
    EXPECT_EQ(m_prompt.messages[0].rfind("\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbc\xca\xa7\xb0\xdc,", 0), 0u);
    EXPECT_NE(m_prompt.messages[0].find(path), std::string::npos);
}

TEST_F(PathUtilTest, FindFilesRecursiveFiltersByExtensionAndSkipsLinks)
{
    fs::create_directories(m_temp / "d/e");
    platform::AppendToFile(m_temp / "a.txt", "");
    platform::AppendToFile(m_temp / "d/B.TXT", "");
    platform::AppendToFile(m_temp / "d/e/c.dat", "");
    platform::AppendToFile(m_temp / "d/e/noext", "");
    fs::create_directory_symlink(m_temp.Path(), m_temp / "d/loop"); // would recurse without end
    fs::create_symlink(m_temp / "a.txt", m_temp / "d/link.txt");

    std::vector<std::string> paths, names, titles;
    FindFilesRecursive(m_temp.Path(), "txt", &paths, &names, &titles);
    // The order of a directory walk is unspecified, hence the sort; it goes by byte value, so "B"
    // comes before "a".
    std::sort(names.begin(), names.end());
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.TXT", "a.txt"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"B", "a"}));
    EXPECT_EQ(paths.size(), 2u);

    paths.clear();
    // The star takes files whatever their extension, or with none: a.txt, B.TXT, c.dat and noext.
    // The folders and the two links are not counted, and the lists a caller does not want may be
    // null.
    FindFilesRecursive(m_temp.Path(), "*", &paths, nullptr, nullptr);
    EXPECT_EQ(paths.size(), 4u);
}
