// The lengths a page declares, bounded before Qt lays them out: Qt's layout of
// a page whose sizes run into millions of pixels may never end. Each font size
// and line height is capped (it counts once for every line it sets), and all
// other lengths of a page together are held within one budget of pixels.
// One object per page (CPageMarkup). Plain logic, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CPageLengths
{
public:
    // The pixels of all lengths of a page but its font sizes and line heights.
    static constexpr double kBudget = 1000000;
    // The largest font size or line height, in pixels.
    static constexpr double kLineCap = 100;
    // ... as a percentage, and as a line height without a unit.
    static constexpr double kLinePercentCap = 400;
    static constexpr double kLineFactorCap = 4;

    // `value` with its lengths bounded: a font size or line height past its
    // cap written as the cap, a length past the budget as 0 (its unit
    // kept). `attribute`: the presentation attribute the value belongs to
    // ("width", "cellpadding"...); empty for a style sheet or a style
    // attribute's declarations.
    std::string Bound(std::string_view value, std::string_view attribute);

    // How many lengths were capped, and how many written as 0.
    std::size_t Capped() const { return m_capped; }
    std::size_t Zeroed() const { return m_zeroed; }

private:
    void Length(std::string_view number, std::string_view unit, std::string_view property, std::string& out);

    double m_used = 0;
    std::size_t m_capped = 0;
    std::size_t m_zeroed = 0;
};
