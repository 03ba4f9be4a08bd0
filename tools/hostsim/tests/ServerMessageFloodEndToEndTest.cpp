// A server's messages by the thousand while the quotes flow: tickpump,
// started by hostsim (its boxes on the offscreen platform), signed in to
// quotesim, gets 3,000 messages of one box each, 3,000 of one account page
// each, and messages of 16 MiB of tiny elements, while the quotes are pushed
// ten times a second. One box stays open and eight messages wait for it, the
// account page is opened once in the minute, the quotes keep reaching the
// host (in no gap between them did the driver work, or stand still while
// nothing else held the quotes, for more than 3 s), the driver's peak
// resident memory stays within 64 MB above what it held before the floods
// (stricter than the driver's 80 MB: the node store keeps none of a server's
// messages), and the host's quit ends the driver.
#include "testsupport/ProcessMemory.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/FloodRun.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#if defined(TICKPUMP_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using namespace hostsim_test;

namespace {

constexpr int kFlood = 3000;
// The longest part of a gap between quotes reaching the host that is the
// driver's (QuoteGaps::LongestOwn), and the driver's growth (the README's
// bound).
constexpr long long kGapBoundMs = 3000;
constexpr std::int64_t kMessageGrowthBound = kFloodGrowthBoundBytes;
// The longest document a command 21 carries: the longest packet a client
// frames, less its header and the text's length.
constexpr int kLongestDocument = (16 << 20) - 16;

// The mainland type on quotesim's server; log on.
std::string MainlandList(int port)
{
    return "<Wren V=\"7\" NT=\"1\" LOG=\"1\"><T ID=\"1\" N=\"Mainland\" Selected=\"1\">"
           "<S1 ID=\"513\" L=\"SH\" N=\"Shanghai\" F=\"1\"/><S2 ID=\"1\"/></T>"
           "<S ID=\"1\" N=\"sim one\" A=\"127.0.0.1\" P=\"" +
           std::to_string(port) + "\" T=\"1\"/></Wren>";
}

} // namespace

// Mended: every message opened a box of its own and every account page
// started the browser: thousands of boxes kept the driver's main thread busy,
// no quote reached the host and its quit was not obeyed. And a message of
// 16 MiB of tiny elements was read whole, hundreds of MB, before its steps
// were cut.
TEST(ServerMessageFloodEndToEnd, QuotesKeepReachingTheHostThroughFloodsOfServerMessages)
{
    QTemporaryDir folder;
    const QString control = folder.filePath("qs.ctl");
    ASSERT_TRUE(WriteText(control, ""));
    ASSERT_TRUE(WriteText(folder.filePath("users.txt"), "user alice password=secret default=1\n"));
    const QString stamps = folder.filePath("sent.txt");
    SimulatorRun quotesim(QUOTESIM_PATH, {"--users", folder.filePath("users.txt"), "--log",
                                          folder.filePath("qs.log"), "--control", control, "--mainland",
                                          "513", "--mainland-stocks", "8", "--stamps", stamps});
    // quotesim's deliveries so far: a line of its stamps each.
    const auto deliveries = [&] {
        const std::string text = ReadText(stamps);
        return static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
    };
    ASSERT_GT(quotesim.port, 0);
    ASSERT_TRUE(WriteText(folder.filePath("portal.txt"), PortalScript(MainlandList(quotesim.port))));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", folder.filePath("portal.txt"), "--log", folder.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);
    const QString home = folder.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    HostSimRun run({"--product", "10001", "--send", "104:alice/secret", "--exit-after",
                    QString::number(4 * kRunBoundMs), "--quit"},
                   DriverEnvironment(home, portal.port));
    ASSERT_FALSE(run.WaitForLine("\"kind\":302", kShowBoundMs).empty()) << run.Output();
    const std::int64_t driver = ChildProcess(run.m_process.processId());
    ASSERT_GT(driver, 0);
    ASSERT_TRUE(AppendText(control, "mainland rate 513 20 10\n"));
    {
        QuoteGaps settle(run);
        settle.Until([] { return false; }, 2000);
    }
    const std::int64_t idle = ResidentBytes(driver);
    const bool peakMeasured = ResetPeakResident(driver);

    // Each flood, and once the driver has logged it handled, a push: the push
    // reaches the host.
    struct Flood
    {
        std::string control;
        const char* line; // the driver's line for each message it could not take
        int lines;        // how many of them the log holds once it has handled the flood
    };
    const Flood floods[] = {
        {"info-repeat " + std::to_string(kFlood) + " <M><Info>box</Info><Message/></M>",
         "this one is dropped", kFlood - 1 - 8},
        {"info-repeat " + std::to_string(kFlood) + " <M><URL/></M>", "a server's address is not opened",
         kFlood - 1},
        {"info-fill " + std::to_string(kLongestDocument) + " <a/>", "are dropped, unread", 1},
        {"info-fill " + std::to_string(kLongestDocument) + " <Note/>", "are dropped, unread", 2},
        {"info-fill " + std::to_string(kLongestDocument) + " <Info>y</Info>", "are dropped, unread", 3},
    };
    const QString logPath = home + "/log/tickpump_log.inf";
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.control);
        QuoteGaps gaps(run, {quotesim.ProcessId(), driver, run.m_process.processId()}, deliveries);
        ASSERT_TRUE(AppendText(control, flood.control + "\n"));
        GrowingLogCount lines(logPath, flood.line);
        EXPECT_TRUE(gaps.Until([&] { return lines.Now() >= flood.lines; }, kShowBoundMs))
            << LinesWith(ReadText(logPath), "server message");
        // The quotes pushed after the flood reach the host too.
        const int before = QuoteFrames(run);
        EXPECT_TRUE(gaps.Until([&] { return QuoteFrames(run) > before + 2; }, kShowBoundMs)) << run.Output();
        std::string figures;
        EXPECT_LE(gaps.LongestOwn(&figures), kGapBoundMs)
            << "a gap between two quote frames reaching the host: " << figures;
    }
    if (peakMeasured) {
        EXPECT_LE(PeakResidentBytes(driver) - idle, kMessageGrowthBound)
            << "idle " << idle / 1048576 << " MB, peak " << PeakResidentBytes(driver) / 1048576 << " MB";
    }

    // The host's quit ends the driver well within hostsim's wait for it.
    run.Finish();
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();
    run.WaitForLine("\"event\":\"driver_ended\"", 0);
    EXPECT_NE(run.Output().find("\"event\":\"driver_ended\",\"status\":0"), std::string::npos)
        << run.Output();

    // One box was open and eight messages waited for it; the account page
    // was opened once; each of the three long messages was cut once.
    const std::string log = ReadText(logPath);
    EXPECT_EQ(CountOf(log, "this message waits for it"), 8);
    EXPECT_EQ(CountOf(log, "this one is dropped"), kFlood - 1 - 8);
    EXPECT_EQ(CountOf(log, "a server's address is not opened"), kFlood - 1);
    EXPECT_EQ(CountOf(log, "are dropped, unread"), 3) << LinesWith(log, "server message");
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif
