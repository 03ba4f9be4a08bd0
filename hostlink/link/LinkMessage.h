// CLinkMessage: one message the link holds, as one value: its bytes, its
// poster's word on what it is, what a quote record replaces and, for an
// answer, its request as the line of its loss shows it. Made only by the
// link's memory (CLinkMemory::Make) and never changed afterwards, it is
// shared (LinkMessage) by the queue's entries and every outbox that waits for
// it: held once, however many peers wait for it. It counts nothing: the
// budget counts what it holds (Held) as the queue and the outboxes take it and
// let it go. Its buffer goes back to the link's kept buffers with its last
// holder. Any thread may hold and read one.
#pragma once

#include "foundation/thread/WorkItem.h"
#include "hostlink/link/CMessageShells.h"
#include "hostlink/wire/HostPost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CWorkItemPool;

class CLinkMessage
{
public:
    // What a value holds beside its bytes, made before it (so that the link
    // counts it exactly before the value is made): an answer's request note,
    // a frame of many stocks' entries.
    struct Beside
    {
        std::string request;             // kAnswer: RequestNote of its request
        std::vector<QuoteEntry> entries; // kStocks: each stock's entry, in frame order

        // Made for `post`; std::bad_alloc when the memory cannot be had.
        static Beside For(const HostPost& post);
        // The memory it holds beside itself.
        std::int64_t Held() const;
    };

    // Only the link's memory makes a value (CLinkMemory::Make): the one way.
    class Making
    {
        friend class CLinkMemory;
        Making() = default;
    };
    // The message in `buffer` (its bytes, its buffer back to `pool` at its end;
    // null: freed), or in bytes its poster keeps too (`shared`), queued for
    // `entries` targets, in the make-good's room when `makesWhole`
    // (Holders::makesWhole). The word's views are kept in `beside`.
    CLinkMessage(Making, WorkItemPtr buffer, CWorkItemPool* pool, const HostPost& post, Beside beside,
                 int entries, bool makesWhole);
    CLinkMessage(Making, std::shared_ptr<const std::string> shared, const HostPost& post, Beside beside,
                 int entries, bool makesWhole);
    ~CLinkMessage();
    CLinkMessage(const CLinkMessage&) = delete;
    CLinkMessage& operator=(const CLinkMessage&) = delete;

    std::string_view Bytes() const { return m_bytes; }
    std::size_t Size() const { return m_bytes.size(); }
    HostPostKind Kind() const { return m_kind; }
    // The poster's word, an answer's request as the link keeps it.
    HostPost Post() const { return {m_kind, m_beside.request, m_quote}; }
    // What it replaces (a quote record's; the value keeps the entries).
    const HostQuote& Quote() const { return m_quote; }
    // The memory the message holds, which the link counts: its value's
    // (kValueBytes), its buffer's and what it keeps beside them.
    std::int64_t Held() const { return m_held; }

    // The memory of a message in a buffer of `capacity` with `beside` bytes
    // kept beside it (Beside::Held): what its value holds (the one rule of
    // what a message costs the link's bounds).
    static std::int64_t HeldBy(std::size_t capacity, std::int64_t beside = 0)
    {
        return kValueBytes + static_cast<std::int64_t>(capacity) + beside;
    }
    // The memory of a message value with its share count, whatever it holds.
    static constexpr std::int64_t kValueBytes = static_cast<std::int64_t>(link_values::kValueBytes);

    // Who holds it, as the budget counts it (under the sender's send lock,
    // but for `queued`, set at its making and lowered by the budget as its
    // entries are sent).
    struct Holders
    {
        int queued = 0;   // the queue's entries of it (one for each target) not sent yet
        int outboxes = 0; // the outboxes that hold it
        int givenUp = 0;  // of them, those of peers given up
        // It is sent by name to a peer being made whole alone and found its
        // room in the make-good's (link_mend) at its post: counted there until
        // it leaves the link. Set at its making, never changed.
        bool makesWhole = false;
    };
    // Only the budget counts them (CLinkBudget): the one way they change.
    class Counting
    {
        friend class CLinkBudget;
        Counting() = default;
    };
    Holders& Holding(Counting) const { return m_holders; }
    // What they are now, to read.
    Holders Holding() const { return m_holders; }

    // An answer's request as the line of its loss shows it: bounded, escaped.
    static std::string RequestNote(std::string_view request);

private:
    WorkItemPtr m_buffer;
    std::shared_ptr<const std::string> m_shared;
    CWorkItemPool* m_pool = nullptr;
    std::string_view m_bytes;
    HostPostKind m_kind;
    Beside m_beside;
    HostQuote m_quote; // kQuote: its entries those of m_beside
    std::int64_t m_held = 0;
    mutable Holders m_holders;
};

// A message the link holds, shared by every holder.
using LinkMessage = std::shared_ptr<const CLinkMessage>;
