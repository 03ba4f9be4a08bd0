#include "app/PageMarkup.h"

#include "app/PageLengths.h"
#include "app/PageStyle.h"
#include "app/PageTables.h"
#include "foundation/core/AsciiText.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

using AsciiText::IsAlnum;
using AsciiText::IsAlpha;
using AsciiText::IsBlank;
using AsciiText::Lower;

using Base = CPageMarkup::Base;

constexpr std::size_t kNone = std::string_view::npos;
// The longest name of an element or attribute written; a longer one is no name.
constexpr std::size_t kMaxName = 64;
// The longest entity written as one ("&" and ";" included).
constexpr std::size_t kMaxEntity = 32;
constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";

template <std::size_t N> bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that hold nothing: Qt closes img, br, hr and meta at once, and
// HTML's other void elements are never closed by a page.
constexpr std::array<std::string_view, 15> kVoid = {"area", "base",  "br",     "col",    "embed",
                                                    "hr",   "img",   "input",  "keygen", "link",
                                                    "meta", "param", "source", "track",  "wbr"};
// Elements Qt lays out within a line: a new paragraph closes them up to the
// paragraph they stand in, which it closes too (any other element between
// stops that, as far as this reader is concerned).
constexpr std::array<std::string_view, 29> kPhrase = {
    "a",     "abbr", "acronym", "b",      "big",   "cite", "code", "del", "dfn", "em",
    "font",  "i",    "ins",     "kbd",    "label", "mark", "nobr", "q",   "s",   "samp",
    "small", "span", "strike",  "strong", "sub",   "sup",  "tt",   "u",   "var"};
// Elements that end a line of text where they begin and where they end.
constexpr std::array<std::string_view, 26> kLineEnds = {
    "blockquote", "body", "br", "caption", "center", "dd", "div", "dl",    "dt", "h1", "h2", "h3", "h4",
    "h5",         "h6",   "hr", "li",      "ol",     "p",  "pre", "table", "td", "th", "tr", "ul", "html"};
// Elements that Qt puts only below one of some others: below the nearest of
// them that is open, the elements after it closed.
struct Context
{
    std::string_view element;
    std::array<std::string_view, 4> parents;
};
constexpr std::array<Context, 9> kContexts = {{
    {"td", {"tr"}},
    {"th", {"tr"}},
    {"tr", {"table", "thead", "tbody", "tfoot"}},
    {"thead", {"table"}},
    {"tbody", {"table"}},
    {"tfoot", {"table"}},
    {"caption", {"table"}},
    {"dd", {"dt", "dl"}},
    {"dt", {"dl"}},
}};
// Presentation attributes that hold lengths.
constexpr std::array<std::string_view, 12> kLengthAttributes = {
    "border",       "cellpadding", "cellspacing", "height",    "hspace", "leftmargin",
    "marginheight", "marginwidth", "size",        "topmargin", "vspace", "width"};

// The sides of a box.
constexpr double kSides = 4;

// Elements whose font Qt sizes by its own names, up to "xx-large".
constexpr std::array<std::string_view, 9> kNamedFonts = {"h1", "h2",  "h3",   "h4",      "h5",
                                                         "h6", "big", "font", "basefont"};

// A table's lengths that Qt gives each cell of its grid too (on each side).
bool IsCellLength(std::string_view name)
{
    return name == "cellpadding" || name == "cellspacing" || name == "border";
}

// The sides of a box a presentation attribute's length sets: an image's
// "hspace" left and right, a border all around, and an image's width or
// height both of its sides (Qt gives a picture it has not, or not yet, its
// other side by its own: the view's placeholder is square).
double AttributeSides(std::string_view element, std::string_view name)
{
    if (IsCellLength(name) || (element == "img" && (name == "width" || name == "height")))
        return kSides;
    if (name == "hspace" || name == "vspace" || name == "marginwidth" || name == "marginheight")
        return 2;
    return 1;
}

// Entities browsers read without their ";" ("&nbsp" in a page's text); the
// ";" is added where a browser would read one: not inside a longer name and
// not before "=".
constexpr std::array<std::string_view, 7> kLegacyEntities = {"nbsp", "amp",  "lt", "gt",
                                                             "quot", "copy", "reg"};

bool IsName(std::string_view name, bool attribute)
{
    if (name.empty() || name.size() > kMaxName)
        return false;
    const char first = name.front();
    if (!IsAlpha(first) && !(attribute && (first == '_' || first == ':')))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsAlnum(c) || c == '_' || c == ':' || c == '.' || c == '-'; });
}

std::string LowerName(std::string_view text)
{
    return Lower(text.substr(0, kMaxName + 1));
}

// A value as Qt's parser reads it (its NULs dropped, as they are written),
// as far as this reader knows the references Qt resolves: a numeric one of
// an ASCII character, "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;" are
// resolved; the "&" of any other stays (and no style, length or address
// holding it is read).
std::string Decoded(std::string_view value)
{
    std::string text;
    std::copy_if(value.begin(), value.end(), std::back_inserter(text), [](char c) { return c != '\0'; });
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::optional<char> resolved;
        // Qt reads up to 9 characters to the ";", no blank among them.
        const std::size_t semicolon = text[i] == '&' ? text.find(';', i + 1) : std::string::npos;
        if (semicolon != std::string::npos && semicolon - i <= 10) {
            const std::string_view name = std::string_view(text).substr(i + 1, semicolon - i - 1);
            static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
                {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
            for (const auto& [entity, c] : kNamed)
                resolved = name == entity ? std::optional<char>(c) : resolved;
            const bool hex = name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X');
            const std::string_view digits = name.substr(std::min<std::size_t>(hex ? 2 : 1, name.size()));
            if (!name.empty() && name[0] == '#' && !digits.empty()) {
                unsigned code = 0;
                for (char c : digits) {
                    const int digit = c >= '0' && c <= '9'          ? c - '0'
                                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                    : -1;
                    code = digit < 0 || code > 0xFFFF ? 0x110000 : code * (hex ? 16 : 10) + digit;
                }
                resolved = code > 0 && code < 0x80 ? std::optional<char>(static_cast<char>(code)) : resolved;
            }
        }
        if (resolved) {
            decoded += *resolved;
            i = semicolon;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string_view Trimmed(std::string_view value)
{
    while (!value.empty() && IsBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back()))
        value.remove_suffix(1);
    return value;
}

// A column span as Qt reads it (a whole number, its "+" and blanks around it
// allowed), at most a million; nothing when it is no such number (Qt spans
// one column then).
std::optional<std::size_t> Span(std::string_view raw)
{
    const std::string decoded = Decoded(raw);
    std::string_view value = Trimmed(decoded);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t number = 0;
    for (char c : value)
        number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(c - '0'), 1000000);
    return number;
}

// Whether Qt reads `value` (as the view hands the page to Qt: its bytes as
// UTF-8) as an http(s) address with a host, a relative one resolved against a
// page of an http(s) address. Qt asks the view for an address it cannot read
// by an empty or a bare name, which the view cannot fetch.
bool IsHttpForQt(std::string_view value, Base base)
{
    const QUrl name(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    if (!name.isValid())
        return false;
    // The page's own address is not known here; any http one with a host
    // resolves a relative name to the same scheme, and to the name's own host
    // when it gives one.
    const QUrl absolute = name.isRelative() && base == Base::Http
                              ? QUrl(QStringLiteral("http://page.invalid/")).resolved(name)
                              : name;
    return absolute.isValid() &&
           (absolute.scheme() == QLatin1String("http") || absolute.scheme() == QLatin1String("https")) &&
           !absolute.host().isEmpty();
}

// The address of an image, a background or a style sheet, which Qt would
// load itself (`value`: decoded), kept only when the view can fetch it: one
// Qt reads as an http(s) address with a host, or a relative one on a page of
// an http(s) address. An address that holds a blank, a control character, a
// quote or "<", ">", "\\" is none this reader takes. Written with its "&" as
// "&amp;".
std::optional<std::string> KeptAddress(std::string_view value, Base base)
{
    if (value.empty())
        return std::nullopt;
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
            c == '`')
            return std::nullopt;
    }
    const std::size_t end = value.find_first_of(":/?#");
    const std::string_view scheme =
        end != std::string_view::npos && value[end] == ':' ? value.substr(0, end) : std::string_view();
    if (end == 0 && value[0] == ':')
        return std::nullopt;
    if (!scheme.empty()) {
        const std::string lower = LowerName(scheme);
        if (lower != "http" && lower != "https")
            return std::nullopt;
    } else if (base != Base::Http) {
        return std::nullopt;
    }
    if (!IsHttpForQt(value, base))
        return std::nullopt;
    std::string written;
    for (char c : value)
        written += c == '&' ? std::string("&amp;") : std::string(1, c);
    return written;
}

// The length of the character at the head of `text` (a UTF-8 sequence, any
// other byte alone).
std::size_t CharLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t length = 1;
    while (length < want && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// At an "&": the length of the entity it begins ("&name;", "&#123;"), 0 when none.
std::size_t EntityLength(std::string_view text)
{
    std::size_t i = 1;
    if (i < text.size() && text[i] == '#')
        ++i;
    const std::size_t nameAt = i;
    while (i < text.size() && i < kMaxEntity && IsAlnum(text[i]))
        ++i;
    return i > nameAt && i < text.size() && text[i] == ';' ? i + 1 : 0;
}

// At an "&": the legacy entity it writes without its ";", empty when none.
std::string_view LegacyEntity(std::string_view text)
{
    for (std::string_view name : kLegacyEntities) {
        if (text.substr(1, name.size()) != name)
            continue;
        const std::size_t end = 1 + name.size();
        if (end == text.size())
            return name;
        const auto next = static_cast<unsigned char>(text[end]);
        return next == ';' || next == '=' || next >= 0x80 || IsAlnum(text[end]) ? std::string_view() : name;
    }
    return {};
}

// A tag as read: its name, the attributes written of it, and how many were left out.
struct Tag
{
    std::size_t at = 0; // where its "<" stands
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string_view>>> attributes;
    std::size_t leftOut = 0;
    bool selfClosing = false;

    void Add(std::string_view rawName, std::optional<std::string_view> value)
    {
        if (attributes.size() >= PageBounds::kElementAttributes) {
            ++leftOut;
            return;
        }
        std::string lower = LowerName(rawName);
        if (!IsName(lower, true))
            return;
        for (const auto& attribute : attributes) {
            if (attribute.first == lower)
                return; // the first of a name holds, as in a browser
        }
        attributes.emplace_back(std::move(lower), value);
    }
};

// How a run of text is written.
enum class TextMode
{
    Body,  // laid out: entities completed, long runs given places to break
    Title, // entities completed
};

// The attributes whose address Qt loads itself: an image's, a background's
// (of any element) and a style sheet's (a <link>'s).
bool IsLoadedAddress(std::string_view element, std::string_view attribute)
{
    return attribute == "src" || attribute == "background" || (attribute == "href" && element == "link");
}

class CPageBuilder
{
public:
    // `textAt`: the fonts, line heights and spacings the page's text is laid
    // out at, when the text past the text's budget at them is to be dropped.
    CPageBuilder(std::string_view text, Base base, std::optional<CPageLengths> textAt = std::nullopt)
        : m_text(text), m_base(base), m_textAt(std::move(textAt))
    {}

    void Run()
    {
        while (m_at < m_text.size() && m_passed.empty()) {
            const std::size_t lt = m_text.find('<', m_at);
            const std::size_t end = lt == kNone ? m_text.size() : lt;
            if (end > m_at && !Text(m_text.substr(m_at, end - m_at), m_at, TextMode::Body))
                break;
            m_at = end;
            if (m_at < m_text.size())
                Markup();
        }
        CloseTo(0);
        WriteSheets();
    }

    std::string TakeHtml() { return std::move(m_html); }
    std::vector<CPageMarkup::Picture> TakePictures() { return std::move(m_pictures); }
    std::size_t StyleWork() const { return m_style.Work(); }
    // The characters and elements of text written, and how many the page's
    // fonts, line heights and spacings let Qt lay out within the text's budget.
    bool TextWithinBudget() const { return m_lengths.TextWithinBudget(m_lines, m_tabs); }
    const CPageLengths& Lengths() const { return m_lengths; }

    std::string Cut() const
    {
        std::string cut;
        auto add = [&](const std::string& part) { cut += (cut.empty() ? "" : "; ") + part; };
        char line[256];
        if (!m_passed.empty()) {
            std::snprintf(line, sizeof line,
                          "the %zu bytes from %zu on are dropped, unread: they would pass %s",
                          m_text.size() - m_readTo, m_readTo, m_passed.c_str());
            add(line);
        }
        if (m_deepLeftOut > 0) {
            std::snprintf(line, sizeof line, "%zu elements deeper than %zu are left out, their text kept",
                          m_deepLeftOut, PageBounds::kDepth);
            add(line);
        }
        if (m_attributesLeftOut > 0) {
            std::snprintf(line, sizeof line, "%zu attributes past the %zu of an element are left out",
                          m_attributesLeftOut, PageBounds::kElementAttributes);
            add(line);
        }
        if (m_imagesLeftOut > 0) {
            std::snprintf(line, sizeof line, "%zu images past %zu are left out", m_imagesLeftOut,
                          PageBounds::kImages);
            add(line);
        }
        if (m_tables.LeftOut() > 0) {
            std::snprintf(line, sizeof line,
                          "%zu tables, rows and cells past %zu tables deep, %zu cells of grids, the page's "
                          "pixels or outside a table are left out, their text kept",
                          m_tables.LeftOut(), CPageTables::kDepth, CPageTables::kGridCells);
            add(line);
        }
        if (m_lengths.Capped() > 0) {
            std::snprintf(line, sizeof line,
                          "%zu font sizes, line heights and spacings past %.0f pixels are written as that",
                          m_lengths.Capped(), CPageLengths::kLineCap);
            add(line);
        }
        if (m_lengths.Zeroed() > 0) {
            std::snprintf(line, sizeof line, "%zu lengths past the page's %.0f pixels are written as 0",
                          m_lengths.Zeroed(), CPageLengths::kBudget);
            add(line);
        }
        if (m_styleLeftOut > 0) {
            std::snprintf(line, sizeof line, "%zu bytes of style sheets past %zu are left out",
                          m_styleLeftOut, PageBounds::kStyleBytes);
            add(line);
        }
        if (m_style.OverWork() > 0) {
            std::snprintf(line, sizeof line,
                          "%zu style rules that would pass the sheets' work of %zu checks are left out",
                          m_style.OverWork(), CPageStyle::kWork);
            add(line);
        }
        if (m_style.OverBytes() > 0) {
            std::snprintf(line, sizeof line, "%zu style rules past the page's bytes are left out",
                          m_style.OverBytes());
            add(line);
        }
        if (m_unreadable + m_style.Unreadable() > 0) {
            std::snprintf(
                line, sizeof line,
                "%zu lengths and style declarations or rules not read as Qt reads them are left out",
                m_unreadable + m_style.Unreadable());
            add(line);
        }
        if (m_addressesLeftOut + m_style.Addresses() > 0) {
            std::snprintf(
                line, sizeof line,
                "%zu addresses of images, backgrounds and sheets that the view does not fetch are left out",
                m_addressesLeftOut + m_style.Addresses());
            add(line);
        }
        if (cut.empty())
            return cut;
        std::snprintf(line, sizeof line, "page of %zu bytes: ", m_text.size());
        return line + cut;
    }

private:
    // At a "<": the markup it begins, or a "<" of the text.
    void Markup()
    {
        const std::string_view rest = m_text.substr(m_at);
        if (rest.starts_with("<!--")) {
            const std::size_t end = m_text.find("-->", m_at + 4);
            m_at = end == kNone ? m_text.size() : end + 3;
            return;
        }
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == '!' || next == '?' || (next == '/' && rest.size() > 2 && !IsAlpha(rest[2]))) {
            // A declaration, an instruction, or what a browser reads as a comment.
            const std::size_t end = m_text.find('>', m_at + 2);
            m_at = end == kNone ? m_text.size() : end + 1;
            return;
        }
        if (next == '/' && rest.size() > 2) {
            EndTag();
            return;
        }
        if (IsAlpha(next)) {
            StartTag();
            return;
        }
        Text(m_text.substr(m_at, 1), m_at, TextMode::Body);
        ++m_at;
    }

    // Reads the tag whose name begins at `nameAt`; false when the text ends inside it.
    bool ReadTag(std::size_t nameAt, Tag& tag)
    {
        tag.at = m_at;
        const std::size_t n = m_text.size();
        std::size_t i = nameAt;
        while (i < n && !IsBlank(m_text[i]) && m_text[i] != '/' && m_text[i] != '>')
            ++i;
        tag.name = LowerName(m_text.substr(nameAt, i - nameAt));
        for (;;) {
            for (; i < n && (IsBlank(m_text[i]) || m_text[i] == '/'); ++i)
                tag.selfClosing = m_text[i] == '/' && i + 1 < n && m_text[i + 1] == '>';
            if (i >= n)
                return false;
            if (m_text[i] == '>') {
                m_at = i + 1;
                return true;
            }
            const std::size_t nameBegin = i++;
            while (i < n && !IsBlank(m_text[i]) && m_text[i] != '/' && m_text[i] != '>' && m_text[i] != '=')
                ++i;
            const std::string_view name = m_text.substr(nameBegin, i - nameBegin);
            while (i < n && IsBlank(m_text[i]))
                ++i;
            std::optional<std::string_view> value;
            if (i < n && m_text[i] == '=') {
                ++i;
                while (i < n && IsBlank(m_text[i]))
                    ++i;
                if (i >= n)
                    return false;
                if (m_text[i] == '"' || m_text[i] == '\'') {
                    const std::size_t close = m_text.find(m_text[i], i + 1);
                    if (close == kNone)
                        return false;
                    value = m_text.substr(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    const std::size_t begin = i;
                    while (i < n && !IsBlank(m_text[i]) && m_text[i] != '>')
                        ++i;
                    value = m_text.substr(begin, i - begin);
                }
            }
            tag.Add(name, value);
        }
    }

    void StartTag()
    {
        Tag tag;
        if (!ReadTag(m_at + 1, tag)) {
            m_at = m_text.size(); // unfinished at the end: dropped
            return;
        }
        if (!IsName(tag.name, false))
            return;
        if (tag.name == "script") {
            SkipRawText(tag.name, nullptr);
            return;
        }
        if (tag.name == "style" || tag.name == "title") {
            RawElement(tag);
            return;
        }
        // Inside a table left out, its parts close nothing either.
        if (!(CPageTables::IsTableElement(tag.name) && m_tables.InsideLeftOut()))
            CloseImplied(tag.name);
        const bool leaf = tag.selfClosing || IsOneOf(tag.name, kVoid);
        if (m_open.size() >= PageBounds::kDepth) {
            ++m_deepLeftOut;
            m_flattenedOpen += leaf ? 0 : 1;
            return;
        }
        if (!Admit(tag) || !Open(tag, leaf))
            return;
        m_attributesLeftOut += tag.leftOut;
    }

    // Whether an element may be written as far as the page's images (Qt
    // lays each out at a cost) and tables go; what it leaves out is counted.
    bool Admit(const Tag& tag)
    {
        if (tag.name == "img") {
            m_imagesLeftOut += m_images < PageBounds::kImages ? 0 : 1;
            return m_images < PageBounds::kImages;
        }
        std::size_t columnSpan = 1;
        for (const auto& [name, value] : tag.attributes) {
            if (name == "colspan" && value)
                columnSpan = Span(*value).value_or(1);
        }
        return m_tables.Admit(tag.name, columnSpan, m_open, m_lengths);
    }

    // Writes the start of an element; false when it would pass a bound
    // (the page is read no further).
    bool Open(const Tag& tag, bool leaf)
    {
        if (m_nodes + 1 > PageBounds::kNodes)
            return Pass(tag.at, NodesBound());
        if (m_attributes + tag.attributes.size() > PageBounds::kAttributes)
            return Pass(tag.at, "the bound of " + std::to_string(PageBounds::kAttributes) + " attributes");
        if (!TextFits(false))
            return Pass(tag.at, TextBound());
        // What the values take of the page's lengths is taken once the element is written.
        CPageLengths lengths = m_lengths;
        if (IsOneOf(tag.name, kNamedFonts))
            lengths.SetsFont(CPageLengths::kNamedFontPixels);
        CPageMarkup::Picture picture;
        Counts counts;
        double cellPixels = 0; // what a table gives each cell of its grid
        std::string written = "<" + tag.name;
        for (const auto& [name, value] : tag.attributes) {
            if (!value && IsLoadedAddress(tag.name, name)) {
                ++counts.addresses; // Qt reads an attribute without a value as "1": a name
                continue;
            }
            const std::optional<std::string> shown = value ? Value(tag.name, name, *value, lengths, counts)
                                                           : std::optional<std::string>(std::string());
            if (!shown)
                continue;
            if (tag.name == "table" && IsCellLength(name))
                cellPixels += kSides * CPageLengths::AttributePixels(*shown);
            if (tag.name == "img")
                Pictured(picture, name, *value, *shown);
            written += ' ';
            written += name;
            if (value)
                written += "=\"" + *shown + '"';
        }
        written += leaf ? "/>" : ">";
        const std::size_t closing = leaf ? 0 : tag.name.size() + 3;
        if (!Fits(written.size() + closing))
            return Pass(tag.at, BytesBound());
        m_html += written;
        ++m_nodes;
        ++m_lines;
        if (tag.name == "img" && !picture.address.empty())
            m_pictures.push_back(std::move(picture));
        for (const auto& [name, value] : tag.attributes) {
            std::size_t& words = m_words[name];
            words = std::max(words, value ? CPageStyle::WordChecks(Decoded(*value)) : 1);
        }
        m_attributes += tag.attributes.size();
        m_lengths = lengths;
        m_unreadable += counts.unreadable;
        m_addressesLeftOut += counts.addresses;
        ++m_names[tag.name];
        m_depth = std::max(m_depth, m_open.size() + 1);
        if (tag.name == "img")
            ++m_images;
        if (tag.name == "table" && !leaf)
            m_tables.Opened(m_open.size(), cellPixels);
        m_inText = false;
        if (IsOneOf(tag.name, kLineEnds))
            m_run = 0;
        if (!leaf) {
            m_open.push_back(tag.name);
            m_openNodes.push_back(m_nodes);
            m_closing += closing;
        } else {
            Visited(tag.name, 1);
        }
        return true;
    }

    // An image's address and sides as written (`raw`: the attribute's
    // value as the page gave it).
    static void Pictured(CPageMarkup::Picture& picture, std::string_view name, std::string_view raw,
                         const std::string& shown)
    {
        if (name == "src")
            picture.address = Decoded(raw);
        else if (name == "width")
            picture.width = CPageLengths::AttributePixels(shown);
        else if (name == "height")
            picture.height = CPageLengths::AttributePixels(shown);
    }

    // What the writing of an element's attributes left out.
    struct Counts
    {
        std::size_t unreadable = 0;
        std::size_t addresses = 0;
    };

    // The value of the attribute `name` of the element `element` as written
    // (escaped, without its quotes), its lengths taken from `lengths`;
    // nothing when the attribute is left out.
    std::optional<std::string> Value(std::string_view element, std::string_view name, std::string_view value,
                                     CPageLengths& lengths, Counts& counts)
    {
        std::string written;
        if (name == "style") {
            const std::string declarations =
                m_style.Declarations(Decoded(value), lengths, element == "table");
            if (declarations.empty())
                return std::nullopt;
            Escape(declarations, written);
            return written;
        }
        if (IsOneOf(name, kLengthAttributes)) {
            std::optional<std::string> length =
                lengths.Attribute(Decoded(value), AttributeSides(element, name));
            counts.unreadable += length ? 0 : 1;
            return length;
        }
        if (name == "colspan") {
            const std::optional<std::size_t> span = Span(value);
            counts.unreadable += span ? 0 : 1;
            return span ? std::optional<std::string>(std::to_string(*span)) : std::nullopt;
        }
        if (IsLoadedAddress(element, name)) {
            std::optional<std::string> address = KeptAddress(Decoded(value), m_base);
            counts.addresses += address ? 0 : 1;
            return address;
        }
        Escape(value, written);
        return written;
    }

    // A style sheet or a title: text up to its end tag, no markup in it.
    void RawElement(const Tag& tag)
    {
        CloseImplied(tag.name);
        if (m_open.size() >= PageBounds::kDepth) {
            ++m_deepLeftOut;
            SkipRawText(tag.name, nullptr);
            return;
        }
        Tag bare = tag;
        bare.attributes.clear();
        const std::size_t contentAt = m_at;
        // A sheet after the first is written into the first: no element of its own.
        const bool joined = tag.name == "style" && m_sheetAt.has_value();
        if (!joined && !Open(bare, false))
            return;
        std::size_t contentEnd = 0;
        SkipRawText(tag.name, &contentEnd);
        const std::size_t after = m_at;
        std::size_t end = contentEnd;
        if (tag.name == "style") {
            const std::size_t room = PageBounds::kStyleBytes - m_styleBytes;
            if (end - contentAt > room) {
                end = contentAt + room;
                while (end > contentAt && (static_cast<unsigned char>(m_text[end]) & 0xC0) == 0x80)
                    --end; // not inside a character
                m_styleLeftOut += contentEnd - end;
            }
            m_styleBytes += end - contentAt;
        }
        const std::string_view content = m_text.substr(contentAt, end - contentAt);
        if (tag.name == "style") {
            // Read now, written once the page is built (the bytes it may take
            // kept for it meanwhile).
            if (!content.empty() && m_nodes + 1 > PageBounds::kNodes) {
                Pass(contentAt, NodesBound());
                return;
            }
            if (!Fits(content.size())) {
                Pass(contentAt, BytesBound());
                return;
            }
            m_nodes += content.empty() ? 0 : 1;
            m_sheetAt = m_sheetAt.value_or(m_html.size());
            m_style.AddSheet(Decoded(content));
            m_reserved += content.size();
        } else if (!content.empty() && !Text(content, contentAt, TextMode::Title)) {
            return;
        }
        m_at = after;
        if (!joined)
            CloseTo(m_open.size() - 1);
    }

    // Writes the sheets as one where the first stands, within the bytes the
    // page has left and those of its sheets.
    void WriteSheets()
    {
        if (!m_sheetAt)
            return;
        const CPageStyle::Elements elements{m_nodes, m_depth, m_names, m_visits, m_nameVisits, m_words};
        const std::size_t room = std::min(PageBounds::kBytes - std::min(m_html.size(), PageBounds::kBytes),
                                          PageBounds::kStyleBytes);
        m_html.insert(*m_sheetAt, m_style.WriteSheets(elements, m_lengths, room));
    }

    // From after a start tag: past the text up to the element's end tag and
    // past that tag (to the end when there is none); `contentEnd`, when
    // given, gets where the text ends.
    void SkipRawText(const std::string& name, std::size_t* contentEnd)
    {
        std::size_t at = m_at;
        for (;;) {
            at = m_text.find("</", at);
            if (at == kNone)
                break;
            const std::size_t after = at + 2 + name.size();
            if (LowerName(m_text.substr(at + 2, name.size())) == name &&
                (after >= m_text.size() || IsBlank(m_text[after]) || m_text[after] == '/' ||
                 m_text[after] == '>'))
                break;
            at += 2;
        }
        if (contentEnd != nullptr)
            *contentEnd = at == kNone ? m_text.size() : at;
        if (at == kNone) {
            m_at = m_text.size();
            return;
        }
        m_at = at;
        Tag end;
        if (!ReadTag(at + 2, end))
            m_at = m_text.size();
    }

    void EndTag()
    {
        Tag tag;
        if (!ReadTag(m_at + 2, tag)) {
            m_at = m_text.size();
            return;
        }
        if (m_flattenedOpen > 0) {
            --m_flattenedOpen; // closes the innermost element left out
            return;
        }
        if (m_tables.EndsLeftOut(tag.name))
            return;
        for (std::size_t i = m_open.size(); i > 0; --i) {
            if (m_open[i - 1] == tag.name) {
                CloseTo(i - 1);
                return;
            }
        }
    }

    // What Qt closes before an element `name` opens: a paragraph ends the
    // paragraph it stands in (and the phrase elements in it), a paragraph or a
    // list item the one it stands right in, a table's and a list's parts go
    // below the nearest element that may hold them.
    void CloseImplied(const std::string& name)
    {
        if (name == "p") {
            std::size_t i = m_open.size();
            while (i > 0 && IsOneOf(m_open[i - 1], kPhrase))
                --i;
            if (i > 0 && m_open[i - 1] == "p")
                CloseTo(i - 1);
        }
        if (name == "li" && !m_open.empty() && m_open.back() == "li")
            CloseTo(m_open.size() - 1);
        for (const Context& context : kContexts) {
            if (context.element != name)
                continue;
            for (std::size_t i = m_open.size(); i > 0; --i) {
                if (IsOneOf(m_open[i - 1], context.parents)) {
                    CloseTo(i);
                    break;
                }
            }
        }
    }

    // Closes the open elements from `index` on, innermost first.
    void CloseTo(std::size_t index)
    {
        while (m_open.size() > index) {
            const std::string& name = m_open.back();
            m_html += "</" + name + ">";
            m_closing -= name.size() + 3;
            if (IsOneOf(name, kLineEnds))
                m_run = 0;
            Visited(name, m_nodes - m_openNodes.back() + 1);
            m_openNodes.pop_back();
            m_open.pop_back();
            m_tables.Closed(m_open.size());
            m_flattenedOpen = 0; // what was left out below it ends with it
            m_inText = false;
        }
    }

    // An element `name` ended whose subtree holds `nodes` (itself included):
    // the times Qt tries a rule on it.
    void Visited(const std::string& name, std::size_t nodes)
    {
        m_visits += nodes;
        m_nameVisits[name] += nodes;
    }

    // Writes `text`, which stands at `at` in the page; false when it would
    // pass a bound (the page is read no further).
    bool Text(std::string_view text, std::size_t at, TextMode mode)
    {
        if (!m_inText) {
            if (m_nodes + 1 > PageBounds::kNodes)
                return Pass(at, NodesBound());
            ++m_nodes;
            m_inText = true;
        }
        std::string unit;
        for (std::size_t i = 0; i < text.size();) {
            const std::string_view rest = text.substr(i);
            const std::size_t length = Unit(rest, unit);
            // A zero-width space takes no line of its own.
            const bool laidOut = mode == TextMode::Body && unit != kZeroWidthSpace;
            const bool tab = unit == "\t" || (unit.front() == '&' && Decoded(unit) == "\t");
            if (laidOut && !TextFits(tab))
                return Pass(std::min(at + i, m_text.size()), TextBound());
            if (mode == TextMode::Body)
                MarkBreak(rest.front(), unit);
            m_lines += laidOut ? 1 : 0;
            m_tabs += laidOut && tab ? 1 : 0;
            if (!Fits(unit.size()))
                return Pass(std::min(at + i, m_text.size()), BytesBound());
            m_html += unit;
            i += length;
        }
        return true;
    }

    // The unit of text at the head of `rest` as written; its length there.
    static std::size_t Unit(std::string_view rest, std::string& unit)
    {
        unit.clear();
        const char c = rest.front();
        if (c == '<') {
            unit = "&lt;";
            return 1;
        }
        if (c == '\0')
            return 1;
        if (c == '&') {
            if (const std::size_t length = EntityLength(rest); length > 0) {
                unit = rest.substr(0, length);
                return length;
            }
            if (const std::string_view legacy = LegacyEntity(rest); !legacy.empty()) {
                unit = "&" + std::string(legacy) + ";";
                return 1 + legacy.size();
            }
            // Written so that no text that comes to follow it makes an entity of it.
            unit = "&amp;";
            return 1;
        }
        const std::size_t length = CharLength(rest);
        unit = rest.substr(0, length);
        return length;
    }

    // Gives a long run of text a place to break: a zero-width space before
    // the blank that ends a word once half the run is reached (no line looks
    // different for it), else between two characters once all of it is.
    void MarkBreak(char first, std::string& unit)
    {
        if (unit == kZeroWidthSpace) {
            m_run = 0; // a place to break of the page's own
            m_afterBlank = false;
            return;
        }
        const bool blank = IsBlank(first);
        if ((blank && !m_afterBlank && m_run >= PageBounds::kRunChars / 2) ||
            m_run >= PageBounds::kRunChars) {
            unit.insert(0, kZeroWidthSpace);
            m_run = 0;
        }
        ++m_run;
        m_afterBlank = blank;
    }

    // A value in double quotes.
    static void Escape(std::string_view value, std::string& out)
    {
        std::string unit;
        for (std::size_t i = 0; i < value.size();) {
            const char c = value[i];
            if (c == '"' || c == '>') {
                out += c == '"' ? "&quot;" : "&gt;";
                ++i;
                continue;
            }
            i += Unit(value.substr(i), unit);
            out += unit;
        }
    }

    bool Fits(std::size_t bytes) const
    {
        return m_html.size() + m_closing + m_reserved + bytes <= PageBounds::kBytes;
    }

    static std::string BytesBound()
    {
        return "the bound of " + std::to_string(PageBounds::kBytes) + " bytes";
    }
    // Whether one more character or element of text (a tab, for `tab`) keeps
    // within the text's budget, where the text past it is to be dropped.
    bool TextFits(bool tab) const
    {
        return !m_textAt || m_textAt->TextWithinBudget(m_lines + 1, m_tabs + (tab ? 1 : 0));
    }

    static std::string TextBound()
    {
        char bound[128];
        std::snprintf(bound, sizeof bound, "the text's bound of %.0f pixels as Qt lays it out",
                      CPageLengths::kTextBudget);
        return bound;
    }
    static std::string NodesBound()
    {
        return "the bound of " + std::to_string(PageBounds::kNodes) + " elements and runs of text";
    }

    // The page is read no further than `at`.
    bool Pass(std::size_t at, std::string bound)
    {
        m_readTo = at;
        m_passed = std::move(bound);
        m_at = m_text.size();
        return false;
    }

    std::string_view m_text;
    const Base m_base;
    std::size_t m_at = 0;

    std::string m_html;
    std::vector<std::string> m_open;      // the open elements, outermost first
    std::vector<std::size_t> m_openNodes; // ... and the nodes written when each opened
    std::size_t m_closing = 0;            // bytes of the end tags they need
    std::size_t m_flattenedOpen = 0;      // elements left out for their depth, still open
    bool m_inText = false;                // the last node written is a run of text
    std::size_t m_run = 0;                // characters since a line could last break
    bool m_afterBlank = false;

    std::size_t m_nodes = 0;
    std::size_t m_attributes = 0;
    std::size_t m_styleBytes = 0;
    std::size_t m_deepLeftOut = 0;
    std::size_t m_attributesLeftOut = 0;
    std::size_t m_styleLeftOut = 0;
    CPageTables m_tables;
    std::size_t m_images = 0;
    CPageLengths m_lengths;
    CPageStyle m_style;
    // The sheets read, written once the page is built as one: where the
    // first stands in m_html, and the bytes kept for them meanwhile.
    std::optional<std::size_t> m_sheetAt;
    std::size_t m_reserved = 0;
    std::map<std::string, std::size_t> m_names;      // the elements written by name
    std::size_t m_visits = 0;                        // the times Qt tries a rule on an element ...
    std::map<std::string, std::size_t> m_nameVisits; // ... by the element's name
    std::map<std::string, std::size_t> m_words; // per attribute, the most checks of one value as a word list
    std::size_t m_depth = 0;                    // the most elements open at once
    std::size_t m_unreadable = 0;
    std::size_t m_addressesLeftOut = 0;

    std::size_t m_imagesLeftOut = 0;
    std::string m_passed; // the bound the rest would pass
    std::size_t m_readTo = 0;
    const std::optional<CPageLengths> m_textAt;
    double m_lines = 0; // characters and elements of text written ...
    double m_tabs = 0;  // ... and the tabs among them
    std::vector<CPageMarkup::Picture> m_pictures;
};

} // namespace

CPageMarkup CPageMarkup::Build(std::string_view text, Base base)
{
    // Read once whole: the fonts, line heights and spacings the page sets, its
    // sheets after its text included, and the text they lay out. When Qt could
    // lay that text out past the text's budget, it is read again up to as much
    // text as the budget holds at them (the page read so far sets no more).
    CPageBuilder whole(text, base);
    whole.Run();
    if (whole.TextWithinBudget()) {
        std::string cut = whole.Cut();
        return CPageMarkup(whole.TakeHtml(), std::move(cut), whole.StyleWork(), whole.TakePictures());
    }
    CPageBuilder builder(text, base, whole.Lengths());
    builder.Run();
    std::string cut = builder.Cut();
    return CPageMarkup(builder.TakeHtml(), std::move(cut), builder.StyleWork(), builder.TakePictures());
}
