// A flood on one quote-server connection: node answers (102) on paths the
// client never asked for, written as fast as the client takes them, until a
// number of bytes has gone out. The flood keeps only a little of its own
// unwritten, so whatever piles up, piles up at the client.
#pragma once

#include <QObject>
#include <cstdint>

class QTcpSocket;

class QuoteFlood : public QObject
{
public:
    // Answers of `dataBytes` each on the paths [service, 0xFFF0, n low, n high],
    // n = 1, 2, ...; the flood is a child of the socket and goes with it.
    QuoteFlood(QTcpSocket* socket, std::uint16_t service, std::uint64_t bytes, std::int32_t version,
               std::size_t dataBytes = 4096);

    std::uint64_t Sent() const { return m_sent; }
    bool Done() const { return m_sent >= m_bytes; }

private:
    void Pump();

    QTcpSocket* m_socket;
    std::uint16_t m_service;
    std::uint64_t m_bytes;
    std::int32_t m_version;
    std::size_t m_dataBytes;
    std::uint64_t m_sent = 0;
    std::uint32_t m_next = 0;
};
