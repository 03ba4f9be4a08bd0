// PackedDecimal: the host's 4-byte decimal number, how prices travel.
// Bits 0-23 mantissa (at most 9999999), bits 24-30 exponent code e, bit 31 sign;
// value = +/- mantissa x 10^(e - 64), and code 0 means no scaling. Zero is
// 0x40000000 (0xC0000000 from a negative input); magnitudes above 9999999 are
// written as 0x7FFFFFFF (0xFFFFFFFF when negative).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>

struct PackedDecimal
{
    std::uint32_t bits = 0x40000000;

    static constexpr std::uint32_t kZero = 0x40000000;
    static constexpr std::uint32_t kOverflow = 0x7FFFFFFF;

    // Encodes *value rounded to float to seven significant digits, half up;
    // returns result. NaN is written as zero.
    static PackedDecimal* FromFloat(const float* value, PackedDecimal* result);
    // The same operation under the name the snapshot senders use.
    static PackedDecimal* SetFloat(const float* value, PackedDecimal* result);
    // The same algorithm without the rounding to float.
    static PackedDecimal* FromDouble(const double* value, PackedDecimal* result);
    // Decodes any exponent code (the encoder writes codes down to 51); inline,
    // as snapshot conversion decodes a dozen prices a stock.
    static float ToFloat(const PackedDecimal* value);
    // True when both stand for the same number, whatever their exponent codes.
    static bool Equals(const PackedDecimal* a, const PackedDecimal* b);

    // Value forms of the above.
    static PackedDecimal Of(double value);
    static PackedDecimal OfFloat(float value);
    double ToDouble() const;

    std::uint32_t Mantissa() const { return bits & 0xFFFFFF; }
    int ExponentCode() const { return static_cast<int>((bits >> 24) & 0x7F); }
    bool Negative() const { return (bits & 0x80000000u) != 0; }
    bool IsOverflow() const { return (bits & 0x7FFFFFFFu) == kOverflow; }

    // Appends the 4 little-endian bytes to out.
    void AppendTo(std::string& out) const;

private:
    // FromFloat for magnitudes outside [kExactFrom, kLargest] and NaN.
    static std::uint32_t EncodeFloatOutsideExact(float magnitude, bool negative);
};

// FromFloat is inline: snapshot frames encode a dozen prices a stock.
namespace packed_decimal_detail {

constexpr double kLargest = 9999999.0;
// From here up a float scales by at most 10^12 to seven digits. A float has
// at most 24 significant bits and 5^12 < 2^28, so every product x * 10^j
// (j <= 12) is a double exactly: scaling by ten step by step never rounds,
// and one multiplication by the exact power gives the very same number.
constexpr double kExactFrom = 1e-5;
inline constexpr std::array<double, 13> kExactPowers = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                                        1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
constexpr int kLowestExponent = -17;
constexpr int kHighestExponent = 23;

// For each binary exponent e of the floats from kExactFrom to kLargest, the
// number of times ten scales the top of [2^e, 2^(e+1)) to kLargest or more:
// the smallest n >= 1 with 2^(e+1) * 10^n >= kLargest. Any x of [2^e, 2^(e+1))
// takes that many or one more (the range spans less than a factor of ten).
constexpr std::array<std::uint8_t, kHighestExponent - kLowestExponent + 1> StepsByExponent()
{
    std::array<std::uint8_t, kHighestExponent - kLowestExponent + 1> steps{};
    for (int e = kLowestExponent; e <= kHighestExponent; ++e) {
        double top = 1.0;
        for (int i = 0; i < e + 1; ++i)
            top *= 2.0;
        for (int i = 0; i > e + 1; --i)
            top /= 2.0;
        std::uint8_t n = 1;
        while (top * kExactPowers[n] < kLargest)
            ++n;
        steps[static_cast<std::size_t>(e - kLowestExponent)] = n;
    }
    return steps;
}
inline constexpr auto kStepsByExponent = StepsByExponent();

// The encoding of a float magnitude in [kExactFrom, kLargest]: scaled to
// seven digits (1000000..9999999), rounded half up, trailing zeros dropped.
inline std::uint32_t EncodeExact(float x, std::uint32_t sign)
{
    const int exponent = static_cast<int>((std::bit_cast<std::uint32_t>(x) >> 23) & 0xFF) - 127;
    int steps = kStepsByExponent[static_cast<std::size_t>(exponent - kLowestExponent)];
    double scaled = static_cast<double>(x) * kExactPowers[static_cast<std::size_t>(steps)];
    if (scaled < kLargest) {
        scaled *= 10.0;
        ++steps;
    }
    // scaled < 10^8: its whole part fits 32 bits, as does the rounding.
    std::uint32_t mantissa = (static_cast<std::uint32_t>(scaled) + 5) / 10;
    int k = steps - 1; // the value is mantissa x 10^-k
    if (mantissa % 100 == 0) {
        if (mantissa % 10000 == 0) {
            mantissa /= 10000;
            k -= 4;
        }
        if (mantissa % 100 == 0) {
            mantissa /= 100;
            k -= 2;
        }
    }
    if (mantissa % 10 == 0) {
        mantissa /= 10;
        k -= 1;
    }
    return sign | (static_cast<std::uint32_t>(64 - k) << 24) | mantissa;
}

// 10^k for every exponent an exponent code can hold (k = code - 64, -64..63):
// the doubles std::pow(10, k) gives, which are the rounded literals except
// for 10^23, where it gives the double above (kept: decoded values stay).
inline constexpr std::array<double, 128> kPowersOfTen = {
    1e-64, 1e-63, 1e-62, 1e-61, 1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54,
    1e-53, 1e-52, 1e-51, 1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43,
    1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32,
    1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21,
    1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10,
    1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  0x1.52d02c7e14af7p+76,
    1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,
    1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,
    1e46,  1e47,  1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54,  1e55,  1e56,
    1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63};

} // namespace packed_decimal_detail

inline PackedDecimal* PackedDecimal::FromFloat(const float* value, PackedDecimal* result)
{
    namespace d = packed_decimal_detail;
    float x = *value;
    const bool negative = x < 0;
    if (negative)
        x = -x;
    const double magnitude = static_cast<double>(x);
    if (magnitude >= d::kExactFrom && magnitude <= d::kLargest)
        result->bits = d::EncodeExact(x, negative ? 0x80000000u : 0u);
    else if (magnitude == 0) // an empty level's price: common, and never negative
        result->bits = kZero;
    else
        result->bits = EncodeFloatOutsideExact(x, negative);
    return result;
}

inline float PackedDecimal::ToFloat(const PackedDecimal* value)
{
    // Code 0 means no scaling: 10^0.
    const int code = value->ExponentCode();
    const double magnitude =
        static_cast<double>(value->Mantissa()) *
        packed_decimal_detail::kPowersOfTen[static_cast<std::size_t>(code == 0 ? 64 : code)];
    const auto rounded = static_cast<float>(magnitude);
    return value->Negative() ? -rounded : rounded;
}
