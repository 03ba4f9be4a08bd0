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
// once the page is built, joined into one (Qt's work grows with each sheet times each element and its
// ancestors): what Qt does with them grows with each rule times the elements it is tried against, each
// with its ancestors (times their depth again for a selector of ancestors, times the words of a class or
// word list it reads), and is held within kWork. One object per page (CPageMarkup). Plain logic, any thread.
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
    // may climb; a class or word list once for each word of the value it
    // reads), times the elements Qt tries it against: for each element, Qt
    // tries the rules on it and on each of its ancestors. A rule that would
    // pass it is left out. Within it Qt's time for the sheets stays within
    // a fixed multiple of the checks (bench/bench_pages.cpp); what the model
    // does not price is bounded where Qt works: a page is read in a child
    // process of its own, which the kernel limits and which is ended past a
    // budget of processor time (CIe::kPageProcessorMs).
    static constexpr std::size_t kWork = 250000;
    // What climbing to an ancestor costs Qt, in checks of one simple selector.
    static constexpr std::size_t kAncestorStep = 4;
    // The bytes of an attribute's value that cost Qt one check when it splits
    // the value into words (it reads every byte for the blanks).
    static constexpr std::size_t kWordBytes = 32;

    // The elements of a built page, which the sheets apply to.
    struct Elements
    {
        std::size_t nodes = 0;                    // elements and runs of text
        std::size_t depth = 0;                    // the most elements open at once
        std::map<std::string, std::size_t> names; // elements by name
        // The times Qt tries a rule on an element: once for the element and
        // once for each element or run of text below it (the nodes of its
        // subtree); of all elements, and by name.
        std::size_t visits = 0;
        std::map<std::string, std::size_t> nameVisits;
        // Per attribute: the checks the longest value of it costs as a word
        // list (its words, as Qt splits it at blanks, and its bytes per
        // kWordBytes).
        std::map<std::string, std::size_t> words;
    };

    // What a value of an attribute costs Qt as a word list, in checks.
    static std::size_t WordChecks(std::string_view value);

    // A style attribute's declarations (`css`: the value, its references
    // resolved; of a <table> for `table`), written again; empty when none is read.
    std::string Declarations(std::string_view css, CPageLengths& lengths, bool table = false);
    // Reads a sheet (the text of a <style> element, its references resolved).
    void AddSheet(std::string_view css);
    // Writes the sheets once the page is built, as one sheet (the rules in
    // the order read): its rules within kWork for `elements` and within
    // `room` bytes altogether.
    std::string WriteSheets(const Elements& elements, CPageLengths& lengths, std::size_t room);
    // The checks the rules written cost (within kWork).
    std::size_t Work() const { return m_work; }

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
        // The attributes read as word lists (a class, "[name~=word]") on the
        // element itself and on its ancestors.
        std::vector<std::string> subjectWords;
        std::vector<std::string> restWords;
        std::size_t steps = 0;    // the ancestors climbed by ">" ...
        bool anyAncestor = false; // ... or by a blank, up to the page's depth
    };
    struct Rule
    {
        std::vector<Selector> selectors;
        std::vector<Declaration> declarations;
    };

private:
    // The declarations written, each length bounded as applying `times` (on
    // each side it sets; a border that may be a table's, for `table`, on every
    // cell of the page's tables too); those whose lengths cannot be written
    // are counted and left out.
    std::string Write(const std::vector<Declaration>& declarations, CPageLengths& lengths, double times,
                      bool table);

    std::vector<std::vector<Rule>> m_sheets;
    std::size_t m_unreadable = 0;
    std::size_t m_addresses = 0;
    std::size_t m_overWork = 0;
    std::size_t m_overBytes = 0;
    std::size_t m_work = 0;
};
