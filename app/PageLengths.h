// The lengths a page declares, bounded before Qt lays them out: Qt's layout of
// a page whose sizes run into millions of pixels may never end, and past
// Qt's fixed-point range it lays the page out wrong. Each font size, line
// height and spacing of letters is capped (it counts once for every line or
// character it sets), and all other lengths of a page together are held
// within one budget of pixels, each counted as Qt lays it out: in Qt's
// pixels (an em of the largest font a page may set, measured in the fonts
// installed), once for every side and every element or cell it applies to.
// A length is written again from what was read of it, in the one form Qt
// reads as it was read here, or left out when it cannot be read so. One
// object per page (CPageMarkup, CPageStyle). Logic over the fonts Qt has, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CPageLengths
{
public:
    // The pixels of all lengths of a page but its font sizes and line heights.
    static constexpr double kBudget = 1000000;
    // The largest font size, line height or spacing of letters or words, in pixels.
    static constexpr double kLineCap = 100;
    // ... as a percentage, and as a line height without a unit.
    static constexpr double kLinePercentCap = 400;
    static constexpr double kLineFactorCap = 4;

    // A presentation attribute's value (`attribute`: "width", "cellpadding"...,
    // its text with its references already resolved): a number, its sign and
    // its unit, blanks around it, and nothing else, written again with the
    // length bounded (a length past the budget as 0, its unit kept), counted
    // `times` (the sides it sets). Nothing when it is not such a number: the
    // attribute is left out (Qt reads such a value as no number, or as
    // another than this reader would).
    std::optional<std::string> Attribute(std::string_view value, double times = 1);
    // The pixels of an attribute's value as Attribute() wrote it, once.
    static double AttributePixels(std::string_view written);
    // Takes `pixels` of the budget (a length written before, counted again
    // for another cell it pads); false, and nothing taken, past the budget.
    bool Take(double pixels);

    // A length of a style declaration of `property` (lower case): `number` as
    // CSS writes one (a sign, digits, a point), `unit` (lower case; "%" or
    // empty for none). `times`: how many elements it may apply to (a rule of
    // a sheet applies to each element it matches). Written again bounded: a
    // font size, line height or spacing past its cap as the cap (a spacing of
    // letters in ems as the ems within it, so that a small font keeps its
    // small spacing), another past
    // the budget as 0 (its unit kept). Nothing when the unit is none this
    // reader knows: the declaration is left out.
    std::optional<std::string> Length(std::string_view number, std::string_view unit,
                                      std::string_view property, double times = 1);

    // The length of the number at the head of `text` as CSS writes one (a
    // sign, digits with or without a point and digits after it, or a point
    // and digits), 0 when none.
    static std::size_t NumberLength(std::string_view text);

    // How many lengths were capped, and how many written as 0.
    std::size_t Capped() const { return m_capped; }
    std::size_t Zeroed() const { return m_zeroed; }

private:
    double m_used = 0;
    std::size_t m_capped = 0;
    std::size_t m_zeroed = 0;
};
