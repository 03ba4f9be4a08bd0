#include "hostlink/wire/PackedDecimal.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

PackedDecimal Raw(std::uint32_t mantissa, int code, bool negative = false)
{
    PackedDecimal p;
    p.bits = (negative ? 0x80000000u : 0u) | (static_cast<std::uint32_t>(code) << 24) | mantissa;
    return p;
}

} // namespace

TEST(PackedDecimal, EncodesTheVectorsOfTheHostFormat)
{
    struct Case
    {
        double value;
        bool asFloat;
        std::uint32_t bits;
    } cases[] = {
        {12.5, true, 0x3F00007D},
        {-12.5, true, 0xBF00007D},
        {2.49999996, false, 0x3F000019},
        {0.001, true, 0x3D000001},
        {0.001, false, 0x3D000001},
        {0.0, true, 0x40000000},
        {9999999.0, true, 0x40989680 - 0x989680 + 9999999},
        {10000000.0, true, 0x7FFFFFFF},
        {-10000000.0, true, 0xFFFFFFFF},
        {-1e-8, true, 0xC0000000},
        {0.99999992, false, 0x40000001},
        {0.00000012345678, false, (51u << 24) | 1234568u},
        {std::numeric_limits<double>::infinity(), false, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        PackedDecimal p =
            c.asFloat ? PackedDecimal::OfFloat(static_cast<float>(c.value)) : PackedDecimal::Of(c.value);
        EXPECT_EQ(p.bits, c.bits) << c.value << (c.asFloat ? " (float)" : " (double)");
    }
}

TEST(PackedDecimal, PointerFormsReturnTheirResult)
{
    float f = 12.5f;
    PackedDecimal a, b;
    EXPECT_EQ(PackedDecimal::FromFloat(&f, &a), &a);
    EXPECT_EQ(PackedDecimal::SetFloat(&f, &b), &b);
    EXPECT_EQ(a.bits, b.bits);
    std::string bytes;
    a.AppendTo(bytes);
    EXPECT_EQ(bytes, std::string("\x7D\x00\x00\x3F", 4));
}

TEST(PackedDecimal, NotANumberIsWrittenAsZeroInsteadOfLoopingForever)
{
    EXPECT_EQ(PackedDecimal::Of(std::nan("")).bits, PackedDecimal::kZero);
    EXPECT_EQ(PackedDecimal::OfFloat(std::numeric_limits<float>::quiet_NaN()).bits, PackedDecimal::kZero);
}

TEST(PackedDecimal, DecodesEveryExponentTheEncoderWrites)
{
    // Magnitudes from just above 1e-7 (code 51) up to 9999999 (code 64), as
    // float and as double, come back to seven significant digits.
    for (double x = 1.0000001e-7; x < 9999999.0; x *= 1.37) {
        for (double v : {x, -x}) {
            PackedDecimal p = PackedDecimal::Of(v);
            ASSERT_GE(p.ExponentCode(), 51);
            float back = PackedDecimal::ToFloat(&p);
            EXPECT_NEAR(back, v, std::fabs(v) * 1e-6) << v << " code " << p.ExponentCode();
        }
    }
    PackedDecimal smallest = Raw(1234568, 51);
    EXPECT_NEAR(PackedDecimal::ToFloat(&smallest), 1.234568e-7f, 1e-13f);
}

TEST(PackedDecimal, DecodesCodesFarFromTheMiddleAndCodeZero)
{
    struct Case
    {
        PackedDecimal value;
        float expected;
    } cases[] = {
        {Raw(5, 0), 5.0f},                             // code 0: no scaling
        {Raw(3, 74), 3e10f},        {Raw(3, 1), 0.0f}, // 3e-63 underflows a float
        {Raw(7, 60, true), -7e-4f}, {Raw(9999999, 127), std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(PackedDecimal::ToFloat(&c.value), c.expected) << std::hex << c.value.bits;
    EXPECT_DOUBLE_EQ(Raw(3, 1).ToDouble(), 3e-63);
}

// Equals keeps to the numbers that ToFloat decodes: for code 0 ("no scaling")
// that is the one reading that agrees with the decoder.
TEST(PackedDecimal, EqualsComparesNumbersNotEncodings)
{
    struct Case
    {
        PackedDecimal a, b;
        bool equal;
    } cases[] = {
        {Raw(125, 63), Raw(1250, 62), true},
        {Raw(125, 63), Raw(125, 62), false},
        {Raw(0, 64), Raw(0, 10, true), true}, // zero whatever its code or sign
        {Raw(125, 63, true), Raw(1250, 62, true), true},
        {Raw(125, 63, true), Raw(1250, 62), false},
        // Codes further apart than nine: no table overrun, no int32 overflow.
        {Raw(1, 77), Raw(1000000, 71), true},
        {Raw(9999999, 64), Raw(9999999, 77), false},
        {Raw(1234568, 51), Raw(1234568, 51), true},
        {Raw(1, 51), Raw(1000000, 45), true},
        {Raw(7, 0), Raw(7, 64), true}, // code 0 is the unscaled value
        // Code 0 against codes within nine of it: compared as the numbers that
        // ToFloat makes of them (500000 and 5e-59), not as raw codes, which
        // would call them equal.
        {Raw(500000, 0), Raw(5, 5), false},
        {Raw(5, 0), Raw(5, 9), false},
        {Raw(0, 0), Raw(0, 9), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackedDecimal::Equals(&c.a, &c.b), c.equal) << std::hex << c.a.bits << " " << c.b.bits;
        EXPECT_EQ(PackedDecimal::Equals(&c.b, &c.a), c.equal);
    }
}
