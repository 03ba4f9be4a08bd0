// hostsim --attach as the host, with the test process as its driver: what the
// tests that join the host's link themselves (no tickpump) share.
#pragma once

#include "hostlink/link/COptex.h"
#include "hostlink/link/CProcComm.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/PeerTable.h"
#include "platform/NamedEvent.h"
#include "platform/SharedSection.h"
#include "testsupport/WaitFor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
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
        return PostToSendThread(HostMessage::Copy(bytes, HostPost::Other(), slot));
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
    std::string WaitForLine(const std::string& needle, int ms = 30000)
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

} // namespace hostsim_test

#endif
