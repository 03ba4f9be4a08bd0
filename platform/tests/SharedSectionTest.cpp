/*
 * Opens named sections of shared memory and checks who shares them, what they hold at first and
 * which are refused. Tests that need a prepared file ask PathOf where it belongs and create it
 * there, so that Open meets a file it did not make. Names built by SectionName carry the process
 * id, and a guard unlinks them when its scope ends, so parallel runs and later tests do not meet.
 */
#include "platform/SharedSection.h"

#include "platform/RuntimeFolder.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SectionName(const char* stem)
{
    return std::string("tp_test_") + stem + "_" + std::to_string(getpid());
}

// Declared ahead of the sections in each test, so it is destroyed after them, and the name goes
// even when an ASSERT leaves the test early.
struct SectionUnlinker
{
    std::string name;
    ~SectionUnlinker() { platform::SharedSection::Unlink(name); }
};

} // namespace

TEST(SharedSection, SecondOpenSharesZeroFilledMemoryWithCreator)
{
    SectionUnlinker guard{SectionName("share")};
    platform::SharedSection first;
    ASSERT_TRUE(first.Open(guard.name, 392)) << first.Error();
    EXPECT_TRUE(first.CreatedNew());
    const auto* bytes = static_cast<const unsigned char*>(first.Data());
    for (std::size_t i = 0; i < 392; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    platform::SharedSection second;
    ASSERT_TRUE(second.Open(guard.name, 392)) << second.Error();
    EXPECT_FALSE(second.CreatedNew());
    std::memcpy(first.Data(), "peer", 4);
    EXPECT_EQ(std::memcmp(second.Data(), "peer", 4), 0);
}

TEST(SharedSection, IsCreatedForTheCurrentUserOnly)
{
    SectionUnlinker guard{SectionName("mode")};
    platform::SharedSection section;
    ASSERT_TRUE(section.Open(guard.name, 16));
    struct stat st
    {
    };
    const std::string path = platform::SharedSection::PathOf(guard.name, nullptr);
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(stat(platform::RuntimeFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "it lies where nobody else may enter";
}

TEST(SharedSection, RefusesASectionOpenToOtherUsers)
{
    SectionUnlinker guard{SectionName("planted")};
    const std::string path = platform::SharedSection::PathOf(guard.name, nullptr);
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // fchmod sets the mode outright, whereas the mode given to open is cut by the umask: under
    // 022, a requested 0666 would arrive as 0644.
    fchmod(fd, 0666);
    close(fd);
    platform::SharedSection section;
    EXPECT_FALSE(section.Open(guard.name, 16));
    EXPECT_FALSE(section.IsOpen());
    EXPECT_EQ(section.Error(), "section " + path + " is open to other users (mode 0666)");
}

TEST(SharedSection, RefusesASectionOfAnotherUserAndNamesTheOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    SectionUnlinker guard{SectionName("foreign")};
    const std::string path = platform::SharedSection::PathOf(guard.name, nullptr);
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The mode stays 0600, so the owner alone is the reason for the refusal.
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);
    platform::SharedSection section;
    EXPECT_FALSE(section.Open(guard.name, 16));
    // rfind from position 0 can match only at the start, so this is a prefix test and more text
    // may follow the owner's number.
    EXPECT_EQ(section.Error().rfind("section " + path + " belongs to user 65534", 0), 0u) << section.Error();
}

// Other users used to plant the name in the shared-memory folder, open to all
// or closed to us: the link then never came up. Those names are not ours any
// more; the section is made where nobody else may enter.
TEST(SharedSection, ASectionPlantedInTheSharedMemoryFolderChangesNothing)
{
    for (mode_t mode : {0666, 0600}) {
        SectionUnlinker guard{SectionName("squatted")};
        int planted = shm_open(("/" + guard.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(planted, 0);
        fchmod(planted, mode);
        ASSERT_EQ(ftruncate(planted, 16), 0);
        platform::SharedSection section;
        EXPECT_TRUE(section.Open(guard.name, 16)) << section.Error();
        EXPECT_TRUE(section.CreatedNew());
        std::memcpy(section.Data(), "mine", 4);
        // The write above went to the section and this read goes to the planted object: a first
        // byte still 0, rather than 'm', shows that the two are separate memory.
        void* theirs = mmap(nullptr, 16, PROT_READ, MAP_SHARED, planted, 0);
        ASSERT_NE(theirs, MAP_FAILED);
        EXPECT_EQ(static_cast<const char*>(theirs)[0], 0) << "the planted section is not the link's";
        munmap(theirs, 16);
        close(planted);
        shm_unlink(("/" + guard.name).c_str());
    }
}

TEST(SharedSection, RefusesNamesThatAreNotPlainWords)
{
    platform::SharedSection section;
    for (const char* bad : {"", "a/b", "..", "with space"})
        EXPECT_FALSE(section.Open(bad, 16)) << bad;
}

TEST(SharedSection, UnlinkLetsTheNextOpenStartFresh)
{
    SectionUnlinker guard{SectionName("fresh")};
    {
        platform::SharedSection stale;
        ASSERT_TRUE(stale.Open(guard.name, 16));
        // Closing at the end of this block leaves the name in place, as Unlink returning true
        // shows; without that call the next Open could find 0xAB instead of zeros.
        std::memset(stale.Data(), 0xAB, 16);
    }
    EXPECT_TRUE(platform::SharedSection::Unlink(guard.name));
    platform::SharedSection fresh;
    ASSERT_TRUE(fresh.Open(guard.name, 16));
    EXPECT_TRUE(fresh.CreatedNew());
    EXPECT_EQ(static_cast<const unsigned char*>(fresh.Data())[0], 0);
}
