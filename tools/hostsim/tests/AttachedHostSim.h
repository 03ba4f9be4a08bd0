// hostsim --attach as the host, with the test process as its driver: what the
// tests that join the host's link themselves (no tickpump) share.
#pragma once

#include "hostlink/COptex.h"
#include "hostlink/CProcComm.h"
#include "hostlink/HostLinkNames.h"
#include "hostlink/PeerTable.h"
#include "platform/NamedEvent.h"
#include "platform/SharedSection.h"
#include "testsupport/WaitFor.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef HOSTSIM_PATH

namespace hostsim_test {

// The driver's end of the link, joined by the test process.
class CTestDriverLink final : public CProcComm
{
public:
    ~CTestDriverLink() override { Stop(); }
    int Post(int slot, std::string_view bytes)
    {
        return PostToSendThread(slot, bytes.data(), static_cast<int>(bytes.size()));
    }

protected:
    void OnReceive(const char*, int, int) override {}
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
};

// hostsim --attach --json with `args`; its output lines are collected while
// the test's event loop runs (the link and any window of the test work meanwhile).
class AttachedHostSim
{
public:
    explicit AttachedHostSim(const QStringList& args)
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--attach", "--json"} + args);
        m_process.start();
    }
    // A host without its information window that answers a close request by
    // `onClose` ("exit" or "ignore").
    static QStringList Closing(const char* onClose) { return {"--no-hostinfo", "--on-close", onClose}; }

    ~AttachedHostSim()
    {
        m_link.Stop();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        if (m_pid > 0) {
            // A killed host cannot remove its link objects.
            const HostLinkNames names = LinkNamesOf(m_pid);
            platform::SharedSection::Unlink(names.sharedMem);
            COptex::Unlink(names.optex);
            for (int slot = 0; slot < PeerTable::kSlots; ++slot)
                platform::NamedEvent::Unlink(names.SlotEvent(slot));
        }
    }

    // The host's pid once it is on its link; 0 when it never got there.
    int WaitForHost()
    {
        const std::string host = WaitForLine("\"event\":\"host\"");
        if (host.empty())
            return 0;
        m_pid = std::stoi(host.substr(host.find("\"pid\":") + 6));
        return WaitForLine("\"event\":\"linked\"").empty() ? 0 : m_pid;
    }
    // Waits for the host to be on its link, then joins it as slot 1 with Link();
    // true once both ends see each other.
    bool Join()
    {
        if (WaitForHost() == 0)
            return false;
        const HostLinkNames names = LinkNamesOf(m_pid);
        m_link.SetHostProcessId(m_pid);
        if (m_link.Start(1, names.sharedMem, names.optex) != 1)
            return false;
        return WaitFor([&] { return m_link.IsPeerConnected(0); }) &&
               !WaitForLine("{\"event\":\"peer_connect\",\"slot\":1}").empty();
    }

    // Waits until a line containing `needle` arrived (now or earlier); returns
    // it, or nothing on time-out or once hostsim ended.
    std::string WaitForLine(const std::string& needle, int ms = 8000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine())
                m_lines.push_back(m_process.readLine().trimmed().toStdString());
            for (const auto& line : m_lines)
                if (line.find(needle) != std::string::npos)
                    return line;
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return {};
            Pump(20);
        }
    }
    // Every line so far, those not yet read included.
    std::string Output()
    {
        WaitForLine("\x01", 0);
        std::string all;
        for (const auto& line : m_lines)
            all += line + "\n";
        return all;
    }

    int Pid() const { return m_pid; }
    CTestDriverLink& Link() { return m_link; }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    std::vector<std::string> m_lines;
    int m_pid = 0;
    CTestDriverLink m_link;
};

// hostsim --attach --json with `args`, its lines read as JSON objects, for
// tests whose driver side joins the link through CWrenComm. Asked to end, the
// host leaves the link and removes its objects; a host that has to be killed
// leaves them to be removed here.
class AttachedJsonHost
{
public:
    using Match = std::function<bool(const QJsonObject&)>;
    // How long a wait lasts at most: a bound, not a timing (a loaded machine
    // or a sanitized build takes longer, a quick one no longer).
    static constexpr int kBoundMs = 30000;

    explicit AttachedJsonHost(const QStringList& args = {"--no-hostinfo"})
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--attach", "--json"} + args);
        m_process.start();
    }
    ~AttachedJsonHost()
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

    // The host's pid once it is on its link as slot 0 (a driver that joins
    // before has nobody to tell that it is linked); 0 when it never got there.
    int Pid()
    {
        if (m_pid != 0)
            return m_pid;
        auto host = Find([](const QJsonObject& l) { return l["event"] == "host"; });
        if (host && Find([](const QJsonObject& l) { return l["event"] == "linked" && l["slot"] == 0; }))
            m_pid = (*host)["pid"].toInt();
        return m_pid;
    }

    // The first line that `match` accepts and no WaitFor took before.
    std::optional<QJsonObject> WaitFor(const Match& match, int ms = kBoundMs)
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
    // The first line after the one Next returned last that `match` accepts:
    // the lines before are passed over for good.
    std::optional<QJsonObject> Next(const Match& match, int ms = kBoundMs)
    {
        return Wait(ms, [&]() -> std::optional<QJsonObject> {
            for (; m_next < m_lines.size(); ++m_next)
                if (match(m_lines[m_next]))
                    return m_lines[m_next++];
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
            Pump(10);
        }
    }

    QProcess m_process;
    std::vector<QJsonObject> m_lines;
    std::vector<bool> m_taken;
    std::size_t m_next = 0;
    int m_pid = 0;
};

} // namespace hostsim_test

#endif
