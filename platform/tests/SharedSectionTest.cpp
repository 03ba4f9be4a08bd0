#include "platform/SharedSection.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string UniqueName(const char* stem)
{
    return std::string("tp_test_") + stem + "_" + std::to_string(getpid());
}

struct Unlinker
{
    std::string name;
    ~Unlinker() { platform::SharedSection::Unlink(name); }
};

} // namespace

TEST(SharedSection, SecondOpenSharesZeroFilledMemoryWithCreator)
{
    Unlinker guard{UniqueName("share")};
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
    Unlinker guard{UniqueName("mode")};
    platform::SharedSection section;
    ASSERT_TRUE(section.Open(guard.name, 16));
    struct stat st
    {
    };
    ASSERT_EQ(stat(("/dev/shm/" + guard.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(SharedSection, RefusesASectionOpenToOtherUsers)
{
    Unlinker guard{UniqueName("planted")};
    int fd = shm_open(("/" + guard.name).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    close(fd);
    platform::SharedSection section;
    EXPECT_FALSE(section.Open(guard.name, 16));
    EXPECT_FALSE(section.IsOpen());
}

TEST(SharedSection, RefusesNamesThatAreNotPlainWords)
{
    platform::SharedSection section;
    for (const char* bad : {"", "a/b", "..", "with space"})
        EXPECT_FALSE(section.Open(bad, 16)) << bad;
}

TEST(SharedSection, UnlinkLetsTheNextOpenStartFresh)
{
    Unlinker guard{UniqueName("fresh")};
    {
        platform::SharedSection stale;
        ASSERT_TRUE(stale.Open(guard.name, 16));
        std::memset(stale.Data(), 0xAB, 16);
    }
    EXPECT_TRUE(platform::SharedSection::Unlink(guard.name));
    platform::SharedSection fresh;
    ASSERT_TRUE(fresh.Open(guard.name, 16));
    EXPECT_TRUE(fresh.CreatedNew());
    EXPECT_EQ(static_cast<const unsigned char*>(fresh.Data())[0], 0);
}
