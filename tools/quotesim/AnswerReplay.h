// A peer that replays: the node answers one connection was sent (what its
// client asked for, valid packets) are kept and sent again and again, in turn,
// at a set rate, as a server that repeats itself would. Only a little is left
// unwritten at a time, so whatever piles up, piles up at the client.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QTcpSocket;
class QTimer;

class AnswerReplay : public QObject
{
public:
    // The most answers kept (by path, the newest of each) and their bytes in all.
    static constexpr std::size_t kMaxAnswers = 4096;
    static constexpr std::size_t kMaxBytes = 64u << 20;
    // The most one tick may send when the client fell behind.
    static constexpr int kTickMs = 10;

    // A child of the socket, going with it; `perSecond` 0 keeps answers
    // without sending them.
    AnswerReplay(QTcpSocket* socket, double perSecond);

    // An answer sent to the client on `pathKey` (its path's text): kept,
    // replacing the one kept for that path, while the bounds allow.
    void Keep(const std::string& pathKey, std::string packet);
    // The replay's rate from now on (0 stops it).
    void SetRate(double perSecond);

    std::size_t Kept() const { return m_order.size(); }
    std::int64_t Sent() const { return m_sent; }

private:
    void Tick();

    QTcpSocket* m_socket;
    QTimer* m_timer;
    double m_rate = 0;
    std::map<std::string, std::size_t> m_byPath; // index into m_order
    std::vector<std::string> m_order;
    std::size_t m_bytes = 0;
    std::size_t m_next = 0;
    std::int64_t m_sent = 0;
    std::int64_t m_sentSinceStart = 0;
    std::int64_t m_startNs = 0;
};
