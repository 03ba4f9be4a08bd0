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
#include <vector>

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
// What a bound on the driver's processor time becomes in a sanitized build:
// its driver takes three times the plain one's processor time for the same
// push (scripts/bench-pipeline: 13.7 % of a core against 4.6 %), so there
// such a bound is the plain build's times this, as the memory bounds grow by
// the sanitizer's quarantine (ProcessMemory.h).
#ifdef TP_PROCESS_MEMORY_ASAN
constexpr long long kProcessorTimeScale = 3;
#else
constexpr long long kProcessorTimeScale = 1;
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

// The markets of the runs: their services and their codes on the host link
// (their labels' two bytes).
struct RunMarket
{
    const char* service; // the driver's log names the market by it: "market 513 (SH)"
    long long code;
};
constexpr RunMarket kRunMarkets[] = {{"513 (SH)", 18515}, {"514 (SZ)", 23123}};

// What a receiver's lines (hostsim --lean) say it holds of `market` now: the
// stocks its last code table names (`event` "code_table"), those since the
// market's last whole-market frame, which starts the market afresh
// ("whole_market"), or those with finance ("market_finance"); -1 before any.
inline long long HeldOf(const std::vector<std::string>& lines, const std::string& event, long long market)
{
    const std::string head = "{\"event\":\"" + event + "\",\"market\":" + std::to_string(market) + ",";
    long long held = -1;
    for (const std::string& line : lines)
        if (line.rfind(head, 0) == 0)
            held = std::stoll(line.substr(line.rfind(':') + 1));
    return held;
}

// Whether a receiver (its lines read on) holds both markets of `stocks`
// stocks whole: their code tables, every record the host holds of each (its
// stocks and its index) and every stock's finance, unless the driver (its
// program folder `home`) said the market's finance will not come (a finance
// node that unpacks past the codecs' bound: 100,000 stocks' does).
inline bool HoldsBothMarkets(HostSimRun& receiver, long long stocks, const QString& home)
{
    receiver.WaitForLineWhere([](const std::string&) { return false; }, 0);
    for (const RunMarket& market : kRunMarkets)
        if (HeldOf(receiver.m_lines, "code_table", market.code) < stocks ||
            HeldOf(receiver.m_lines, "whole_market", market.code) < stocks + 1)
            return false;
    // The log is read last, only for a market whose finance is not held.
    for (const RunMarket& market : kRunMarkets)
        if (HeldOf(receiver.m_lines, "market_finance", market.code) < stocks &&
            LogLines(home, std::string("market ") + market.service + ": its finance node") == 0)
            return false;
    return true;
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
          control(folder.filePath("control")), home(folder.filePath("home")), m_stocks(stocks)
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
    // Waits, as long as the host's lines, its arrivals or the driver's log
    // grow, until the host holds both markets whole with their finance: what
    // a run measures begins once nothing of the driver's start is on its way
    // (a market's code table and finance are large frames of their own).
    bool WaitUntilTheHostHoldsBothMarkets(HostSimRun& host) const
    {
        return WaitForProgress([&] { return HoldsBothMarkets(host, m_stocks, home); },
                               [&] {
                                   return static_cast<long long>(host.m_lines.size()) + SizeOf(arrived) +
                                          SizeOf(home + "/log/tickpump_log.inf");
                               },
                               kStillBoundMs);
    }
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
    int m_stocks = 0;
    std::unique_ptr<hostsim_test::SimulatorRun> m_quotesim;
    std::unique_ptr<hostsim_test::SimulatorRun> m_portal;
};
#endif

} // namespace pipeline_test

#endif
