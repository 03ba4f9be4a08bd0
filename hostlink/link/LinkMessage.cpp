/*
 * Builds a message value that owns whatever its views point to. What is kept beside the bytes is
 * copied first, then moved into one of two constructors, for a pooled buffer or for bytes shared
 * with the poster. The memory held is computed once, at construction, and the destructor hands a
 * pooled buffer back.
 */
#include "hostlink/link/LinkMessage.h"

#include "foundation/log/LogHead.h"
#include "foundation/thread/CWorkItemPool.h"

#include <utility>

namespace {

// The most bytes of an answer's request kept with it for the line of its loss.
constexpr std::size_t kRequestNoteBytes = 96;

// The memory a string holds beside itself (none while its text fits inside).
std::size_t HeapOf(const std::string& text)
{
    // An empty string's capacity is what fits inside the object; text past that lies on the heap,
    // with one byte more for its terminator.
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

} // namespace

CLinkMessage::Beside CLinkMessage::Beside::For(const HostPost& post)
{
    Beside beside;
    if (post.kind == HostPostKind::kAnswer)
        beside.request = RequestNote(post.request);
    if (post.kind == HostPostKind::kQuote && post.quote.scope == HostQuote::Scope::kStocks) {
        beside.entries.reserve(post.quote.entries.size());
        beside.entries.assign(post.quote.entries.begin(), post.quote.entries.end());
    }
    return beside;
}

std::int64_t CLinkMessage::Beside::Held() const
{
    return static_cast<std::int64_t>(entries.capacity() * sizeof(QuoteEntry) + HeapOf(request));
}

// The initializers read the members, since the parameters are moved from by then: m_buffer and
// m_beside must stay declared before m_bytes and m_held.
CLinkMessage::CLinkMessage(Making, WorkItemPtr buffer, CWorkItemPool* pool, const HostPost& post,
                           Beside beside, int entries, bool makesWhole)
    : m_buffer(std::move(buffer)), m_pool(pool), m_bytes(m_buffer->bytes), m_kind(post.kind),
      m_beside(std::move(beside)), m_held(HeldBy(m_buffer->bytes.capacity(), m_beside.Held()))
{
    if (m_kind == HostPostKind::kQuote) {
        // The copied word still views the poster's entries, so it is pointed at the copy this
        // value owns (empty unless the scope is kStocks).
        m_quote = post.quote;
        m_quote.entries = m_beside.entries;
    }
    m_holders.queued = entries;
    m_holders.makesWhole = makesWhole;
}

CLinkMessage::CLinkMessage(Making, std::shared_ptr<const std::string> shared, const HostPost& post,
                           Beside beside, int entries, bool makesWhole)
    : m_shared(std::move(shared)), m_bytes(*m_shared), m_kind(post.kind), m_beside(std::move(beside)),
      m_held(HeldBy(m_shared->capacity(), m_beside.Held()))
{
    if (m_kind == HostPostKind::kQuote) {
        m_quote = post.quote;
        m_quote.entries = m_beside.entries;
    }
    m_holders.queued = entries;
    m_holders.makesWhole = makesWhole;
}

CLinkMessage::~CLinkMessage()
{
    // With no pool the buffer is freed by its own pointer; a value over shared bytes has no buffer
    // to give.
    if (m_buffer && m_pool)
        m_pool->Give(std::move(m_buffer));
}

// The value, its share count and the allocator's own words fit one block.
static_assert(sizeof(CLinkMessage) + 64 <= link_values::kValueBytes, "a message value within kValueBytes");

std::string CLinkMessage::RequestNote(std::string_view request)
{
    return LogHead(request, kRequestNoteBytes);
}
