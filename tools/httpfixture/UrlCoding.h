// Text helpers of the HTTP test peer: percent-decoding of targets and form
// bodies, HTTP tokens.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Decoded key/value pairs in the order they came.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "%41" becomes "A"; with `plusIsSpace` "+" becomes a blank (queries and forms).
// A "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text, bool plusIsSpace);
// "a=1&b=%41&c" -> {a,1} {b,A} {c,""}; empty pieces are skipped.
QueryPairs ParseQuery(std::string_view raw);
// Whether `text` is a non-empty HTTP token (a method or header name).
bool IsHttpToken(std::string_view text);
// Case-insensitive ASCII comparison.
bool EqualsNoCase(std::string_view a, std::string_view b);
