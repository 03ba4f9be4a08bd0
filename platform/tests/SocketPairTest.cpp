/*
 * Passes data both ways through a socket pair, then shuts it down to end a read that has nothing
 * to take.
 */
#include "platform/SocketPair.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

TEST(SocketPair, CarriesWholeBuffersBothWaysAndShutdownWakesAReader)
{
    platform::SocketPair pair;
    ASSERT_TRUE(pair.IsOpen());
    std::string big(1 << 20, 'b');
    std::string got(big.size(), '\0');
    // Reads beside the write, because 1 MiB can exceed what the socket buffers hold and Write
    // would then wait with nobody reading.
    std::thread reader([&] { EXPECT_TRUE(pair.Read(1, got.data(), got.size())); });
    EXPECT_TRUE(pair.Write(0, big.data(), big.size()));
    reader.join();
    EXPECT_TRUE(got == big);
    EXPECT_TRUE(pair.Write(1, "ok", 2));
    char back[2];
    EXPECT_TRUE(pair.Read(0, back, 2));
    bool result = true;
    std::thread blocked([&] {
        char c;
        result = pair.Read(1, &c, 1);
    });
    pair.Shutdown();
    blocked.join();
    EXPECT_FALSE(result);
}
