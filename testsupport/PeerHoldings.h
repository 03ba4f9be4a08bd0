// What each peer of the host link holds of the messages a recording sender
// kept: the last of each kind, sub-type and stock. A snapshot frame (302)
// holds each stock's fields (from its F tag to the next) by the stock's code,
// the last value of each tag (a stock's fields are updated field by field:
// its references and its quotes share the frame); a record frame (303) whose
// first item is an identity item holds each
// stock's items (from its identity item to the next) by the identity's market
// and code; any other frame is held whole, as is the user record (301). A
// peer takes every message for every peer (-1) and for its own slot; a peer
// that stood still misses the messages a test drops for it.
//
// ExpectMadeWhole is the check of a table of frame kinds, each lost by one
// peer alone and then made whole.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PeerLoss.h"
#include "testsupport/RecordingHostSender.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

// What a peer lost when it lost a message posted with `word`: quote records
// or states (any other word costs nothing to make good).
inline link_loss::PeerLoss LostBy(HostPostKind word)
{
    return static_cast<link_loss::PeerLoss>((word == HostPostKind::kQuote ? link_loss::kLostQuotes : 0u) |
                                            (word == HostPostKind::kState ? link_loss::kLostStates : 0u));
}

// The stock of a frame held whole.
inline constexpr std::int64_t kWholeFrame = -1;

class CPeerHoldings
{
public:
    using Key = std::tuple<std::int32_t, std::int32_t, std::int64_t>; // kind, sub-type, stock

    explicit CPeerHoldings(int slot) : m_slot(slot) {}

    // Takes the messages of `host` from `first` on that reach this peer,
    // leaving out those `drop` names (by their index in host.messages).
    void Take(const CRecordingHostSender& host, std::size_t first,
              const std::function<bool(std::size_t)>& drop = {})
    {
        for (std::size_t i = first; i < host.messages.size(); ++i) {
            const auto& [bytes, target] = host.messages[i];
            if (target != kEveryPeer && target != m_slot)
                continue;
            if (drop && drop(i))
                continue;
            Hold(bytes);
        }
    }

    // The kind and sub-type of a message held (the user record: 301, 0).
    static std::optional<std::pair<std::int32_t, std::int32_t>> KindOf(std::string_view bytes)
    {
        if (const auto frame = ParseHostFrame(bytes))
            return std::pair{frame->kind, frame->subType};
        if (ParseHostUserRecord(bytes))
            return std::pair{kHostUserRecordCode, 0};
        return std::nullopt;
    }

    std::map<Key, std::string> held;

    // What is held of the kind and sub-type of `message`, by stock.
    std::map<Key, std::string> Of(std::string_view message) const
    {
        std::map<Key, std::string> of;
        const auto kind = KindOf(message);
        for (const auto& [key, bytes] : held)
            if (kind && std::pair{std::get<0>(key), std::get<1>(key)} == *kind)
                of.emplace(key, bytes);
        return of;
    }

private:
    static std::span<const std::uint8_t> Bytes(std::string_view bytes)
    {
        return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    }

    // The market and code of an identity item; nothing for another item.
    static std::optional<std::int64_t> IdentityOf(std::string_view item)
    {
        if (item.size() < HostFrame::kIdentityItemSize)
            return std::nullopt;
        const auto first = JoinNibbleSplit(Bytes(item.substr(0, 32)));
        const auto market = JoinBitPairSplit16(Bytes(item.substr(32, 16)));
        const auto code = JoinNibbleSplit(Bytes(item.substr(48, 32)));
        if (!first || *first != -1 || !market || !code)
            return std::nullopt;
        return (static_cast<std::int64_t>(*market) << 32) | static_cast<std::uint32_t>(*code);
    }

    void Hold(const std::string& bytes)
    {
        const auto frame = ParseHostFrame(bytes);
        if (!frame) {
            if (ParseHostUserRecord(bytes))
                held[Key{kHostUserRecordCode, 0, kWholeFrame}] = bytes;
            return;
        }
        if (frame->kind == kHostFrameSnapshot && HoldStockRecords(*frame))
            return;
        if (frame->kind == kHostFrameRecords && HoldStockItems(*frame))
            return;
        held[Key{frame->kind, frame->subType, kWholeFrame}] = bytes;
    }

    static std::string Joined(const std::map<char, std::string>& fields)
    {
        std::string joined;
        for (const auto& [tag, value] : fields) {
            joined += tag;
            joined += static_cast<char>(value.size());
            joined += value;
        }
        return joined;
    }

    // Each stock's tagged fields, from its F tag on; false when the frame has no F tag.
    bool HoldStockRecords(const HostFrameView& frame)
    {
        const auto tags = ParseSnapTags(frame.payload);
        if (!tags)
            return false;
        std::optional<Key> stock;
        for (const auto& tag : *tags) {
            if (tag.tag == 'F') {
                if (stock)
                    held[*stock] = Joined(m_fields[*stock]);
                const auto code = JoinNibbleSplit(Bytes(tag.value));
                stock = Key{frame.kind, frame.subType, code ? *code : kWholeFrame};
            }
            if (stock)
                m_fields[*stock][tag.tag] = std::string(tag.value);
        }
        if (stock)
            held[*stock] = Joined(m_fields[*stock]);
        return stock.has_value();
    }

    // Each stock's items, from its identity item on; false when the first item is none.
    bool HoldStockItems(const HostFrameView& frame)
    {
        if (frame.count <= 0 || frame.payload.size() % static_cast<std::size_t>(frame.count) != 0)
            return false;
        const std::size_t size = frame.payload.size() / static_cast<std::size_t>(frame.count);
        if (!IdentityOf(frame.payload.substr(0, size)))
            return false;
        std::size_t from = 0;
        for (std::size_t at = size; at <= frame.payload.size(); at += size) {
            if (at < frame.payload.size() && !IdentityOf(frame.payload.substr(at, size)))
                continue;
            const std::string_view items = frame.payload.substr(from, at - from);
            held[Key{frame.kind, frame.subType, *IdentityOf(items)}] = std::string(items);
            from = at;
        }
        return true;
    }

    int m_slot;
    std::map<Key, std::map<char, std::string>> m_fields; // a snapshot stock's fields by tag
};

// The index of the first message of the kind and sub-type in `host`; messages.size() when none.
inline std::size_t FirstMessageOf(const CRecordingHostSender& host, std::int32_t kind, std::int32_t subType)
{
    for (std::size_t i = 0; i < host.messages.size(); ++i)
        if (CPeerHoldings::KindOf(host.messages[i].first) == std::pair{kind, subType})
            return i;
    return host.messages.size();
}

// The check of one frame kind lost by one peer alone: message `lost` is one
// of the first `started`; the messages from `before` on are what the
// make-whole for `stillSlot` sent. The peer at `stillSlot` took every message
// up to `started` and from `before` on but `lost`: it holds the same last
// message of each kind, sub-type and stock as it would have had it taken
// `lost` too, and (for a message to every peer) the same of the lost kind as
// the peer at `steadySlot` that took it (a peer's own messages aside); each
// state sent again went to `stillSlot` alone.
inline void ExpectMadeWhole(const CRecordingHostSender& host, std::size_t lost, std::size_t started,
                            std::size_t before, int steadySlot, int stillSlot)
{
    auto between = [&](std::size_t i) { return i >= started && i < before; };
    CPeerHoldings still(stillSlot);
    still.Take(host, 0, [&](std::size_t i) { return i == lost || between(i); });
    CPeerHoldings never(stillSlot);
    never.Take(host, 0, between);
    EXPECT_EQ(still.held, never.held) << "as if it had not stood still";
    if (host.messages[lost].second == kEveryPeer) {
        CPeerHoldings steady(steadySlot);
        steady.Take(host, 0, between);
        EXPECT_EQ(still.Of(host.messages[lost].first), steady.Of(host.messages[lost].first))
            << "as a peer that took it";
    }
    for (std::size_t i = before; i < host.messages.size(); ++i) {
        if (host.posts[i].kind == HostPostKind::kState) {
            EXPECT_EQ(host.messages[i].second, stillSlot) << "a state made whole goes to its peer only";
        }
    }
}
