#include "platform/HeapMemory.h"

#include "testsupport/ProcessMemory.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// True when the allocator counts what it hands out (not so under the sanitizers).
bool HeapIsCounted()
{
    const std::size_t before = platform::HeapBytesInUse();
    auto block = std::make_unique<char[]>(4 * kMiB);
    std::memset(block.get(), 1, 4 * kMiB);
    return platform::HeapBytesInUse() >= before + 4 * kMiB;
}

} // namespace

TEST(HeapMemory, CountsWhatIsHeldUntilItIsFreed)
{
    if (!HeapIsCounted())
        GTEST_SKIP() << "this allocator keeps no statistics";
    const std::size_t before = platform::HeapBytesInUse();
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 1024; ++i)
        blocks.push_back(std::make_unique<char[]>(8 * 1024)); // small blocks, from the heap itself
    EXPECT_GE(platform::HeapBytesInUse(), before + 8 * kMiB);
    blocks.clear();
    EXPECT_LT(platform::HeapBytesInUse(), before + kMiB);
}

// Small blocks freed between blocks still in use stay with the allocator,
// resident, until they are given back.
TEST(HeapMemory, FreedMemoryGoesBackToTheSystem)
{
    if (!HeapIsCounted())
        GTEST_SKIP() << "this allocator keeps no statistics";
    constexpr std::size_t kBlock = 4096;
    constexpr std::size_t kBlocks = 64 * kMiB / kBlock;
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::make_unique<char[]>(kBlock));
        std::memset(blocks.back().get(), 1, kBlock);
    }
    // Every 64th block stays: neither the freed runs between them nor the
    // heap's top can go back on their own.
    std::vector<std::unique_ptr<char[]>> kept;
    for (std::size_t i = 0; i < kBlocks; i += 64)
        kept.push_back(std::move(blocks[i]));
    blocks.clear();
    const auto held = static_cast<std::size_t>(ResidentBytes());
    platform::ReleaseFreeMemory();
    const auto given = static_cast<std::size_t>(ResidentBytes());
    EXPECT_LT(given + 32 * kMiB, held)
        << "resident " << held / kMiB << " MiB, then " << given / kMiB << " MiB";
}
