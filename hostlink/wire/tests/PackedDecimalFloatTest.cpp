// FromFloat's direct scaling against the step-by-step scaling it replaced,
// which is kept here as the reference: every float must encode to the same
// bits, since the encodings go to the host byte for byte.
#include "hostlink/wire/PackedDecimal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace {

// The encoder as it was: x scaled by ten in double until it reaches seven
// digits, rounded half up, trailing zeros dropped.
std::uint32_t ReferenceBits(float value)
{
    constexpr double kSmallest = 1.0000000116860974e-7;
    constexpr double kLargest = 9999999.0;
    float x = value;
    const bool negative = x < 0;
    if (negative)
        x = -x;
    const double magnitude = static_cast<double>(x);
    const std::uint32_t sign = negative ? 0x80000000u : 0u;
    if (std::isnan(magnitude))
        return PackedDecimal::kZero;
    if (magnitude < kSmallest)
        return PackedDecimal::kZero | sign;
    if (magnitude > kLargest)
        return PackedDecimal::kOverflow | sign;
    double scaled = magnitude * 10.0;
    int k = 0;
    while (scaled < kLargest) {
        scaled *= 10.0;
        ++k;
    }
    auto mantissa = (static_cast<std::int64_t>(scaled) + 5) / 10;
    while (mantissa % 10 == 0) {
        mantissa /= 10;
        --k;
    }
    return sign | (static_cast<std::uint32_t>(64 - k) << 24) | static_cast<std::uint32_t>(mantissa);
}

// Counts the floats (by bit pattern) in [first, last] that encode differently.
std::uint64_t MismatchesIn(std::uint32_t first, std::uint32_t last)
{
    std::uint64_t mismatches = 0;
    for (std::uint64_t bits = first; bits <= last; ++bits) {
        const float x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (PackedDecimal::OfFloat(x).bits != ReferenceBits(x)) {
            if (mismatches++ < 5)
                ADD_FAILURE() << "bits " << std::hex << bits << " value " << x;
        }
    }
    return mismatches;
}

std::uint32_t BitsOf(float x)
{
    return std::bit_cast<std::uint32_t>(x);
}

} // namespace

TEST(PackedDecimalFloat, EncodesEveryFloatNearTheScalingBoundariesAsTheSteppedScaling)
{
    // Around each power of ten and each 9999999 / 10^j the number of scaling
    // steps changes; around 1e-5 the direct path begins; around 1e-7 and
    // 9999999 zero and overflow begin. 4,096 floats either side of each, both signs.
    std::vector<float> centres{1e-7f, 1e-5f, 9999999.0f, 10000000.0f};
    for (int j = -8; j <= 7; ++j) {
        centres.push_back(static_cast<float>(std::pow(10.0, j)));
        centres.push_back(static_cast<float>(9999999.0 * std::pow(10.0, j - 7)));
        centres.push_back(static_cast<float>(9999999.5 * std::pow(10.0, j - 7)));
    }
    for (float centre : centres)
        for (float signedCentre : {centre, -centre}) {
            const std::uint32_t bits = BitsOf(signedCentre);
            EXPECT_EQ(MismatchesIn(bits - 4096, bits + 4096), 0u) << signedCentre;
        }
}

TEST(PackedDecimalFloat, EncodesPricesOfTwoAndThreeDecimalsAsTheSteppedScaling)
{
    for (int i = 0; i <= 2'000'000; ++i)
        for (float x : {static_cast<float>(i) / 100.0f, static_cast<float>(i / 1000.0),
                        static_cast<float>(i) * 0.05f}) {
            ASSERT_EQ(PackedDecimal::OfFloat(x).bits, ReferenceBits(x)) << i << " " << x;
        }
}

TEST(PackedDecimalFloat, EncodesRandomFloatsOfEveryMagnitudeAsTheSteppedScaling)
{
    std::mt19937 random(20240613);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    for (int i = 0; i < 2'000'000; ++i) {
        const float x = std::bit_cast<float>(anyBits(random));
        ASSERT_EQ(PackedDecimal::OfFloat(x).bits, ReferenceBits(x)) << std::hex << BitsOf(x) << " " << x;
    }
    for (float special : {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()})
        EXPECT_EQ(PackedDecimal::OfFloat(special).bits, ReferenceBits(special)) << special;
}

// Every one of the 2^32 bit patterns (about a minute): run on a change of the
// encoder with --gtest_also_run_disabled_tests --gtest_filter='*EveryFloat*'.
TEST(PackedDecimalFloat, DISABLED_EncodesEveryFloatAsTheSteppedScaling)
{
    EXPECT_EQ(MismatchesIn(0, 0xFFFFFFFFu), 0u);
}

// The decoder's table of powers against std::pow: every exponent code, both
// signs, mantissas from 1 to 9999999 decode to the same float and double.
TEST(PackedDecimalFloat, DecodesEveryExponentCodeAsAScalingByStdPow)
{
    for (std::uint32_t code = 0; code < 128; ++code)
        for (std::uint32_t mantissa : {1u, 7u, 125u, 1234567u, 9999999u})
            for (std::uint32_t sign : {0u, 0x80000000u}) {
                PackedDecimal p;
                p.bits = sign | (code << 24) | mantissa;
                const double scale = std::pow(10.0, code == 0 ? 0 : static_cast<int>(code) - 64);
                const double magnitude = static_cast<double>(mantissa) * scale;
                const double expected = sign ? -magnitude : magnitude;
                EXPECT_EQ(p.ToDouble(), expected) << code << " " << mantissa;
                const float expectedFloat =
                    sign ? -static_cast<float>(magnitude) : static_cast<float>(magnitude);
                EXPECT_EQ(PackedDecimal::ToFloat(&p), expectedFloat) << code << " " << mantissa;
            }
}
