#include "app/PageStyle.h"

#include "app/PageTables.h"
#include "foundation/core/AsciiText.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

using AsciiText::IsAlpha;
using AsciiText::IsBlank;
using AsciiText::IsDigit;
using AsciiText::Lower;

using Token = CPageStyle::Token;
using Declaration = CPageStyle::Declaration;
using Selector = CPageStyle::Selector;
using Rule = CPageStyle::Rule;

// The characters a name begins with and holds (any character past ASCII).
bool IsNameStart(char c)
{
    return IsAlpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || IsDigit(c) || c == '-';
}

// Colour functions, the only functions a value may hold.
constexpr std::array<std::string_view, 4> kColourFunctions = {"rgb", "rgba", "hsl", "hsla"};

// Numbers that are no length.
bool IsCount(std::string_view property)
{
    return property == "font-weight" || property == "-qt-user-state";
}

// The sides of a box the number at `index` of the `numbers` of a declaration
// of `property` sets: a shorthand of the four sides sets all four with one
// number, two with each of two (top and bottom, right and left), ...; a
// border's one width is of every side.
double Sides(std::string_view property, std::size_t index, std::size_t numbers)
{
    if (property == "border")
        return 4;
    if (property != "margin" && property != "padding" && property != "border-width")
        return 1;
    if (numbers == 1)
        return 4;
    if (numbers == 2)
        return 2;
    return numbers == 3 && index == 1 ? 2 : 1;
}

// The widths of a border, which Qt gives a table's every cell too.
bool IsBorder(std::string_view property)
{
    return property.starts_with("border") && property != "border-radius";
}

// The elements or cells a length of a rule applies to, at most: each
// element the rule is `tried` on, and for a border that may be a table's,
// every cell of the page's tables.
double Times(std::string_view property, double tried, bool table)
{
    return IsBorder(property) && table ? tried + static_cast<double>(CPageTables::kGridCells) : tried;
}

// Reads CSS text as Qt's scanner does, as far as this reader reads CSS: each
// reading step gives up on what it cannot read, and the text is skipped to
// the end of that construct.
class CCssReader
{
public:
    explicit CCssReader(std::string_view css) : m_css(css) {}

    // Declarations up to the end (a style attribute) or a block's "}" (consumed).
    std::vector<Declaration> ReadDeclarations(bool inBlock, std::size_t& unreadable)
    {
        std::vector<Declaration> declarations;
        for (;;) {
            SkipBlanks();
            if (AtEnd())
                return declarations;
            if (inBlock && Peek() == '}') {
                ++m_at;
                return declarations;
            }
            if (Peek() == ';') {
                ++m_at;
                continue;
            }
            Declaration declaration;
            if (ReadDeclaration(declaration, inBlock)) {
                // A value that held nothing but addresses is left out with them.
                if (!declaration.value.empty())
                    declarations.push_back(std::move(declaration));
                continue;
            }
            // What a sheet cut by the page's end leaves unfinished is no declaration.
            if (Skip(inBlock ? Construct::DeclarationInBlock : Construct::Declaration) || !inBlock)
                ++unreadable;
        }
    }

    std::vector<Rule> ReadSheet(std::size_t& unreadable)
    {
        std::vector<Rule> rules;
        for (;;) {
            SkipBlanks();
            if (AtEnd())
                return rules;
            Rule rule;
            if (Peek() == '@' || !ReadSelectors(rule.selectors)) {
                if (Skip(Construct::Rule))
                    ++unreadable;
                continue;
            }
            ++m_at; // the "{"
            rule.declarations = ReadDeclarations(true, unreadable);
            if (!rule.declarations.empty())
                rules.push_back(std::move(rule));
        }
    }

    // The addresses ("url(...)") left out of the values read.
    std::size_t Addresses() const { return m_addresses; }

private:
    enum class Construct
    {
        Declaration,        // up to a ";" (consumed)
        DeclarationInBlock, // ... or the block's "}" (not consumed)
        Rule,               // up to a ";" or through a block
    };

    bool AtEnd() const { return m_at >= m_css.size(); }
    char Peek(std::size_t ahead = 0) const
    {
        return m_at + ahead < m_css.size() ? m_css[m_at + ahead] : '\0';
    }

    // Past blanks and comments; whether there were any.
    bool SkipBlanks()
    {
        const std::size_t from = m_at;
        for (;;) {
            if (IsBlank(Peek())) {
                ++m_at;
            } else if (Peek() == '/' && Peek(1) == '*') {
                const std::size_t end = m_css.find("*/", m_at + 2);
                m_at = end == std::string_view::npos ? m_css.size() : end + 2;
            } else {
                return m_at > from;
            }
        }
    }

    // Past the construct the reader stands in, its strings, comments and
    // brackets whole; false when the text ends inside it.
    bool Skip(Construct construct)
    {
        std::size_t depth = 0;
        while (!AtEnd()) {
            const char c = Peek();
            if (c == '"' || c == '\'') {
                const std::size_t end = m_css.find(c, m_at + 1);
                m_at = end == std::string_view::npos ? m_css.size() : end + 1;
                continue;
            }
            if (c == '/' && Peek(1) == '*') {
                SkipBlanks();
                continue;
            }
            if (c == '}' && depth == 0 && construct == Construct::DeclarationInBlock)
                return true;
            ++m_at;
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
                --depth;
                if (c == '}' && depth == 0 && construct == Construct::Rule)
                    return true;
            } else if (c == ';' && depth == 0) {
                return true;
            }
        }
        return false;
    }

    // A name: letters, digits, "_", "-" and any character past ASCII, not
    // beginning with a digit (nor with "-" and a digit).
    bool Name(std::string& name)
    {
        const std::size_t from = m_at;
        if (Peek() == '-')
            ++m_at;
        if (!IsNameStart(Peek())) {
            m_at = from;
            return false;
        }
        while (IsNameChar(Peek()))
            ++m_at;
        name = m_css.substr(from, m_at - from);
        return true;
    }

    bool AtName() const { return IsNameStart(Peek()) || (Peek() == '-' && IsNameStart(Peek(1))); }

    // At a "#": a colour or an id, "#" and the characters of a name (at least one).
    bool Hash(std::string& hash)
    {
        const std::size_t from = m_at++;
        while (IsNameChar(Peek()))
            ++m_at;
        hash = m_css.substr(from, m_at - from);
        return m_at > from + 1;
    }

    // A string in quotes without escapes, line ends or markup, written in single quotes.
    bool String(std::string& written)
    {
        const char quote = Peek();
        for (std::size_t i = m_at + 1; i < m_css.size(); ++i) {
            const char c = m_css[i];
            if (c == quote) {
                written = "'" + std::string(m_css.substr(m_at + 1, i - m_at - 1)) + "'";
                m_at = i + 1;
                return true;
            }
            if (c == '"' || c == '\'' || c == '\\' || c == '&' || c == '<' || c == '>' ||
                static_cast<unsigned char>(c) < 0x20)
                return false;
        }
        return false;
    }

    // A number ("+9", "-.5", "12.25"), then "%" or the letters of its unit;
    // nothing of a name may follow it.
    bool Number(Token& token)
    {
        const std::size_t length = CPageLengths::NumberLength(m_css.substr(m_at));
        if (length == 0)
            return false;
        const std::size_t i = m_at + length;
        token.kind = Token::Kind::Number;
        token.text = m_css.substr(m_at, i - m_at);
        m_at = i;
        if (Peek() == '%') {
            ++m_at;
            token.unit = "%";
        } else {
            while (IsAlpha(Peek()))
                ++m_at;
            token.unit = Lower(std::string(m_css.substr(i, m_at - i)));
        }
        return !IsNameChar(Peek()) && Peek() != '.';
    }

    bool AtNumber() const
    {
        std::size_t i = Peek() == '+' || Peek() == '-' ? 1 : 0;
        if (Peek(i) == '.')
            ++i;
        return IsDigit(Peek(i));
    }

    // A colour function's arguments: numbers and percentages between commas.
    bool ColourArguments(std::string& written)
    {
        ++m_at; // the "("
        written += '(';
        for (;;) {
            SkipBlanks();
            Token number;
            if (!AtNumber() || !Number(number) || !(number.unit.empty() || number.unit == "%"))
                return false;
            written += number.text.substr(number.text.front() == '+' ? 1 : 0) + number.unit;
            SkipBlanks();
            if (Peek() == ')') {
                ++m_at;
                written += ')';
                return true;
            }
            if (Peek() != ',')
                return false;
            ++m_at;
            written += ',';
        }
    }

    bool ReadDeclaration(Declaration& declaration, bool inBlock)
    {
        const std::size_t addressesBefore = m_addresses;
        std::string property;
        if (!Name(property))
            return false;
        declaration.property = Lower(property);
        SkipBlanks();
        if (Peek() != ':')
            return false;
        ++m_at;
        for (;;) {
            SkipBlanks();
            if (AtEnd() || Peek() == ';' || (inBlock && Peek() == '}'))
                break;
            if (declaration.important)
                return false; // nothing after "!important"
            const char c = Peek();
            Token token{Token::Kind::Word, {}, {}};
            if (c == ',' || c == '/') {
                ++m_at;
                token.kind = c == ',' ? Token::Kind::Comma : Token::Kind::Slash;
            } else if (c == '!') {
                ++m_at;
                SkipBlanks();
                std::string word;
                if (!Name(word) || Lower(word) != "important")
                    return false;
                declaration.important = true;
                continue;
            } else if (c == '#') {
                if (!Hash(token.text))
                    return false;
            } else if (c == '"' || c == '\'') {
                if (!String(token.text))
                    return false;
            } else if (AtNumber()) {
                if (!Number(token))
                    return false;
            } else if (AtName()) {
                Name(token.text);
                if (Peek() == '(' && Lower(token.text) == "url") {
                    if (!SkipAddress())
                        return false;
                    ++m_addresses;
                    continue;
                }
                if (Peek() == '(') {
                    const std::string function = Lower(token.text);
                    if (std::find(kColourFunctions.begin(), kColourFunctions.end(), function) ==
                        kColourFunctions.end())
                        return false;
                    token.text = function;
                    if (!ColourArguments(token.text))
                        return false;
                }
            } else {
                return false;
            }
            declaration.value.push_back(std::move(token));
        }
        return !declaration.value.empty() || m_addresses > addressesBefore;
    }

    // Past an address's "(...)": a string or what holds no blank, quote or
    // bracket, blanks around it.
    bool SkipAddress()
    {
        ++m_at; // the "("
        SkipBlanks();
        if (Peek() == '"' || Peek() == '\'') {
            const std::size_t end = m_css.find(Peek(), m_at + 1);
            if (end == std::string_view::npos)
                return false;
            m_at = end + 1;
        } else {
            while (!AtEnd() && !IsBlank(Peek()) && Peek() != ')' && Peek() != '(' && Peek() != '"' &&
                   Peek() != '\'' && Peek() != '\\')
                ++m_at;
        }
        SkipBlanks();
        if (Peek() != ')')
            return false;
        ++m_at;
        return true;
    }

    // One compound of simple selectors; its text and what Qt checks of it.
    struct Compound
    {
        std::string text;
        std::string name;
        std::size_t parts = 0;
        std::vector<std::string> words; // the attributes read as word lists
    };

    bool ReadCompound(Compound& compound)
    {
        bool star = false;
        if (Peek() == '*') {
            ++m_at;
            star = true;
        } else if (AtName()) {
            Name(compound.name);
            compound.name = Lower(compound.name);
            compound.text = compound.name;
            ++compound.parts;
        }
        for (std::string word;;) {
            const char c = Peek();
            if (c == '.') {
                ++m_at;
                if (!Name(word))
                    return false;
                compound.text += "." + word;
                compound.words.emplace_back("class");
            } else if (c == '#') {
                if (!Hash(word))
                    return false;
                compound.text += word;
            } else if (c == '[') {
                ++m_at;
                SkipBlanks();
                if (!Name(word))
                    return false;
                const std::string attribute = Lower(word);
                compound.text += "[" + attribute;
                SkipBlanks();
                if (Peek() != ']') {
                    const std::size_t operatorLength = Peek() == '='                      ? 1
                                                       : (Peek() == '~' || Peek() == '|') ? 2
                                                                                          : 0;
                    if (operatorLength == 0 || Peek(operatorLength - 1) != '=')
                        return false;
                    compound.text += m_css.substr(m_at, operatorLength);
                    if (Peek() == '~')
                        compound.words.push_back(attribute);
                    m_at += operatorLength;
                    SkipBlanks();
                    std::string value;
                    if (Peek() == '"' || Peek() == '\'' ? !String(value) : !Name(value))
                        return false;
                    compound.text += value;
                    SkipBlanks();
                    if (Peek() != ']')
                        return false;
                }
                ++m_at;
                compound.text += ']';
            } else if (c == ':') {
                ++m_at;
                if (!Name(word) || Peek() == '(')
                    return false;
                compound.text += ":" + Lower(word);
            } else {
                break;
            }
            ++compound.parts;
        }
        if (compound.parts == 0 && !star)
            return false;
        if (compound.parts == 0) {
            compound.text = "*";
            compound.parts = 1;
        }
        return true;
    }

    bool ReadSelector(Selector& selector)
    {
        std::vector<Compound> compounds;
        for (;;) {
            Compound compound;
            if (!ReadCompound(compound))
                return false;
            compounds.push_back(std::move(compound));
            const bool blank = SkipBlanks();
            char relation = ' ';
            if (Peek() == '>') {
                ++m_at;
                SkipBlanks();
                relation = '>';
            } else if (AtEnd() || Peek() == ',' || Peek() == '{') {
                break;
            } else if (!blank) {
                return false; // a sibling or what is no selector
            }
            selector.text += compounds.back().text + relation;
            ++selector.steps;
            selector.anyAncestor = selector.anyAncestor || relation == ' ';
            selector.restParts = std::max(selector.restParts, compounds.back().parts);
            for (const std::string& words : compounds.back().words) {
                if (std::find(selector.restWords.begin(), selector.restWords.end(), words) ==
                    selector.restWords.end())
                    selector.restWords.push_back(words);
            }
        }
        selector.text += compounds.back().text;
        selector.subjectName = compounds.back().name;
        selector.subjectParts = compounds.back().parts;
        selector.subjectWords = compounds.back().words;
        return true;
    }

    // Selectors up to the rule's "{" (not consumed).
    bool ReadSelectors(std::vector<Selector>& selectors)
    {
        for (;;) {
            SkipBlanks();
            Selector selector;
            if (!ReadSelector(selector))
                return false;
            selectors.push_back(std::move(selector));
            if (Peek() == '{')
                return true;
            if (Peek() != ',')
                return false;
            ++m_at;
        }
    }

    std::string_view m_css;
    std::size_t m_at = 0;
    std::size_t m_addresses = 0;
};

} // namespace

std::string CPageStyle::Declarations(std::string_view css, CPageLengths& lengths, bool table)
{
    CCssReader reader(css);
    const std::vector<Declaration> declarations = reader.ReadDeclarations(false, m_unreadable);
    m_addresses += reader.Addresses();
    return Write(declarations, lengths, 1, table);
}

void CPageStyle::AddSheet(std::string_view css)
{
    CCssReader reader(css);
    m_sheets.push_back(reader.ReadSheet(m_unreadable));
    m_addresses += reader.Addresses();
}

std::size_t CPageStyle::WordChecks(std::string_view value)
{
    return 1 + static_cast<std::size_t>(std::count(value.begin(), value.end(), ' ')) +
           value.size() / kWordBytes;
}

namespace {

// A count found in `map` by `key`, 0 when it is not there.
std::size_t Find(const std::map<std::string, std::size_t>& map, const std::string& key)
{
    const auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
}

// The checks of one try of a compound: its simple selectors, and each word
// of the values it reads as word lists.
std::size_t CompoundChecks(std::size_t parts, const std::vector<std::string>& words,
                           const CPageStyle::Elements& elements)
{
    std::size_t checks = parts;
    for (const std::string& attribute : words)
        checks += Find(elements.words, attribute);
    return checks;
}

} // namespace

std::string CPageStyle::WriteSheets(const Elements& elements, CPageLengths& lengths, std::size_t room)
{
    std::string sheet;
    for (const std::vector<Rule>& rules : m_sheets) {
        for (const Rule& rule : rules) {
            // What Qt does with the rule: each selector tried on the elements
            // of its name (on every one when it names none), once for each
            // node below them, climbing their ancestors for a selector of
            // ancestors.
            std::size_t cost = 0;
            std::size_t tried = 0;
            bool table = false;
            std::string selectors;
            for (const Selector& selector : rule.selectors) {
                const bool named = !selector.subjectName.empty();
                table = table || !named || selector.subjectName == "table";
                const std::size_t candidates =
                    named ? Find(elements.names, selector.subjectName) : elements.nodes;
                const std::size_t visits =
                    named ? Find(elements.nameVisits, selector.subjectName) : elements.visits;
                const std::size_t climbed = selector.anyAncestor ? elements.depth : selector.steps;
                cost += visits * (CompoundChecks(selector.subjectParts, selector.subjectWords, elements) +
                                  kAncestorStep * climbed *
                                      CompoundChecks(selector.restParts, selector.restWords, elements));
                tried = std::max(tried, candidates);
                selectors += (selectors.empty() ? "" : ",") + selector.text;
            }
            if (cost > kWork - m_work) {
                ++m_overWork;
                continue;
            }
            // Each length of the rule applies to each element it is tried on.
            CPageLengths bounded = lengths;
            const std::string declarations =
                Write(rule.declarations, bounded, static_cast<double>(tried), table);
            if (declarations.empty())
                continue;
            const std::string text = selectors + "{" + declarations + "}";
            if (text.size() > room - sheet.size()) {
                ++m_overBytes;
                continue;
            }
            m_work += cost;
            lengths = bounded;
            sheet += text;
        }
    }
    return sheet;
}

std::string CPageStyle::Write(const std::vector<Declaration>& declarations, CPageLengths& lengths,
                              double times, bool table)
{
    std::string out;
    for (const Declaration& declaration : declarations) {
        std::string text = declaration.property + ":";
        bool readable = true;
        bool joined = true; // after the ":", a "," or a "/"
        const auto numbers = static_cast<std::size_t>(
            std::count_if(declaration.value.begin(), declaration.value.end(),
                          [](const Token& token) { return token.kind == Token::Kind::Number; }));
        std::size_t number = 0;
        for (const Token& token : declaration.value) {
            const bool separator = token.kind == Token::Kind::Comma || token.kind == Token::Kind::Slash;
            if (!joined && !separator)
                text += ' ';
            joined = separator;
            if (token.kind == Token::Kind::Comma || token.kind == Token::Kind::Slash) {
                text += token.kind == Token::Kind::Comma ? ',' : '/';
            } else if (token.kind == Token::Kind::Word) {
                if (declaration.property == "font-size" || declaration.property == "font")
                    lengths.SetsFontByWord(token.text);
                text += token.text;
            } else if (IsCount(declaration.property) && token.unit.empty()) {
                text += token.text.substr(token.text.front() == '+' ? 1 : 0);
            } else if (const std::optional<std::string> length =
                           lengths.Length(token.text, token.unit, declaration.property,
                                          Times(declaration.property, times, table) *
                                              Sides(declaration.property, number++, numbers))) {
                text += *length;
            } else {
                readable = false;
                break;
            }
        }
        if (!readable) {
            ++m_unreadable;
            continue;
        }
        if (declaration.important)
            text += "!important";
        out += (out.empty() ? "" : ";") + text;
    }
    return out;
}
