#include "hostlink/PackedDecimal.h"

#include <array>
#include <cmath>

namespace {

// The float nearest to 1e-7, compared in double: smaller magnitudes are zero.
constexpr double kSmallest = 1.0000000116860974e-7;
constexpr double kLargest = 9999999.0;

// 10^k for every exponent an exponent code can hold (k = code - 64, -64..63):
// the doubles std::pow(10, k) gives, which are the rounded literals except
// for 10^23, where it gives the double above (kept: decoded values stay).
constexpr std::array<double, 128> kPowersOfTen = {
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

// The decimal exponent a code stands for; code 0 means no scaling.
int ExponentOf(int code)
{
    return code == 0 ? 0 : code - 64;
}

std::uint32_t Encode(double magnitude, bool negative)
{
    const std::uint32_t sign = negative ? 0x80000000u : 0u;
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
    auto mantissa = (static_cast<std::int64_t>(scaled) + 5) / 10;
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
    double magnitude = static_cast<double>(Mantissa()) *
                       kPowersOfTen[static_cast<std::size_t>(ExponentOf(ExponentCode()) + 64)];
    return Negative() ? -magnitude : magnitude;
}

float PackedDecimal::ToFloat(const PackedDecimal* value)
{
    double magnitude = static_cast<double>(value->Mantissa()) *
                       kPowersOfTen[static_cast<std::size_t>(ExponentOf(value->ExponentCode()) + 64)];
    float rounded = static_cast<float>(magnitude);
    return value->Negative() ? -rounded : rounded;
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
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}
