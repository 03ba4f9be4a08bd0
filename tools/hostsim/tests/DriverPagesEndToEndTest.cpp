// The driver's pages in the running driver, under hostsim: the user signs in
// either as the host of product 10001 names it (101, then 104) or, saved in
// the older user file whose password the driver takes over, automatically once
// the list is there. With three quote servers and a closed port the status
// page measures every server and logs each speed, and the host's 107 then
// hears that the driver has started; with product 133 the portal passes the
// user, the floating message check asks its page once and the advertisement
// pages are loaded. No file, log or output holds the password.
#include "settings/CSettingsManager.h"
#include "settings/SettingsFile.h"
#include "settings/UserSetFile.h"
#include "testsupport/RefusingPort.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

#if defined(TICKPUMP_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using namespace hostsim_test;

namespace {

constexpr char kPagesPassword[] = "s&cret";

int Count(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

constexpr char kSpeedLine[] = "\xc1\xac\xbd\xd3\xcb\xd9\xb6\xc8: "; // 连接速度

// The speed lines of the log: server name -> measured milliseconds.
std::map<std::string, int> SpeedLines(const std::string& log)
{
    std::map<std::string, int> speeds;
    const std::string marker = kSpeedLine;
    for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const std::size_t from = at + marker.size();
        const std::size_t end = log.find_first_of("\r\n", from);
        const std::string line = log.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const std::size_t comma = line.find(", ");
        if (comma == std::string::npos)
            continue;
        std::string name = line.substr(comma + 2);
        if (!name.empty() && name.back() == '.') // the log ends its lines with a full stop
            name.pop_back();
        speeds[name] = std::atoi(line.c_str());
    }
    return speeds;
}

// quotesim with `count` servers (their ports in order) that sign alice in.
SimulatorRun QuoteServers(const QTemporaryDir& folder, int count)
{
    EXPECT_TRUE(
        WriteText(folder.filePath("users.txt"), std::string("user alice password=") + kPagesPassword + "\n"));
    return SimulatorRun(
        QUOTESIM_PATH,
        QStringList{"--users", folder.filePath("users.txt"), "--log", folder.filePath("qs.log")}, count);
}

// Type 1 (Selected) with the common service 99 on one server per port; log on.
std::string ListOf(const std::vector<int>& ports)
{
    std::string list =
        "<Wren V=\"7\" NT=\"1\" LOG=\"1\"><T ID=\"1\" N=\"Mainland\"><S1 ID=\"99\" L=\"XT\" N=\"Common\"/>";
    for (std::size_t i = 0; i < ports.size(); ++i)
        list += "<S2 ID=\"" + std::to_string(i + 1) + "\"/>";
    list += "</T>";
    for (std::size_t i = 0; i < ports.size(); ++i)
        list += "<S ID=\"" + std::to_string(i + 1) + "\" N=\"sim" + std::to_string(i + 1) +
                "\" A=\"127.0.0.1\" P=\"" + std::to_string(ports[i]) + "\" T=\"1\"/>";
    return list + "</Wren>";
}

// The driver's program folder with the saved user of the older file form.
QString ProgramFolderWithSavedUser(const QTemporaryDir& root)
{
    const QString home = root.filePath("home");
    EXPECT_TRUE(QDir().mkpath(home));
    UserSettings user;
    user.userName = "alice";
    user.autoSignIn = 1;
    // Saved by the user's earlier run: theirs alone, as the driver writes it.
    EXPECT_TRUE(WritePrivateSettingsFile(
        (home + "/user.set").toStdString(),
        UserSetFile::Encode(user, 2, CSettingsManager::EncryptText(kPagesPassword, "alice"), "")));
    return home;
}

// Every file under `folder`, joined.
std::string AllFiles(const QString& folder)
{
    std::string all;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        all += ReadText(files.next());
    return all;
}

// Three quote servers and a closed port in the list: once the user is signed
// in (`signIn`: the hostsim arguments that bring that about), every server is
// measured, each speed logged (-1 for the closed port), and the host's 107
// hears that the driver has started. No log holds the password.
void EveryServerIsMeasured(const QTemporaryDir& root, const QString& home, const QStringList& signIn)
{
    const auto quotesim = QuoteServers(root, 3);
    ASSERT_EQ(quotesim.ports.size(), 3u);
    std::vector<int> ports = quotesim.ports;
    const RefusingPort refusing;
    ports.push_back(refusing.Port());
    ASSERT_TRUE(
        WriteText(root.filePath("portal.txt"),
                  "answer /server_v4/serverlist.php type=text/xml body=text:" + ListOf(ports) + "\n"));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", root.filePath("portal.txt"), "--log", root.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);

    // 107 now and then: once the user has signed in, the driver answers that
    // it has started. The host leaves (with its quit) when the test has seen
    // that answer and every server's speed; --exit-after only bounds a run that
    // goes wrong.
    QStringList arguments = signIn;
    for (const char* ms : {"4000", "8000", "15000", "30000", "50000"})
        arguments << "--send-after" << ms << "107";
    HostSimRun run(arguments + QStringList{"--exit-after", QString::number(kRunBoundMs), "--quit"},
                   DriverEnvironment(home, portal.port));
    EXPECT_TRUE(WaitFor(
        [&] { return ReadText(root.filePath("qs.log")).find("\"event\":\"signin\"") != std::string::npos; },
        kShowBoundMs))
        << ReadText(root.filePath("qs.log"));
    EXPECT_NE(ReadText(root.filePath("qs.log")).find("\"user\":\"alice\",\"result\":1"), std::string::npos);
    EXPECT_FALSE(run.WaitForLine("\"type\":\"reply\",\"code\":107,\"value\":1", kShowBoundMs).empty())
        << run.Output();
    EXPECT_TRUE(WaitFor([&] { return SpeedLines(AllFiles(home + "/log")).size() >= 4; }, kShowBoundMs));
    // At least the 6 s of a run before: a second speed line of a server would show.
    run.Finish(6000);
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();

    // One speed line per server (GBK "连接速度: <ms>, <name>"), the closed port's -1.
    const std::string log = AllFiles(home + "/log");
    const std::map<std::string, int> speeds = SpeedLines(log);
    std::string names;
    for (const auto& [name, ms] : speeds)
        names += "[" + name + "]=" + std::to_string(ms) + " ";
    ASSERT_EQ(speeds.size(), 4u) << names;
    SCOPED_TRACE(names);
    EXPECT_EQ(Count(log, kSpeedLine), 4) << "one line per server";
    for (const char* name : {"sim1", "sim2", "sim3"})
        EXPECT_GE(speeds.contains(name) ? speeds.at(name) : -9, 0) << name;
    EXPECT_EQ(speeds.contains("sim4") ? speeds.at("sim4") : -9, -1) << "the closed port";
    EXPECT_EQ(log.find(kPagesPassword), std::string::npos);
    EXPECT_EQ(run.Output().find(kPagesPassword), std::string::npos);
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

} // namespace

// The host of product 10001 signs its own user in (101, then 104).
TEST(DriverPagesEndToEnd, EveryServerIsMeasuredAndTheHostsUserSignsIn)
{
    QTemporaryDir root;
    const QString home = root.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    EveryServerIsMeasured(
        root, home,
        {"--product", "10001", "--send", QString("104:alice/") + QString::fromLatin1(kPagesPassword)});
}

// A saved user of the older user file signs in automatically.
TEST(DriverPagesEndToEnd, EveryServerIsMeasuredAndTheSavedUserSignsIn)
{
    QTemporaryDir root;
    EveryServerIsMeasured(root, ProgramFolderWithSavedUser(root), {});
}

TEST(DriverPagesEndToEnd, Product133ChecksItsMessagesOnceAndNoLogHasThePassword)
{
    QTemporaryDir root;
    const auto quotesim = QuoteServers(root, 1);
    ASSERT_EQ(quotesim.ports.size(), 1u);
    ASSERT_TRUE(
        WriteText(root.filePath("portal.txt"),
                  "answer /server_v4/serverlist.php type=text/xml body=text:" + ListOf(quotesim.ports) +
                      "\nanswer /bglogin.aspx type=text/xml body=text:<ret stat=\"ok\">1</ret>"
                      "\nanswer /message/check.aspx type=text/html body=text:<html><body>0</body></html>\n"));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", root.filePath("portal.txt"), "--log", root.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);
    const QString home = ProgramFolderWithSavedUser(root);

    // The host leaves (with its quit) once the message check and the
    // advertisement pages were asked; --exit-after only bounds a run that goes wrong.
    HostSimRun run({"--product", "133", "--exit-after", QString::number(kRunBoundMs), "--quit"},
                   DriverEnvironment(home, portal.port));
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string requests = ReadText(root.filePath("hf.log"));
            return requests.find("\"path\":\"/message/check.aspx\"") != std::string::npos &&
                   requests.find("\"path\":\"/server_v4/ad.php\"") != std::string::npos &&
                   requests.find("\"path\":\"/server_v4/adpop.php\"") != std::string::npos &&
                   ReadText(root.filePath("qs.log")).find("\"user\":\"alice\",\"result\":1") !=
                       std::string::npos;
        },
        kShowBoundMs))
        << run.Output();
    // At least the 6 s of a run before: a second message check would show.
    run.Finish(6000);
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();

    const std::string requests = ReadText(root.filePath("hf.log"));
    EXPECT_EQ(Count(requests, "\"path\":\"/message/check.aspx\""), 1) << requests;
    EXPECT_EQ(Count(requests, "\"path\":\"/bglogin.aspx\""), 1) << requests;
    for (const char* path : {"/server_v4/ad.php", "/server_v4/adpop.php"})
        EXPECT_NE(requests.find(std::string("\"path\":\"") + path + "\""), std::string::npos) << path;
    EXPECT_NE(ReadText(root.filePath("qs.log")).find("\"user\":\"alice\",\"result\":1"), std::string::npos);
    // No log, file or output of the run has the password, plain or encoded
    // (the test's own users file for quotesim aside).
    const std::string everything =
        AllFiles(home) + ReadText(root.filePath("hf.log")) + ReadText(root.filePath("qs.log")) + run.Output();
    for (const std::string& form : {std::string(kPagesPassword), std::string("s%26cret")})
        EXPECT_EQ(everything.find(form), std::string::npos) << form;
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif
