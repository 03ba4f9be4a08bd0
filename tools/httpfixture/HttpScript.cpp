/*
 * Turns script text into routes with queued answers and picks the answer to each request. Load
 * reads a file and hands it to Parse, which passes each answer line to ParseAnswerStatement; that
 * reads the route, then the key=value tokens, then the body. A helper that fails may leave a
 * half-filled answer behind, which Parse drops. Good answers reach m_routes through Add, and Take
 * consumes them from the front, so one request changes what later ones get.
 */
#include "tools/httpfixture/HttpScript.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace {

// One day is 86,400,000 ms, which fits a 32-bit int, so the cast in ParseMs loses nothing once the
// range check has passed.
constexpr std::int64_t MaxDelayMs = 24LL * 3600 * 1000;

// The whole text must be the number: "12x" stops before the x and fails, as does a leading blank
// or "+". A "-" is read only for signed types. A number too large for T fails and leaves *value as
// it was.
template <typename T> bool ParseNumber(std::string_view text, T* value)
{
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseMs(std::string_view text, int* ms)
{
    std::int64_t value = 0;
    if (!ParseNumber(text, &value) || value < 0 || value > MaxDelayMs)
        return false;
    *ms = static_cast<int>(value);
    return true;
}

// "a/b.txt" gives "a" and "b.txt" gives ".". "/b.txt" gives an empty folder, which Resolve still
// joins to "/name".
std::string FolderOf(const std::string& file)
{
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string Resolve(const std::string& folder, std::string_view name)
{
    if (!name.empty() && name[0] == '/')
        return std::string(name);
    return folder + "/" + std::string(name);
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `high` holds the first digit of a pair, or -1 between pairs. Blanks are skipped even inside a
// pair, so "4 1" gives the byte 0x41; an odd number of digits leaves `high` set and fails.
bool DecodeHex(std::string_view hex, std::string* bytes)
{
    bytes->clear();
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\t')
            continue;
        int v = HexDigit(c);
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            bytes->push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return high < 0;
}

// \r \n \t \\ \xHH.
bool DecodeEscaped(std::string_view text, std::string* bytes)
{
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes->push_back(text[i]);
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'r':
            bytes->push_back('\r');
            break;
        case 'n':
            bytes->push_back('\n');
            break;
        case 't':
            bytes->push_back('\t');
            break;
        case '\\':
            bytes->push_back('\\');
            break;
        case 'x': {
            // i stands at the x, so the digits are at i + 1 and i + 2, and a text ending in "\x4"
            // fails. After i += 2 the loop's own ++i moves past the second digit.
            if (i + 2 >= text.size())
                return false;
            int high = HexDigit(text[i + 1]);
            int low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            bytes->push_back(static_cast<char>(high * 16 + low));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool ParseBody(std::string_view value, const std::string& folder, HttpAnswer* answer, std::string* error)
{
    if (value.starts_with("text:")) {
        answer->body = std::string(value.substr(5));
        return true;
    }
    if (value.starts_with("escaped:")) {
        if (DecodeEscaped(value.substr(8), &answer->body))
            return true;
        *error = "bad escape in body";
        return false;
    }
    if (value.starts_with("hex:")) {
        if (DecodeHex(value.substr(4), &answer->body))
            return true;
        *error = "bad hex body";
        return false;
    }
    if (value.starts_with("file:") && value.size() > 5) {
        auto path = Resolve(folder, value.substr(5));
        // Opened only to report an unreadable file with its script line; the answer keeps the
        // path, not the content.
        if (!std::ifstream(path, std::ios::binary)) {
            *error = "cannot read " + path;
            return false;
        }
        answer->bodyFile = path;
        return true;
    }
    *error = "body must be text:, escaped:, hex: or file:NAME";
    return false;
}

bool ParseHeader(std::string_view value, HttpAnswer* answer, std::string* error)
{
    auto colon = value.find(':');
    auto name = value.substr(0, colon);
    if (colon == std::string_view::npos || !IsHttpToken(name)) {
        *error = "header must be Name:Value";
        return false;
    }
    // Tokens end at blanks, so a blank in a value is written %20: "X-Note:a%20b" gives "a b". The
    // line break check has to follow the decoding, because %0D%0A becomes a break only here.
    auto text = PercentDecode(value.substr(colon + 1), false);
    if (HasLineBreak(text)) {
        *error = "header value with a line break";
        return false;
    }
    answer->headers.emplace_back(std::string(name), std::move(text));
    return true;
}

bool ParseLength(std::string_view value, HttpAnswer* answer)
{
    if (value == "auto")
        answer->length = BodyLength::Auto;
    else if (value == "none")
        answer->length = BodyLength::None;
    else if (value == "chunked")
        answer->length = BodyLength::Chunked;
    else if (ParseNumber(value, &answer->fixedLength))
        answer->length = BodyLength::Fixed;
    else
        return false;
    return true;
}

// "10/50" means 10 bytes every 50 ms. 0 bytes is refused, as that value stands for no trickle; 0
// ms is accepted.
bool ParseTrickle(std::string_view value, HttpAnswer* answer)
{
    auto slash = value.find('/');
    if (slash == std::string_view::npos)
        return false;
    return ParseNumber(value.substr(0, slash), &answer->trickleBytes) && answer->trickleBytes > 0 &&
           ParseMs(value.substr(slash + 1), &answer->trickleMs);
}

// One key=value or flag token of an answer.
bool ParseKey(std::string_view key, std::string_view value, bool hasValue, HttpAnswer* answer,
              std::string* error)
{
    bool ok = true;
    if (key == "noanswer" || key == "close" || key == "raw" || key == "once") {
        if (hasValue) {
            *error = std::string(key) + " takes no value";
            return false;
        }
        bool* flag = key == "noanswer" ? &answer->noAnswer
                     : key == "close"  ? &answer->close
                     : key == "raw"    ? &answer->raw
                                       : &answer->once;
        *flag = true;
        return true;
    }
    if (!hasValue) {
        *error = "unknown flag " + std::string(key);
        return false;
    }
    // From here `ok` collects the result, so that the branches share the "bad KEY VALUE" message
    // at the end. ParseHeader returns directly because it sets its own message.
    if (key == "status") {
        ok = ParseNumber(value, &answer->status) && answer->status >= 100 && answer->status <= 999;
    } else if (key == "reason") {
        answer->reason = PercentDecode(value, false);
        ok = !HasLineBreak(answer->reason);
    } else if (key == "type") {
        auto type = PercentDecode(value, false);
        ok = !type.empty() && !HasLineBreak(type);
        if (ok)
            answer->headers.emplace_back("Content-Type", std::move(type));
    } else if (key == "header") {
        return ParseHeader(value, answer, error);
    } else if (key == "length") {
        ok = ParseLength(value, answer);
    } else if (key == "chunk") {
        ok = ParseNumber(value, &answer->chunkBytes) && answer->chunkBytes > 0;
    } else if (key == "delay") {
        ok = ParseMs(value, &answer->delayMs);
    } else if (key == "trickle") {
        ok = ParseTrickle(value, answer);
    } else if (key == "flood") {
        // Parsed into a local so that the optional is set only on success. flood=0 sets it to 0,
        // which is not the same as leaving it unset.
        std::uint64_t bytes = 0;
        ok = ParseNumber(value, &bytes);
        if (ok)
            answer->flood = bytes;
    } else if (key == "cut") {
        std::uint64_t bytes = 0;
        ok = ParseNumber(value, &bytes);
        if (ok)
            answer->cutAfter = bytes;
    } else {
        *error = "unknown key " + std::string(key);
        return false;
    }
    if (!ok)
        *error = "bad " + std::string(key) + " " + std::string(value);
    return ok;
}

// Cuts the first token off the front of `text`: " a b" returns "a" and leaves " b". The result is
// a view into the caller's text and is empty when only blanks were left.
std::string_view NextToken(std::string_view& text)
{
    auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    auto end = text.find_first_of(" \t");
    auto token = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    return token;
}

std::string_view TrimLeft(std::string_view text)
{
    auto start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

} // namespace

// Writes the decoded text without encoding it again, in the order of `query`: after ParseRoute,
// "/p?b=1&a" is named "/p?a&b=1".
std::string HttpRoute::Name() const
{
    std::string name = path;
    for (std::size_t i = 0; i < query.size(); ++i) {
        name += i == 0 ? '?' : '&';
        name += query[i].key;
        if (!query[i].anyValue)
            name += "=" + query[i].value;
    }
    return name;
}

// Extra request parameters do not matter, and a route without conditions matches on its path
// alone. For a repeated key one fitting value is enough: a=1&a=2 meets both a=1 and a=2.
bool HttpRoute::Matches(std::string_view requestPath, const QueryPairs& requestQuery) const
{
    if (requestPath != path)
        return false;
    return std::all_of(query.begin(), query.end(), [&](const QueryCondition& condition) {
        return std::any_of(requestQuery.begin(), requestQuery.end(), [&](const auto& pair) {
            return pair.first == condition.key && (condition.anyValue || pair.second == condition.value);
        });
    });
}

bool ParseRoute(std::string_view text, HttpRoute* route, std::string* error)
{
    text = TrimLeft(text);
    auto token = NextToken(text);
    if (!TrimLeft(text).empty()) {
        *error = "unexpected text after the route";
        return false;
    }
    if (token.empty() || token[0] != '/') {
        *error = "a route starts with /";
        return false;
    }
    auto mark = token.find('?');
    // The split at "?" comes before the decoding, so a "%3F" stays part of the path. A "+" is
    // literal here but a blank in the query.
    route->path = PercentDecode(token.substr(0, mark), false);
    route->query.clear();
    if (mark != std::string_view::npos) {
        auto raw = token.substr(mark + 1);
        while (!raw.empty()) {
            auto amp = raw.find('&');
            auto piece = raw.substr(0, amp);
            raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
            if (piece.empty())
                continue;
            auto eq = piece.find('=');
            QueryCondition condition;
            condition.key = PercentDecode(piece.substr(0, eq), true);
            condition.anyValue = eq == std::string_view::npos;
            if (!condition.anyValue)
                condition.value = PercentDecode(piece.substr(eq + 1), true);
            route->query.push_back(std::move(condition));
        }
        // RouteFor and Clear compare the conditions one by one in order, so sorting by key makes
        // "/p?b=2&a=1" and "/p?a=1&b=2" the same route.
        std::sort(route->query.begin(), route->query.end(),
                  [](const QueryCondition& a, const QueryCondition& b) { return a.key < b.key; });
    }
    return true;
}

bool ParseAnswerStatement(std::string_view text, const std::string& folder, HttpRoute* route,
                          HttpAnswer* answer, std::string* error)
{
    *answer = HttpAnswer();
    auto rest = text;
    if (!ParseRoute(NextToken(rest), route, error))
        return false;
    bool chunkGiven = false;
    for (;;) {
        rest = TrimLeft(rest);
        if (rest.empty())
            break;
        // The body takes the rest of the line, blanks included, so it has to come last: in
        // "body=text:a close" the word close is body text.
        if (rest.starts_with("body=")) {
            if (!ParseBody(rest.substr(5), folder, answer, error))
                return false;
            break;
        }
        auto token = NextToken(rest);
        auto eq = token.find('=');
        auto key = token.substr(0, eq);
        auto value = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
        if (!ParseKey(key, value, eq != std::string_view::npos, answer, error))
            return false;
        chunkGiven = chunkGiven || key == "chunk";
    }
    // Checked after the loop, since length=chunked may stand behind chunk= on the line.
    if (chunkGiven && answer->length != BodyLength::Chunked) {
        *error = "chunk= needs length=chunked";
        return false;
    }
    return true;
}

bool HttpScript::Load(const std::string& file, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot read " + file;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), FolderOf(file), error, file);
}

bool HttpScript::Parse(std::string_view text, const std::string& folder, std::string* error,
                       std::string_view source)
{
    // The copy starts from the present routes, so a second script appends its answers to those
    // already there. It replaces *this only after the last line has passed.
    HttpScript parsed = *this;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Without this, a file with CRLF line ends would carry a "\r" into the last token or the
        // body.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto statement = TrimLeft(line);
        if (statement.empty() || statement[0] == '#')
            continue;
        auto keyword = NextToken(statement);
        std::string reason;
        HttpRoute route;
        HttpAnswer answer;
        if (keyword != "answer")
            reason = "unknown statement " + std::string(keyword);
        else if (ParseAnswerStatement(statement, folder, &route, &answer, &reason))
            parsed.Add(route, std::move(answer));
        // A non-empty reason is the only sign of failure here, so every failing path of the parse
        // functions must set its message; otherwise the line would be dropped silently.
        if (!reason.empty()) {
            *error = std::string(source) + ":" + std::to_string(lineNumber) + ": " + reason;
            return false;
        }
    }
    *this = std::move(parsed);
    return true;
}

// The reference points into m_routes and may go stale when a route is added or erased, so callers
// use it at once. Only the path and query of `pattern` are taken, not its answers.
HttpRoute& HttpScript::RouteFor(const HttpRoute& pattern)
{
    for (auto& route : m_routes) {
        if (route.path == pattern.path && route.query == pattern.query)
            return route;
    }
    auto& route = m_routes.emplace_back();
    route.path = pattern.path;
    route.query = pattern.query;
    return route;
}

void HttpScript::Add(const HttpRoute& pattern, HttpAnswer answer)
{
    RouteFor(pattern).answers.push_back(std::move(answer));
}

void HttpScript::Set(const HttpRoute& pattern, HttpAnswer answer)
{
    auto& answers = RouteFor(pattern).answers;
    answers.clear();
    answers.push_back(std::move(answer));
}

bool HttpScript::Clear(const HttpRoute& pattern)
{
    auto found = std::find_if(m_routes.begin(), m_routes.end(), [&](const HttpRoute& route) {
        return route.path == pattern.path && route.query == pattern.query;
    });
    if (found == m_routes.end())
        return false;
    m_routes.erase(found);
    return true;
}

std::optional<std::pair<HttpAnswer, std::string>> HttpScript::Take(std::string_view path,
                                                                   const QueryPairs& query)
{
    HttpRoute* best = nullptr;
    for (auto& route : m_routes) {
        // A route whose answers are used up stays in the list but is skipped, so a less specific
        // route can answer in its place.
        if (route.answers.empty() || !route.Matches(path, query))
            continue;
        // The strict > keeps the first of equals. With routes "/p" and "/p?a=1", a request for
        // /p?a=1&b=2 matches both, and the second wins with one condition against none.
        if (best == nullptr || route.query.size() > best->query.size())
            best = &route;
    }
    if (best == nullptr)
        return std::nullopt;
    auto& answers = best->answers;
    // Copied before the pop, which destroys the front element.
    std::pair<HttpAnswer, std::string> taken{answers.front(), best->Name()};
    // With answers A and B, the first request gets A and drops it; B then repeats for as long as
    // it is the last. If B is marked once, it is dropped too and the route is left empty.
    if (answers.size() > 1 || taken.first.once)
        answers.pop_front();
    return taken;
}
