#include "hostlink/wire/PackedDecimal.h"

#include <array>
#include <cmath>

namespace {

// The float nearest to 1e-7, compared in double: smaller magnitudes are zero.
constexpr double kSmallest = 1.0000000116860974e-7;
constexpr double kLargest = 9999999.0;

// The decimal exponent a code stands for; code 0 means no scaling.
int ExponentOf(int code)
{
    return code == 0 ? 0 : code - 64;
}

std::uint32_t Encode(double magnitude, bool negative)
{
    const std::uint32_t sign = negative ? 0x80000000u : 0u;
    // NaN must leave here: it fails every comparison below and would reach the integer cast, which
    // is undefined for it.
    if (std::isnan(magnitude))
        return PackedDecimal::kZero;
    if (magnitude < kSmallest)
        return PackedDecimal::kZero | sign;
    if (magnitude > kLargest)
        return PackedDecimal::kOverflow | sign;
    // The smallest k >= 0 with x * 10^(k+1) >= 9999999, scaled step by step.
    double scaled = magnitude * 10.0;
    int k = 0;
    while (scaled < kLargest) {
        scaled *= 10.0;
        ++k;
    }
    // `scaled` carries one digit more than is kept, and adding 5 before dividing rounds on it:
    // 1.23456789 stops at 12345678.9 with k = 6 and becomes 1234568.
    auto mantissa = (static_cast<std::int64_t>(scaled) + 5) / 10;
    // Ends because the mantissa is at least 1000000 here. For 12.5 it goes from 1250000 with k = 5
    // to 125 with k = 1, so the code is 63; k may turn negative, as 1000 ends as 1 with k = -3.
    while (mantissa % 10 == 0) {
        mantissa /= 10;
        --k;
    }
    auto code = static_cast<std::uint32_t>(64 - k);
    return sign | (code << 24) | static_cast<std::uint32_t>(mantissa);
}

} // namespace

std::uint32_t PackedDecimal::EncodeFloatOutsideExact(float magnitude, bool negative)
{
    return Encode(static_cast<double>(magnitude), negative);
}

PackedDecimal* PackedDecimal::SetFloat(const float* value, PackedDecimal* result)
{
    return FromFloat(value, result);
}

PackedDecimal* PackedDecimal::FromDouble(const double* value, PackedDecimal* result)
{
    double x = *value;
    bool negative = x < 0;
    result->bits = Encode(negative ? -x : x, negative);
    return result;
}

double PackedDecimal::ToDouble() const
{
    // Adding 64 turns the exponent back into a table index: code 63 reads entry 63, and code 0
    // reads entry 64, as code 64 does.
    double magnitude =
        static_cast<double>(Mantissa()) *
        packed_decimal_detail::kPowersOfTen[static_cast<std::size_t>(ExponentOf(ExponentCode()) + 64)];
    return Negative() ? -magnitude : magnitude;
}

bool PackedDecimal::Equals(const PackedDecimal* a, const PackedDecimal* b)
{
    // Compare canonical forms (mantissa without trailing zeros, exponent, sign):
    // exact for every pair of codes, with no scaling that could overflow.
    struct Canonical
    {
        std::int64_t mantissa;
        int exponent;
    };
    auto canonical = [](const PackedDecimal* p) {
        Canonical c{p->Mantissa(), ExponentOf(p->ExponentCode())};
        // Zero must return before the loop, which would never end on it; dropping sign and
        // exponent makes all zeros equal.
        if (c.mantissa == 0)
            return Canonical{0, 0};
        while (c.mantissa % 10 == 0) {
            c.mantissa /= 10;
            ++c.exponent;
        }
        if (p->Negative())
            c.mantissa = -c.mantissa;
        return c;
    };
    Canonical x = canonical(a);
    Canonical y = canonical(b);
    return x.mantissa == y.mantissa && (x.mantissa == 0 || x.exponent == y.exponent);
}

PackedDecimal PackedDecimal::Of(double value)
{
    PackedDecimal p;
    FromDouble(&value, &p);
    return p;
}

PackedDecimal PackedDecimal::OfFloat(float value)
{
    PackedDecimal p;
    FromFloat(&value, &p);
    return p;
}

void PackedDecimal::AppendTo(std::string& out) const
{
    // Shifting writes the low byte first on any machine: 12.5 goes out as 7D 00 00 3F.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}
