// The quote of one stock as every snapshot source fills it and the snapshot
// senders send it, at 5 and at 10 book levels. Prices are currency units.
// Volumes and amounts keep their full value (double) from the node to the
// encoder; the host's fields then take what their wire forms hold (the low 32
// bits of a volume, all 64 bits of an amount). Copied whole, by value.
#pragma once

#include <array>
#include <cstdint>

struct SnapshotRecord
{
    std::int32_t time = 0; // seconds since 1970 (UTC); <= 0 is never sent
    float lastClose = 0;
    float open = 0;
    float high = 0;
    float low = 0;
    float newPrice = 0; // also the price the hold logic compares
    double volume = 0;
    double amount = 0;
    std::array<float, 5> bidPrice{}; // best first
    std::array<double, 5> bidVolume{};
    std::array<float, 5> askPrice{};
    std::array<double, 5> askVolume{};
    double tag_C = 0; // sent as a whole number
    float tag_J = 0;  // J when a whole number from 0 to 4294967295, else f
    std::int32_t tag_n = 0;
    std::int32_t tag_w = 0;
};

struct SnapshotRecord10
{
    std::int32_t time = 0;
    float lastClose = 0;
    float open = 0;
    float high = 0;
    float low = 0;
    float newPrice = 0;
    double volume = 0;
    double amount = 0;
    std::array<float, 10> bidPrice{}; // levels 1-5 under b, 6-10 under v
    std::array<double, 10> bidVolume{};
    std::array<float, 10> askPrice{};
    std::array<double, 10> askVolume{};
    double tag_C = 0;
    float tag_J = 0;
    std::int64_t tag_t = 0;
    float tag_w = 0; // a price here (the 5-level tag_w is an integer)
    std::int64_t tag_I = 0;
    float tag_W = 0;
    float tag_i = 0;
    float tag_m = 0;
};

// A stock's current quote as the whole-market snapshot carries it: the fields
// of SnapshotRecord from `time` to `tag_J`. Volumes and amounts keep their
// full value up to the encoder.
struct MktSnapshotEntry
{
    std::int32_t time = 0; // seconds since 1970
    float lastClose = 0;
    float open = 0;
    float high = 0;
    float low = 0;
    float newPrice = 0;
    double volume = 0;
    double amount = 0;
    std::array<float, 5> bidPrice{};
    std::array<double, 5> bidVolume{};
    std::array<float, 5> askPrice{};
    std::array<double, 5> askVolume{};
    double tag_C = 0;
    float tag_J = 0;
};
