// The bytes of an answer's body as they go on the wire: from memory or
// streamed from a file, optionally chunked, optionally cut short.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QFile;

class BodyStream
{
public:
    static constexpr std::size_t DefaultChunkBytes = 16 * 1024;

    // A body held in memory.
    explicit BodyStream(std::string bytes);
    ~BodyStream();
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    // Streams `path` instead of the bytes given; false when it cannot be opened.
    bool OpenFile(const std::string& path);
    // Makes `bytes` filler bytes the body instead, each made as it goes out
    // (so a flood of gigabytes holds no memory).
    void Generate(std::uint64_t bytes);
    // Frames the body as chunks of `chunkBytes` (0 = DefaultChunkBytes) and the last chunk.
    void SetChunked(std::size_t chunkBytes);
    // Ends the wire bytes after `bytes` of them.
    void SetCut(std::optional<std::uint64_t> bytes) { m_cut = bytes; }

    // The size of the body before framing.
    std::uint64_t Size() const;
    // Up to `max` further wire bytes; empty at the end (or when the file fails to read).
    std::string Read(std::size_t max);
    bool AtEnd() const;
    std::uint64_t Sent() const { return m_sent; }

private:
    // The next piece of the body before framing, at most `max` bytes; empty at its end.
    std::string ReadSource(std::size_t max);
    void Fill(std::size_t want);

    std::string m_bytes;
    std::size_t m_offset = 0;
    std::unique_ptr<QFile> m_file;
    std::optional<std::uint64_t> m_generate; // filler bytes still to make
    std::uint64_t m_generated = 0;
    bool m_sourceDone = false;
    bool m_chunked = false;
    std::size_t m_chunkBytes = DefaultChunkBytes;
    std::string m_pending; // framed bytes not yet read
    std::optional<std::uint64_t> m_cut;
    std::uint64_t m_sent = 0;
};
