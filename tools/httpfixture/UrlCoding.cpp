/*
 * Decodes percent-encoded text and splits query strings, and offers two ASCII checks for HTTP
 * names. ParseQuery cuts the raw text first and then runs PercentDecode on each key and value.
 * Malformed input is never an error here: it passes through as it is.
 */
#include "tools/httpfixture/UrlCoding.h"

#include <algorithm>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
            continue;
        }
        // Both digits must lie inside the text, so a final "%4" is copied as it stands. Decoded
        // output is not scanned again: "%2541" gives "%41".
        if (c == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QueryPairs ParseQuery(std::string_view raw)
{
    QueryPairs pairs;
    while (!raw.empty()) {
        auto amp = raw.find('&');
        auto piece = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (piece.empty())
            continue;
        // Only the first "=" splits, so "a=b=c" gives {a,"b=c"}. An encoded %26 or %3D stays
        // inside its key or value, as decoding comes after the split.
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            pairs.emplace_back(PercentDecode(piece, true), std::string());
        else
            pairs.emplace_back(PercentDecode(piece.substr(0, eq), true),
                               PercentDecode(piece.substr(eq + 1), true));
    }
    return pairs;
}

bool IsHttpToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The size check comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
