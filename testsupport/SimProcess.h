// Test helper: quotesim started as a process on 127.0.0.1.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr int WaitMs = 3000;
// A started simulator names its port within this bound; a loaded machine
// (sanitizers, a parallel test run) can take some seconds to start it.
constexpr int StartMs = 30000;

// quotesim as a child process with its log and control files in a temporary
// folder. `extra` follows the first server's "--port 0"; each further
// "--port" in it adds a server, and `servers` says how many "PORT" lines to read.
class SimProcess
{
public:
    explicit SimProcess(QStringList extra = {}, int servers = 1)
    {
        QString fixtures = QUOTESIM_FIXTURES;
        m_log = m_dir.filePath("sim.log");
        m_control = m_dir.filePath("sim.ctl");
        QFile(m_control).open(QIODevice::WriteOnly);
        m_process.start(QUOTESIM_PATH,
                        QStringList{"--port", "0", "--nodes", fixtures + "/nodes.txt", "--users",
                                    fixtures + "/users.txt", "--log", m_log, "--control", m_control} +
                            extra);
        QElapsedTimer timer;
        timer.start();
        while (static_cast<int>(m_ports.size()) < servers && timer.elapsed() < StartMs) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(StartMs))
                break;
            while (m_process.canReadLine()) {
                auto line = m_process.readLine().trimmed();
                if (line.startsWith("PORT "))
                    m_ports.push_back(static_cast<quint16>(line.mid(5).toUInt()));
            }
        }
        if (!m_ports.empty())
            m_port = m_ports.front();
    }
    ~SimProcess()
    {
        Control("quit");
        if (!m_process.waitForFinished(WaitMs)) {
            m_process.kill();
            m_process.waitForFinished(WaitMs);
        }
    }

    quint16 Port() const { return m_port; }
    // The servers' ports in the order of their "--port" options.
    quint16 Port(std::size_t index) const { return index < m_ports.size() ? m_ports[index] : 0; }

    void Control(const std::string& line)
    {
        QFile file(m_control);
        file.open(QIODevice::Append);
        file.write((line + "\n").c_str());
    }

    std::vector<QJsonObject> Log() const
    {
        std::vector<QJsonObject> lines;
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        while (!file.atEnd())
            lines.push_back(QJsonDocument::fromJson(file.readLine()).object());
        return lines;
    }

    // The received packets of the log, in order.
    std::vector<QJsonObject> Received() const
    {
        std::vector<QJsonObject> received;
        for (const auto& line : Log()) {
            if (line["dir"] == "recv")
                received.push_back(line);
        }
        return received;
    }

    // Waits (bounded) for a log line that `match` accepts.
    std::optional<QJsonObject> WaitForLog(const std::function<bool(const QJsonObject&)>& match) const
    {
        QElapsedTimer timer;
        timer.start();
        do {
            for (const auto& line : Log()) {
                if (match(line))
                    return line;
            }
            QThread::msleep(10);
        } while (timer.elapsed() < WaitMs);
        return std::nullopt;
    }

private:
    QTemporaryDir m_dir;
    QString m_log, m_control;
    QProcess m_process;
    quint16 m_port = 0;
    std::vector<quint16> m_ports;
};
