// The external quote library in the running driver: hostsim starts tickpump in
// a program folder whose kelvanor files name type 8888 (autorun, WH and SQ),
// the portal serves the server list and the directory list, the saved user
// signs in automatically, the status page measures the partner's server, and
// the simulated library beside the program folder delivers both code tables
// and its quotes to the host; the host's data requests (202) of a stock's day
// bars and ticks, labelled with the market and the library's whole label,
// bring the fixture's bars and ticks to the host; the host's quit quits the
// library once.
#include "settings/SettingsFile.h"
#include "settings/UserSetFile.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#if defined(TICKPUMP_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH) && defined(KELVANORSIM_PATH)

using namespace hostsim_test;

namespace {

int CountLines(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(KelvanorEndToEnd, HostsimDecodesTheLibrarysCodeTablesAndQuotesAndTheQuitQuitsItOnce)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath("host/System");
    const QString beside = root.filePath("host/Tickpump");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(beside));
    const QFileDevice::Permissions open755 =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    const QString library = beside + "/libkelvanor.so";
    ASSERT_TRUE(QFile::copy(KELVANORSIM_PATH, library));
    ASSERT_TRUE(QFile::setPermissions(library, open755));
    ASSERT_TRUE(QFile::copy(KELVANORSIM_FIXTURE, beside + "/kelvanorsim.txt"));

    // The quote server stands in for the partner's server (the speed test
    // measures it); type 1 is not Selected, so only type 8888 starts.
    ASSERT_TRUE(WriteText(root.filePath("users.txt"), "user alice password=secret\n"));
    SimulatorRun quotesim(QUOTESIM_PATH,
                          {"--users", root.filePath("users.txt"), "--log", root.filePath("qs.log")});
    ASSERT_GT(quotesim.port, 0);
    const std::string port = std::to_string(quotesim.port);
    const std::string list =
        "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\" Selected=\"0\"><S1 ID=\"99\" "
        "L=\"XT\" N=\"Common\"/><S2 ID=\"1\"/></T><S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" +
        port + "\" T=\"1\"/></Wren>";
    const std::string servers =
        "<servers><server name=\"k1\" ip=\"127.0.0.1\" port=\"" + port + "\" type=\"1\"/></servers>";
    ASSERT_TRUE(WriteText(root.filePath("portal.txt"),
                          "answer /server_v4/serverlist.php type=text/xml body=text:" + list +
                              "\nanswer /directory/serverlist.php type=text/xml body=text:" + servers +
                              "\n"));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", root.filePath("portal.txt"), "--log", root.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);

    // The program folder: the partner's markets, and a saved user who signs in automatically.
    ASSERT_TRUE(
        WriteText(home + "/kelvanor.xml",
                  "<kelvanor name=\"Partner\" autorun=\"1\"><WH name=\"wh\"/><SQ name=\"sq\"/></kelvanor>"));
    UserSettings user;
    user.userName = "alice";
    user.savePass = 0;
    user.autoSignIn = 1;
    // Saved by the user's earlier run: theirs alone, as the driver writes it.
    ASSERT_TRUE(
        WritePrivateSettingsFile((home + "/user.set").toStdString(), UserSetFile::Encode(user, 2, "", "")));

    const QProcessEnvironment environment = DriverEnvironment(home, portal.port);
    // hostsim asks for EURUSD's day bars (type 4) and ticks (type 1) once the
    // code tables can be there (again later, for a loaded machine), and leaves
    // (quitting the driver) when the test has seen them; --exit-after only
    // bounds a run that goes wrong.
    QStringList arguments;
    for (const char* ms : {"6000", "20000"})
        arguments << "--send-after" << ms << "202:4:WHEURUSD,0"
                  << "--send-after" << ms << "202:1:0,WHEURUSD";
    HostSimRun run(arguments + QStringList{"--exit-after", QString::number(kRunBoundMs), "--quit"},
                   environment);

    // Both code tables and the quotes of the fixture reach the host.
    EXPECT_FALSE(run.WaitForLine("\"L\":\"EURUSD\"", kShowBoundMs).empty()) << run.Output();
    EXPECT_FALSE(run.WaitForLine("\"L\":\"au1412\"", kShowBoundMs).empty()) << run.Output();
    // A snapshot frame per market with the fixture's quotes (the first stock
    // of each: prices, volume, amount, and for WH the five bids and asks).
    const std::string wh = run.WaitForLine("\"kind\":302,\"sub_type\":2,\"count\":3", kShowBoundMs);
    EXPECT_NE(wh.find("\"Y\":1.318,\"O\":1.3182,\"H\":1.3199,\"L\":1.317,\"N\":1.319,\"V\":125000,"
                      "\"A\":164875,\"b\":[1.3189,1.3188,1.3187,1.3186,1.3185],\"B\":[10,20,30,40,50],"
                      "\"s\":[1.3191,1.3192,1.3193,1.3194,1.3195],\"S\":[15,25,35,45,55]"),
              std::string::npos)
        << run.Output();
    const std::string sq = run.WaitForLine("\"kind\":302,\"sub_type\":2,\"count\":2", kShowBoundMs);
    EXPECT_NE(
        sq.find("\"Y\":245.1,\"O\":245.5,\"H\":246.2,\"L\":244.9,\"N\":245.8,\"V\":3200,\"A\":786560000"),
        std::string::npos)
        << run.Output();
    // The fixture's two day bars of EURUSD (period 0: sub-type 259) and its two
    // ticks (256), each after the stock's identity item.
    const std::string bars = run.WaitForLine("\"sub_type\":259,", kShowBoundMs);
    EXPECT_NE(bars.find("\"sub_type\":259,\"count\":3"), std::string::npos) << run.Output();
    EXPECT_NE(bars.find("\"date\":20140828"), std::string::npos) << bars;
    const std::string ticks = run.WaitForLine("\"sub_type\":256,", kShowBoundMs);
    EXPECT_NE(ticks.find("\"sub_type\":256,\"count\":3"), std::string::npos) << run.Output();
    run.Finish();
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();
    run.WaitForLine("\"event\":\"driver_ended\"", 0);
    EXPECT_NE(run.Output().find("\"event\":\"driver_ended\",\"status\":0"), std::string::npos)
        << run.Output();
    const std::string calls = ReadText(beside + "/kelvanorsim.log");
    EXPECT_EQ(CountLines(calls, "\"call\":\"DRQuit\""), 1) << calls;
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif
