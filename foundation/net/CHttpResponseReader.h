// Reads an HTTP/1.1 response as it arrives in receives of any size: the
// header block (names matched case-insensitively at line starts), the status,
// then the body by Content-Length or chunked transfer coding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// How a download ended (the first argument of CAsyncHttp3::OnFinishedDownload).
enum HttpFinishReason : int
{
    HTTPEND_NONE = 0,      // still running
    HTTPEND_COMPLETE = -1, // the whole body arrived
    HTTPEND_STOPPED = 1,   // stopped by the caller
    HTTPEND_PROXY = 2,     // 2..7: the connection failed with that connector state
    HTTPEND_CONNECT = 3,
    HTTPEND_CONNECT_TIMEOUT = 4,
    HTTPEND_RECEIVE = 5, // receive error, or a chunk-size line that is not a number
    HTTPEND_RECEIVE_TIMEOUT = 6,
    HTTPEND_SEND = 7,
    HTTPEND_CLOSED = 8,      // the server closed before the body was complete
    HTTPEND_ATTEMPTS = 9,    // the one connect attempt was used up
    HTTPEND_BAD_HEADER = 10, // the response header is unreadable or too long
    HTTPEND_NO_LENGTH = 11,  // neither chunked coding nor Content-Length
    HTTPEND_STATUS = 12,     // the status is not 2xx (the error is the status)
};

class CHttpResponseReader
{
public:
    // A header block larger than this is refused (it is never spilled into the body).
    static constexpr std::size_t kMaxHeader = 64 * 1024;
    static constexpr std::size_t kMaxChunkLine = 1024;

    void Reset();

    // Takes the bytes of one receive; body bytes go to `onBody` in order, as
    // views into `data` (valid as long as `data` is).
    // Returns HTTPEND_NONE while more is expected, otherwise the finish reason
    // (then Error() holds the status for HTTPEND_STATUS). Bytes behind the end
    // of the body are ignored.
    int Feed(std::string_view data, const std::function<void(std::string_view)>& onBody);

    bool HeaderComplete() const { return m_headerComplete; }
    int Status() const { return m_status; }
    int Error() const { return m_error; }
    // The announced body length (0 when none was given) and the body bytes delivered.
    std::int32_t ExpectedLength() const { return m_expected; }
    std::int32_t Received() const { return m_received; }
    bool Chunked() const { return m_chunked; }

private:
    enum class Chunk
    {
        SizeLine,
        Data,
        DataEnd,
    };

    int ParseHeader();
    int FeedBody(std::string_view data, const std::function<void(std::string_view)>& onBody);
    int FeedChunked(std::string_view data, const std::function<void(std::string_view)>& onBody);

    std::string m_header;
    bool m_headerComplete = false;
    int m_status = 0;
    int m_error = 0;
    std::int32_t m_expected = 0;
    std::int32_t m_received = 0;
    bool m_chunked = false;
    Chunk m_chunk = Chunk::SizeLine;
    std::string m_line;
    std::int64_t m_chunkLeft = 0;
};
