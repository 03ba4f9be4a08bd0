/*
 * Runs a quote session as a chain of socket events in which each answer triggers the next request.
 * Connecting sends the hello and the sign-in, an accepted sign-in asks for the basic node, and the
 * basic node's data fills the decoder and triggers the subscription. From then on pushed updates
 * pass through the splitter and the decoder to the delivery callback.
 */
#include "tools/pipebench/BareQuoteClient.h"

#include "services/mainland/MainlandDialect.h"
#include "session/ClientPackets.h"
#include "session/PacketHeader.h"
#include "session/PacketSplitter.h"
#include "session/ServerPackets.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <ctime>

namespace pipebench {

std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// `options` has been moved from by the time the decoder is built, so the record size is read from
// m_options, which must stay declared before m_decoder.
BareQuoteClient::BareQuoteClient(BareQuoteOptions options, DeliveryHandler onDelivery)
    : m_options(std::move(options)), m_onDelivery(std::move(onDelivery)),
      m_socket(std::make_unique<QTcpSocket>()), m_splitter(std::make_unique<PacketSplitter>()),
      m_decoder(m_options.recordSize)
{
    QObject::connect(m_socket.get(), &QTcpSocket::connected, [this] { OnConnected(); });
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] { OnReadyRead(); });
}

// Defined here because the header only forward-declares the socket and splitter types, and
// unique_ptr needs them complete to delete them.
BareQuoteClient::~BareQuoteClient() = default;

void BareQuoteClient::Start()
{
    m_socket->connectToHost(QHostAddress::LocalHost, m_options.port);
}

void BareQuoteClient::Send(const std::string& packet)
{
    m_socket->write(packet.data(), static_cast<qint64>(packet.size()));
}

void BareQuoteClient::OnConnected()
{
    Send(BuildHello());
    Send(BuildUserSignIn(UserSignInFields{m_options.user, m_options.password, 0, {}, {}}));
}

void BareQuoteClient::OnReadyRead()
{
    // Stamped before reading and decoding, so that work stays out of the latency; packets
    // completed by the same read share this stamp.
    const std::int64_t arrivalNs = MonotonicNs();
    const QByteArray bytes = m_socket->readAll();
    m_splitter->Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    std::string_view packet;
    // One read may complete several packets or none, so the splitter is drained until it needs
    // more bytes.
    for (;;) {
        const auto status = m_splitter->Next(packet);
        if (status == PacketSplitter::Status::NeedMore)
            return;
        if (status == PacketSplitter::Status::Error) {
            ++m_errors;
            m_socket->abort();
            return;
        }
        OnPacket(packet, arrivalNs);
    }
}

void BareQuoteClient::OnPacket(std::string_view packet, std::int64_t arrivalNs)
{
    const auto header = PacketHeader::Read(packet);
    if (!header)
        return;
    const auto service = static_cast<std::uint16_t>(m_options.service);
    const NodePath basic{service, mainland::kWhole, mainland::kWhole};
    const NodePath update{service, mainland::kWhole, mainland::kUpdate};
    if (header->command == CmdUserSignIn) {
        const auto answer = ParseSignInAnswer(packet);
        m_signedIn = answer && answer->result != 0;
        if (m_signedIn)
            Send(BuildNodeDataRequest(basic, 0, 0, false));
        return;
    }
    if (header->command != CmdNodeData)
        return;
    const auto node = ParseNodeData(packet);
    if (!node) {
        ++m_errors;
        return;
    }
    if (node->path == basic) {
        if (!m_decoder.TakeBasic(node->data, node->info.sequence)) {
            ++m_errors;
            return;
        }
        // Asked at the basic node's own version and sequence: the answer is
        // empty, and every later delivery is pushed.
        if (!m_subscribed)
            Send(BuildNodeDataRequest(update, node->info.version, node->info.sequence, true));
        // A later basic answer reloads the decoder but does not subscribe again.
        m_subscribed = true;
        return;
    }
    if (node->path != update || node->data.empty())
        return;
    // TakeUpdate appends, so the keys of the delivery before must go first.
    m_keys.clear();
    if (!m_decoder.TakeUpdate(node->data, node->info.sequence, m_keys)) {
        ++m_errors;
        return;
    }
    // A delivery the basic snapshot already contains succeeds without keys and is not counted.
    if (m_keys.empty())
        return;
    ++m_deliveries;
    m_records += static_cast<std::int64_t>(m_keys.size());
    // The handler gets a reference to m_keys, which the next update overwrites; it must copy what
    // it wants to keep.
    m_onDelivery(arrivalNs, m_keys);
}

} // namespace pipebench
