// The paced push's arithmetic: the updates due at each tick for a steady
// rate, and the stamp line of a delivery.
#include "tools/quotesim/RatePush.h"

#include <gtest/gtest.h>

using namespace simmainland;

TEST(PushPacer, UpdatesDueForASteadyRate)
{
    struct Step
    {
        std::int64_t elapsedMs;
        int sent; // what the delivery at this tick moved
        int due;
    };
    // 15,000 a second: 300 per 20 ms; a delivery that moved fewer (a stock
    // drawn twice) leaves the rest to the next; a late tick catches up.
    const Step steps[] = {
        {0, 0, 0}, {20, 290, 300}, {40, 310, 310}, {60, 300, 300}, {100, 600, 600}, {100, 0, 0},
    };
    PushPacer pacer(15000, 5000);
    for (const auto& step : steps) {
        EXPECT_EQ(pacer.Due(step.elapsedMs * 1000000), step.due) << step.elapsedMs << " ms";
        pacer.Sent(step.sent);
    }
    EXPECT_EQ(pacer.SentTotal(), 1500);
}

TEST(PushPacer, ADeliveryCarriesAtMostTheMarket)
{
    PushPacer pacer(1000000, 5000);
    EXPECT_EQ(pacer.Due(1000000000), 5000);
    PushPacer stopped(0, 5000);
    EXPECT_EQ(stopped.Due(1000000000), 0);
}

TEST(DeliveryStamp, OneLineWithEveryKey)
{
    Quote a, b;
    a.code = 600000;
    a.volume = 123400;
    b.code = 600007;
    b.volume = 5600;
    EXPECT_EQ(FormatDeliveryStamp(1234567890123, 513, 101, {a, b}),
              "1234567890123 513 101 2 600000:123400 600007:5600\n");
    EXPECT_EQ(FormatDeliveryStamp(5, 513, 102, {}), "5 513 102 0\n");
}
