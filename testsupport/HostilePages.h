// The hostile pages a peer may send the browser view, 2 MiB each of one
// shape, for the tests and the benchmark that feed them: the markup's own
// shapes, then what Qt lays out at a cost of its own. Header-only.
#pragma once

#include <cstddef>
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
        // ... and sizes of millions of pixels.
        {"large lengths",
         Repeated("<p style=\"font-size:1000px;line-height:1000px;margin:1000px;padding:1000px\">x", bytes)},
    };
}

} // namespace page_test
