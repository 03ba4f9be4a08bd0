/*
 * Turns the bytes of one connection into requests, however the bytes are split between reads.
 * Append adds to m_buffer and Next works from its front, first the head and then the body, erasing
 * each once it is complete. Between calls the parsed head waits in m_head, so Next can simply be
 * called again after more bytes arrive. A failure is kept in m_errorStatus, and later calls to
 * Next return Error at once.
 */
#include "tools/httpfixture/HttpRequest.h"

#include <charconv>

namespace {

// Applies to a chunk size line whose end has not arrived, so that it cannot grow without limit.
constexpr std::size_t MaxChunkLine = 1024;

std::string_view Trim(std::string_view text)
{
    auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// The line at `pos` of `bytes` without its "\r\n" or "\n"; false while its end has not arrived.
bool LineAt(std::string_view bytes, std::size_t pos, std::string_view* line, std::size_t* next)
{
    auto nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos)
        return false;
    *line = bytes.substr(pos, nl - pos);
    // Lines may end in "\r\n" or a bare "\n"; one '\r' is removed, so both give the same text.
    if (!line->empty() && line->back() == '\r')
        line->remove_suffix(1);
    *next = nl + 1;
    return true;
}

// Whether the comma-separated header value holds `token` (any case).
bool HasToken(const std::string* value, std::string_view token)
{
    if (value == nullptr)
        return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        // Without a comma the whole rest is the last item: "keep-alive, Close" is compared as
        // "keep-alive", then "Close".
        auto comma = rest.find(',');
        if (EqualsNoCase(Trim(rest.substr(0, comma)), token))
            return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// "http://host:port/p?q" -> "/p?q"; other targets as they are.
std::string_view OriginForm(std::string_view target)
{
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos || target[0] == '/')
        return target;
    auto slash = target.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

} // namespace

const std::string* HttpRequest::Header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (EqualsNoCase(key, name))
            return &value;
    }
    return nullptr;
}

bool HttpRequest::KeepAlive() const
{
    const auto* connection = Header("Connection");
    // HTTP/1.0 closes unless asked to stay open, HTTP/1.1 stays open unless asked to close. A
    // missing header counts as holding neither word.
    if (version == "HTTP/1.0")
        return HasToken(connection, "keep-alive");
    return !HasToken(connection, "close");
}

void HttpRequestParser::Append(std::string_view bytes)
{
    m_buffer.append(bytes);
}

HttpRequestParser::Status HttpRequestParser::Fail(int status, std::string text)
{
    m_errorStatus = status;
    m_errorText = std::move(text);
    return Status::Error;
}

bool HttpRequestParser::TakeContinue()
{
    // Next clears m_haveHead when it returns a request, so this holds just while a body is
    // awaited; a body that came along with its head gets no interim answer.
    if (!m_haveHead || !m_wantsContinue || m_continueTaken)
        return false;
    m_continueTaken = true;
    return true;
}

HttpRequestParser::Status HttpRequestParser::Next(HttpRequest* request)
{
    if (m_errorStatus != 0)
        return Status::Error;
    if (!m_haveHead) {
        // Blank lines before a request line are allowed.
        auto start = m_buffer.find_first_not_of("\r\n");
        m_buffer.erase(0, start == std::string::npos ? m_buffer.size() : start);
        std::string_view line;
        std::size_t pos = 0;
        for (;;) {
            // Each call scans again from the front of the buffer, as nothing of an incomplete head
            // is kept.
            if (!LineAt(m_buffer, pos, &line, &pos)) {
                if (m_buffer.size() > MaxHeaderBytes)
                    return Fail(431, "header too large");
                return Status::NeedMore;
            }
            // The same limit for a head that is complete; the test above is for one still without
            // its end.
            if (pos > MaxHeaderBytes)
                return Fail(431, "header too large");
            if (line.empty())
                break;
        }
        // ParseHead copies what it needs into m_head, so the head's bytes can be erased after it
        // but not before.
        if (auto status = ParseHead(&m_head, pos); status != Status::Request)
            return status;
        m_buffer.erase(0, pos);
        m_haveHead = true;
    }
    std::size_t used = 0;
    if (m_chunked) {
        used = DecodeChunked(m_buffer, &m_head.body);
        // DecodeChunked returns 0 for bad input as well as for incomplete input, so the error has
        // to be tested first.
        if (m_errorStatus != 0)
            return Status::Error;
        if (used == 0)
            return Status::NeedMore;
    } else {
        // Without a Content-Length m_contentLength is 0, and the request is complete with an empty
        // body.
        if (m_buffer.size() < m_contentLength)
            return Status::NeedMore;
        used = m_contentLength;
        m_head.body = m_buffer.substr(0, used);
    }
    // What remains belongs to the next pipelined request.
    m_buffer.erase(0, used);
    *request = std::move(m_head);
    m_head = HttpRequest();
    m_haveHead = m_chunked = m_wantsContinue = m_continueTaken = false;
    m_contentLength = 0;
    return Status::Request;
}

HttpRequestParser::Status HttpRequestParser::ParseHead(HttpRequest* request, std::size_t headEnd)
{
    std::string_view head(m_buffer.data(), headEnd);
    std::string_view line;
    std::size_t pos = 0;
    LineAt(head, 0, &line, &pos);
    auto firstSpace = line.find(' ');
    auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    // Exactly two spaces are accepted, so "GET /a b HTTP/1.1" is refused.
    if (secondSpace == std::string_view::npos || line.find(' ', secondSpace + 1) != std::string_view::npos)
        return Fail(400, "bad request line");
    *request = HttpRequest();
    request->method = std::string(line.substr(0, firstSpace));
    request->target = std::string(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    request->version = std::string(line.substr(secondSpace + 1));
    if (!IsHttpToken(request->method) || request->target.empty())
        return Fail(400, "bad request line");
    // "HTTP/2.0" gives 505, a version this parser does not read; text without the "HTTP/" prefix
    // gives 400.
    if (request->version != "HTTP/1.1" && request->version != "HTTP/1.0")
        return Fail(request->version.starts_with("HTTP/") ? 505 : 400, "bad version");
    auto target = OriginForm(request->target);
    target = target.substr(0, target.find('#'));
    if (target != "*" && (target.empty() || target[0] != '/'))
        return Fail(400, "bad target");
    auto mark = target.find('?');
    // Decoded after the split at '?', so an encoded one stays in the path: "/a%3Fb?c" has the path
    // "/a?b" and the raw query "c".
    request->path = PercentDecode(target.substr(0, mark), false);
    if (mark != std::string_view::npos) {
        request->rawQuery = std::string(target.substr(mark + 1));
        request->query = ParseQuery(request->rawQuery);
    }
    while (LineAt(head, pos, &line, &pos) && !line.empty()) {
        auto colon = line.find(':');
        auto name = line.substr(0, colon);
        if (colon == std::string_view::npos || !IsHttpToken(name))
            return Fail(400, "bad header line");
        request->headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
    }
    const std::string* length = nullptr;
    for (const auto& [name, value] : request->headers) {
        if (!EqualsNoCase(name, "Content-Length"))
            continue;
        // Repeated headers pass if their text is the same; "5" and "05" count as conflicting.
        if (length != nullptr && *length != value)
            return Fail(400, "conflicting Content-Length");
        length = &value;
    }
    if (const auto* coding = request->Header("Transfer-Encoding")) {
        // The value must be "chunked" alone; "gzip, chunked" gets 501.
        if (!EqualsNoCase(Trim(*coding), "chunked"))
            return Fail(501, "transfer coding not supported");
        // The two headers could give the body two different ends, so a request with both is
        // refused.
        if (length != nullptr)
            return Fail(400, "Content-Length with Transfer-Encoding");
        m_chunked = true;
    } else if (length != nullptr) {
        // The whole value must be digits: "12a" stops before its end, while "-1" and a number too
        // large for size_t set an error code.
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), m_contentLength);
        if (ec != std::errc() || end != length->data() + length->size() || length->empty())
            return Fail(400, "bad Content-Length");
        if (m_contentLength > MaxBodyBytes)
            return Fail(413, "body too large");
    }
    if (const auto* expect = request->Header("Expect"))
        m_wantsContinue = EqualsNoCase(Trim(*expect), "100-continue");
    return Status::Request;
}

// Starts again from the first chunk on each call, which is why the body is cleared.
// "3\r\nabc\r\n0\r\n\r\n" gives the body "abc" and returns 13, the bytes used.
std::size_t HttpRequestParser::DecodeChunked(std::string_view bytes, std::string* body)
{
    body->clear();
    std::size_t pos = 0;
    std::string_view line;
    for (;;) {
        auto start = pos;
        if (!LineAt(bytes, pos, &line, &pos)) {
            if (bytes.size() - start > MaxChunkLine)
                Fail(400, "bad chunk size line");
            return 0;
        }
        // Anything from ';' on is a chunk extension and is ignored; "1A;x=y" means 26 bytes.
        auto digits = Trim(line.substr(0, line.find(';')));
        std::size_t size = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
            Fail(400, "bad chunk size");
            return 0;
        }
        // Subtracting from the limit avoids the overflow that adding a huge size to the body
        // length could cause; the body never exceeds the limit, so the difference cannot wrap.
        if (size > MaxBodyBytes - body->size()) {
            Fail(413, "body too large");
            return 0;
        }
        if (size == 0)
            break;
        // One byte beyond the data must be there, since bytes[pos] is read right after it.
        if (bytes.size() - pos < size + 1)
            return 0;
        body->append(bytes.substr(pos, size));
        pos += size;
        if (bytes[pos] == '\r') {
            // The '\r' is the last byte so far, so its '\n' has yet to arrive.
            if (bytes.size() - pos < 2)
                return 0;
            ++pos;
        }
        if (bytes[pos] != '\n') {
            Fail(400, "chunk without line end");
            return 0;
        }
        ++pos;
    }
    // Trailer lines up to an empty one.
    for (;;) {
        // Trailer lines are read and dropped. The limit applies to a line that has not ended yet.
        auto start = pos;
        if (!LineAt(bytes, pos, &line, &pos)) {
            if (bytes.size() - start > MaxHeaderBytes)
                Fail(431, "trailer too large");
            return 0;
        }
        if (line.empty())
            return pos;
    }
}
