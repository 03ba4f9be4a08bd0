// Helpers of the record-builder tests: the host's wire forms written straight
// from their tables (so that expected bytes do not come from the code under
// test) and the frames the fake host received decoded with hostsim's decoders.
#pragma once

#include "testsupport/ServiceTestSupport.h"
#include "tools/hostsim/HostFrameDecoder.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace wire {

inline std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
inline std::string Le32(std::uint32_t value)
{
    return Le(value, 4);
}
// MaskSplitInt: part k = value AND (group << k * groupBits), lowest part first.
inline std::string M32(std::int32_t value)
{
    std::string out;
    for (int k = 0; k < 8; ++k)
        out += Le(static_cast<std::uint32_t>(value) & (0xFu << (4 * k)), 4);
    return out;
}
inline std::string M16(std::uint16_t value)
{
    std::string out;
    for (int k = 0; k < 8; ++k)
        out += Le(static_cast<std::uint16_t>(value & (0x3u << (2 * k))), 2);
    return out;
}
inline std::string M64(std::int64_t value)
{
    std::string out;
    for (int k = 0; k < 8; ++k)
        out += Le(static_cast<std::uint64_t>(value) & (0xFFull << (8 * k)), 8);
    return out;
}
inline std::string M8(std::uint8_t value)
{
    std::string out;
    for (int k = 0; k < 8; ++k)
        out.push_back(static_cast<char>(value & (1u << k)));
    return out;
}
// A PackedDecimal given by its 32 bits.
inline std::string Pd(std::uint32_t bits)
{
    return Le32(bits);
}
inline std::string Tag(char tag, const std::string& value)
{
    return std::string(1, tag) + static_cast<char>(value.size()) + value;
}
// The 72-byte frame head (the word at 68 is 0).
inline std::string Head(std::int32_t kind, std::int32_t subType, std::int32_t count)
{
    return Le32(static_cast<std::uint32_t>(kind)) + M32(subType) + M32(count) + Le32(0);
}
inline std::string Identity(std::uint16_t market, std::int32_t code, std::size_t itemSize)
{
    std::string item = M32(-1) + M16(market) + M32(code);
    item.resize(itemSize, '\0');
    return item;
}

// PackedDecimals of the prices the tests use, worked out by hand from the
// encoding rules (mantissa, exponent code 64 - k).
constexpr std::uint32_t kPd0 = 0x40000000;     // 0
constexpr std::uint32_t kPd9_5 = 0x3F00005F;   // 95 x 10^-1
constexpr std::uint32_t kPd10 = 0x41000001;    // 1 x 10^1
constexpr std::uint32_t kPd10_5 = 0x3F000069;  // 105 x 10^-1
constexpr std::uint32_t kPd10_75 = 0x3E000433; // 1075 x 10^-2
constexpr std::uint32_t kPd11 = 0x4000000B;    // 11
constexpr std::uint32_t kPd12_5 = 0x3F00007D;  // 125 x 10^-1

} // namespace wire

// 2024-01-02 09:30:00 in Asia/Shanghai (the tests' time zone).
constexpr std::int32_t kQuoteTime = 1704159000;
constexpr std::int32_t kQuoteDate = 20240102;
constexpr std::int32_t kQuoteClock = 93000;
// The market code of the label "SH": 'S' in the low byte, 'H' in the high.
constexpr std::uint16_t kMarketSH = 0x4853;

// The frames the fake host received, decoded as the host reads them.
inline std::vector<DecodedFrame> HostFrames(const CRecordingHostSender& host)
{
    std::vector<DecodedFrame> frames;
    for (const auto& [bytes, target] : host.messages) {
        auto frame = DecodeHostFrame(bytes);
        EXPECT_TRUE(frame.has_value());
        EXPECT_EQ(target, -1);
        if (frame) {
            EXPECT_EQ(frame->error, "") << frame->Json();
            frames.push_back(*frame);
        }
    }
    return frames;
}

inline bool Near(double a, double b)
{
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}
