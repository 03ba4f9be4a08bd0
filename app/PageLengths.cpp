#include "app/PageLengths.h"

#include "foundation/core/AsciiText.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// What Qt sizes an em and an ex by at most, in pixels: the font the same
// declarations set (at most kLineCap pixels, in any family installed) or
// the application's: its height and its x-height, and the widest advance of
// one of its characters (an em of letter spacing is a share of each
// character's advance to Qt).
struct FontUnits
{
    double em = 0;
    double ex = 0;
    double advance = 0;
    // The application's font (the view's, where a page sets no size): its
    // size, and its height and widest advance in the family it names or any
    // other a page may set.
    double appPixels = 0;
    double appHeight = 0;
    double appAdvance = 0;
};

FontUnits MeasureLargestFont()
{
    // Without the application's fonts (no application of the user interface
    // yet) nothing can be measured: a font of kLineCap pixels is taken as of
    // twice its size in height and four times in advance.
    FontUnits units{
        2 * CPageLengths::kLineCap, CPageLengths::kLineCap, 4 * CPageLengths::kLineCap, 16, 32, 64};
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return units;
    auto measure = [&units](const QFont& font) {
        const QFontMetricsF metrics(font);
        units.em = std::max(units.em, std::ceil(metrics.height()));
        units.ex = std::max(units.ex, std::ceil(metrics.xHeight()));
        units.advance = std::max(units.advance, std::ceil(metrics.maxWidth()));
    };
    units = FontUnits{};
    measure(QGuiApplication::font());
    for (const QString& family : QFontDatabase::families()) {
        QFont font(family);
        font.setPixelSize(static_cast<int>(CPageLengths::kLineCap));
        measure(font);
    }
    const QFont app = QGuiApplication::font();
    const QFontMetricsF appMetrics(app);
    units.appPixels = std::ceil(QFontInfo(app).pixelSize());
    units.appHeight =
        std::max(std::ceil(appMetrics.height()), units.appPixels * units.em / CPageLengths::kLineCap);
    units.appAdvance =
        std::max(std::ceil(appMetrics.maxWidth()), units.appPixels * units.advance / CPageLengths::kLineCap);
    return units;
}

// Measured once, when a page first holds an em or an ex (any thread).
const FontUnits& LargestFont()
{
    static const FontUnits units = MeasureLargestFont();
    return units;
}

// Properties Qt sets nothing of from an em or an ex (it reads no such
// length for them): their ems are taken as CSS sizes them by default.
bool IsWithoutEm(std::string_view property)
{
    return property == "font-size" || property == "font" || property == "line-height" ||
           property == "word-spacing";
}

using AsciiText::IsBlank;
using AsciiText::IsDigit;
using AsciiText::Lower;

// Pixels per unit of a length of `property`, of the units this reader
// knows; a percentage counts as of a box 10 pixels a percent wide. Every
// factor is at least the one Qt lays a unit out with (a unit Qt does not
// know it takes for pixels): an em or an ex of the largest font a page may
// set, an em of letter spacing of the widest character's advance.
std::optional<double> PixelsPer(std::string_view unit, std::string_view property)
{
    if ((unit == "em" || unit == "ex") && !IsWithoutEm(property)) {
        const FontUnits& font = LargestFont();
        if (property == "letter-spacing")
            return font.advance;
        return unit == "em" ? font.em : font.ex;
    }
    static constexpr std::array<std::pair<std::string_view, double>, 11> kUnits = {{
        {"", 1},
        {"px", 1},
        {"%", 10},
        {"pt", 4.0 / 3},
        {"pc", 16},
        {"in", 96},
        {"cm", 37.8},
        {"mm", 3.78},
        {"em", 16},
        {"rem", 16},
        {"ex", 8},
    }};
    for (const auto& [name, pixels] : kUnits) {
        if (name == unit)
            return pixels;
    }
    return std::nullopt;
}

// The number's value, as far as it matters (a value past 1e12 is 1e12), its sign ignored.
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
    return std::to_string(static_cast<long long>(std::floor(value)));
}

// A value of at most 1 written with two decimals, rounded down ("0.27").
std::string Hundredths(double value)
{
    const auto hundredths = static_cast<int>(std::floor(std::min(value, 1.0) * 100));
    return std::to_string(hundredths / 100) + "." + std::to_string(hundredths % 100 / 10) +
           std::to_string(hundredths % 10);
}

// Properties set once for every line or character: capped on their own.
bool IsCapped(std::string_view property, std::string_view unit)
{
    return property == "font-size" || property == "line-height" || property == "letter-spacing" ||
           property == "word-spacing" || (property == "font" && !unit.empty());
}

// What a line takes besides its font's height: a raised or lowered
// character, a line break's or a rule's own (Qt lays an empty <br>, <hr> or
// cell out 2 to 3 pixels taller than the font).
constexpr double kLineSlack = 8;

// The words of a font's size Qt reads ("xx-large", "smaller", "medium").
bool IsSizeWord(std::string_view word)
{
    const std::string lower = Lower(word);
    return lower.find("large") != std::string::npos || lower.find("small") != std::string::npos ||
           lower == "medium";
}

// Properties whose number without a unit Qt multiplies by the indent's width (40 pixels).
bool IsIndentLevel(std::string_view property)
{
    return property == "-qt-block-indent" || property == "-qt-list-indent";
}

} // namespace

std::size_t CPageLengths::NumberLength(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t digitsAt = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    const bool whole = i > digitsAt;
    if (i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1])) {
        i += 2;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        return i;
    }
    return whole ? i : 0;
}

std::optional<std::string> CPageLengths::Attribute(std::string_view value, double times)
{
    while (!value.empty() && IsBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back()))
        value.remove_suffix(1);
    const std::size_t length = NumberLength(value);
    if (length == 0)
        return std::nullopt;
    const std::string unit = Lower(value.substr(length));
    const std::optional<double> pixels = PixelsPer(unit, {});
    if (!pixels)
        return std::nullopt;
    const std::string_view number = value.substr(0, length);
    const double cost = Value(number) * *pixels * std::max(times, 1.0);
    if (m_used + cost > kBudget) {
        ++m_zeroed;
        return "0" + unit;
    }
    m_used += cost;
    return std::string(number) + unit;
}

double CPageLengths::AttributePixels(std::string_view written)
{
    const std::size_t length = NumberLength(written);
    const std::string unit = Lower(written.substr(length));
    return Value(written.substr(0, length)) * PixelsPer(unit, {}).value_or(1);
}

bool CPageLengths::Take(double pixels)
{
    if (m_used + pixels > kBudget)
        return false;
    m_used += pixels;
    return true;
}

std::optional<std::string> CPageLengths::Length(std::string_view number, std::string_view unit,
                                                std::string_view property, double times)
{
    const std::optional<double> pixels = PixelsPer(unit, property);
    if (!pixels || NumberLength(number) != number.size() || number.empty())
        return std::nullopt;
    // CSS reads "+9" as 9: the sign is not written.
    const std::string written = std::string(number.substr(number.front() == '+' ? 1 : 0)) + std::string(unit);
    const double value = Value(number);
    if (IsCapped(property, unit)) {
        Record(property, unit, value, *pixels);
        const bool factor = unit.empty() && property == "line-height";
        std::string capped;
        if (unit == "%" && value > kLinePercentCap)
            capped = Format(kLinePercentCap) + "%";
        else if (factor && value > kLineFactorCap)
            capped = Format(kLineFactorCap);
        else if (unit != "%" && !factor && value * *pixels > kLineCap)
            capped = property == "letter-spacing" && (unit == "em" || unit == "ex")
                         ? Hundredths(kLineCap / *pixels) + std::string(unit)
                         : Format(kLineCap) + "px";
        if (capped.empty())
            return written;
        ++m_capped;
        return capped;
    }
    const double cost =
        value * (IsIndentLevel(property) && unit.empty() ? 40 : *pixels) * std::max(times, 1.0);
    if (m_used + cost > kBudget) {
        ++m_zeroed;
        return "0" + std::string(unit);
    }
    m_used += cost;
    return written;
}

void CPageLengths::Record(std::string_view property, std::string_view unit, double value, double pixels)
{
    if (property == "font-size" || property == "font") {
        // A size relative to another (Qt reads none, or of the font it stands
        // in) is taken as of the largest font Qt names.
        const bool relative = unit == "%" || unit == "em" || unit == "rem" || unit == "ex";
        const double size = unit == "%"    ? value / 100 * kNamedFontPixels
                            : unit == "ex" ? value * kNamedFontPixels / 2
                            : relative     ? value * kNamedFontPixels
                                           : value * pixels;
        m_fontPixels = std::max(m_fontPixels, std::min(size, kLineCap));
    } else if (property == "line-height") {
        if (unit == "%")
            m_lineFactor = std::max(m_lineFactor, std::min(value, kLinePercentCap) / 100);
        else if (unit.empty())
            m_lineFactor = std::max(m_lineFactor, std::min(value, kLineFactorCap));
        else
            m_linePixels = std::max(m_linePixels, std::min(value * pixels, kLineCap));
    } else {
        // A spacing as a percentage Qt reads as none; taken as the cap.
        const double spacing = unit == "%" ? kLineCap : std::min(value * pixels, kLineCap);
        double& most = property == "letter-spacing" ? m_letterSpacing : m_wordSpacing;
        most = std::max(most, spacing);
    }
}

void CPageLengths::SetsFont(double pixels)
{
    m_fontPixels = std::max(m_fontPixels, std::min(pixels, kLineCap));
}

void CPageLengths::SetsFontByWord(std::string_view word)
{
    if (IsSizeWord(word))
        SetsFont(kNamedFontPixels);
}

double CPageLengths::LineHeight() const
{
    const FontUnits& font = LargestFont();
    const double natural = std::max(m_fontPixels * font.em / kLineCap, font.appHeight);
    // A line height in pixels Qt may add to the font's (as a distance between lines).
    return natural * m_lineFactor + m_linePixels + kLineSlack;
}

double CPageLengths::Advance() const
{
    const FontUnits& font = LargestFont();
    return std::max(m_fontPixels * font.advance / kLineCap, font.appAdvance) + m_letterSpacing +
           m_wordSpacing;
}

bool CPageLengths::TextWithinBudget(double lines, double tabs) const
{
    return lines * LineHeight() <= kTextBudget &&
           lines * Advance() + tabs * (kTabStop + m_letterSpacing) <= kTextBudget;
}
