// A file that someone else may have put in place, read as a peer's text: a
// link is never followed, a pipe never holds the reader, a file past its
// bound is refused without being read whole, and whose file it is can be told.
#include "platform/FileRead.h"

#include "platform/File.h"
#include "platform/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileRead;
using platform::FileReadStatus;
using platform::ReadBoundedFile;

namespace {

// Bytes this process has read with read() and its kin ("rchar" of
// /proc/self/io), the reading of that file itself included.
std::uint64_t BytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    return 0;
}

// What reading /proc/self/io once adds to the count, and a margin.
constexpr std::uint64_t kCountingBytes = 4096;

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(ReadBoundedFile, ReadsARegularFileUpToItsBoundAndNoFurther)
{
    CTempFolder folder;
    const std::string path = folder / "a.xml";
    WriteFile(path, "hello");
    const struct
    {
        std::size_t bound;
        FileReadStatus status;
        const char* bytes;
    } cases[] = {
        {100, FileReadStatus::Read, "hello"},
        {5, FileReadStatus::Read, "hello"}, // as long as its bound
        {4, FileReadStatus::TooLarge, ""},  // one byte more
        {0, FileReadStatus::TooLarge, ""},
    };
    for (const auto& c : cases) {
        const FileRead read = ReadBoundedFile(path, c.bound);
        EXPECT_EQ(read.status, c.status) << c.bound;
        EXPECT_EQ(read.bytes, c.bytes) << c.bound;
        EXPECT_EQ(static_cast<bool>(read), c.status == FileReadStatus::Read);
    }
    WriteFile(folder / "empty", "");
    EXPECT_EQ(ReadBoundedFile(folder / "empty", 0).status, FileReadStatus::Read);
    EXPECT_EQ(ReadBoundedFile(folder / "missing", 100).status, FileReadStatus::Missing);
    EXPECT_EQ(ReadBoundedFile(folder / "missing/a.xml", 100).status, FileReadStatus::Missing);
    EXPECT_EQ(ReadBoundedFile(path + "/below", 100).status, FileReadStatus::Missing) << "a file is no folder";
}

// Mended: the settings files were read with QFile, which follows a link: one
// to /dev/zero grew the driver past 2 GB. Neither a link nor what it leads to
// is read; nor a device or a folder in the file's place.
TEST(ReadBoundedFile, ALinkIsNeverFollowedAndOnlyARegularFileIsRead)
{
    CTempFolder folder;
    WriteFile(folder / "target", "taken from elsewhere");
    ASSERT_EQ(::symlink("/dev/zero", (folder / "zero").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "target").c_str(), (folder / "file").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0700), 0);
    const struct
    {
        std::string path;
        FileReadStatus status;
    } cases[] = {
        {folder / "zero", FileReadStatus::Link},         {folder / "file", FileReadStatus::Link},
        {folder / "dangling", FileReadStatus::Link},     {"/dev/zero", FileReadStatus::NotRegular},
        {folder / "folder", FileReadStatus::NotRegular},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = BytesReadByThisProcess();
        const FileRead read = ReadBoundedFile(c.path, 64 << 20);
        EXPECT_EQ(read.status, c.status) << c.path;
        EXPECT_TRUE(read.bytes.empty()) << c.path;
        EXPECT_FALSE(read.Why().empty()) << c.path;
        EXPECT_LT(BytesReadByThisProcess() - before, kCountingBytes) << c.path << ": nothing of it is read";
    }
    EXPECT_NE(ReadBoundedFile(folder / "zero", 100).Why().find("link"), std::string::npos);
}

// Mended: a pipe in a settings file's place held the driver in its open (for
// a writer that never came), so the host's quit was not obeyed. It is opened
// without waiting and refused; the read is tried in a child, so that a read
// that waits fails the test at its bound rather than hanging it.
TEST(ReadBoundedFile, APipeIsRefusedAtOnce)
{
    CTempFolder folder;
    const std::string fifo = folder / "specialrule.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto child = platform::Process::Fork([&] {
        const FileRead read = ReadBoundedFile(fifo, 4 << 20);
        return read.status == FileReadStatus::NotRegular && read.bytes.empty() ? 0 : 1;
    });
    ASSERT_TRUE(child);
    if (!child->WaitForExit(kWaitForBoundMs)) {
        child->Kill();
        child->WaitForExit(kWaitForBoundMs);
        FAIL() << "the read of a pipe waited for a writer";
    }
    EXPECT_EQ(child->ExitStatus(), 0);

    // A writer that holds the pipe open and fills it changes nothing.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "<r/>", 4), 4);
    const FileRead read = ReadBoundedFile(fifo, 4 << 20);
    EXPECT_EQ(read.status, FileReadStatus::NotRegular);
    EXPECT_TRUE(read.bytes.empty());
    ::close(writer);
}

// Mended: a file of 64 MiB was read whole (+111 MB in the driver) before the
// text's bound of 4 MiB refused it. A file longer than its bound is refused
// by its size, unread; one whose size does not show it (the kernel's files
// show 0) is read only up to its bound and one byte.
TEST(ReadBoundedFile, AFilePastItsBoundIsRefusedWithoutBeingReadWhole)
{
    CTempFolder folder;
    const std::string large = folder / "user.set";
    ASSERT_TRUE(platform::CreateSparseFile(large, std::int64_t{64} << 20));
    std::uint64_t before = BytesReadByThisProcess();
    FileRead read = ReadBoundedFile(large, 4 << 20);
    EXPECT_EQ(read.status, FileReadStatus::TooLarge);
    EXPECT_LT(BytesReadByThisProcess() - before, kCountingBytes) << "refused by its size, unread";
    EXPECT_LT(read.bytes.capacity(), std::size_t{4096}) << "nothing of it is kept";
    EXPECT_NE(read.Why().find("longer than 4194304 bytes"), std::string::npos) << read.Why();

    // The map of this process is longer than 100 bytes, its size 0.
    constexpr std::size_t kBound = 100;
    before = BytesReadByThisProcess();
    read = ReadBoundedFile("/proc/self/maps", kBound);
    EXPECT_EQ(read.status, FileReadStatus::TooLarge);
    EXPECT_LE(BytesReadByThisProcess() - before, kBound + 1 + kCountingBytes);
    EXPECT_LT(read.bytes.capacity(), std::size_t{4096});
    EXPECT_EQ(ReadBoundedFile("/proc/self/maps", 64 << 20).status, FileReadStatus::Read);
}

// Whose file it is: one user's own choices are taken only from a file of this
// process's user that nobody else may write.
TEST(ReadBoundedFile, TellsWhetherAFileIsThisUsersOwnAndClosedToOtherWriters)
{
    CTempFolder folder;
    const std::string path = folder / "user.set";
    WriteFile(path, "choices");
    const struct
    {
        unsigned mode;
        bool own;
    } modes[] = {{0600, true}, {0644, true}, {0660, false}, {0606, false}, {0620, false}};
    for (const auto& m : modes) {
        ASSERT_EQ(::chmod(path.c_str(), m.mode), 0);
        const FileRead read = ReadBoundedFile(path, 100);
        ASSERT_TRUE(read);
        EXPECT_EQ(read.mode, m.mode);
        const std::string why = read.NotOwnWhy("the settings file", path);
        EXPECT_EQ(why.empty(), m.own) << std::oct << m.mode << ": " << why;
        if (!m.own) {
            EXPECT_NE(why.find("is open to other users (mode 0" +
                               (std::ostringstream() << std::oct << m.mode).str()),
                      std::string::npos)
                << why;
        }
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file is made by root only; this test runs as user " << ::geteuid();
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path.c_str(), 64002, 64000), 0);
    const FileRead read = ReadBoundedFile(path, 100);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.owner, 64002u);
    EXPECT_EQ(read.NotOwnWhy("the settings file", path)
                  .rfind("the settings file " + path + " belongs to user 64002", 0),
              0u);
}
