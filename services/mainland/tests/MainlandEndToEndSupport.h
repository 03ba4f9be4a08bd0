// What the mainland end-to-end tests share: hostsim --attach as the host of
// the test process's link, its JSON lines, and waiting with the event loop.
#pragma once

#include "hostlink/COptex.h"
#include "hostlink/CWrenComm.h"
#include "hostlink/HostLinkNames.h"
#include "hostlink/PeerTable.h"
#include "platform/NamedEvent.h"
#include "platform/SharedSection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <optional>
#include <vector>

#ifdef HOSTSIM_PATH

namespace mltest {

// hostsim --attach --json as a child process, its lines parsed as JSON.
class CAttachedHost
{
public:
    CAttachedHost()
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments({"--attach", "--json", "--no-hostinfo"});
        m_process.start();
    }
    ~CAttachedHost()
    {
        m_process.terminate();
        if (m_process.waitForFinished(3000) || m_pid == 0)
            return;
        m_process.kill();
        m_process.waitForFinished(2000);
        const HostLinkNames names = LinkNamesOf(m_pid);
        platform::SharedSection::Unlink(names.sharedMem);
        COptex::Unlink(names.optex);
        for (int slot = 0; slot < PeerTable::kSlots; ++slot)
            platform::NamedEvent::Unlink(names.SlotEvent(slot));
    }
    int Pid()
    {
        if (m_pid == 0)
            if (auto host = WaitFor([](const QJsonObject& l) { return l["event"] == "host"; }))
                m_pid = (*host)["pid"].toInt();
        return m_pid;
    }
    // The first line not taken before that `match` accepts.
    std::optional<QJsonObject> WaitFor(const std::function<bool(const QJsonObject&)>& match, int ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine())
                m_lines.push_back(QJsonDocument::fromJson(m_process.readLine()).object());
            m_taken.resize(m_lines.size(), false);
            for (std::size_t i = 0; i < m_lines.size(); ++i)
                if (!m_taken[i] && match(m_lines[i])) {
                    m_taken[i] = true;
                    return m_lines[i];
                }
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_process.waitForReadyRead(10);
        }
    }

private:
    QProcess m_process;
    std::vector<QJsonObject> m_lines;
    std::vector<bool> m_taken;
    int m_pid = 0;
};

inline std::uint16_t MarketOf(const char* label)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(label[0]) |
                                      static_cast<unsigned char>(label[1]) << 8);
}

inline bool WaitUntil(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace mltest

#endif
