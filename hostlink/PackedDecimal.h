// PackedDecimal: the host's 4-byte decimal number, how prices travel.
// Bits 0-23 mantissa (at most 9999999), bits 24-30 exponent code e, bit 31 sign;
// value = +/- mantissa x 10^(e - 64), and code 0 means no scaling. Zero is
// 0x40000000 (0xC0000000 from a negative input); magnitudes above 9999999 are
// written as 0x7FFFFFFF (0xFFFFFFFF when negative).
#pragma once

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
    // Decodes any exponent code (the encoder writes codes down to 51).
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
};
