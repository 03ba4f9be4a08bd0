#include "session/PacketSplitter.h"

#include "foundation/store/NodeMemory.h"
#include "hostlink/link/LinkBounds.h"

#include <algorithm>

// Whatever a peer sends, the driver grows by at most 80 MiB above idle: a
// packet of the largest size held while it is handled, everything the host
// link holds meanwhile (its messages and the buffers it keeps, sent and
// received), the access list the sessions keep to send again while the link
// does not hold it (SessionContext::sentAccessList), what the node store
// keeps in memory of what servers flag so, with 4 MiB left for what each
// connection holds unread and the rest.
static_assert(
    static_cast<std::int64_t>(PacketSplitter::DefaultMaxPacketSize) + LinkBounds::kMaxLinkBytes +
            static_cast<std::int64_t>(kMaxAccessListBytes) +
            static_cast<std::int64_t>(node_memory::kHeldBytes) + (4ll << 20) <=
        (80ll << 20),
    "the largest packet, the host link, the kept access list and the node store's memory within the "
    "driver's growth");

PacketSplitter::PacketSplitter(std::size_t maxPacketSize) : m_maxPacketSize(maxPacketSize) {}

void PacketSplitter::Append(std::string_view bytes)
{
    if (m_failed)
        return;
    // Packets already cut are dropped here, so the buffer never holds more than
    // one unfinished packet plus what arrived with it.
    if (m_largeCut) {
        std::string().swap(m_large);
        m_largeCut = false;
    }
    if (m_offset > 0) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    ReleaseIfEmpty();
    if (const std::size_t end = LargeEndIn(bytes); end > 0) {
        // Appended whole, the bytes behind the packet would move all of it to
        // room twice as large.
        m_buffer.append(bytes.substr(0, end));
        m_large = std::move(m_buffer);
        m_buffer = std::string(bytes.substr(end));
    } else {
        m_buffer.append(bytes);
    }
    // Room for the whole of a packet that is still coming, within the maximum
    // (a longer one fails when it is cut).
    if (auto header = PacketHeader::Read(m_buffer)) {
        const auto length = static_cast<std::size_t>(static_cast<std::uint32_t>(header->length));
        if (length > m_buffer.size() && length <= m_maxPacketSize)
            m_buffer.reserve(length);
    }
}

std::size_t PacketSplitter::LargeEndIn(std::string_view bytes) const
{
    if (!m_large.empty() || m_offset > 0)
        return 0;
    const auto header = PacketHeader::Read(m_buffer);
    if (!header)
        return 0;
    const auto length = static_cast<std::size_t>(static_cast<std::uint32_t>(header->length));
    if (length <= KeptCapacity || length > m_maxPacketSize || length <= m_buffer.size() ||
        m_buffer.size() + bytes.size() <= std::max(length, m_buffer.capacity()))
        return 0;
    return length - m_buffer.size();
}

void PacketSplitter::ReleaseIfEmpty()
{
    if (m_offset == m_buffer.size() && m_buffer.capacity() > KeptCapacity) {
        std::string().swap(m_buffer);
        m_offset = 0;
    }
}

std::optional<PacketHeader> PacketSplitter::PeekHeader() const
{
    if (LargeWaiting() > 0)
        return PacketHeader::Read(m_large);
    return PacketHeader::Read(std::string_view(m_buffer).substr(m_offset));
}

PacketSplitter::Status PacketSplitter::Next(std::string_view& packet)
{
    packet = {};
    if (m_failed)
        return Status::Error;
    if (LargeWaiting() > 0) {
        packet = m_large;
        m_largeCut = true;
        return Status::Packet;
    }
    auto header = PeekHeader();
    if (!header)
        return Status::NeedMore;
    // Compared as unsigned, so a negative length counts as oversized.
    auto length = static_cast<std::size_t>(static_cast<std::uint32_t>(header->length));
    if (length < PacketHeaderSize || length > m_maxPacketSize) {
        m_failed = true;
        // Logged by the caller, which knows whose stream it is.
        m_error = Reason("PacketLengthOutOfRange",
                         {std::to_string(static_cast<std::uint32_t>(header->length)),
                          std::to_string(m_maxPacketSize), std::to_string(header->command)});
        return Status::Error;
    }
    if (Buffered() < length)
        return Status::NeedMore;
    packet = std::string_view(m_buffer).substr(m_offset, length);
    m_offset += length;
    return Status::Packet;
}

PacketSplitter::Status PacketSplitter::Take(std::string& packet)
{
    if (!m_failed && LargeWaiting() > 0) {
        packet = std::move(m_large);
        std::string().swap(m_large);
        return Status::Packet;
    }
    std::string_view view;
    const Status status = Next(view);
    if (status != Status::Packet) {
        packet.clear();
        return status;
    }
    const std::size_t after = m_buffer.size() - m_offset;
    if (view.size() <= KeptCapacity || after > view.size()) {
        packet.assign(view);
        ReleaseIfEmpty();
        return status;
    }
    // A large packet takes the buffer; the few bytes after it stay.
    const std::size_t start = m_offset - view.size();
    std::string rest(std::string_view(m_buffer).substr(m_offset));
    packet = std::move(m_buffer);
    packet.resize(m_offset);
    packet.erase(0, start);
    m_buffer = std::move(rest);
    m_offset = 0;
    return status;
}

void PacketSplitter::Clear()
{
    std::string().swap(m_large);
    m_largeCut = false;
    std::string().swap(m_buffer);
    m_offset = 0;
    m_failed = false;
    m_error = {};
}
