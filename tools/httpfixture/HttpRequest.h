// Requests as the HTTP test peer reads them: an incremental HTTP/1.x request
// parser (keep-alive and pipelining, Content-Length and chunked bodies).
#pragma once

#include "tools/httpfixture/UrlCoding.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpRequest
{
    std::string method;
    std::string target;   // as sent
    std::string version;  // "HTTP/1.1"
    std::string path;     // decoded, without query (an absolute-form target loses scheme and host)
    std::string rawQuery; // as sent, without "?"
    QueryPairs query;     // decoded
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;                                         // de-chunked

    // The first header of that name (any case); null when absent.
    const std::string* Header(std::string_view name) const;
    // Whether the client keeps the connection after the answer (HTTP/1.1 unless
    // "Connection: close"; HTTP/1.0 only with "Connection: keep-alive").
    bool KeepAlive() const;
};

class HttpRequestParser
{
public:
    enum class Status
    {
        NeedMore,
        Request,
        Error, // ErrorStatus() is the status to answer before closing
    };

    static constexpr std::size_t MaxHeaderBytes = 64 * 1024;
    static constexpr std::size_t MaxBodyBytes = 64 * 1024 * 1024;

    void Append(std::string_view bytes);
    // The next complete request, if any. After an Error the parser stays in error.
    Status Next(HttpRequest* request);
    // True once for a request whose header asked "Expect: 100-continue" and whose
    // body has not all arrived yet.
    bool TakeContinue();

    int ErrorStatus() const { return m_errorStatus; }
    const std::string& ErrorText() const { return m_errorText; }
    // Bytes received and not yet part of a returned request.
    std::size_t Buffered() const { return m_buffer.size(); }

private:
    Status Fail(int status, std::string text);
    Status ParseHead(HttpRequest* request, std::size_t headEnd);
    // The chunked body at the front of `bytes`: its length on the wire, 0 while incomplete, npos when bad.
    std::size_t DecodeChunked(std::string_view bytes, std::string* body);

    std::string m_buffer;
    HttpRequest m_head;      // the header of the request whose body is awaited
    bool m_haveHead = false; // m_head is parsed, its body awaited
    bool m_chunked = false;
    std::size_t m_contentLength = 0;
    bool m_wantsContinue = false;
    bool m_continueTaken = false;
    int m_errorStatus = 0;
    std::string m_errorText;
};
