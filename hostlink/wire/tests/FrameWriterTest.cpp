// Whole-market stocks written straight into a frame with CFrameWriter are the
// very bytes AppendMarketStock appends, stock after stock, across the stretches
// the writer makes room in and with the frame's memory moved as it grows; the
// room is made without clearing it first.
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/SnapshotPayload.h"
#include "hostlink/wire/SnapshotRecord.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace HostPayload;

struct Stock
{
    std::int32_t code;
    MktSnapshotEntry entry;
    std::optional<std::int32_t> decimals;
};

MktSnapshotEntry Plain(std::int32_t time, float price)
{
    MktSnapshotEntry e;
    e.time = time;
    e.lastClose = price - 0.25f;
    e.open = price - 0.1f;
    e.high = price + 0.5f;
    e.low = price - 0.5f;
    e.newPrice = price;
    e.volume = 1234567;
    e.amount = 987654321.5;
    for (std::size_t i = 0; i < 5; ++i) {
        e.bidPrice[i] = price - 0.01f * static_cast<float>(i + 1);
        e.askPrice[i] = price + 0.01f * static_cast<float>(i + 1);
        e.bidVolume[i] = 100.0 * static_cast<double>(i + 1);
        e.askVolume[i] = 200.0 * static_cast<double>(i + 1);
    }
    e.tag_C = 3;
    e.tag_J = 12;
    return e;
}

// Edge values of every field: no quote at all, a time that does not convert,
// non-whole and negative J (tag f), prices out of range, NaN and infinities,
// volumes beyond 32 bits, negative and huge amounts, decimals from 0 to 255.
std::vector<Stock> EdgeStocks()
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr std::int32_t kTime = 1704159000;
    std::vector<Stock> stocks;
    stocks.push_back({600000, MktSnapshotEntry{}, std::nullopt});
    stocks.push_back({600001, Plain(kTime, 10.75f), std::nullopt});
    stocks.push_back({600002, Plain(kTime, 10.75f), 2});
    auto e = Plain(kTime + 86399, 0.001f);
    e.tag_J = 12.5f;
    stocks.push_back({-1, e, 0});
    e = Plain(0, 9999999.0f);
    e.tag_J = -3;
    e.volume = 4294967296.0 + 17;
    e.amount = -1.5e19;
    stocks.push_back({std::numeric_limits<std::int32_t>::max(), e, 255});
    e = Plain(std::numeric_limits<std::int32_t>::min(), 1e8f);
    e.lastClose = kNaN;
    e.high = kInf;
    e.low = -kInf;
    e.tag_J = kNaN;
    e.volume = -1;
    e.amount = std::numeric_limits<double>::quiet_NaN();
    e.bidVolume = {1e300, -1e300, 0.5, -0.5, 4294967295.0};
    e.tag_C = 1e12;
    stocks.push_back({std::numeric_limits<std::int32_t>::min(), e, std::nullopt});
    e = Plain(kTime, 1e-6f);
    e.tag_J = 4294967296.0f;
    e.askPrice = {kNaN, -0.0f, 1e-8f, -12.345f, 123456.78f};
    stocks.push_back({7, e, -1});
    return stocks;
}

// The stocks as AppendMarketStock appends them.
std::string Appended(const std::string& start, const std::vector<Stock>& stocks)
{
    std::string out = start;
    CDateClockCache dates;
    for (const auto& s : stocks)
        SnapshotPayload::AppendMarketStock(out, s.code, s.entry, s.decimals, dates);
    return out;
}

// The same written in place, into `frame` as it is.
void Written(std::string& frame, const std::vector<Stock>& stocks)
{
    CDateClockCache dates;
    CFrameWriter writer(frame);
    for (const auto& s : stocks)
        writer.Wrote(SnapshotPayload::WriteMarketStock(writer.Room(SnapshotPayload::kMarketStockBytes),
                                                       s.code, s.entry, s.decimals, dates));
    writer.Finish();
}

} // namespace

TEST(FrameWriter, WritesEachEdgeStockAsAppendMarketStockAppendsIt)
{
    for (const auto& stock : EdgeStocks()) {
        SCOPED_TRACE(stock.code);
        std::string frame = "head";
        Written(frame, {stock});
        EXPECT_EQ(frame, Appended("head", {stock}));
    }
}

TEST(FrameWriter, WritesManyStocksAcrossItsStretchesWhereverTheFrameMoves)
{
    // 70 rounds of the edge stocks: about 330 KB, many stretches.
    std::vector<Stock> stocks;
    for (int round = 0; round < 70; ++round)
        for (auto stock : EdgeStocks()) {
            // Codes wrap as the wire's 32 bits do: the edge stocks hold the extremes.
            stock.code = static_cast<std::int32_t>(static_cast<std::uint32_t>(stock.code) +
                                                   static_cast<std::uint32_t>(round));
            stock.entry.newPrice += static_cast<float>(round);
            stocks.push_back(stock);
        }
    const std::string expected = Appended(std::string(72, 'h'), stocks);
    // Room reserved for every stock (as BeginFrame makes it), then none at all.
    std::string reserved(72, 'h');
    reserved.reserve(72 + stocks.size() * SnapshotPayload::kMarketStockBytes);
    Written(reserved, stocks);
    EXPECT_EQ(reserved, expected);
    std::string bare(72, 'h');
    bare.shrink_to_fit();
    Written(bare, stocks);
    EXPECT_EQ(bare, expected);
}

TEST(FrameWriter, AWriterThatWroteNothingLeavesTheFrameAsItWas)
{
    std::string frame = "head";
    {
        CFrameWriter writer(frame);
        writer.Room(SnapshotPayload::kMarketStockBytes);
        writer.Finish();
    }
    EXPECT_EQ(frame, "head");
}

TEST(FrameWriter, MakesRoomInTheFramesMemoryWithoutClearingIt)
{
    // Memory that held other bytes, as the thread's frame buffer holds the
    // frame before: the room is made in it as it is (each byte is written
    // once, by its record), and Finish keeps only what was written.
    std::string frame(8192, 'x');
    frame.resize(4);
    frame.replace(0, 4, "head");
    const char* memory = frame.data();
    CFrameWriter writer(frame);
    char* room = writer.Room(SnapshotPayload::kMarketStockBytes);
    ASSERT_EQ(room, memory + 4);
    // Past the old end's terminator the memory still holds its bytes.
    EXPECT_EQ(std::count(room + 1, room + SnapshotPayload::kMarketStockBytes, 'x'),
              static_cast<std::ptrdiff_t>(SnapshotPayload::kMarketStockBytes - 1));
    room[0] = 'r';
    writer.Wrote(room + 1);
    writer.Finish();
    EXPECT_EQ(frame, "headr");
}
