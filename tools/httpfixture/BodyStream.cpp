/*
 * Produces a body's wire bytes on demand. Read asks Fill to top up m_pending, and Fill pulls raw
 * pieces from ReadSource, framing them when chunked. ReadSource sets m_sourceDone once its source
 * is used up, which stops Fill. Choose the source, chunking and cut before the first Read, since
 * bytes already pending are not remade.
 */
#include "tools/httpfixture/BodyStream.h"

#include <QFile>
#include <algorithm>
#include <cstdio>

BodyStream::BodyStream(std::string bytes) : m_bytes(std::move(bytes)) {}

BodyStream::~BodyStream() = default;

bool BodyStream::OpenFile(const std::string& path)
{
    auto file = std::make_unique<QFile>(QString::fromStdString(path));
    if (!file->open(QIODevice::ReadOnly))
        return false;
    m_file = std::move(file);
    m_bytes.clear();
    m_offset = 0;
    return true;
}

void BodyStream::Generate(std::uint64_t bytes)
{
    m_file.reset();
    m_bytes.clear();
    m_offset = 0;
    m_generate = bytes;
    m_generated = 0;
    m_sourceDone = bytes == 0;
}

void BodyStream::SetChunked(std::size_t chunkBytes)
{
    m_chunked = true;
    m_chunkBytes = chunkBytes > 0 ? chunkBytes : DefaultChunkBytes;
}

std::uint64_t BodyStream::Size() const
{
    // Made plus still to make, so the total stays the same while the body is streamed.
    if (m_generate)
        return m_generated + *m_generate;
    return m_file ? static_cast<std::uint64_t>(m_file->size()) : m_bytes.size();
}

std::string BodyStream::ReadSource(std::size_t max)
{
    if (m_sourceDone)
        return {};
    std::string piece;
    if (m_generate) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max, *m_generate));
        piece.resize(n);
        // The letter follows from the position in the whole body, so the filler is the same
        // whatever sizes it is read in.
        for (std::size_t i = 0; i < n; ++i)
            piece[i] = static_cast<char>('a' + (m_generated + i) % 23);
        *m_generate -= n;
        m_generated += n;
        m_sourceDone = *m_generate == 0;
    } else if (m_file) {
        piece.resize(max);
        auto got = m_file->read(piece.data(), static_cast<qint64>(max));
        piece.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        m_sourceDone = got <= 0 || m_file->atEnd();
    } else {
        piece = m_bytes.substr(m_offset, max);
        m_offset += piece.size();
        m_sourceDone = m_offset >= m_bytes.size();
    }
    return piece;
}

void BodyStream::Fill(std::size_t want)
{
    while (m_pending.size() < want && !m_sourceDone) {
        if (!m_chunked) {
            m_pending += ReadSource(std::max<std::size_t>(want - m_pending.size(), 64 * 1024));
            continue;
        }
        auto piece = ReadSource(m_chunkBytes);
        // An empty piece gets no frame: a chunk of size 0 would end the body. A piece of 16384
        // bytes is headed "4000", in hex.
        if (!piece.empty()) {
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            m_pending += size;
            m_pending += piece;
            m_pending += "\r\n";
        }
        if (m_sourceDone)
            m_pending += "0\r\n\r\n";
    }
}

std::string BodyStream::Read(std::size_t max)
{
    if (m_cut)
        max = static_cast<std::size_t>(std::min<std::uint64_t>(max, *m_cut - std::min(*m_cut, m_sent)));
    // With a cut at 100 and 90 sent, a max of 50 becomes 10. The inner min keeps the unsigned
    // subtraction from wrapping.
    Fill(max);
    auto piece = m_pending.substr(0, max);
    m_pending.erase(0, piece.size());
    m_sent += piece.size();
    return piece;
}

bool BodyStream::AtEnd() const
{
    if (m_cut && m_sent >= *m_cut)
        return true;
    return m_sourceDone && m_pending.empty();
}
