// hostsim --attach --json as a child process beside a test process that is
// the driver itself (on the real process link): the host's JSON lines parsed,
// and the link's named objects removed when the host has to be killed. What
// the end-to-end tests that hold a real session share.
#pragma once

#include "hostlink/driver/CWrenComm.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/PeerTable.h"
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
#include <string>
#include <vector>

#ifdef HOSTSIM_PATH

namespace hostsim_test {

class CAttachedHost
{
public:
    using Match = std::function<bool(const QJsonObject&)>;
    // How long a wait lasts at most: a bound, not a timing (a loaded machine
    // or a sanitized build takes longer, a quick one no longer).
    static constexpr int kBoundMs = 30000;

    // hostsim --attach --json with `args` after them.
    explicit CAttachedHost(const QStringList& args = {"--no-hostinfo"})
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--attach", "--json"} + args);
        m_process.start();
    }
    // Asked to end, the host leaves the link and removes its objects; a host
    // that has to be killed leaves them to be removed here.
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

    // The host's process id once its own endpoint is up; 0 when it never came.
    int Pid()
    {
        if (m_pid != 0)
            return m_pid;
        auto host = Find([](const QJsonObject& l) { return l["event"] == "host"; });
        // A driver that joins before the host has taken slot 0 has nobody to tell that it is linked.
        if (host && Find([](const QJsonObject& l) { return l["event"] == "linked" && l["slot"] == 0; }))
            m_pid = (*host)["pid"].toInt();
        return m_pid;
    }

    // The first line after the one WaitFor returned last that `match` accepts
    // (the lines before are passed over for good); the event loop runs
    // meanwhile, so the session's answers keep coming.
    std::optional<QJsonObject> WaitFor(const Match& match, int ms = kBoundMs)
    {
        return Wait(ms, [&]() -> std::optional<QJsonObject> {
            for (; m_next < m_lines.size(); ++m_next)
                if (match(m_lines[m_next]))
                    return m_lines[m_next++];
            return std::nullopt;
        });
    }
    // The first line of all that `match` accepts and no Take took before.
    std::optional<QJsonObject> Take(const Match& match, int ms = kBoundMs)
    {
        return Wait(ms, [&]() -> std::optional<QJsonObject> {
            m_taken.resize(m_lines.size(), false);
            for (std::size_t i = 0; i < m_lines.size(); ++i)
                if (!m_taken[i] && match(m_lines[i])) {
                    m_taken[i] = true;
                    return m_lines[i];
                }
            return std::nullopt;
        });
    }
    // The first line of all that `match` accepts, however often asked.
    std::optional<QJsonObject> Find(const Match& match, int ms = kBoundMs)
    {
        return Wait(ms, [&]() -> std::optional<QJsonObject> {
            for (const auto& line : m_lines)
                if (match(line))
                    return line;
            return std::nullopt;
        });
    }

    // Every line so far, those not yet read included.
    const std::vector<QJsonObject>& Lines()
    {
        Read();
        return m_lines;
    }
    std::string Dump()
    {
        std::string all;
        for (const auto& line : Lines())
            all += QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
        return all;
    }

private:
    void Read()
    {
        while (m_process.canReadLine())
            m_lines.push_back(QJsonDocument::fromJson(m_process.readLine()).object());
    }
    // Reads and runs the event loop until `found` finds, the time is up or the host ended.
    std::optional<QJsonObject> Wait(int ms, const std::function<std::optional<QJsonObject>()>& found)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            Read();
            if (auto line = found())
                return line;
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_process.waitForReadyRead(10);
        }
    }

    QProcess m_process;
    std::vector<QJsonObject> m_lines;
    std::vector<bool> m_taken;
    std::size_t m_next = 0;
    int m_pid = 0;
};

// Starts this process's link as the driver (slot 1) to the host; true once
// the host has seen it linked.
inline bool LinkDriverTo(CAttachedHost& host)
{
    const int pid = host.Pid();
    if (pid == 0)
        return false;
    CWrenComm& link = CWrenComm::GetInstance();
    link.SetHostProcessId(pid);
    const HostLinkNames names = LinkNamesOf(pid);
    if (link.Start(1, names.sharedMem, names.optex) != 1)
        return false;
    return host.WaitFor([](const QJsonObject& l) { return l["type"] == "linked" && l["from"] == 1; })
        .has_value();
}

} // namespace hostsim_test

#endif
