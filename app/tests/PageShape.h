// What the page tests measure of the markup handed to a parser: its elements,
// runs of text, attributes and depth, read by a strict reader of the form a
// bounded page is written in.
#pragma once

#include "app/PageMarkup.h"
#include "testsupport/HostilePages.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace page_test {

struct PageShape
{
    std::size_t elements = 0;
    std::size_t texts = 0;
    std::size_t attributes = 0;
    std::size_t elementAttributes = 0; // the most of one element
    std::size_t depth = 0;             // the most elements open at once
    bool closed = false;               // every tag well formed, every element closed by its own end tag
};

// Reads `html` as "<name attr="value" attr>", "<name/>", "</name>" and text
// without "<"; anything else leaves `closed` false.
inline PageShape ShapeOf(std::string_view html)
{
    PageShape shape;
    std::vector<std::string> open;
    bool inText = false;
    std::size_t i = 0;
    auto nameAt = [&](std::size_t at) {
        std::size_t end = at;
        while (end < html.size() &&
               (std::isalnum(static_cast<unsigned char>(html[end])) || html[end] == '-' || html[end] == '_' ||
                html[end] == ':' || html[end] == '.'))
            ++end;
        return html.substr(at, end - at);
    };
    while (i < html.size()) {
        if (html[i] != '<') {
            if (!inText)
                ++shape.texts;
            inText = true;
            ++i;
            continue;
        }
        inText = false;
        if (html.substr(i, 2) == "</") {
            const std::string_view name = nameAt(i + 2);
            if (name.empty() || open.empty() || open.back() != name ||
                html.substr(i + 2 + name.size(), 1) != ">")
                return shape;
            open.pop_back();
            i += name.size() + 3;
            continue;
        }
        const std::string_view name = nameAt(i + 1);
        if (name.empty())
            return shape;
        ++shape.elements;
        std::size_t at = i + 1 + name.size();
        std::size_t attributes = 0;
        while (at < html.size() && html[at] == ' ') {
            const std::string_view attribute = nameAt(at + 1);
            if (attribute.empty())
                return shape;
            ++attributes;
            at += 1 + attribute.size();
            if (html.substr(at, 2) == "=\"") {
                const std::size_t close = html.find('"', at + 2);
                if (close == std::string_view::npos ||
                    html.substr(at + 2, close - at - 2).find('<') != std::string_view::npos)
                    return shape;
                at = close + 1;
            }
        }
        shape.attributes += attributes;
        shape.elementAttributes = std::max(shape.elementAttributes, attributes);
        if (html.substr(at, 2) == "/>") {
            shape.depth = std::max(shape.depth, open.size() + 1);
            i = at + 2;
        } else if (html.substr(at, 1) == ">") {
            open.emplace_back(name);
            shape.depth = std::max(shape.depth, open.size());
            i = at + 1;
        } else {
            return shape;
        }
    }
    shape.closed = open.empty();
    return shape;
}

// Whether `html` is closed and within every bound of a page.
inline testing::AssertionResult WithinPageBounds(std::string_view html)
{
    const PageShape shape = ShapeOf(html);
    auto over = [&](const char* what, std::size_t value, std::size_t bound) {
        return testing::AssertionFailure() << what << " " << value << " past " << bound;
    };
    if (!shape.closed)
        return testing::AssertionFailure() << "not closed: " << html.substr(0, 200);
    if (html.size() > PageBounds::kBytes)
        return over("bytes", html.size(), PageBounds::kBytes);
    if (shape.elements + shape.texts > PageBounds::kNodes)
        return over("nodes", shape.elements + shape.texts, PageBounds::kNodes);
    if (shape.attributes > PageBounds::kAttributes)
        return over("attributes", shape.attributes, PageBounds::kAttributes);
    if (shape.elementAttributes > PageBounds::kElementAttributes)
        return over("attributes of an element", shape.elementAttributes, PageBounds::kElementAttributes);
    if (shape.depth > PageBounds::kDepth)
        return over("depth", shape.depth, PageBounds::kDepth);
    return testing::AssertionSuccess();
}

} // namespace page_test
