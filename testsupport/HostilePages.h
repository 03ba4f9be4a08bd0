// The hostile pages a peer may send the browser view, 2 MiB each of one
// shape, for the tests and the benchmark that feed them: the markup's own
// shapes, then what Qt lays out at a cost of its own. Header-only.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace page_test {

// `unit` as often as it fits in `bytes`, after `head`.
inline std::string Repeated(std::string_view unit, std::size_t bytes, std::string_view head = {})
{
    std::string text(head);
    text.reserve(bytes);
    while (text.size() + unit.size() <= bytes)
        text += unit;
    return text;
}

inline constexpr std::size_t kHostileBytes = std::size_t{2} << 20;
// The style sheets a page may hold (PageBounds::kStyleBytes).
inline constexpr std::size_t kStyleBytes = std::size_t{16} << 10;

// One tag of `bytes`: attributes without a value named "a0", "a1"...
inline std::string BareAttributes(std::size_t bytes)
{
    std::string text = "<p";
    for (int i = 0; text.size() + 2 + std::to_string(i).size() < bytes; ++i)
        text += " a" + std::to_string(i);
    text.resize(bytes - 1, ' ');
    return text + ">";
}

// The hostile pages: `bytes` (2 MiB, the longest page the view reads) each of one shape.
struct HostilePage
{
    const char* name;
    std::string text;
};

inline std::vector<HostilePage> HostilePages(std::size_t bytes = kHostileBytes)
{
    return {
        {"paragraphs", Repeated("<p>", bytes)},
        {"line breaks", Repeated("x<br>", bytes)},
        {"nested bold", Repeated("<b>", bytes)},
        // One tag of attributes without a value, each of its own name.
        {"bare attributes", BareAttributes(bytes)},
        // Many elements of many attributes, with and without values.
        {"attributed elements", Repeated("<p a b=1 c d=2 e f=3 g h=4 i j=5 k l=6>", bytes)},
        {"one word", std::string(bytes, 'x')},
        // What Qt lays out at a cost of its own: images, tall ones ...
        {"tall images", Repeated("<img src=a.png width=1000 height=10000><br>", bytes)},
        // ... tables inside each other, a wide and long grid ...
        {"nested tables", Repeated("<table><tr><td>", bytes)},
        // A first row of 2,000 cells, then rows of one.
        {"table grid", Repeated("<tr><td>", bytes, Repeated("<td>", 8011, "<table><tr>"))},
        // ... sizes of millions of pixels ...
        {"large lengths",
         Repeated("<p style=\"font-size:1000px;line-height:1000px;margin:1000px;padding:1000px\">x", bytes)},
        // ... and style sheets, each rule of which Qt tries on each element:
        // 16 KiB of rules of an ancestor over <b> 30 deep, which Qt climbs ...
        {"ancestor rules", Repeated(Repeated("<b>", 90) + "x" + Repeated("</b>", 120), bytes,
                                    "<style>" + Repeated("i b{color:red}", kStyleBytes) + "</style>")},
        // ... rules of eight classes over elements of those classes ...
        {"class rules",
         Repeated("<b class=\"a b c d e f g h\">x</b>", bytes,
                  "<style>" + Repeated(".a.b.c.d.e.f.g.h{color:red}", kStyleBytes) + "</style>")},
        // ... and rules that Qt tries on every element.
        {"universal rules",
         Repeated("<b>x</b>", bytes, "<style>" + Repeated("*{color:red}", kStyleBytes) + "</style>")},
    };
}

// Pages within every bound of the markup and of its style model that Qt
// still takes long over, as a peer serves them (the browser view reads them
// off the thread that serves the quotes, within a budget of processor time).
// One rule of 5,000 ".a" selectors over one <b> whose class holds 55,000
// words (125 KB), none of them "a": Qt reads the attribute through for each
// selector.
inline std::string ClassWordsPage()
{
    std::string selectors = Repeated(".a,", 5000 * 3);
    selectors.pop_back();
    return "<style>" + selectors + "{color:red}</style><b class=\"" + Repeated("b ", 55000 * 2) + "\">x</b>";
}

// 1,360 <style> elements of one rule each over 1,360 <br> (42 KB): Qt tries
// each sheet on each element, whether its rule names one the page holds or not.
inline std::string OneRuleSheetsPage()
{
    return Repeated("<style>i{color:red}</style><br>", 1360 * 31);
}

// 16 KiB of rules of an ancestor over <b> 30 deep, in 34 KiB: Qt climbs the
// ancestors for each rule on each element.
inline std::string AncestorRulesPage()
{
    return Repeated(Repeated("<b>", 30 * 3) + "x" + Repeated("</b>", 30 * 4), std::size_t{34} << 10,
                    "<style>" + Repeated("i b{color:red}", kStyleBytes) + "</style>");
}

// Pages within every bound of a page whose style sheets cost Qt more than
// their rules alone: each rule is tried on each element and on each of its
// ancestors, each sheet costs as much again on each, and a class is split into
// its words for each class of a selector.
inline std::vector<HostilePage> StylePages()
{
    std::string selectors = ".a";
    for (int i = 1; i < 5000; ++i)
        selectors += ",.a";
    return {
        // One rule of 5,000 classes over one element of a class of 55,000 words.
        {"class words",
         "<style>" + selectors + "{color:red}</style><b class=\"" + Repeated("x ", 110000) + "\">x</b>"},
        // 1,360 sheets of one rule each, naming no element of the page, over 1,360 line breaks.
        {"many sheets", Repeated("<style>b{color:red}</style>", 1360 * 27) + Repeated("<br>", 1360 * 4)},
        // 16 KiB of rules of an ancestor over <b> 30 deep.
        {"deep ancestor rules", Repeated(Repeated("<b>", 90) + "x" + Repeated("</b>", 120), 128 << 10,
                                         "<style>" + Repeated("i b{color:red}", kStyleBytes) + "</style>")},
    };
}

// A picture of a few KB that declares `side` by `side` pixels (one bit each,
// all 0), as a "data:" address: decoded, it takes 4 bytes a pixel.
inline std::string DeclaringDataPicture(int side)
{
    auto crc = [](std::string_view bytes) {
        std::uint32_t c = 0xFFFFFFFF;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
        return c ^ 0xFFFFFFFF;
    };
    auto bigEndian = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    auto chunk = [&](std::string_view type, const std::string& data) {
        const std::string body = std::string(type) + data;
        return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc(body));
    };
    const auto width = static_cast<std::uint32_t>(side);
    // Width, height, one bit a pixel of grey, no interlace.
    const std::string header = bigEndian(width) + bigEndian(width) + std::string("\x01\x00\x00\x00\x00", 5);
    // Each row: its filter (none) and its bits.
    const QByteArray rows(static_cast<qsizetype>(side) * (1 + (side + 7) / 8), '\0');
    const QByteArray packed = qCompress(rows, 9).mid(4); // the zlib stream, without Qt's length
    const std::string png =
        "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", packed.toStdString()) + chunk("IEND", "");
    return "data:image/png;base64," + QByteArray::fromStdString(png).toBase64().toStdString();
}

} // namespace page_test
