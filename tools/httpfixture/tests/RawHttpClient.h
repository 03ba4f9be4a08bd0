// A raw TCP client for the in-process server tests: it sends bytes as given and
// collects every byte that comes back, spinning the event loop (never beyond
// a bound) so that the server in the same thread can run.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <string>
#include <string_view>

class RawHttpClient
{
public:
    static constexpr int WaitMs = 5000;

    RawHttpClient()
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            auto bytes = m_socket.readAll();
            m_received.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
    }

    bool Connect(quint16 port)
    {
        m_socket.connectToHost("127.0.0.1", port);
        return Spin([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Send(std::string_view bytes) { m_socket.write(bytes.data(), static_cast<qint64>(bytes.size())); }

    // Runs the event loop until `done` holds (true) or the bound passes (false).
    static bool Spin(const std::function<bool()>& done, int ms = WaitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }
    // Runs the event loop for `ms` whatever happens (to show that nothing does).
    static void Idle(int ms)
    {
        Spin([] { return false; }, ms);
    }

    bool WaitForBytes(std::size_t count)
    {
        return Spin([&] { return m_received.size() >= count; });
    }
    bool WaitForText(std::string_view text)
    {
        return Spin([&] { return m_received.find(text) != std::string::npos; });
    }
    bool WaitForClose()
    {
        return Spin([&] { return m_closed; });
    }

    const std::string& Received() const { return m_received; }
    // What came after the header of the first answer.
    std::string Body() const
    {
        auto end = m_received.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : m_received.substr(end + 4);
    }
    void Clear() { m_received.clear(); }
    bool Closed() const { return m_closed; }

private:
    QTcpSocket m_socket;
    std::string m_received;
    bool m_closed = false;
};
