/*
 * Takes an HTTP response apart as its bytes arrive, keeping between calls whatever a receive cut
 * in two. Feed gathers the header block in m_header until the blank line, has ParseHeader settle
 * the status and how the body is delimited, and passes the remaining bytes and later receives to
 * FeedBody, which turns to FeedChunked for chunked coding. Body bytes are not stored: they go to
 * onBody as views while m_received counts them. A result other than HTTPEND_NONE ends the
 * response, and Reset must come before the reader takes another one.
 */
#include "foundation/net/CHttpResponseReader.h"

#include "foundation/log/Log.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    // tolower needs the cast: a negative char is outside its range.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ContainsNoCase(std::string_view text, std::string_view word)
{
    if (word.size() > text.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, word.size()), word))
            return true;
    }
    return false;
}

// Decimal digits only, within int32; false otherwise.
bool ParseLength(std::string_view text, std::int32_t& out)
{
    if (text.empty())
        return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v cannot overflow its 64 bits however long the text is:
        // 2147483647 passes, 2147483648 fails on its last digit.
        if (v > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
}

// A chunk-size line: hexadecimal digits, optionally followed by ";extensions".
bool ParseChunkSize(std::string_view line, std::int64_t& out)
{
    const std::size_t semicolon = line.find(';');
    // Without a semicolon, substr(0, npos) takes the whole line. "1A;x=1" leaves "1A", which the
    // loop turns into 1 * 16 + 10 = 26.
    const std::string_view digits = Trim(line.substr(0, semicolon));
    if (digits.empty())
        return false;
    std::int64_t v = 0;
    for (char c : digits) {
        const int d = std::isxdigit(static_cast<unsigned char>(c))
                          ? (std::isdigit(static_cast<unsigned char>(c))
                                 ? c - '0'
                                 : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                          : -1;
        if (d < 0)
            return false;
        v = v * 16 + d;
        if (v > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    out = v;
    return true;
}

} // namespace

void CHttpResponseReader::Reset()
{
    *this = CHttpResponseReader();
}

int CHttpResponseReader::Feed(std::string_view data, const std::function<void(std::string_view)>& onBody)
{
    if (m_headerComplete)
        return FeedBody(data, onBody);
    // Collect the header block; its end may straddle receives.
    const std::size_t searchFrom = m_header.size() >= 3 ? m_header.size() - 3 : 0;
    m_header.append(data);
    // The search restarts three bytes before the new data, since up to three bytes of the
    // four-byte end may have come earlier.
    const std::size_t end = m_header.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos) {
        if (m_header.size() > kMaxHeader) {
            LOG_LINE("response header longer than %zu bytes refused", kMaxHeader);
            return HTTPEND_BAD_HEADER;
        }
        return HTTPEND_NONE;
    }
    if (end + 4 > kMaxHeader) {
        LOG_LINE("response header longer than %zu bytes refused", kMaxHeader);
        return HTTPEND_BAD_HEADER;
    }
    // The bytes behind the header are the last ones of this receive: hand on
    // views into the caller's bytes, never into a copy.
    const std::string_view rest = data.substr(data.size() - (m_header.size() - (end + 4)));
    // ParseHeader relies on this: each line it looks for then has a "\r\n" to be found, the last
    // one included.
    m_header.resize(end + 2); // keep the last line's end
    m_headerComplete = true;
    const int reason = ParseHeader();
    if (reason != HTTPEND_NONE)
        return reason;
    if (!m_chunked && m_expected == 0)
        return HTTPEND_COMPLETE; // "Content-Length: 0": nothing more to wait for
    return FeedBody(rest, onBody);
}

int CHttpResponseReader::ParseHeader()
{
    const std::string_view header(m_header);
    const std::size_t firstEnd = header.find("\r\n");
    const std::string_view statusLine = header.substr(0, firstEnd);
    // "HTTP/x.y NNN reason"
    const std::size_t blank = statusLine.find(' ');
    // In "HTTP/1.1 200 OK" the blank is at 8, the digits are at 9 to 11, and index 12 must be a
    // blank or the line's end.
    if (statusLine.substr(0, 5) != "HTTP/" || blank == std::string_view::npos ||
        statusLine.size() < blank + 4) {
        LOG_LINE("response status line unreadable");
        return HTTPEND_BAD_HEADER;
    }
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(statusLine[i])))
            return HTTPEND_BAD_HEADER;
        status = status * 10 + (statusLine[i] - '0');
    }
    if (statusLine.size() > blank + 4 && statusLine[blank + 4] != ' ')
        return HTTPEND_BAD_HEADER;
    m_status = status;

    bool haveLength = false;
    bool chunked = false;
    bool otherCoding = false;
    std::size_t pos = firstEnd + 2;
    while (pos < header.size()) {
        const std::size_t lineEnd = header.find("\r\n", pos);
        const std::string_view line = header.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsNoCase(name, "Transfer-Encoding")) {
            (ContainsNoCase(value, "chunked") ? chunked : otherCoding) = true;
        } else if (EqualsNoCase(name, "Content-Length")) {
            std::int32_t length = 0;
            // A repeated Content-Length is accepted when it gives the same number; two different
            // ones leave the body's end undecided and are refused.
            if (!ParseLength(value, length) || (haveLength && length != m_expected)) {
                LOG_LINE("response Content-Length unreadable");
                return HTTPEND_BAD_HEADER;
            }
            m_expected = length;
            haveLength = true;
        }
    }
    // The fields are read before the status is judged, so a 404 with an unreadable Content-Length
    // ends as HTTPEND_BAD_HEADER, not HTTPEND_STATUS.
    if (m_status < 200 || m_status > 299) {
        LOG_LINE("response status %d", m_status);
        m_error = m_status;
        return HTTPEND_STATUS;
    }
    // Chunked coding wins over a Content-Length in the same header: the announced length is
    // dropped, so ExpectedLength() gives 0.
    if (chunked) {
        m_chunked = true;
        m_expected = 0;
        return HTTPEND_NONE;
    }
    // Without chunked coding, another transfer coding is refused even beside a Content-Length, as
    // nothing here decodes it.
    if (otherCoding || !haveLength)
        return HTTPEND_NO_LENGTH;
    return HTTPEND_NONE;
}

int CHttpResponseReader::FeedBody(std::string_view data, const std::function<void(std::string_view)>& onBody)
{
    if (m_chunked)
        return FeedChunked(data, onBody);
    // m_received never passes m_expected, so the difference is not negative before the cast. With
    // 100 expected and 90 received, a receive of 25 bytes delivers 10 and drops 15.
    const std::size_t take =
        std::min<std::size_t>(data.size(), static_cast<std::size_t>(m_expected - m_received));
    if (take > 0) {
        // Counted before the call, so Received() already includes these bytes while onBody runs.
        m_received += static_cast<std::int32_t>(take);
        onBody(data.substr(0, take));
    }
    return m_received >= m_expected ? HTTPEND_COMPLETE : HTTPEND_NONE;
}

int CHttpResponseReader::FeedChunked(std::string_view data,
                                     const std::function<void(std::string_view)>& onBody)
{
    while (!data.empty()) {
        switch (m_chunk) {
        case Chunk::SizeLine: {
            const std::size_t lf = data.find('\n');
            m_line.append(data.substr(0, lf == std::string_view::npos ? data.size() : lf + 1));
            data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
            if (m_line.size() > kMaxChunkLine)
                return HTTPEND_RECEIVE;
            if (lf == std::string_view::npos)
                break;
            if (m_line.size() < 2 || m_line[m_line.size() - 2] != '\r')
                return HTTPEND_RECEIVE;
            std::int64_t size = 0;
            if (!ParseChunkSize(std::string_view(m_line).substr(0, m_line.size() - 2), size)) {
                LOG_LINE("chunk-size line unreadable");
                return HTTPEND_RECEIVE;
            }
            // DataEnd collects into the same m_line and counts on finding it empty.
            m_line.clear();
            // The zero chunk ends the body at once; trailer lines behind it are not read.
            if (size == 0)
                return HTTPEND_COMPLETE;
            m_chunkLeft = size;
            m_chunk = Chunk::Data;
            break;
        }
        case Chunk::Data: {
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::int64_t>(m_chunkLeft, static_cast<std::int64_t>(data.size())));
            // Added in 64 bits before narrowing: each chunk fits int32 by itself, but their sum
            // need not.
            if (static_cast<std::int64_t>(m_received) + static_cast<std::int64_t>(take) >
                std::numeric_limits<std::int32_t>::max())
                return HTTPEND_RECEIVE;
            m_received += static_cast<std::int32_t>(take);
            m_chunkLeft -= static_cast<std::int64_t>(take);
            onBody(data.substr(0, take));
            data.remove_prefix(take);
            if (m_chunkLeft == 0)
                m_chunk = Chunk::DataEnd;
            break;
        }
        case Chunk::DataEnd: {
            // The "\r\n" behind a chunk may arrive in two receives, so one byte may already wait
            // in m_line; then only one more is taken.
            const std::size_t take = std::min<std::size_t>(2 - m_line.size(), data.size());
            m_line.append(data.substr(0, take));
            data.remove_prefix(take);
            if (m_line.size() < 2)
                break;
            if (m_line != "\r\n")
                return HTTPEND_RECEIVE;
            m_line.clear();
            m_chunk = Chunk::SizeLine;
            break;
        }
        }
    }
    return HTTPEND_NONE;
}
