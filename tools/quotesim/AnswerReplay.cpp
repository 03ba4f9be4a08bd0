/*
 * Holds one packet per path in a ring and writes the ring round and round to one socket at a set
 * rate. Keep fills the ring, SetRate starts the clock, and each timer tick works out from the
 * elapsed time how many packets are due and goes on from where the last one stopped. Slots are
 * replaced but not removed, so the stored indices and the ring position stay valid.
 */
#include "tools/quotesim/AnswerReplay.h"

#include "tools/quotesim/RatePush.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// What may wait in the socket's own buffer before the replay waits.
constexpr qint64 kHighWater = 1 << 20;

} // namespace

AnswerReplay::AnswerReplay(QTcpSocket* socket, double perSecond)
    : QObject(socket), m_socket(socket), m_timer(new QTimer(this))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] { Tick(); });
    SetRate(perSecond);
}

void AnswerReplay::Keep(const std::string& pathKey, std::string packet)
{
    if (auto found = m_byPath.find(pathKey); found != m_byPath.end()) {
        std::string& kept = m_order[found->second];
        // The old packet's size is already part of m_bytes, so the subtraction cannot wrap. A
        // replacement that does not fit leaves the older packet in place.
        if (m_bytes - kept.size() + packet.size() > kMaxBytes)
            return;
        m_bytes = m_bytes - kept.size() + packet.size();
        kept = std::move(packet);
        return;
    }
    if (m_order.size() >= kMaxAnswers || m_bytes + packet.size() > kMaxBytes)
        return;
    m_bytes += packet.size();
    m_byPath.emplace(pathKey, m_order.size());
    m_order.push_back(std::move(packet));
}

void AnswerReplay::SetRate(double perSecond)
{
    m_rate = std::max(0.0, perSecond);
    m_sentSinceStart = 0;
    m_startNs = simmainland::MonotonicNs();
    if (m_rate > 0)
        m_timer->start(kTickMs);
    else
        m_timer->stop();
}

void AnswerReplay::Tick()
{
    if (m_order.empty() || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const double elapsed = static_cast<double>(simmainland::MonotonicNs() - m_startNs) / 1e9;
    const auto due = static_cast<std::int64_t>(std::floor(m_rate * elapsed)) - m_sentSinceStart;
    // A client that fell behind is not made up to all at once.
    const auto most = static_cast<std::int64_t>(std::ceil(m_rate * kTickMs / 1000.0));
    // At 250 per second a tick may send ceil(2.5) = 3: with 25 due after 100 ms, 3 go out and 22
    // are counted as if sent.
    std::int64_t left = std::min(due, most);
    if (due > most)
        m_sentSinceStart += due - most;
    while (left > 0 && m_socket->bytesToWrite() < kHighWater) {
        const std::string& packet = m_order[m_next];
        m_next = (m_next + 1) % m_order.size();
        m_socket->write(packet.data(), static_cast<qint64>(packet.size()));
        ++m_sent;
        ++m_sentSinceStart;
        --left;
    }
    // What the client did not take now is not owed later.
    m_sentSinceStart += left;
}
