/*
 * Writes made-up node answers to a socket until the wanted number of bytes is reached. The
 * constructor starts the first round, and each bytesWritten signal starts another, so the queue
 * refills as it drains.
 */
#include "tools/quotesim/QuoteFlood.h"

#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"
#include "tools/quotesim/SimPackets.h"

#include <QTcpSocket>
#include <string>

namespace {

constexpr qint64 kHighWater = 1 << 20;

} // namespace

QuoteFlood::QuoteFlood(QTcpSocket* socket, std::uint16_t service, std::uint64_t bytes, std::int32_t version,
                       std::size_t dataBytes)
    : QObject(socket), m_socket(socket), m_service(service), m_bytes(bytes), m_version(version),
      m_dataBytes(dataBytes)
{
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { Pump(); });
    Pump();
}

void QuoteFlood::Pump()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const std::string data(m_dataBytes, 'f');
    while (!Done() && m_socket->bytesToWrite() < kHighWater) {
        // The counter is split over two 16-bit path elements, so n = 65537 gives low 1 and high 1.
        // Packets go out whole, so the total may pass the wanted bytes.
        ++m_next;
        const NodePath path{m_service, 0xFFF0, static_cast<std::uint16_t>(m_next & 0xFFFF),
                            static_cast<std::uint16_t>(m_next >> 16)};
        NodeInfo info;
        info.version = 1;
        info.sequence = 1;
        info.flags = NodeFlagInMemory;
        const std::string packet = BuildNodeData(info, path, data, m_version);
        m_socket->write(packet.data(), static_cast<qint64>(packet.size()));
        m_sent += packet.size();
    }
}
