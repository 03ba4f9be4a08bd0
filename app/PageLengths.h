// The lengths a page declares, bounded before Qt lays them out: Qt's layout of
// a page whose sizes run into millions of pixels may never end, and past
// Qt's fixed-point range it lays the page out wrong. Each font size, line
// height and spacing of letters is capped (it counts once for every line or
// character it sets), and all other lengths of a page together are held
// within one budget of pixels, each counted as Qt lays it out: in Qt's
// pixels (an em of the largest font a page may set, measured in the fonts
// installed), once for every side and every element or cell it applies to.
// The text is held within a budget of pixels too, in each direction: each
// character and element on a line of its own (a page may narrow its lines to
// one character) of the tallest line the page's fonts and line heights may
// give, and all characters on one line (a page may keep a line from
// breaking) at the widest advance with the page's spacings, a tab to its
// next tab stop.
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
    // The pixels the text of a page may take as Qt lays it out, down and
    // across (the budget above, the text's and the pictures' together stay
    // within Qt's range of coordinates, 2^23 pixels).
    static constexpr double kTextBudget = 6000000;
    // The font size Qt gives at most by an element or a word of its own
    // (<h1>, <font size>, <big>, "xx-large"), in pixels.
    static constexpr double kNamedFontPixels = 48;
    // How far Qt moves a tab on at most: to its next tab stop, a view's
    // stops being this far apart (QTextOption's own).
    static constexpr double kTabStop = 80;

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

    // A font of `pixels` is set (by an element, not by a length), or of the
    // size a word of a font's value names ("xx-large"; any other word sets none).
    void SetsFont(double pixels);
    void SetsFontByWord(std::string_view word);
    // The tallest line the page's fonts and line heights may give one
    // character or an element, and the widest a character may be laid out
    // with its spacings, in pixels (of the view's font where the page sets none).
    double LineHeight() const;
    double Advance() const;
    // Whether `lines` characters and elements of text, `tabs` of them tabs
    // (each to Qt's next tab stop, kTabStop on), keep within kTextBudget down
    // and across at the page's fonts, line heights and spacings.
    bool TextWithinBudget(double lines, double tabs) const;

    // How many lengths were capped, and how many written as 0.
    std::size_t Capped() const { return m_capped; }
    std::size_t Zeroed() const { return m_zeroed; }

private:
    // Keeps the largest font size, line height and spacing a length of a
    // capped `property` sets (`value` of `unit`, `pixels` a unit).
    void Record(std::string_view property, std::string_view unit, double value, double pixels);

    double m_used = 0;
    std::size_t m_capped = 0;
    std::size_t m_zeroed = 0;
    // The largest of the page's font sizes, line heights (as a factor of the
    // font's, and in pixels) and spacings of letters and words, as written.
    double m_fontPixels = 0;
    double m_lineFactor = 1;
    double m_linePixels = 0;
    double m_letterSpacing = 0;
    double m_wordSpacing = 0;
};
