// The pipeline benchmark's baseline: a bare client of a quote server that
// signs in as the driver does (hello, sign-in), asks for a mainland market's
// basic snapshot node, subscribes to its update node, and decodes every
// pushed delivery with the driver's own decoders (MainlandPushDecoder),
// nothing else: no store, no host. Each delivery's keys go to a callback
// with the arrival time of the bytes that completed it. Runs on the thread
// of the Qt event loop that owns it.
#pragma once

#include "tools/pipebench/MainlandPushDecoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTcpSocket;
class PacketSplitter;

namespace pipebench {

struct BareQuoteOptions
{
    std::uint16_t port = 0; // on 127.0.0.1
    std::string user = "alice";
    std::string password = "secret";
    std::int32_t service = 513;
    std::size_t recordSize = 36;
};

class BareQuoteClient
{
public:
    using DeliveryHandler = std::function<void(std::int64_t arrivalNs, const std::vector<StockKey>& keys)>;

    BareQuoteClient(BareQuoteOptions options, DeliveryHandler onDelivery);
    ~BareQuoteClient();
    BareQuoteClient(const BareQuoteClient&) = delete;
    BareQuoteClient& operator=(const BareQuoteClient&) = delete;

    // Connects; the rest follows on the event loop.
    void Start();

    bool SignedIn() const { return m_signedIn; }
    // The basic snapshot is loaded and the update node asked for with push.
    bool Subscribed() const { return m_subscribed; }
    std::int64_t Deliveries() const { return m_deliveries; }
    std::int64_t Records() const { return m_records; }
    std::int64_t Gaps() const { return m_decoder.Gaps(); }
    // Packets that did not parse or unpack, and a framing error.
    std::int64_t Errors() const { return m_errors; }
    std::size_t Stocks() const { return m_decoder.Stocks(); }

private:
    void OnConnected();
    void OnReadyRead();
    void OnPacket(std::string_view packet, std::int64_t arrivalNs);
    void Send(const std::string& packet);

    BareQuoteOptions m_options;
    DeliveryHandler m_onDelivery;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<PacketSplitter> m_splitter;
    MainlandPushDecoder m_decoder;
    std::vector<StockKey> m_keys;
    bool m_signedIn = false;
    bool m_subscribed = false;
    std::int64_t m_deliveries = 0;
    std::int64_t m_records = 0;
    std::int64_t m_errors = 0;
};

// Now on CLOCK_MONOTONIC in nanoseconds (the clock of every stamp).
std::int64_t MonotonicNs();

} // namespace pipebench
