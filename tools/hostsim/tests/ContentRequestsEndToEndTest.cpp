// The host's data requests of the content services in the running driver:
// hostsim, the host of product 10001, signs its user in (101, then 104); the
// portal's list names the content services on a quote server that serves the
// content nodes (quotesim --content); the host's requests of the index day
// history (202 type 51), the ranking range (25), the text-keyed records (56),
// the extended data (23), the limit-up indicator (40, 41) and the
// information mine (304) reach their services, which ask the quote server for
// their nodes, and the answers reach the host, decoded by hostsim.
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#if defined(TICKPUMP_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using namespace hostsim_test;

namespace {

constexpr char kPassword[] = "c0ntent-pw";

// Type 1 with the content services beside the common service, on one server.
std::string ContentList(int port)
{
    std::string list =
        "<Wren V=\"7\" NT=\"1\" LOG=\"1\"><T ID=\"1\" N=\"Content\"><S1 ID=\"99\" L=\"XT\" N=\"Common\"/>";
    for (const char* service : {"2056", "2058", "2061", "2062", "2063", "2064"})
        list += std::string("<S1 ID=\"") + service + "\" L=\"C" + std::string(service).substr(2) +
                "\" N=\"C" + service + "\"/>";
    return list + "<S2 ID=\"1\"/></T><S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" + std::to_string(port) +
           "\" T=\"1\"/></Wren>";
}

// The quote server's log lines of requests (102, 103) whose node path starts with `prefix`.
int RequestsOf(const std::string& log, const std::string& prefix)
{
    int count = 0;
    const std::string needle = "\"path\":\"" + prefix;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        const std::size_t line = log.rfind('\n', at) + 1;
        const std::string head = log.substr(line, at - line);
        if (head.find("\"dir\":\"recv\"") != std::string::npos &&
            (head.find("\"cmd\":102") != std::string::npos || head.find("\"cmd\":103") != std::string::npos))
            ++count;
    }
    return count;
}

// The numbers after every `"key":` of a line.
std::set<int> NumbersAfter(const std::string& line, const std::string& key)
{
    std::set<int> numbers;
    const std::string needle = "\"" + key + "\":";
    for (std::size_t at = line.find(needle); at != std::string::npos; at = line.find(needle, at + 1))
        numbers.insert(std::atoi(line.c_str() + at + needle.size()));
    return numbers;
}

// An information-mine list of the quote server: the node path its request
// asks for and the items quotesim describes in its log for it (the lines
// that begin with `described`).
struct MineList
{
    const char* name;
    std::string path;
    std::string described;
    std::set<int> items;
};

// The three lists 304 brings the host: the stock's, asked by the host's
// request, and the two markets', asked by the driver once the grant came.
std::vector<MineList> MineLists()
{
    return {{"SH600000's item list", "2058,7,513,10176,9,65535\"", "\"what\":\"minestock\",", {}},
            {"the Shanghai market's item list",
             "2058,7,513,65535,65535\"",
             "\"what\":\"mine\",\"exch\":513,",
             {}},
            {"the Shenzhen market's item list",
             "2058,7,514,65535,65535\"",
             "\"what\":\"mine\",\"exch\":514,",
             {}}};
}

// The items of each list as quotesim's log describes them.
void ReadMineItems(const std::string& log, std::vector<MineList>& lists)
{
    for (auto& list : lists)
        for (std::size_t at = log.find(list.described); at != std::string::npos;
             at = log.find(list.described, at + 1))
            list.items.merge(NumbersAfter(log.substr(at, log.find('\n', at) - at), "id"));
}

// True when one of the host's list frames (304/264) holds every item of `list`:
// the answer to the request of that list and to no other, the lists sharing no item.
bool Answered(const std::vector<std::string>& lines, const MineList& list)
{
    if (list.items.empty())
        return false;
    for (const auto& line : lines) {
        if (line.find("\"sub_type\":264") == std::string::npos)
            continue;
        const std::set<int> items = NumbersAfter(line, "item");
        if (std::includes(items.begin(), items.end(), list.items.begin(), list.items.end()))
            return true;
    }
    return false;
}

} // namespace

TEST(ContentRequestsEndToEnd, TheHostsRequestsReachTheContentServicesAndTheirAnswersTheHost)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Rights: the extended data's agent 7, the mine's agent 7, the ranking code 9;
    // quotesim grants the server-computed content's rights itself.
    ASSERT_TRUE(WriteText(root.filePath("users.txt"), std::string("user alice password=") + kPassword +
                                                          " markets=2056:7,2058:7,2061:9 default=1\n"));
    SimulatorRun quotesim(QUOTESIM_PATH, {"--users", root.filePath("users.txt"), "--log",
                                          root.filePath("qs.log"), "--content", "7"});
    ASSERT_GT(quotesim.port, 0);
    ASSERT_TRUE(WriteText(
        root.filePath("portal.txt"),
        "answer /server_v4/serverlist.php type=text/xml body=text:" + ContentList(quotesim.port) + "\n"));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", root.filePath("portal.txt"), "--log", root.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);
    const QString home = root.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QProcessEnvironment environment = DriverEnvironment(home, portal.port);

    // The user signs in at once; the start manager starts the services one
    // after the other (some 2 s each, far longer on a loaded machine). The
    // requests go every few seconds until the test has seen their answers (a
    // request before its service runs goes unanswered), then the host leaves
    // with its quit; --exit-after only bounds a run that goes wrong.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const QString range = QString("202:25:%1,%2").arg(now - 30 * 86400).arg(now + 3600);
    QStringList args{"--product", "10001", "--send", QString("104:alice/") + kPassword};
    constexpr int kRepeatMs = 5000;
    for (int ms = kRepeatMs; ms < kSlowPeerBoundMs; ms += kRepeatMs)
        for (const QString& request : {QString("202:51:SH000001,0"), range, QString("202:56:600000"),
                                       QString("202:23:,7,1,0,0"), QString("202:40:SH600000/SZ000001"),
                                       QString("202:41:SZ000001,0"), QString("304:SH600000,-1,7")})
            args << "--send-after" << QString::number(ms) << request;
    HostSimRun run(args + QStringList{"--exit-after", QString::number(kSlowPeerBoundMs), "--quit"},
                   environment);

    EXPECT_FALSE(run.WaitForLine("\"sub_type\":1027", kSlowPeerBoundMs).empty()) << run.Output();
    EXPECT_FALSE(run.WaitForLine("\"sub_type\":547", kSlowPeerBoundMs).empty()) << run.Output();
    EXPECT_FALSE(run.WaitForLine("\"sub_type\":521", kSlowPeerBoundMs).empty()) << run.Output();
    EXPECT_FALSE(run.WaitForLine("Type=\\\"3\\\"", kSlowPeerBoundMs).empty()) << run.Output();
    // 304: the stock's item list beside the two market lists of the grant,
    // each known by its items.
    std::vector<MineList> lists = MineLists();
    ReadMineItems(ReadText(root.filePath("qs.log")), lists);
    EXPECT_TRUE(WaitFor(
        [&] {
            run.WaitForLine("\"sub_type\":264", 0); // reads what arrived
            return std::all_of(lists.begin(), lists.end(),
                               [&](const MineList& list) { return Answered(run.m_lines, list); });
        },
        kSlowPeerBoundMs))
        << run.Output();
    // The requests with no answer the test waits for reach quotesim too (a
    // round of them may come before their services run).
    const std::vector<std::string> asked{
        "2062,1,0,1,0\"",   "2061,9,62233\"",           "2064,2,",
        "2056,7,1,62224\"", "2063,769,10176,9,65534\"", "2063,770,1,0,65535\""};
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string log = ReadText(root.filePath("qs.log"));
            return std::all_of(asked.begin(), asked.end(),
                               [&](const std::string& request) { return RequestsOf(log, request) >= 1; });
        },
        kSlowPeerBoundMs));
    run.m_process.terminate();
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();
    run.WaitForLine("\"event\":\"driver_ended\"", 0); // reads the rest of the output
    const std::string output = run.Output();

    // 51: the day history of SH000001 (market selector 1, code 1).
    const std::string days = run.WaitForLine("\"sub_type\":1027", 0);
    EXPECT_NE(days.find("\"identity\":{\"market\":1,\"code\":1}"), std::string::npos) << days;

    const std::string log = ReadText(root.filePath("qs.log"));
    EXPECT_NE(log.find("\"user\":\"alice\",\"result\":1"), std::string::npos) << "signed in by 104";
    EXPECT_GE(RequestsOf(log, "2062,1,0,1,0\""), 1) << log;           // 51
    EXPECT_GE(RequestsOf(log, "2061,9,62233\""), 1) << log;           // 25: the range node 0xF319
    EXPECT_GE(RequestsOf(log, "2064,2,"), 1) << log;                  // 56: the key's text records
    EXPECT_GE(RequestsOf(log, "2056,7,1,62224\""), 1) << log;         // 23: the whole market, 0xF310
    EXPECT_GE(RequestsOf(log, "2063,769,10176,9,65534\""), 1) << log; // 40: SH600000 with push
    EXPECT_GE(RequestsOf(log, "2063,770,1,0,65535\""), 1) << log;     // 41: SZ000001 once
    for (const auto& list : lists) {
        EXPECT_FALSE(list.items.empty()) << list.name << ": no items in quotesim's log";
        EXPECT_GE(RequestsOf(log, list.path), 1) << list.name << " was not asked for\n" << log;
        EXPECT_TRUE(Answered(run.m_lines, list)) << list.name << " did not reach the host\n" << output;
    }
    EXPECT_EQ(output.find(kPassword), std::string::npos);
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif
