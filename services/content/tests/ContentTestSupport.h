// Helpers of the content services' tests: the service harness (real node
// store, loopback quote server recording the requests, fakes above the
// sessions on a fake clock), answers delivered through the services' own
// receipt, the requests decoded from the packets, node data written from the
// record layouts, and the host's frames decoded and their XML parsed.
#pragma once

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "testsupport/RecordingHostSender.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/TempFolder.h"
#include "tools/quotesim/ContentEncoders.h"

#include <gtest/gtest.h>
#include <mutex>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <vector>

namespace content_test {

constexpr std::uint32_t kInMemory = 0x1000000;

// The bound of the waits for the loopback session (connect, requests): they
// end as soon as the awaited thing happens, so a generous bound costs a
// passing test nothing and keeps a heavily loaded machine from failing it.
constexpr int kSessionWaitMs = 30'000;

// A node request as the server received it (102, 103) or a push removal (104).
struct Request
{
    std::int32_t command = 0;
    std::int32_t version = 0;
    std::int32_t sequence = 0;
    NodePath path;

    friend bool operator==(const Request&, const Request&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Request& r)
{
    return out << r.command << " " << r.path.ToString() << " v" << r.version << " s" << r.sequence;
}

inline Request DecodeRequest(const std::string& packet)
{
    ByteReader reader(packet);
    reader.Skip(8);
    Request r;
    r.command = reader.I32();
    std::size_t pathAt = 12;
    if (r.command == 102 || r.command == 103) {
        r.version = reader.I32();
        r.sequence = reader.I32();
        pathAt = 20;
    }
    reader.Seek(pathAt);
    const auto count = reader.U16();
    for (std::uint16_t i = 0; i < count && reader.Ok(); ++i)
        r.path.push_back(reader.U16());
    return r;
}

// The node requests (102, 103) the harness's peer received, in order.
inline std::vector<Request> NodeRequests(const CServiceHarness& s)
{
    std::vector<Request> requests;
    for (const auto& packet : s.peer.packets) {
        const auto command = Int32At(packet, 8);
        if (command == 102 || command == 103)
            requests.push_back(DecodeRequest(packet));
    }
    return requests;
}

// Waits until the peer holds `count` node requests; returns them.
inline std::vector<Request> WaitRequests(CServiceHarness& s, std::size_t count)
{
    WaitFor([&] { return NodeRequests(s).size() >= count; }, kSessionWaitMs);
    return NodeRequests(s);
}

// Lets every request sent so far reach the peer (a request the test expects
// not to be sent has then had its chance).
inline void Settle()
{
    Pump(30);
}

// An answer through the service's own receipt: stored, then handed on.
inline void Answer(CBaseService& service, const NodePath& path, const std::string& data,
                   std::int32_t version = 1, std::int32_t sequence = 1, std::uint16_t maxRecords = 1)
{
    service.AcceptAnswersOn(path);
    DeliverNodeData(service, NodeAnswer(path, NodeInfo{version, sequence, kInMemory, maxRecords, 0}, data));
}

inline void StoreNode(CDataManager& store, const NodePath& path, const std::string& data,
                      std::int32_t version = 1, std::int32_t sequence = 1)
{
    store.SetDataByPath(path, version, sequence, kInMemory, 1, data, 0);
}

// A live feed (or none) on the harness's session, on the harness's clock.
inline CQuoteFeed QuoteFeed(CServiceHarness& s, bool live)
{
    return CQuoteFeed(s.h.clock, s.h.Server(CServiceHarness::kServerId), live);
}

// ---------------------------------------------------------------------------
// Host frames

struct Frame
{
    std::int32_t kind = 0;
    std::int32_t subType = 0;
    std::int32_t count = 0;
    std::string payload;
    std::size_t size = 0;
};

// The record frames among the messages (the session's other messages to the
// host, replies and user records, are left out).
inline std::vector<Frame> Frames(const std::vector<std::string>& messages)
{
    std::vector<Frame> frames;
    for (const auto& message : messages) {
        auto view = ParseHostFrame(message);
        if (!view)
            continue;
        frames.push_back(
            {view->kind, view->subType, view->count, std::string(view->payload), message.size()});
    }
    return frames;
}

inline std::vector<Frame> Frames(const CRecordingHostSender& host)
{
    std::vector<std::string> messages;
    for (const auto& [message, target] : host.messages)
        messages.push_back(message);
    return Frames(messages);
}

inline std::span<const std::uint8_t> Bytes(std::string_view view)
{
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

inline std::int32_t Nibbles(std::string_view bytes)
{
    auto value = JoinNibbleSplit(Bytes(bytes));
    EXPECT_TRUE(value.has_value());
    return value.value_or(-99999);
}

inline float Decimal(std::string_view bytes)
{
    ByteReader reader(bytes);
    PackedDecimal decimal;
    decimal.bits = reader.U32();
    return PackedDecimal::ToFloat(&decimal);
}

// The text of a fixed-size field padded with NULs: up to its first NUL.
inline std::string FieldText(std::string_view field)
{
    return std::string(field.substr(0, field.find('\0')));
}

// The document of a frame, parsed.
inline bool ParseXml(const std::string& text, pugi::xml_document& document)
{
    return static_cast<bool>(
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
}

// UTF-8 source text as GBK bytes.
inline std::string G(const char* utf8)
{
    return Gbk(utf8);
}

} // namespace content_test
