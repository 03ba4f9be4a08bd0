#include "hostlink/link/LinkMessage.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/log/LogHead.h"
#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/link/CLinkBudget.h"

#include <utility>

namespace {

// The most bytes of an answer's request kept with it for the line of its loss.
constexpr std::size_t kRequestNoteBytes = 96;
// The most memory its note takes: each byte an escape of four, "..." and the end.
constexpr std::size_t kMaxRequestNoteHeld = 4 * kRequestNoteBytes + 3 + 1;

// The memory a string holds beside itself (none while its text fits inside).
std::size_t HeapOf(const std::string& text)
{
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// The batch a thread lets go (ReleaseAll), while it does.
struct CReleasing
{
    CWorkItemPool* pool;
    CLinkBudget* budget;
    std::vector<WorkItemPtr>* buffers;
    std::int64_t freed = 0;
};
thread_local CReleasing* t_releasing = nullptr;

// The messages a thread makes together (CMadeTogether), while it does.
thread_local CLinkMessage::CMadeTogether* t_making = nullptr;

} // namespace

CLinkMessage::CLinkMessage(WorkItemPtr buffer, const HostPost& post, CWorkItemPool* pool, CLinkBudget* budget)
    : m_buffer(std::move(buffer)), m_pool(pool), m_budget(budget), m_bytes(m_buffer->bytes), m_kind(post.kind)
{
    KeepQuote(post);
    Count();
}

CLinkMessage::CLinkMessage(std::shared_ptr<const std::string> bytes, const HostPost& post,
                           CLinkBudget* budget)
    : m_shared(std::move(bytes)), m_budget(budget), m_bytes(*m_shared), m_kind(post.kind)
{
    KeepQuote(post);
    Count();
}

CLinkMessage::CLinkMessage(WorkItemPtr buffer, const QuoteStream& stream, std::vector<QuoteEntry> entries,
                           CLinkBudget* budget)
    : m_buffer(std::move(buffer)), m_budget(budget), m_bytes(m_buffer->bytes), m_kind(HostPostKind::kQuote),
      m_entries(std::move(entries))
{
    m_quote = HostQuote::Stocks(stream, m_entries);
    Count();
}

CLinkMessage::CLinkMessage(std::string_view borrowed, const HostPost& post)
    : m_bytes(borrowed), m_kind(post.kind)
{
    KeepQuote(post);
}

CLinkMessage::~CLinkMessage()
{
    if (CReleasing* batch = t_releasing; batch != nullptr && m_pool != nullptr && batch->pool == m_pool &&
                                         batch->budget == m_budget &&
                                         batch->buffers->size() < batch->buffers->capacity()) {
        batch->freed += m_held;
        batch->buffers->push_back(std::move(m_buffer)); // within its room: never allocates
        return;
    }
    if (m_budget)
        m_budget->Freed(m_held);
    if (m_buffer && m_pool)
        m_pool->Give(std::move(m_buffer));
}

void CLinkMessage::KeepQuote(const HostPost& post)
{
    if (post.kind == HostPostKind::kAnswer)
        m_request = RequestNote(post.request);
    if (post.kind != HostPostKind::kQuote)
        return;
    m_quote = post.quote;
    if (m_quote.scope == HostQuote::Scope::kStocks) {
        m_entries.assign(post.quote.entries.begin(), post.quote.entries.end());
        m_quote.entries = m_entries;
    }
}

// The value, its share count and the allocator's own words fit one block.
static_assert(sizeof(CLinkMessage) + 64 <= LinkBounds::kValueBytes, "a message value within kValueBytes");

std::int64_t CLinkMessage::HeldBesideBytes(const HostPost& post)
{
    std::size_t beside = 0;
    if (post.kind == HostPostKind::kAnswer)
        beside = kMaxRequestNoteHeld;
    else if (post.kind == HostPostKind::kQuote && post.quote.scope == HostQuote::Scope::kStocks)
        beside = post.quote.entries.size() * sizeof(QuoteEntry);
    return kValueBytes + static_cast<std::int64_t>(beside);
}

void CLinkMessage::Count()
{
    const std::size_t bytes = m_buffer ? m_buffer->bytes.capacity() : m_shared ? m_shared->capacity() : 0;
    m_held = kValueBytes +
             static_cast<std::int64_t>(bytes + m_entries.capacity() * sizeof(QuoteEntry) + HeapOf(m_request));
    if (CMadeTogether* batch = t_making; batch != nullptr && &batch->m_budget == m_budget)
        batch->m_held += m_held;
    else if (m_budget)
        m_budget->Made(m_held);
}

CLinkMessage::CMadeTogether::CMadeTogether(CLinkBudget& budget, std::int64_t counted)
    : m_budget(budget), m_outer(t_making), m_counted(counted)
{
    t_making = this;
}

CLinkMessage::CMadeTogether::~CMadeTogether()
{
    t_making = m_outer;
    if (m_held > m_counted)
        m_budget.Made(m_held - m_counted);
    else if (m_held < m_counted)
        m_budget.Freed(m_counted - m_held);
}

// ---- CQueuedMessage ----

CQueuedMessage::CQueuedMessage(WorkItemPtr buffer, const HostPost& post, CWorkItemPool* pool,
                               CLinkBudget* budget) noexcept
    : m_buffer(std::move(buffer)), m_pool(pool), m_budget(budget), m_held(HeldIn(*m_buffer)),
      m_stream(post.quote.stream), m_code(post.quote.code), m_kind(post.kind), m_scope(post.quote.scope)
{
    TP_DEBUG_CHECK(OwnsItsWord(post));
    Count();
}

CQueuedMessage& CQueuedMessage::operator=(CQueuedMessage&& other) noexcept
{
    if (this == &other)
        return *this;
    Release();
    m_shared = std::move(other.m_shared);
    m_buffer = std::move(other.m_buffer);
    m_pool = other.m_pool;
    m_budget = other.m_budget;
    m_held = std::exchange(other.m_held, 0);
    m_stream = other.m_stream;
    m_code = other.m_code;
    m_kind = other.m_kind;
    m_scope = other.m_scope;
    return *this;
}

std::string_view CQueuedMessage::Bytes() const
{
    if (m_shared)
        return m_shared->Bytes();
    return m_buffer ? std::string_view(m_buffer->bytes) : std::string_view();
}

HostPost CQueuedMessage::Post() const
{
    if (m_shared)
        return m_shared->Post();
    return {m_kind, {}, {m_scope, m_stream, m_code, {}}};
}

void CQueuedMessage::Release() noexcept
{
    m_shared.reset();
    if (!m_buffer)
        return;
    if (CReleasing* batch = t_releasing; batch != nullptr && batch->pool == m_pool &&
                                         batch->budget == m_budget &&
                                         batch->buffers->size() < batch->buffers->capacity()) {
        batch->freed += std::exchange(m_held, 0);
        batch->buffers->push_back(std::move(m_buffer)); // within its room: never allocates
        return;
    }
    Uncount();
    if (m_pool)
        m_pool->Give(std::move(m_buffer));
    m_buffer.reset();
}

void CQueuedMessage::Uncount()
{
    if (m_budget)
        m_budget->Freed(m_held);
}

void CQueuedMessage::Count()
{
    if (CLinkMessage::CMadeTogether* batch = t_making; batch != nullptr && &batch->m_budget == m_budget)
        batch->m_held += m_held;
    else if (m_budget)
        m_budget->Made(m_held);
}

void CQueuedMessage::ReleaseAll(std::vector<CQueuedMessage>& messages, CWorkItemPool& pool,
                                CLinkBudget& budget, std::vector<WorkItemPtr>& buffers)
{
    CReleasing batch{&pool, &budget, &buffers};
    t_releasing = &batch;
    messages.clear();
    t_releasing = nullptr;
    if (batch.freed != 0)
        budget.Freed(batch.freed);
    pool.GiveAll(buffers);
}

std::string CLinkMessage::RequestNote(std::string_view request)
{
    return LogHead(request, kRequestNoteBytes);
}
