// What the end-to-end runs of the whole pipeline (quotesim, the portal,
// hostsim --lean and the driver) share: the portal's fixture naming
// quotesim's port, quotesim's control file, the driver's memory, what a
// receiver ends with against what was sent and the bounds of their waits.
// A run's test takes them all with `using namespace pipeline_test;`.
#pragma once

#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitFor.h"
#include "testsupport/WaitForProgress.h"
#include "tools/hostsim/tests/HostSimRun.h"
#include "tools/pipebench/PipelineReport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>

#if defined(TICKPUMP_PATH) && defined(HTTPFIXTURE_FIXTURES)

namespace pipeline_test {

using hostsim_test::HostSimRun;
using hostsim_test::ReadText;
using hostsim_test::WriteText;

// The stocks of each market in the runs with a market far larger than the
// link's queue (40,000 in a sanitized build, whose programs take several
// times as long).
#ifdef TP_PROCESS_MEMORY_ASAN
constexpr int kLargeMarketStocks = 40000;
#else
constexpr int kLargeMarketStocks = 100000;
#endif
// How long a run may show no progress at all (a wait fails then).
constexpr int kStillBoundMs = 30000;
// How long the driver may take to end once its host quit: a bound a loaded
// machine meets, far below what a driver that loops takes.
constexpr int kQuitBoundMs = 10000;

// VmRSS of process `pid` in bytes; 0 when it cannot be read.
inline std::int64_t ResidentOf(int pid)
{
    const std::string status = ReadText(QString("/proc/%1/status").arg(pid));
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoll(status.substr(at + 6)) * 1024;
}

// The lines of the driver's log files (the portal's server list switches
// logging on) that hold `text`.
inline int LogLines(const QString& home, const std::string& text)
{
    int count = 0;
    for (const char* file : {"/log/tickpump_log.inf", "/log/tickpump_error.inf"}) {
        const std::string log = ReadText(home + file);
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
    }
    return count;
}

inline bool AppendLine(const QString& path, const std::string& line)
{
    QFile file(path);
    const std::string text = line + "\n";
    return file.open(QIODevice::WriteOnly | QIODevice::Append) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

inline int LineCount(const QString& path)
{
    const std::string text = ReadText(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// What quotesim's stamp file named so far, read on from where the last call
// stopped: the deliveries and the updates they carried (each line's COUNT).
// A push's size follows the updates, not the deliveries: a slow machine gets
// fewer deliveries of more updates each, the same work in all.
class StampTail
{
public:
    explicit StampTail(QString path) : m_path(std::move(path)) {}
    // Reads the lines written since the last call; false when the file cannot be read.
    bool ReadOn()
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return false;
        const QByteArray more = file.readAll();
        qsizetype from = 0;
        for (qsizetype end = more.indexOf('\n'); end >= 0; from = end + 1, end = more.indexOf('\n', from)) {
            const QList<QByteArray> fields = more.mid(from, std::min<qsizetype>(end - from, 64)).split(' ');
            ++deliveries;
            if (fields.size() >= 4)
                updates += fields[3].toLongLong();
        }
        m_offset += from;
        return true;
    }

    long long deliveries = 0;
    long long updates = 0;

private:
    QString m_path;
    qint64 m_offset = 0;
};

// The portal's fixture naming quotesim's port, in `folder`.
inline bool WritePortal(const QTemporaryDir& folder, int port)
{
    const QDir fixtures(HTTPFIXTURE_FIXTURES);
    for (const QString& name : fixtures.entryList({"portal*"}, QDir::Files)) {
        std::string text = ReadText(fixtures.filePath(name));
        for (const std::string from : {"P=\"17709\"", "P=\"17710\""})
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
                text.replace(at, from.size(), "P=\"" + std::to_string(port) + "\"");
        if (!WriteText(folder.filePath(name), text))
            return false;
    }
    return true;
}

// What the host ends with against what was sent, read from the stamp files.
inline pipebench::PipelineFigures Match(const QString& sentPath, const QString& arrivalPath)
{
    std::ifstream sent(sentPath.toStdString()), arrivals(arrivalPath.toStdString());
    return pipebench::MatchArrivals(pipebench::ReadSent(sent), arrivals);
}

inline qint64 SizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

// Whether a receiver's arrivals (`path`) name every stock's last update,
// matched again only when they grew since `seenBytes` (`figures` then the
// match's).
inline bool EndsWithEveryLast(const QString& sent, const QString& path, qint64& seenBytes,
                              pipebench::PipelineFigures& figures)
{
    const qint64 bytes = SizeOf(path);
    if (bytes == seenBytes)
        return false;
    seenBytes = bytes;
    figures = Match(sent, path);
    return figures.stocks > 0 && figures.lastNeverArrived == 0;
}

// Waits, as long as the arrivals grow, until the host's arrivals (`arrived`)
// and those of a second receiver (`otherArrived`, `other` in the messages)
// name every stock's last update; neither ends on an older state.
inline void ExpectBothEndWithEveryLast(const QString& sent, const QString& arrived,
                                       const QString& otherArrived, const char* other)
{
    pipebench::PipelineFigures hostFigures, otherFigures;
    qint64 hostBytes = -1, otherBytes = -1;
    bool hostDone = false, otherDone = false;
    EXPECT_TRUE(WaitForProgress(
        [&] {
            hostDone = hostDone || EndsWithEveryLast(sent, arrived, hostBytes, hostFigures);
            otherDone = otherDone || EndsWithEveryLast(sent, otherArrived, otherBytes, otherFigures);
            return hostDone && otherDone;
        },
        [&] { return SizeOf(arrived) + SizeOf(otherArrived); }, kStillBoundMs))
        << pipebench::FormatFigures("host", hostFigures) << "\n"
        << pipebench::FormatStocks("host", hostFigures) << "\n"
        << pipebench::FormatFigures(other, otherFigures) << "\n"
        << pipebench::FormatStocks(other, otherFigures);
    EXPECT_EQ(hostFigures.endedOnOlder, 0) << pipebench::FormatStocks("host", hostFigures);
    EXPECT_EQ(otherFigures.endedOnOlder, 0) << pipebench::FormatStocks(other, otherFigures);
}

#if defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)
// The pipeline up to the driver: quotesim serving the mainland markets 513 and
// 514 of `stocks` stocks each (its deliveries stamped in `sent`, told by
// `control`), the portal naming it, and the driver's program folder `home`
// with the environment that points it at them. Ready() tells whether all
// started; the host (hostsim) is the test's.
class PipelineRun
{
public:
    explicit PipelineRun(int stocks)
        : sent(folder.filePath("sent.txt")), arrived(folder.filePath("host.txt")),
          control(folder.filePath("control")), home(folder.filePath("home"))
    {
        if (!WriteText(folder.filePath("users.txt"), "user alice password=secret default=1\n") ||
            !WriteText(control, "") || !QDir().mkpath(home))
            return;
        m_quotesim = std::make_unique<hostsim_test::SimulatorRun>(
            QUOTESIM_PATH,
            QStringList{"--users", folder.filePath("users.txt"), "--log", folder.filePath("qs.log"),
                        "--control", control, "--stamps", sent, "--mainland", "513,514", "--mainland-stocks",
                        QString::number(stocks), "--mainland-values", "0"});
        if (m_quotesim->port <= 0 || !WritePortal(folder, m_quotesim->port))
            return;
        m_portal = std::make_unique<hostsim_test::SimulatorRun>(
            HTTPFIXTURE_PATH,
            QStringList{"--script", folder.filePath("portal.txt"), "--log", folder.filePath("hf.log")});
        if (m_portal->port > 0)
            environment = hostsim_test::DriverEnvironment(home, m_portal->port);
    }
    bool Ready() const { return !environment.isEmpty(); }
    // Stops quotesim's paced push of `service` and waits until quotesim says
    // it stopped. quotesim stamps a delivery only after writing it to the
    // driver, so before then the host may hold records whose stamps are not
    // written yet; once it stopped, the stamps name every record it sent.
    bool StopPush(int service) const
    {
        const std::string stopped =
            "\"event\":\"rate\",\"svc\":" + std::to_string(service) + ",\"updates\":0}";
        return AppendLine(control, "mainland rate " + std::to_string(service) + " 0") && WaitFor([&] {
                   return ReadText(folder.filePath("qs.log")).find(stopped) != std::string::npos;
               });
    }

    QTemporaryDir folder;
    const QString sent, arrived, control, home;
    QProcessEnvironment environment;

private:
    std::unique_ptr<hostsim_test::SimulatorRun> m_quotesim;
    std::unique_ptr<hostsim_test::SimulatorRun> m_portal;
};
#endif

} // namespace pipeline_test

#endif
