// The style text of a page (its style attributes and style sheets), read as
// Qt's CSS parser reads it once the page's references are resolved, and
// written again only from what was read: rules of simple selectors (names,
// classes, ids, attributes, pseudo-classes, joined by blanks and ">"),
// declarations of names, numbers with their units (each through the page's
// lengths, app/PageLengths.h), colours, strings and the colour functions; an
// address ("url(...)") is left out of a value (Qt would load it itself). A
// rule or declaration read otherwise (an escape, a comment inside a name, an
// at-rule, a sibling selector, a unit not known here) is left out, so that
// Qt never reads a name, a length or an address other than this reader did. The sheets of a page are written
// once the page is built: what Qt does with them grows with each rule times the elements it is tried against
// (times their depth for a selector of ancestors), and is held within kWork. One object per page
// (CPageMarkup). Plain logic, any thread.
#pragma once

#include "app/PageLengths.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CPageStyle
{
public:
    // What the rules of a page's sheets may cost Qt together: each rule's
    // selectors, each as the simple selectors Qt checks on an element (an
    // ancestor's kAncestorStep times for each level of the page's depth it
    // may climb), times the elements Qt tries it against. A rule that would
    // pass it is left out. Within it most pages within the page's bounds are
    // laid out well under a second (bench/bench_pages.cpp), not every one: the
    // view reads a page off the thread that serves the quotes, within a budget
    // of processor time (CIe::kPageProcessorMs).
    static constexpr std::size_t kWork = 250000;
    // What climbing to an ancestor costs Qt, in checks of one simple selector.
    static constexpr std::size_t kAncestorStep = 4;

    // The elements of a built page, which the sheets apply to.
    struct Elements
    {
        std::size_t nodes = 0;                    // elements and runs of text
        std::size_t depth = 0;                    // the most elements open at once
        std::map<std::string, std::size_t> names; // elements by name
    };

    // A style attribute's declarations (`css`: the value, its references
    // resolved), written again; empty when none is read.
    std::string Declarations(std::string_view css, CPageLengths& lengths);
    // Reads a sheet (the text of a <style> element, its references resolved);
    // its index, for Sheet().
    std::size_t AddSheet(std::string_view css);
    // Writes the sheets once the page is built: each sheet's text, its rules
    // within kWork for `elements` and within `room` bytes altogether.
    std::vector<std::string> WriteSheets(const Elements& elements, CPageLengths& lengths, std::size_t room);

    // Declarations, rules and at-rules left out as read otherwise than here.
    std::size_t Unreadable() const { return m_unreadable; }
    // Addresses ("url(...)") left out of values.
    std::size_t Addresses() const { return m_addresses; }
    // Rules left out for kWork, and for the page's bytes.
    std::size_t OverWork() const { return m_overWork; }
    std::size_t OverBytes() const { return m_overBytes; }

    // What a style rule is read to (public for the reader in PageStyle.cpp).
    struct Token
    {
        enum class Kind
        {
            Word,   // a name, a colour, a string or a colour function, written as it stands
            Number, // a number and its unit
            Comma,
            Slash,
        };
        Kind kind;
        std::string text;
        std::string unit;
    };
    struct Declaration
    {
        std::string property;
        std::vector<Token> value;
        bool important = false;
    };
    struct Selector
    {
        std::string text;
        // The element name the last simple selectors ask for (Qt tries the
        // rule only on elements of that name), empty when none.
        std::string subjectName;
        std::size_t subjectParts = 0; // the checks on the element itself
        std::size_t restParts = 0;    // the most checks on one ancestor
        std::size_t steps = 0;        // the ancestors climbed by ">" ...
        bool anyAncestor = false;     // ... or by a blank, up to the page's depth
    };
    struct Rule
    {
        std::vector<Selector> selectors;
        std::vector<Declaration> declarations;
    };

private:
    // The declarations written, each length bounded as applying `times`;
    // those whose lengths cannot be written are counted and left out.
    std::string Write(const std::vector<Declaration>& declarations, CPageLengths& lengths, double times);

    std::vector<std::vector<Rule>> m_sheets;
    std::size_t m_unreadable = 0;
    std::size_t m_addresses = 0;
    std::size_t m_overWork = 0;
    std::size_t m_overBytes = 0;
};
