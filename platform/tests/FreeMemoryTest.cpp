#include "platform/FreeMemory.h"

#include "testsupport/ProcessMemory.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TP_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TP_OWN_ALLOCATOR 1
#endif

// 64 MiB freed in the middle of the heap stay resident until they are given
// back; then the resident set falls by most of them.
TEST(FreeMemory, FreedHeapPagesGoBackToTheSystem)
{
#if defined(TP_OWN_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own memory";
#else
    constexpr std::size_t kBlock = 64 << 10; // below the allocator's threshold for mapping a block of its own
    constexpr int kBlocks = 1024;
    std::vector<std::vector<char>> blocks;
    for (int i = 0; i < kBlocks; ++i)
        blocks.emplace_back(kBlock, '\1');
    // Allocated after them: the heap's end stays in use, so that freeing the
    // blocks does not shrink the heap by itself.
    std::vector<char> pin(kBlock, '\1');
    const std::int64_t full = ResidentBytes();
    blocks.clear();
    blocks.shrink_to_fit();
    EXPECT_TRUE(platform::ReleaseFreeMemory());
    EXPECT_LT(ResidentBytes(), full - (32 << 20));
    EXPECT_EQ(pin[kBlock - 1], '\1');
#endif
}
