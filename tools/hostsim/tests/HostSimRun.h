// hostsim and the simulators as processes beside a test: what the end-to-end
// tests of the driver (run by hostsim) share.
#pragma once

#include "testsupport/ScopedVariable.h"
#include "testsupport/WaitFor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

#ifdef TICKPUMP_PATH

namespace hostsim_test {

// Every driver of a test runs in a program folder of its own, so that drivers
// of tests running side by side never share logs or a node store.
inline const std::string& ProgramFolderForDrivers()
{
    static QTemporaryDir folder;
    static const std::string path = [] {
        std::string p = folder.path().toStdString();
        SetTestVariable("TICKPUMP_HOME", p);
        return p;
    }();
    return path;
}

// The environment of a driver that hostsim starts: its program folder
// `home`, the portal on `portalPort` of 127.0.0.1, and no screen.
inline QProcessEnvironment DriverEnvironment(const QString& home, int portalPort)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TICKPUMP_HOME", home);
    environment.insert("TICKPUMP_WEB_BASE", QString("http://127.0.0.1:%1").arg(portalPort));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

// Runs hostsim --json and collects its output lines.
class HostSimRun
{
public:
    explicit HostSimRun(const QStringList& args, const QProcessEnvironment& environment = {})
    {
        ProgramFolderForDrivers();
        if (!environment.isEmpty())
            m_process.setProcessEnvironment(environment);
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--json", "--tickpump", TICKPUMP_PATH} + args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        m_started.start();
    }
    ~HostSimRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // Waits until a line containing `needle` arrived (now or earlier); returns
    // it, or nothing on time-out.
    std::string WaitForLine(const std::string& needle, int ms = 30000)
    {
        return WaitForLineWhere(
            [&](const std::string& line) { return line.find(needle) != std::string::npos; }, ms);
    }
    // Waits until a line for which `match` holds arrived (now or earlier);
    // returns it, or nothing on time-out.
    template <class Match> std::string WaitForLineWhere(Match match, int ms = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine())
                m_lines.push_back(m_process.readLine().trimmed().toStdString());
            for (const auto& line : m_lines)
                if (match(line))
                    return line;
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(50);
        }
    }
    // The process id of hostsim (0 when it is not running).
    qint64 Pid() const { return m_process.processId(); }
    std::string Output() const
    {
        std::string all;
        for (const auto& line : m_lines)
            all += line + "\n";
        return all;
    }
    // Ends hostsim as its --exit-after would (its termination signal; with
    // --quit it tells the driver to quit), but not sooner than `leastMs` after
    // its start: a run that must show something happening only once lasts that long.
    void Finish(int leastMs = 0)
    {
        const qint64 left = leastMs - m_started.elapsed();
        if (left > 0)
            Pump(static_cast<int>(left));
        m_process.terminate();
    }
    int NumberAfter(const std::string& line, const std::string& key)
    {
        auto at = line.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 3));
    }

    QProcess m_process;
    std::vector<std::string> m_lines; // every line read so far
    QElapsedTimer m_started;
};

// Bounds of the end-to-end runs: how long a run may take at most (its
// --exit-after) and how long a test waits for what the run must show. Only
// bounds: a run ends as soon as it has shown it (HostSimRun::Finish), so a
// slow machine or a sanitized build waits longer, a quick one no longer.
constexpr int kRunBoundMs = 60000;
constexpr int kShowBoundMs = 60000;

#if defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

// The processor time process `pid` used so far, in clock ticks; -1 when it
// cannot be read (the process is gone).
inline long long ProcessorTicksOf(qint64 pid)
{
    QFile file(QString("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // After the command's ")": state, then fields 4 to 13, then utime and stime.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// A simulator program beside the test, listening on `count` free ports of
// 127.0.0.1 (it says which in lines "PORT n", in order); ended with the test.
// A simulator makes its markets before it listens, which under the
// sanitizers on busy cores takes a minute and more: it is waited for as long
// as it works (its processor time grows), and given up once it did nothing
// for kStillMs.
class SimulatorRun
{
public:
    static constexpr int kStillMs = 30000;

    SimulatorRun(const char* program, const QStringList& args, int count = 1)
    {
        QStringList arguments = args;
        for (int i = 0; i < count; ++i)
            arguments << "--port"
                      << "0";
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
        QElapsedTimer still;
        still.start();
        long long ticks = -1;
        while (static_cast<int>(ports.size()) < count && still.elapsed() < kStillMs &&
               m_process.state() != QProcess::NotRunning) {
            if (m_process.waitForReadyRead(100))
                while (m_process.canReadLine()) {
                    const QByteArray line = m_process.readLine().trimmed();
                    if (line.startsWith("PORT "))
                        ports.push_back(line.mid(5).toInt());
                }
            if (const long long now = ProcessorTicksOf(m_process.processId()); now != ticks) {
                ticks = now;
                still.restart();
            }
        }
        port = ports.empty() ? 0 : ports.front();
    }
    ~SimulatorRun()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    qint64 ProcessId() const { return m_process.processId(); }

    std::vector<int> ports;
    int port = 0;

private:
    QProcess m_process;
};

inline bool WriteText(const QString& path, const std::string& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

// httpfixture's script of a portal that answers with the given server list
// (and "nochange" after it) and a market-information file of Shanghai's hours.
inline std::string PortalScript(const std::string& serverList)
{
    return "answer /server_v4/serverlist.php type=text/xml body=text:" + serverList +
           "\nanswer /server_v4/serverlist.php type=text/plain body=text:nochange"
           "\nanswer /server_v4/marketinfoupdate.php type=text/xml body=text:<WrenTrader "
           "V=\"3\"><MS>SH</MS><Market L=\"SH\" Open=\"0930\" Close=\"1500\"/></WrenTrader>\n";
}

inline std::string ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Waits (at most 3 s) until the file holds `text`.
inline bool WaitForText(const QString& path, const std::string& text)
{
    return WaitFor([&] { return ReadText(path).find(text) != std::string::npos; });
}

#endif

} // namespace hostsim_test

#endif
