/*
 * Holds a scoped limit over a block, shows that an append or a new socket pair fails under it
 * without ending the process, and repeats the operation after the block to show that the limit
 * went with its guard.
 */
#include "platform/ResourceLimit.h"

#include "platform/File.h"
#include "platform/Process.h"
#include "platform/SocketPair.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

TEST(ScopedFileSizeLimit, AWritePastTheLimitFailsAndTheProcessLivesOn)
{
    const fs::path file =
        fs::temp_directory_path() / ("tickpump-fsize-" + std::to_string(platform::Process::CurrentId()));
    fs::remove(file);
    {
        platform::ScopedFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.Applied());
        // These 4096 bytes land exactly on the limit and pass; the one byte after them is refused,
        // and once the limit is gone that byte brings the file to 4097.
        EXPECT_TRUE(platform::AppendToFile(file.string(), std::string(4096, 'a')));
        EXPECT_FALSE(platform::AppendToFile(file.string(), "b")) << "the file is at the limit";
    }
    EXPECT_TRUE(platform::AppendToFile(file.string(), "b")) << "the old limit is back";
    EXPECT_EQ(fs::file_size(file), 4097u);
    fs::remove(file);
}

TEST(ScopedDescriptorExhaustion, NoDescriptorCanBeOpenedUntilItEnds)
{
    {
        platform::ScopedDescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Applied());
        platform::SocketPair pair;
        EXPECT_FALSE(pair.IsOpen()) << "no descriptor left";
        exhaustion.Release();
        platform::SocketPair after;
        EXPECT_TRUE(after.IsOpen());
    }
    platform::SocketPair pair;
    EXPECT_TRUE(pair.IsOpen());
}
