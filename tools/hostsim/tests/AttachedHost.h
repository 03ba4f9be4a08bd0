// hostsim --attach --json as the host of the test process's own link: the
// tests that run the driver's parts in-process with a simulated host share it.
// The test defines HOSTSIM_PATH.
#pragma once

#include "hostlink/COptex.h"
#include "hostlink/HostLinkNames.h"
#include "hostlink/PeerTable.h"
#include "platform/NamedEvent.h"
#include "platform/SharedSection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#ifdef HOSTSIM_PATH

namespace hostsim_test {

// hostsim --attach --json (and `extra`, e.g. "--product", "151") as a child
// process, its lines parsed as JSON. Ended with the object; a host that has to
// be killed leaves no link objects behind.
class CAttachedHost
{
public:
    explicit CAttachedHost(const QStringList& extra = {})
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--attach", "--json"} + extra);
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
    CAttachedHost(const CAttachedHost&) = delete;
    CAttachedHost& operator=(const CAttachedHost&) = delete;

    // The host's process id, from its "host" line (0 when it never came).
    int Pid()
    {
        if (m_pid == 0)
            if (auto host = WaitFor([](const QJsonObject& l) { return l["event"] == "host"; }))
                m_pid = (*host)["pid"].toInt();
        return m_pid;
    }
    // The first line not taken before that `match` accepts; the thread's
    // events run meanwhile. Nothing after `ms` or once the host has ended.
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

} // namespace hostsim_test

#endif
