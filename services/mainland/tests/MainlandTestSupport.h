// Helpers of the mainland service tests: the dialect's node bytes written
// straight from its record tables (so that expected values never come from
// the code under test), and a harness with a mainland service in a real node
// store, a loopback quote server that records the node requests, and the
// frames the fake host received decoded with hostsim's decoders.
#pragma once

#include "foundation/codec/CCompressManage.h"
#include "services/mainland/CSHService.h"
#include "session/tests/RecordTestSupport.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace mltest {

inline std::string Le32(std::uint32_t value)
{
    return wire::Le32(value);
}

inline NodePath Path(std::initializer_list<std::uint16_t> ids)
{
    return NodePath(ids);
}

// One code-table stock as the test writes it.
struct CodeRow
{
    std::int32_t code = 0;
    std::string name;
    std::string label;
};

// The 46-byte records, the code XORed with the previous record's code.
inline std::string CodeTableBytes(const std::vector<CodeRow>& rows)
{
    std::string out;
    std::int32_t previous = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += Le32(static_cast<std::uint32_t>(i == 0 ? rows[i].code : rows[i].code ^ previous));
        previous = rows[i].code;
        std::string name = rows[i].name, label = rows[i].label;
        name.resize(32, '\0');
        label.resize(10, '\0');
        out += name + label;
    }
    return out;
}

// A quote as the market snapshot carries it: the 29 words with every price
// in 0.001 and word 2 (last close) plain.
struct Quote
{
    std::int32_t code = 0;
    std::int32_t time = 1699999000; // 2023-11-15 05:56:40 +08:00, the fake clock's day
    std::int32_t close = 10000;
    std::int32_t open = 10100;
    std::int32_t high = 10500;
    std::int32_t low = 9900;
    std::int32_t last = 10200;
    std::int32_t volume = 5000;
    float amount = 51000.0f;
    // bid 1-5 then ask 1-5, {price, volume}.
    std::array<std::array<std::uint32_t, 2>, 5> bid{
        {{10190, 10}, {10180, 20}, {10170, 30}, {10160, 40}, {10150, 50}}};
    std::array<std::array<std::uint32_t, 2>, 5> ask{
        {{10200, 11}, {10210, 21}, {10220, 31}, {10230, 41}, {10240, 51}}};
};

// The words of the record table: levels at 9-20 (bid 1-3, ask 1-3) and 21-28 (bid 4-5, ask 4-5).
inline std::array<std::uint32_t, 29> PlainWords(const Quote& q)
{
    std::array<std::uint32_t, 29> w{};
    auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    w[0] = u(q.code);
    w[1] = u(q.time);
    w[2] = u(q.close);
    w[3] = u(q.open);
    w[4] = u(q.high);
    w[5] = u(q.low);
    w[6] = u(q.last);
    w[7] = u(q.volume);
    w[8] = std::bit_cast<std::uint32_t>(q.amount);
    const std::size_t bidAt[5] = {9, 11, 13, 21, 23};
    const std::size_t askAt[5] = {15, 17, 19, 25, 27};
    for (int i = 0; i < 5; ++i) {
        w[bidAt[i]] = q.bid[i][0];
        w[bidAt[i] + 1] = q.bid[i][1];
        w[askAt[i]] = q.ask[i][0];
        w[askAt[i] + 1] = q.ask[i][1];
    }
    return w;
}

// The record's words as coded (prices XORed with word 2), before the chain.
inline std::array<std::uint32_t, 29> CodedWords(const Quote& q)
{
    auto w = PlainWords(q);
    for (std::size_t k : {3, 4, 5, 6, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27})
        w[k] ^= w[2];
    return w;
}

inline std::string WordBytes(const std::array<std::uint32_t, 29>& w, std::size_t words)
{
    std::string out;
    for (std::size_t k = 0; k < words; ++k)
        out += Le32(w[k]);
    return out;
}

// A basic node's records (9 words for 513 and 514, else 29), words 0 and 1 chained.
inline std::string BasicBytes(const std::vector<Quote>& quotes, std::size_t words)
{
    std::string out;
    std::array<std::uint32_t, 29> previous{};
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        auto w = CodedWords(quotes[i]);
        auto stored = w;
        if (i > 0) {
            stored[0] ^= previous[0];
            stored[1] ^= previous[1];
        }
        previous = w;
        out += WordBytes(stored, words);
    }
    return out;
}

// An update delivery: for each (before, after) the words 2-8 of the coded
// records XORed, words 0 and 1 chained; the level words are `after`'s coded ones.
inline std::string UpdateBytes(const std::vector<std::pair<Quote, Quote>>& changes, std::size_t words)
{
    std::string out;
    std::array<std::uint32_t, 29> previous{};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto a =
            changes[i].first.code == 0 ? std::array<std::uint32_t, 29>{} : CodedWords(changes[i].first);
        const auto b = CodedWords(changes[i].second);
        auto stored = b;
        for (std::size_t k = 2; k <= 8; ++k)
            stored[k] = a[k] ^ b[k];
        if (i > 0) {
            stored[0] ^= previous[0];
            stored[1] ^= previous[1];
        }
        previous = b;
        out += WordBytes(stored, words);
    }
    return out;
}

inline std::string Packed(const std::string& plain)
{
    return CCompressManage::CompressData(plain);
}

// The path of a node request (commands 102 and 103: version at 12, sequence at 16, path at 20).
inline NodePath RequestedPath(const std::string& packet)
{
    ByteReader reader(std::string_view(packet).substr(20));
    NodePath path;
    for (std::uint16_t n = reader.U16(); n > 0; --n)
        path.push_back(reader.U16());
    return path;
}

// Pieces (the market-level nodes) kept in memory.
constexpr std::uint32_t kPieces = NodeFlagInMemory;
// Records of `size` bytes kept in memory, keyed by their first int32.
constexpr std::uint32_t kRecords = NodeFlagInMemory | NodeFlagStructured;

// A started service of kind T (CSHService or a kind made with the context and
// the setup, or with the context alone) in a real store.
template <class T> struct HarnessOf
{
    explicit HarnessOf(std::int32_t id, MainlandServiceSetup setup = {}, std::int32_t mainIndex = 0)
    {
        EXPECT_TRUE(s.Connect());
        if constexpr (std::is_constructible_v<T, SessionContext&, MainlandServiceSetup>)
            service = &s.Add<T>(id, setup);
        else
            service = &s.Add<T>(id);
        service->SetLabel(id == 514 || id == 770 ? "SZ" : "SH");
        service->m_nMainIndex = mainIndex;
        service->Start();
    }

    // A piece of a market-level node.
    void StorePiece(const NodePath& path, std::int32_t version, std::int32_t sequence,
                    const std::string& plain, std::uint16_t maxPieces = 1)
    {
        s.store.SetDataByPath(path, version, sequence, kPieces, maxPieces, plain.empty() ? "" : Packed(plain),
                              0);
    }
    // Plain records of a per-stock node.
    void StoreRecords(const NodePath& path, std::int32_t version, std::int32_t sequence, std::uint16_t size,
                      const std::string& records)
    {
        s.store.SetDataByPath(path, version, sequence, kRecords, static_cast<std::uint32_t>(size) << 16,
                              records, 0);
    }
    // The answer of `path` arrived (it is stored already).
    void Arrived(const NodePath& path, NodeInfo before = {})
    {
        NodeInfo after;
        s.store.getSequence(s.store.GetNode(path), after);
        service->OnReceiveNodeData(path, before, after);
    }

    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    std::vector<DecodedFrame> Frames(std::int32_t kind, std::int32_t subType)
    {
        std::vector<DecodedFrame> found;
        for (auto& frame : Frames())
            if (frame.kind == kind && (subType < 0 || frame.subType == subType))
                found.push_back(frame);
        return found;
    }
    // The node requests the quote server got so far, as "command path vV sS".
    std::vector<std::string> Requests(std::size_t atLeast = 0)
    {
        if (atLeast > 0)
            ::WaitFor([&] {
                return s.peer.Count(CmdNodeData) + s.peer.Count(CmdNodeDataEx) + s.peer.Count(CmdRemovePush) +
                           s.peer.Count(CmdNodeDataSeg) >=
                       static_cast<int>(atLeast);
            });
        std::vector<std::string> out;
        for (const auto& packet : s.peer.packets) {
            const auto command = Int32At(packet, 8);
            if (command == CmdNodeDataSeg) {
                ByteReader reader(std::string_view(packet).substr(24));
                NodePath path;
                for (std::uint16_t n = reader.U16(); n > 0; --n)
                    path.push_back(reader.U16());
                out.push_back("105 " + path.ToString() + " v" + std::to_string(Int32At(packet, 12)) + " s" +
                              std::to_string(Int32At(packet, 16)) + " g" +
                              std::to_string(Int32At(packet, 20)));
                continue;
            }
            if (command != CmdNodeData && command != CmdNodeDataEx && command != CmdRemovePush)
                continue;
            if (command == CmdRemovePush) {
                ByteReader reader(std::string_view(packet).substr(12));
                NodePath path;
                for (std::uint16_t n = reader.U16(); n > 0; --n)
                    path.push_back(reader.U16());
                out.push_back("104 " + path.ToString());
                continue;
            }
            out.push_back(std::to_string(command) + " " + RequestedPath(packet).ToString() + " v" +
                          std::to_string(Int32At(packet, 12)) + " s" + std::to_string(Int32At(packet, 16)));
        }
        return out;
    }
    void ClearHost() { s.h.host.messages.clear(); }

    CServiceHarness s;
    T* service = nullptr;
};

using Harness = HarnessOf<CSHService>;

} // namespace mltest
