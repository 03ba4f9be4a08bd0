// The pipeline benchmark's arithmetic: percentiles by nearest rank, and the
// matching of arrival stamps with quotesim's delivery stamps.
#include "tools/pipebench/PipelineReport.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace pipebench;

TEST(PipelineReport, PercentileByNearestRank)
{
    const std::vector<std::int64_t> hundred = [] {
        std::vector<std::int64_t> v;
        for (int i = 1; i <= 100; ++i)
            v.push_back(i * 10);
        return v;
    }();
    struct Case
    {
        std::vector<std::int64_t> sorted;
        double p;
        std::int64_t expected;
    };
    const Case cases[] = {
        {{}, 50, 0},  // nothing measured
        {{7}, 50, 7}, // one value is every percentile
        {{7}, 99, 7},
        {{1, 2, 3, 4}, 50, 2},     // ceil(0.5 * 4) = rank 2
        {{1, 2, 3, 4, 5}, 50, 3},  // ceil(2.5) = rank 3
        {{1, 2, 3, 4, 5}, 100, 5}, // the maximum
        {{1, 2, 3, 4, 5}, 0, 1},   // the minimum
        {hundred, 99, 990},        // rank 99 of 100
        {hundred, 99.5, 1000},     // ceil(99.5) = rank 100
        {{5, 9, 1000}, 99, 1000},  // few values: p99 is the largest
    };
    for (const auto& c : cases)
        EXPECT_EQ(Percentile(c.sorted, c.p), c.expected) << "p" << c.p << " of " << c.sorted.size();
}

TEST(PipelineReport, ArrivalsMatchedByCodeAndVolume)
{
    // Three deliveries: 600000 moves twice (its volume 100 then 250), 600001
    // and 600002 once, 600003 once.
    std::istringstream stamps("1000000000 513 101 2 600000:100 600001:300\n"
                              "1020000000 513 102 2 600000:250 600002:400\n"
                              "1040000000 513 103 1 600003:500\n");
    const SentUpdates sent = ReadSent(stamps);
    EXPECT_EQ(sent.deliveries, 3);
    EXPECT_EQ(sent.badLines, 0);
    EXPECT_EQ(sent.sendNs.size(), 5u);
    EXPECT_EQ(sent.firstNs, 1000000000);
    // 600000:100 never arrived, but its later state did (superseded);
    // 600003:500 is lost; 600001 arrives twice (the first counts); 1:77 is
    // another market's record; a malformed line is skipped.
    std::istringstream arrivals("1001000000 600001 300\n"
                                "1022000000 600000 250\n"
                                "1023000000 600002 400\n"
                                "1024000000 600001 300\n"
                                "1025000000 1 77\n"
                                "garbage\n");
    const PipelineFigures f = MatchArrivals(sent, arrivals);
    EXPECT_EQ(f.sent, 5);
    EXPECT_EQ(f.arrived, 3);
    EXPECT_EQ(f.superseded, 1);
    EXPECT_EQ(f.lost, 1);
    EXPECT_EQ(f.foreign, 1);
    // Latencies 1 ms, 2 ms, 3 ms.
    EXPECT_EQ(f.medianNs, 2000000);
    EXPECT_EQ(f.p99Ns, 3000000);
    EXPECT_EQ(f.maxNs, 3000000);
    // Three arrived between the first send and the last arrival (23 ms).
    EXPECT_NEAR(f.ratePerSecond, 3 / 0.023, 0.01);
    EXPECT_EQ(FormatFigures("host", f),
              "host: sent 5, arrived 3 (130/s), superseded 1, lost 1, latency median "
              "2.000 ms, p99 3.000 ms, max 3.000 ms");
}

TEST(PipelineReport, AStampLineWhoseCountDisagreesIsCounted)
{
    std::istringstream stamps("1000 513 101 3 600000:100 600001:300\n"
                              "not a line\n");
    const SentUpdates sent = ReadSent(stamps);
    EXPECT_EQ(sent.badLines, 2);
    EXPECT_EQ(sent.sendNs.size(), 2u);
}

// What a receiver ends with, stock by stock: 600000 moves to 100, 250, 400;
// 600001 to 300. Whatever was superseded on the way, a stock counts against
// the receiver only when its last update (the highest volume) never arrived,
// or arrived and was followed by an older state.
TEST(PipelineReport, StocksEndingWithoutTheirLastUpdateAreCounted)
{
    const std::string stamps = "1000 513 1 2 600000:100 600001:300\n"
                               "2000 513 2 1 600000:250\n"
                               "3000 513 3 1 600000:400\n";
    struct Case
    {
        const char* what;
        const char* arrivals;
        std::int64_t lastNeverArrived;
        std::int64_t endedOnOlder;
    };
    const Case cases[] = {
        {"every update", "1 600000 100\n2 600001 300\n3 600000 250\n4 600000 400\n", 0, 0},
        {"conflated to the last states", "2 600001 300\n4 600000 400\n", 0, 0},
        {"the last state of one stock missing", "2 600001 300\n3 600000 250\n", 1, 0},
        {"nothing", "", 2, 0},
        {"an older state after the last", "2 600001 300\n4 600000 400\n5 600000 250\n", 0, 1},
        {"the load's older state after the last", "4 600000 400\n5 600000 7\n6 600001 300\n", 0, 1},
        {"the last state arriving twice", "4 600000 400\n5 600000 400\n6 600001 300\n", 0, 0},
    };
    for (const auto& c : cases) {
        std::istringstream sentLines(stamps), arrivals(c.arrivals);
        const PipelineFigures f = MatchArrivals(ReadSent(sentLines), arrivals);
        EXPECT_EQ(f.stocks, 2) << c.what;
        EXPECT_EQ(f.lastNeverArrived, c.lastNeverArrived) << c.what;
        EXPECT_EQ(f.endedOnOlder, c.endedOnOlder) << c.what;
    }
    PipelineFigures f;
    f.stocks = 5000;
    f.lastNeverArrived = 12;
    f.endedOnOlder = 3;
    EXPECT_EQ(FormatStocks("host", f), "host: stocks whose last update never arrived: 12 of 5000; whose last "
                                       "record is older than their last update: 3");
}
