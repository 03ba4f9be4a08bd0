/*
 * Builds the JSON fields that log one request, with secret values masked on the way.
 * RequestJsonFields joins the parts, JsonObject groups repeated keys, and JsonString quotes names
 * and values. IsSecretKey alone decides which keys are masked; query, raw query, headers, cookies
 * and form fields all consult it. A body that is not a form is logged only by its length.
 */
#include "tools/httpfixture/RequestLog.h"

#include "tools/httpfixture/HttpRequest.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

constexpr std::string_view Masked = "***";

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char from 0x80 up can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A JSON object of pairs; a key given more than once gets an array of its values.
template <typename Pairs, typename ValueOf> std::string JsonObject(const Pairs& pairs, ValueOf valueOf)
{
    std::string text = "{";
    std::vector<bool> written(pairs.size(), false);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (written[i])
            continue;
        std::vector<std::string> values;
        // Gathers the later pairs with the same key at the place of the first: a=1, b=2, a=3 gives
        // {"a":["1","3"],"b":"2"}. Keys are compared exactly, so "A" and "a" stay apart.
        for (std::size_t j = i; j < pairs.size(); ++j) {
            if (!written[j] && pairs[j].first == pairs[i].first) {
                written[j] = true;
                values.push_back(httpfixture::JsonString(valueOf(pairs[j])));
            }
        }
        if (text.size() > 1)
            text += ',';
        text += httpfixture::JsonString(pairs[i].first) + ":";
        if (values.size() == 1) {
            text += values[0];
            continue;
        }
        text += '[';
        for (std::size_t v = 0; v < values.size(); ++v)
            text += (v == 0 ? "" : ",") + values[v];
        text += ']';
    }
    return text + "}";
}

// The result may be a view into `pair`, so the argument must be the stored element itself and not
// a temporary converted from another pair type.
std::string_view MaskedValue(const std::pair<std::string, std::string>& pair)
{
    return IsSecretKey(pair.first) ? Masked : std::string_view(pair.second);
}

// "a=1&password=x" -> "a=1&password=***", judged on the decoded key.
std::string MaskRawPairs(std::string_view raw, char separator)
{
    std::string out;
    while (!raw.empty()) {
        auto end = raw.find(separator);
        auto piece = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        // The key is decoded only for the check and written as it was sent: "p%61ss=x" becomes
        // "p%61ss=***". A piece without "=" is copied unchanged.
        auto eq = piece.find('=');
        if (eq != std::string_view::npos && IsSecretKey(PercentDecode(piece.substr(0, eq), true)))
            out += std::string(piece.substr(0, eq + 1)) + std::string(Masked);
        else
            out += piece;
        if (end != std::string_view::npos)
            out += separator;
    }
    return out;
}

std::string HeaderValue(const std::pair<std::string, std::string>& header)
{
    if (IsSecretKey(header.first))
        return std::string(Masked);
    if (EqualsNoCase(header.first, "Cookie"))
        return MaskRawPairs(header.second, ';');
    return header.second;
}

} // namespace

bool IsSecretKey(std::string_view key)
{
    auto lower = Lower(key);
    // The first three match anywhere in the key, so "compass" is masked too; the two header names
    // must match as a whole.
    return lower.find("pass") != std::string::npos || lower.find("pwd") != std::string::npos ||
           lower.find("psw") != std::string::npos || lower == "authorization" ||
           lower == "proxy-authorization";
}

namespace httpfixture {

std::string JsonString(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            text += "\\u00";
            text += digits[c >> 4];
            text += digits[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

} // namespace httpfixture

std::string RequestJsonFields(const HttpRequest& request)
{
    std::string text = "\"method\":" + httpfixture::JsonString(request.method) +
                       ",\"path\":" + httpfixture::JsonString(request.path) +
                       ",\"query\":" + JsonObject(request.query, MaskedValue) +
                       ",\"rawQuery\":" + httpfixture::JsonString(MaskRawPairs(request.rawQuery, '&'));
    // HeaderValue returns new strings, so they are stored here first; the lambda below can then
    // return views that stay valid.
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : request.headers)
        headers.emplace_back(header.first, HeaderValue(header));
    text += ",\"headers\":" +
            JsonObject(headers, [](const std::pair<std::string, std::string>& pair) -> std::string_view {
                return pair.second;
            });
    text += ",\"bodyLength\":" + std::to_string(request.body.size());
    const auto* type = request.Header("Content-Type");
    // A prefix test, so that parameters such as "; charset=..." may follow the type.
    if (type != nullptr && Lower(*type).starts_with("application/x-www-form-urlencoded"))
        text += ",\"form\":" + JsonObject(ParseQuery(request.body), MaskedValue);
    return text;
}
