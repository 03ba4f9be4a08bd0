// Cuts a received byte stream into whole packets by the length in each
// PacketHeader. A declared length below the header's 12 bytes or above the
// splitter's maximum is a framing error: the stream cannot be resynchronised,
// so the splitter stays failed until Clear().
#pragma once

#include "foundation/codec/CodecLimits.h"
#include "foundation/core/Reason.h"
#include "foundation/store/NodeMemory.h"
#include "hostlink/link/LinkBounds.h"
#include "session/AccessList.h"
#include "session/PacketHeader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class PacketSplitter
{
public:
    // Larger than any node the servers send in one packet; a declared length
    // beyond it is refused rather than buffered.
    static constexpr std::size_t DefaultMaxPacketSize = 16 * 1024 * 1024;
    // The memory the buffer keeps while it holds no byte: a large packet's
    // room goes back to the allocator once the packet is cut.
    static constexpr std::size_t KeptCapacity = 1024 * 1024;

    enum class Status
    {
        Packet,   // `packet` holds the next whole packet
        NeedMore, // the next packet has not fully arrived
        Error,    // framing error (see ErrorText); nothing more is cut
    };

    explicit PacketSplitter(std::size_t maxPacketSize = DefaultMaxPacketSize);

    // Adds received bytes. Views returned by Next() before this call become
    // invalid. Once a packet's header is in, the buffer takes room for the
    // whole packet at once (it does not grow by doubling, copying itself); a
    // large packet completed by bytes that run past its room is set apart
    // whole, the bytes behind it starting the buffer again.
    void Append(std::string_view bytes);
    // Cuts the next packet; the view stays valid until the next Append() or Clear().
    Status Next(std::string_view& packet);
    // Cuts the next packet into `packet`, a string of the caller's (its old
    // content replaced). A packet larger than KeptCapacity and the bytes after
    // it takes the buffer's memory itself instead of a copy; `packet` then
    // holds it until the caller lets it go.
    Status Take(std::string& packet);
    // The header of the next packet once its 12 bytes are buffered, whole or not.
    std::optional<PacketHeader> PeekHeader() const;
    // Drops every buffered byte and a framing error (a new connection), and
    // the memory of a large packet.
    void Clear();

    std::size_t Buffered() const { return LargeWaiting() + m_buffer.size() - m_offset; }
    std::size_t Capacity() const { return m_buffer.capacity() + m_large.capacity(); }
    bool Failed() const { return m_failed; }
    const Reason& ErrorText() const { return m_error; }

private:
    // Lets go of the buffer's memory when it holds no byte and more than KeptCapacity.
    void ReleaseIfEmpty();
    // The bytes of the large packet set apart while it is not cut yet.
    std::size_t LargeWaiting() const { return m_largeCut ? 0 : m_large.size(); }
    // How many of `bytes` complete the large packet the buffer has room for,
    // when they run past that room; 0 otherwise.
    std::size_t LargeEndIn(std::string_view bytes) const;

    std::string m_buffer;
    std::size_t m_offset = 0; // start of the bytes not yet cut
    // A whole large packet set apart from the buffer, ahead of its bytes; once
    // cut by Next() it stays until the next Append() (its view lives so long).
    std::string m_large;
    bool m_largeCut = false;
    std::size_t m_maxPacketSize;
    bool m_failed = false;
    Reason m_error;
};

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
// A node a service unpacks stands where its packet stood: no reader of the
// codecs makes more of one block than the longest packet.
static_assert(codec_limits::kMaxOutput <= PacketSplitter::DefaultMaxPacketSize,
              "an unpacked block within the place of the largest packet");
