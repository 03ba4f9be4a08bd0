/*
 * Checks that writing to a full standard error pipe drops whole lines instead of blocking, and
 * works again once drained.
 */
#include "platform/DebugStream.h"

#include <gtest/gtest.h>
#include <string>

TEST(DebugStream, APipeNobodyReadsTakesWhatFitsAndTheRestIsDropped)
{
    platform::ScopedStandardErrorPipe unread;
    ASSERT_TRUE(unread.IsOpen());
    const std::string line(99, 'l');
    int written = 0;
    int dropped = 0;
    for (int i = 0; i < 5000; ++i)
        (platform::WriteStandardErrorNow(line + "\n") ? written : dropped) += 1;
    EXPECT_GT(written, 0);
    EXPECT_GT(dropped, 0) << "the pipe is full long before 500 kB";
    const std::string got = unread.Drain();
    // Each line is 99 letters and a newline, so 100 bytes per accepted write; a partial line would
    // break the product.
    EXPECT_EQ(got.size(), static_cast<std::size_t>(written) * 100) << "every line whole or not at all";
    EXPECT_TRUE(platform::WriteStandardErrorNow("room again\n"));
    EXPECT_EQ(unread.Drain(), "room again\n");
}
