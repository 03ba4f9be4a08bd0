#include "app/PageLengths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

// Pixels per unit; a percentage counts as of a box 10 pixels a percent wide.
double PixelsPer(std::string_view unit)
{
    static constexpr std::array<std::pair<std::string_view, double>, 12> kUnits = {{
        {"", 1},
        {"px", 1},
        {"%", 10},
        {"pt", 4.0 / 3},
        {"pc", 16},
        {"in", 96},
        {"cm", 37.8},
        {"mm", 3.78},
        {"q", 0.945},
        {"em", 16},
        {"rem", 16},
        {"ex", 8},
    }};
    for (const auto& [name, pixels] : kUnits) {
        if (name == unit)
            return pixels;
    }
    return 1;
}

// The number's value, as far as it matters (a value past 1e12 is 1e12).
double Value(std::string_view number)
{
    double value = 0;
    double scale = 0;
    for (char c : number) {
        if (c == '.') {
            scale = 1;
            continue;
        }
        if (!IsDigit(c))
            continue;
        if (scale > 0) {
            scale /= 10;
            value += (c - '0') * scale;
        } else {
            value = std::min(value * 10 + (c - '0'), 1e12);
        }
    }
    return value;
}

std::string Format(double value)
{
    const double rounded = std::floor(value);
    return std::to_string(static_cast<long long>(rounded));
}

} // namespace

std::string CPageLengths::Bound(std::string_view value, std::string_view attribute)
{
    std::string out;
    out.reserve(value.size());
    std::string property = LowerText(attribute);
    const bool sheet = attribute.empty();
    std::string identifier;
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < n;) {
        const char c = value[i];
        const char next = i + 1 < n ? value[i + 1] : '\0';
        if (sheet && (c == '"' || c == '\'')) {
            const std::size_t close = value.find(c, i + 1);
            const std::size_t end = close == std::string_view::npos ? n : close + 1;
            out += value.substr(i, end - i);
            i = end;
        } else if (sheet && LowerText(value.substr(i, 4)) == "url(") {
            const std::size_t close = value.find(')', i);
            const std::size_t end = close == std::string_view::npos ? n : close + 1;
            out += value.substr(i, end - i);
            i = end;
        } else if (c == '#') {
            // A colour or an id: no length in it.
            std::size_t end = i + 1;
            while (end < n &&
                   (IsAlpha(value[end]) || IsDigit(value[end]) || value[end] == '-' || value[end] == '_'))
                ++end;
            out += value.substr(i, end - i);
            i = end;
        } else if (IsAlpha(c) || c == '_' || (c == '-' && IsAlpha(next))) {
            std::size_t end = i + 1;
            while (end < n &&
                   (IsAlpha(value[end]) || IsDigit(value[end]) || value[end] == '-' || value[end] == '_'))
                ++end;
            identifier = LowerText(value.substr(i, end - i));
            out += value.substr(i, end - i);
            i = end;
        } else if (IsDigit(c) || ((c == '.' || c == '-' || c == '+') && (IsDigit(next) || next == '.'))) {
            std::size_t end = i + 1;
            while (end < n && (IsDigit(value[end]) || value[end] == '.'))
                ++end;
            std::size_t unitEnd = end;
            while (unitEnd < n && (IsAlpha(value[unitEnd]) || value[unitEnd] == '%'))
                ++unitEnd;
            Length(value.substr(i, end - i), LowerText(value.substr(end, unitEnd - end)), property, out);
            i = unitEnd;
        } else {
            if (sheet && c == ':')
                property = identifier;
            else if (sheet && (c == ';' || c == '{' || c == '}'))
                property.clear();
            out += c;
            ++i;
        }
    }
    return out;
}

void CPageLengths::Length(std::string_view number, std::string_view unit, std::string_view property,
                          std::string& out)
{
    const double value = Value(number);
    const bool lineHeight = property == "line-height";
    if (property == "font-size" || lineHeight || (property == "font" && !unit.empty())) {
        // Counted once for every line: capped on its own.
        std::string capped;
        if (unit == "%" && value > kLinePercentCap)
            capped = Format(kLinePercentCap) + "%";
        else if (unit.empty() && lineHeight && value > kLineFactorCap)
            capped = Format(kLineFactorCap);
        else if (unit != "%" && !(unit.empty() && lineHeight) && value * PixelsPer(unit) > kLineCap)
            capped = Format(kLineCap) + "px";
        if (!capped.empty()) {
            ++m_capped;
            out += capped;
            return;
        }
        out += number;
        out += unit;
        return;
    }
    const double pixels = value * PixelsPer(unit);
    if (m_used + pixels > kBudget) {
        ++m_zeroed;
        out += '0';
        out += unit;
        return;
    }
    m_used += pixels;
    out += number;
    out += unit;
}
