// What the HTTP test peer answers: routes (a path, optionally query conditions)
// each holding answers given in turn, read from a script (format in README.md).
#pragma once

#include "tools/httpfixture/UrlCoding.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the length of an answer's body travels.
enum class BodyLength
{
    Auto,    // Content-Length of the body
    None,    // no length: the connection closes after the body
    Chunked, // Transfer-Encoding: chunked
    Fixed,   // Content-Length of `HttpAnswer::fixedLength`, whatever the body
};

struct HttpAnswer
{
    int status = 200;
    std::string reason; // empty: the usual phrase of the status
    std::vector<std::pair<std::string, std::string>> headers;
    BodyLength length = BodyLength::Auto;
    std::uint64_t fixedLength = 0;
    std::size_t chunkBytes = 0; // chunked: body bytes per chunk (0 = a default)
    std::string body;           // the body, unless bodyFile is set
    std::string bodyFile;       // a file streamed as the body (an absolute or script-relative path resolved)
    std::optional<std::uint64_t>
        flood;                    // a body of this many generated filler bytes instead, made as it goes out
    int delayMs = 0;              // before anything is sent
    std::size_t trickleBytes = 0; // above 0: the body goes out this many bytes at a time ...
    int trickleMs = 0;            // ... one piece every trickleMs
    bool noAnswer = false;        // close the connection instead of answering (after the delay)
    std::optional<std::uint64_t> cutAfter; // close after this many body bytes
    bool close = false;                    // close the connection after the answer
    bool raw = false;                      // the body is the whole response, sent as it is
    bool once = false;                     // as the last answer: given once, not repeated
};

// A query condition: the key present, with this value unless `anyValue`.
struct QueryCondition
{
    std::string key;
    std::string value;
    bool anyValue = false;

    bool operator==(const QueryCondition&) const = default;
};

struct HttpRoute
{
    std::string path;                  // decoded, matched exactly
    std::vector<QueryCondition> query; // all must hold
    std::deque<HttpAnswer> answers;    // the front answers the next request

    // The route as a script names it: "/path" or "/path?k=v&flag".
    std::string Name() const;
    bool Matches(std::string_view requestPath, const QueryPairs& requestQuery) const;
};

class HttpScript
{
public:
    // Each returns false and sets *error ("<source>:<line>: reason") on the first bad line;
    // the script keeps what it held before. `folder` resolves relative "file:" bodies.
    bool Load(const std::string& file, std::string* error);
    bool Parse(std::string_view text, const std::string& folder, std::string* error,
               std::string_view source = "script");

    // Appends an answer to the route named by `pattern` (made when new).
    void Add(const HttpRoute& pattern, HttpAnswer answer);
    // Replaces the answers of the route named by `pattern`; its turn starts again.
    void Set(const HttpRoute& pattern, HttpAnswer answer);
    // Removes the route named by `pattern`; false when there is none.
    bool Clear(const HttpRoute& pattern);

    // The answer to the next request for `path` with `query`, taken in turn from
    // the most specific matching route that has one (the first of equals), with
    // that route's name; nothing when no route answers.
    std::optional<std::pair<HttpAnswer, std::string>> Take(std::string_view path, const QueryPairs& query);

    const std::vector<HttpRoute>& Routes() const { return m_routes; }

private:
    HttpRoute& RouteFor(const HttpRoute& pattern);

    std::vector<HttpRoute> m_routes;
};

// One statement without its keyword: "ROUTE key=value... [body=...]"; `folder`
// resolves relative "file:" bodies. False and *error (no line number) when bad.
bool ParseAnswerStatement(std::string_view text, const std::string& folder, HttpRoute* route,
                          HttpAnswer* answer, std::string* error);
// "ROUTE" alone (for clearing); false and *error when bad.
bool ParseRoute(std::string_view text, HttpRoute* route, std::string* error);
