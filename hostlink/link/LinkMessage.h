// CLinkMessage: one message the link holds, as one value: its bytes, its
// poster's word on what it is, what a quote record replaces and, for an
// answer, its request as the line of its loss shows it. Made when a message
// is posted for several peers or with a word the queue's entry does not keep
// (CQueuedMessage, below), or when an outbox is to keep one, and never
// changed afterwards, it is shared (LinkMessage) by the queue and every
// outbox that waits for it: held once, however many peers wait for it. Its
// memory is counted in the link's budget from its making until its last
// holder lets it go, when its buffer goes back to the link's kept buffers.
// Any thread may hold and read one.
#pragma once

#include "foundation/thread/WorkItem.h"
#include "hostlink/link/LinkBounds.h"
#include "hostlink/wire/HostPost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CLinkBudget;
class CWorkItemPool;

class CLinkMessage
{
public:
    // The message in `buffer` (its bytes); `pool` gets the buffer back once
    // the message goes (null: freed); `budget` (null: none) counts its memory.
    CLinkMessage(WorkItemPtr buffer, const HostPost& post, CWorkItemPool* pool, CLinkBudget* budget);
    // A message whose bytes its poster keeps too (`bytes` is shared, never
    // copied): counted while the link holds it.
    CLinkMessage(std::shared_ptr<const std::string> bytes, const HostPost& post, CLinkBudget* budget);
    // A frame of many stocks of `stream` in `buffer`, its entries laid out
    // by `entries` (the part of a frame that stays for a peer).
    CLinkMessage(WorkItemPtr buffer, const QuoteStream& stream, std::vector<QuoteEntry> entries,
                 CLinkBudget* budget);
    // A message that stays its poster's: the view must outlive this value,
    // which no holder may keep (the link copies it before it waits).
    CLinkMessage(std::string_view borrowed, const HostPost& post);
    ~CLinkMessage();
    CLinkMessage(const CLinkMessage&) = delete;
    CLinkMessage& operator=(const CLinkMessage&) = delete;

    std::string_view Bytes() const { return m_bytes; }
    std::size_t Size() const { return m_bytes.size(); }
    HostPostKind Kind() const { return m_kind; }
    // The poster's word, an answer's request as the link keeps it.
    HostPost Post() const { return {m_kind, m_request, m_quote}; }
    // What it replaces (a quote record's; the link keeps the entries).
    const HostQuote& Quote() const { return m_quote; }
    // Whether the link holds its bytes (a borrowed message is copied to be kept).
    bool Owned() const { return m_buffer != nullptr || m_shared != nullptr; }
    // The memory the message holds, which the link counts: its value's
    // (kValueBytes), its buffer's and what the value keeps beside them (the
    // entries of a frame of many stocks, an answer's request).
    std::int64_t Held() const { return m_held; }
    // What a message of `post` holds beside its buffer, at most: counted
    // when it is admitted, before it is made (its Held then follows).
    static std::int64_t HeldBesideBytes(const HostPost& post);
    // The memory of a message value with its share count, whatever it holds.
    static constexpr std::int64_t kValueBytes = static_cast<std::int64_t>(LinkBounds::kValueBytes);

    // Who holds it, as the budget counts it (under the sender's send lock;
    // `queued` is set before it is posted and falls as its batches are sent).
    struct Holders
    {
        int queued = 0;   // the queue's entries of it (one for each target) not sent yet
        int outboxes = 0; // the outboxes that hold it
        int givenUp = 0;  // of them, those of peers given up
    };
    Holders& Holding() const { return m_holders; }

    // An answer's request as the line of its loss shows it: bounded, escaped.
    static std::string RequestNote(std::string_view request);

    // While one lives on a thread, the messages that thread makes for
    // `budget` were counted already, as `counted` in all (at least what they
    // will hold), by the budget's Reserve that admitted them, which it
    // follows at once; at its end the count follows what they hold, and what
    // was admitted and not made (dropped) is counted no more. A poster meets
    // the send thread once for what it posts, and the memory its messages
    // hold is never counted short of it meanwhile.
    class CMadeTogether
    {
    public:
        CMadeTogether(CLinkBudget& budget, std::int64_t counted);
        ~CMadeTogether();
        CMadeTogether(const CMadeTogether&) = delete;
        CMadeTogether& operator=(const CMadeTogether&) = delete;

    private:
        friend class CLinkMessage;
        friend class CQueuedMessage;
        CLinkBudget& m_budget;
        CMadeTogether* const m_outer;
        const std::int64_t m_counted;
        std::int64_t m_held = 0;
    };

private:
    void KeepQuote(const HostPost& post);
    void Count();

    WorkItemPtr m_buffer;
    std::shared_ptr<const std::string> m_shared;
    CWorkItemPool* m_pool = nullptr;
    CLinkBudget* m_budget = nullptr;
    std::string_view m_bytes;
    HostPostKind m_kind;
    std::string m_request; // kAnswer: RequestNote of its request
    HostQuote m_quote;     // kQuote: its entries those of m_entries
    std::vector<QuoteEntry> m_entries;
    std::int64_t m_held = 0;
    mutable Holders m_holders;
};

// A message the link holds, shared by every holder.
using LinkMessage = std::shared_ptr<const CLinkMessage>;

// CQueuedMessage: a message as the queue holds it for one target until the
// send thread is done with it. Most are a message of their own: a buffer and
// its poster's word, kept in the entry itself, so that a steady stream of
// records makes no shared value at all. A message queued for several targets,
// or whose word keeps more than its kind and stock (a frame of many stocks,
// an answer), is a shared value (CLinkMessage) from the start; one of its own
// becomes one (Share) only when an outbox is to keep it. Either is counted
// alike: the memory it holds (Held, as its value would count it) from its
// making until it goes, when its buffer goes back to the link's kept ones.
// The send thread's (the poster's until queued); movable, not copied.
class CQueuedMessage
{
public:
    CQueuedMessage() = default;
    // A shared value (null: none).
    explicit CQueuedMessage(LinkMessage shared) noexcept : m_shared(std::move(shared)) {}
    // A message of its own in `buffer` (OwnsItsWord(post)), its buffer back
    // to `pool` at its end; `budget` (null: none) counts its memory from now.
    CQueuedMessage(WorkItemPtr buffer, const HostPost& post, CWorkItemPool* pool,
                   CLinkBudget* budget) noexcept;
    ~CQueuedMessage()
    {
        if (*this) // one moved from lets nothing go: it leaves its place in a list at no cost
            Release();
    }
    CQueuedMessage(CQueuedMessage&& other) noexcept
        : m_shared(std::move(other.m_shared)), m_buffer(std::move(other.m_buffer)), m_pool(other.m_pool),
          m_budget(other.m_budget), m_held(std::exchange(other.m_held, 0)), m_stream(other.m_stream),
          m_code(other.m_code), m_kind(other.m_kind), m_scope(other.m_scope)
    {}
    CQueuedMessage& operator=(CQueuedMessage&& other) noexcept;

    // Whether a message of `post` may be one of its own: its word is its
    // kind and at most one stock (not a frame of many stocks, nor an answer).
    static bool OwnsItsWord(const HostPost& post)
    {
        return post.kind != HostPostKind::kAnswer && post.quote.scope != HostQuote::Scope::kStocks;
    }

    // What a message of its own in `buffer` holds: what its value would.
    static std::int64_t HeldIn(const WorkItem& buffer)
    {
        return CLinkMessage::kValueBytes + static_cast<std::int64_t>(buffer.bytes.capacity());
    }

    explicit operator bool() const { return m_shared != nullptr || m_buffer != nullptr; }
    std::string_view Bytes() const;
    std::size_t Size() const { return Bytes().size(); }
    HostPost Post() const;
    std::int64_t Held() const { return m_shared ? m_shared->Held() : m_held; }
    // Its shared value; null for one of its own.
    const LinkMessage& Shared() const { return m_shared; }
    // The shared value of it, made for one of its own (still queued) by
    // `make` from its buffer and word, the value taking over its count and
    // the entry holding the value from then on. Null, the message as it was,
    // when its memory cannot be had. `make`: LinkMessage(WorkItemPtr&&,
    // const HostPost&), null with the buffer left where it was when it fails.
    template <class Make> const LinkMessage& Share(Make&& make);

    // Lets go of `messages` (emptied). Of those that go, the ones whose buffer
    // goes back to `pool` and whose memory `budget` counts are uncounted, and
    // their buffers given back, once for them all, in room of `buffers`
    // (reserved by the caller, left empty): a thread that lets a batch go
    // meets the posters once for it, not once for every message.
    static void ReleaseAll(std::vector<CQueuedMessage>& messages, CWorkItemPool& pool, CLinkBudget& budget,
                           std::vector<WorkItemPtr>& buffers);

private:
    void Release() noexcept;
    void Uncount();
    void Count();

    LinkMessage m_shared;
    // A message of its own:
    WorkItemPtr m_buffer;
    CWorkItemPool* m_pool = nullptr;
    CLinkBudget* m_budget = nullptr;
    std::int64_t m_held = 0;
    QuoteStream m_stream;
    std::int32_t m_code = 0;
    HostPostKind m_kind = HostPostKind::kOther;
    HostQuote::Scope m_scope = HostQuote::Scope::kNone;
};

template <class Make> const LinkMessage& CQueuedMessage::Share(Make&& make)
{
    if (m_shared || !m_buffer)
        return m_shared;
    const HostPost post = Post();
    Uncount(); // the value counts it from its making: never twice at once
    LinkMessage shared = make(std::move(m_buffer), post);
    if (!shared) {
        Count();
        return m_shared;
    }
    shared->Holding().queued = 1; // the queue's entry, this one
    m_held = 0;
    m_shared = std::move(shared);
    return m_shared;
}
