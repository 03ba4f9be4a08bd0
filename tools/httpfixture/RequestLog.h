// The JSON form of a request in the HTTP test peer's log. Passwords never
// reach it: every query, form, header or cookie value whose key may name one
// is written as "***".
#pragma once

#include <string>
#include <string_view>

struct HttpRequest;

// True for a key that may carry a password or credentials: it contains "pass",
// "pwd" or "psw" (any case), or is Authorization or Proxy-Authorization.
bool IsSecretKey(std::string_view key);
namespace httpfixture {
// A JSON string of raw bytes: quotes and backslashes escaped, every byte below
// 0x20 or from 0x7F up (GBK text) as \u00XX, one per byte.
std::string JsonString(std::string_view bytes);
} // namespace httpfixture
// The fields (without braces) describing a request: "method", "path", "query"
// (decoded key/value pairs), "rawQuery" (as sent), "headers", "bodyLength" and,
// for a form body, "form". A key given more than once has an array of values.
std::string RequestJsonFields(const HttpRequest& request);
