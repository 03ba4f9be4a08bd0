// A server's long texts while the quotes flow: tickpump, started by hostsim
// (its pop-ups on the offscreen platform), signed in to quotesim's two
// servers, gets notices of 16 MiB from the quote server (one run of one
// letter, then GBK words) and, from the other server, a sign-in refused with
// a reason of 1 MiB. The quotes pushed after each still reach the host, and
// the driver's log holds no line of more than a bounded head.
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/FloodRun.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#if defined(TICKPUMP_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using namespace hostsim_test;

namespace {

// The largest text a command 21 carries: 16 MiB less its header, length and markup.
constexpr int kNoticeBytes = (16 << 20) - 64;
constexpr int kRefusalBytes = 1 << 20;

// quotesim with two servers that sign alice in and serve the mainland market
// 513 (a few stocks), polling `control` for commands.
SimulatorRun TwoQuoteServers(const QTemporaryDir& folder, const QString& control)
{
    EXPECT_TRUE(WriteText(folder.filePath("users.txt"), "user alice password=secret default=1\n"));
    return SimulatorRun(QUOTESIM_PATH,
                        QStringList{"--users", folder.filePath("users.txt"), "--log",
                                    folder.filePath("qs.log"), "--control", control, "--mainland", "513",
                                    "--mainland-stocks", "8"},
                        2);
}

// The mainland type on the first server, the content type on the second; log on.
std::string TwoServerList(const std::vector<int>& ports)
{
    return "<Wren V=\"7\" NT=\"1\" LOG=\"1\"><T ID=\"1\" N=\"Mainland\" Selected=\"1\">"
           "<S1 ID=\"513\" L=\"SH\" N=\"Shanghai\" F=\"1\"/><S2 ID=\"1\"/></T>"
           "<T ID=\"2\" N=\"Content\" Selected=\"1\"><S1 ID=\"99\" L=\"XT\" N=\"Common\"/><S2 ID=\"2\"/></T>"
           "<S ID=\"1\" N=\"sim one\" A=\"127.0.0.1\" P=\"" +
           std::to_string(ports[0]) +
           "\" T=\"1\"/>"
           "<S ID=\"2\" N=\"sim two\" A=\"127.0.0.1\" P=\"" +
           std::to_string(ports[1]) + "\" T=\"1\"/></Wren>";
}

// The longest line of a text.
std::size_t LongestLine(const std::string& text)
{
    std::size_t longest = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    return longest;
}

} // namespace

// Mended: laying out one long text on the main thread stopped every quote for
// minutes (1 MB: 80 s). Now the quotes pushed after each text reach the host
// while the run lasts.
TEST(LongServerTextEndToEnd, QuotesKeepReachingTheHostThroughAServersLongTexts)
{
    QTemporaryDir folder;
    const QString control = folder.filePath("qs.ctl");
    ASSERT_TRUE(WriteText(control, ""));
    const auto quotesim = TwoQuoteServers(folder, control);
    ASSERT_EQ(quotesim.ports.size(), 2u);
    const std::string one = "port " + std::to_string(quotesim.ports[0]) + " ";
    const std::string two = "port " + std::to_string(quotesim.ports[1]) + " ";
    ASSERT_TRUE(WriteText(folder.filePath("portal.txt"), PortalScript(TwoServerList(quotesim.ports))));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", folder.filePath("portal.txt"), "--log", folder.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);
    const QString home = folder.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    HostSimRun run({"--product", "10001", "--send", "104:alice/secret", "--exit-after",
                    QString::number(4 * kRunBoundMs), "--quit"},
                   DriverEnvironment(home, portal.port));
    ASSERT_FALSE(run.WaitForLine("\"kind\":302", kShowBoundMs).empty()) << run.Output();

    // A notice of 16 MiB, then a push: the push reaches the host.
    for (const char* form : {"letter", "words"}) {
        SCOPED_TRACE(form);
        const int before = QuoteFrames(run);
        ASSERT_TRUE(AppendText(control, one + "info-long " + std::to_string(kNoticeBytes) + " " + form +
                                            "\n" + one + "mainland update 513 3\n"));
        EXPECT_TRUE(WaitFor([&] { return QuoteFrames(run) > before; }, kShowBoundMs)) << run.Output();
    }

    // The other server refuses the sign-in with a reason of 1 MiB: the driver
    // signs in there again once the server closed, and is refused.
    ASSERT_TRUE(AppendText(control, two + "refuse-long " + std::to_string(kRefusalBytes) + " words\n" + two +
                                        "close\n"));
    // GBK "登录失败：行情数据": the log page's line of the refusal, in the log.
    const std::string refused = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xBA\xD0\xD0\xC7\xE9\xCA\xFD\xBE\xDD";
    const QString logPath = home + "/log/tickpump_log.inf";
    EXPECT_TRUE(WaitFor([&] { return ReadText(logPath).find(refused) != std::string::npos; }, kShowBoundMs));
    const int before = QuoteFrames(run);
    ASSERT_TRUE(AppendText(control, one + "mainland update 513 3\n"));
    EXPECT_TRUE(WaitFor([&] { return QuoteFrames(run) > before; }, kShowBoundMs)) << run.Output();

    run.Finish();
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();
    run.WaitForLine("\"event\":\"driver_ended\"", 0);
    EXPECT_NE(run.Output().find("\"event\":\"driver_ended\",\"status\":0"), std::string::npos)
        << run.Output();
    // The refusal's line reached the log as its escaped head: no line is long.
    const std::string log = ReadText(logPath);
    EXPECT_NE(log.find(refused), std::string::npos);
    EXPECT_LT(LongestLine(log), 2048u);
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif
