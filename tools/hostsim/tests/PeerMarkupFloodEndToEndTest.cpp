// The roads by which a peer's markup or packed block reaches the running
// driver, tried as a hostile peer would: tickpump, started by hostsim, signed
// in to quotesim while the quotes of market 513 are pushed ten times a
// second. The quote server pushes a packed node of 16 MiB of tiny elements
// as a group text (2054; CompressedBlock) and a block that declares 256 MiB,
// the group text and a server message of 16 MiB behind a document type whose
// internal subset holds a quote in a comment;
// the portal answers the market information with 4 MiB of tiny
// elements, and so does the free-user sign-in of product 131. The quote
// server also pushes a chip node of 16 MiB of 0x00, each byte a whole
// zero-flag block, once the host asked for it. The portal answers the
// advertisement page with one that names /dev/zero, a pipe and sixteen
// "data:" pictures of 5,500 by 5,500 pixels, and with one of lengths that run
// on. For each road the driver logs one line
// of what it refused or cut, its peak resident memory stays within the
// README's 80 MB above what it held before (64 MB, the stricter, for a road
// of which the node store keeps nothing in memory), and the quotes keep
// reaching the host.
#include "foundation/store/NodeMemory.h"
#include "settings/CSettingsManager.h"
#include "settings/SettingsFile.h"
#include "settings/UserSetFile.h"
#include "testsupport/HostilePages.h"
#include "testsupport/OpenWatch.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/ProcessMemory.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/FloodRun.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#if defined(TICKPUMP_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using namespace hostsim_test;

namespace {

// The driver's growth bound (the README's), and the stricter one for what
// the node store keeps none of in memory: a page, a portal's answer, a text
// or message dropped or cut, none of them a node.
constexpr std::int64_t kDriverBound = kDriverGrowthBoundBytes;
constexpr std::int64_t kGrowthBound = kFloodGrowthBoundBytes;

// The driver's own part of a gap between quotes reaching the host that what
// a peer sends may take: the user-interface thread, which serves the sessions
// too, answers within it. A sanitized driver, built without optimisation,
// takes about ten times the plain build's processor time for the same work
// (the tick index's frame: 98 ms plain, 722-952 ms sanitized on an idle
// machine, 2,116 ms in a sanitized run on busy cores), so there the bound is
// four seconds.
#ifdef TP_PROCESS_MEMORY_ASAN
constexpr long long kAnswerBoundMs = 4000;
#else
constexpr long long kAnswerBoundMs = 1000;
#endif
// The longest block any reader unpacks (the longest packet), the portal's
// longest answer, and what a block may declare at zlib's ratio within one
// packet of 256 KiB.
constexpr int kLongestBlock = 16 << 20;
constexpr int kLongestAnswer = 4 << 20;
constexpr int kDeclared = 256 << 20;
// A host frame's head before its payload.
constexpr int kFrameHead = 72;
// The chip node of market 1's stock "10000" that the host's request pushes
// (family 21, the label's characters in pairs, type 134), of as many bytes
// of 0x00 as one packet holds, and what the host waits for before it asks.
constexpr const char* kChipPath = "1,21,12337,12336,48,134";
constexpr int kChipBytes = 16777000;
constexpr const char* kChipAsked = "\"L\":\"10000\"";
// The longest server message quotesim fills (the longest packet less its
// head), the quotesim lines that put a document type holding a quote in a
// comment of its internal subset before each document it fills and a comment
// that closes the quote after it, and the driver's words for a text on which
// the XML library would pass its bound.
constexpr int kLongestMessage = 16777200;
constexpr char kDoctypeAround[] = "fill-head <!DOCTYPE r [<!-- ' -->]>\nfill-tail <!-- ' ] -->\n";
constexpr char kLibraryPast[] = "the XML library would take more than its bound of memory";

// One type on quotesim's server: the mainland market, the group texts and a
// regional market, and the services `more` names; log on.
std::string MarketsList(int port, const std::string& more = "")
{
    return "<Wren V=\"7\" NT=\"1\" LOG=\"1\"><T ID=\"1\" N=\"Mainland\" Selected=\"1\">"
           "<S1 ID=\"513\" L=\"SH\" N=\"Shanghai\" F=\"1\"/><S1 ID=\"2054\" L=\"MC\" N=\"Groups\"/>"
           "<S1 ID=\"2055\" L=\"MD\" N=\"Notes\"/><S1 ID=\"1\" L=\"HK\" N=\"Regional\"/>" +
           more + "<S2 ID=\"1\"/></T><S ID=\"1\" N=\"sim one\" A=\"127.0.0.1\" P=\"" + std::to_string(port) +
           "\" T=\"1\"/></Wren>";
}

// A document of `bytes` bytes at most: `head`, "<a/>" as often as it fits, `tail`.
std::string Filled(const std::string& head, const std::string& tail, std::size_t bytes)
{
    std::string text = head;
    while (text.size() + 4 + tail.size() <= bytes)
        text += "<a/>";
    return text + tail;
}

// One road: what the peer sends and the driver's line for it.
struct Road
{
    const char* name;
    std::string asked;                 // quote server: the path the driver must have asked for first
    std::string control;               // quote server: the control line that sends it
    std::string line;                  // the driver's line begins with it,
    std::string rest;                  // and holds this after it
    std::string regional = "1:10";     // quotesim's regional market
    QStringList host = {};             // hostsim's further arguments
    std::int64_t bound = kGrowthBound; // the growth the driver is held to
};

// The lines of `log` that hold `road.line` and after it `road.rest`.
int LinesOf(const std::string& log, const Road& road)
{
    int count = 0;
    for (std::size_t at = log.find(road.line); at != std::string::npos; at = log.find(road.line, at + 1)) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        count += log.substr(at, end - at).find(road.rest) != std::string::npos;
    }
    return count;
}

// The driver under hostsim with quotesim and the portal (answering the
// server list, then `portalAnswers`); `product` its host's product; the host
// quits after `runMs`.
class DriverRun
{
public:
    DriverRun(const QTemporaryDir& folder, const std::string& portalAnswers, const char* product,
              const std::string& regional = "1:10", const QStringList& host = {},
              const std::string& services = "", int runMs = 4 * kRunBoundMs)
        : control(folder.filePath("qs.ctl")), quoteLog(folder.filePath("qs.log")),
          home(folder.filePath("home")), log(home + "/log/tickpump_log.inf")
    {
        EXPECT_TRUE(WriteText(control, ""));
        EXPECT_TRUE(WriteText(folder.filePath("users.txt"), "user alice password=secret default=1\n"));
        EXPECT_TRUE(QDir().mkpath(home));
        quotesim = std::make_unique<SimulatorRun>(
            QUOTESIM_PATH, QStringList{"--users", folder.filePath("users.txt"), "--log", quoteLog,
                                       "--control", control, "--mainland", "513", "--mainland-stocks", "8",
                                       "--content", "7", "--regional", QString::fromStdString(regional)});
        // The list kept from an earlier run: its LOG switches the log on at
        // the start, before any answer of the portal is read and logged.
        EXPECT_TRUE(WriteText(home + "/service.xml", MarketsList(quotesim->port, services)));
        EXPECT_TRUE(WriteText(folder.filePath("portal.txt"),
                              "answer /server_v4/serverlist.php type=text/xml body=text:" +
                                  MarketsList(quotesim->port, services) +
                                  "\nanswer /server_v4/serverlist.php type=text/plain body=text:nochange\n" +
                                  portalAnswers));
        portal = std::make_unique<SimulatorRun>(
            HTTPFIXTURE_PATH,
            QStringList{"--script", folder.filePath("portal.txt"), "--log", folder.filePath("hf.log")});
        run = std::make_unique<HostSimRun>(QStringList{"--product", product, "--send", "104:alice/secret",
                                                       "--exit-after", QString::number(runMs), "--quit"} +
                                               host,
                                           DriverEnvironment(home, portal->port));
    }
    // True when the driver asked for `path` with a push request (103).
    bool AskedFor(const std::string& path) const
    {
        const std::string log = ReadText(quoteLog);
        const std::string needle = "\"path\":\"" + path + "\"";
        for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
            const std::size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
            if (log.substr(begin, at - begin).find("\"cmd\":103") != std::string::npos)
                return true;
        }
        return false;
    }
    // Waits for the first quotes at the host, then has quotesim push market
    // 513 ten times a second; the driver's process id, 0 where a step failed.
    std::int64_t StartPush()
    {
        if (quotesim->port <= 0 || portal->port <= 0 ||
            run->WaitForLine("\"kind\":302", kShowBoundMs).empty())
            return 0;
        const std::int64_t driver = ChildProcess(run->m_process.processId());
        return driver > 0 && AppendText(control, "mainland rate 513 20 10\n") ? driver : 0;
    }
    // Ends the run: the host's quit ends the driver.
    void Finish()
    {
        run->Finish();
        EXPECT_TRUE(run->m_process.waitForFinished(30000)) << run->Output();
        run->WaitForLine("\"event\":\"driver_ended\"", 0);
        EXPECT_NE(run->Output().find("\"event\":\"driver_ended\",\"status\":0"), std::string::npos)
            << run->Output();
        CHostSim::RemoveLinkObjects(run->NumberAfter(run->WaitForLine("\"event\":\"host\"", 0), "pid"));
    }

    QString control, quoteLog, home, log;
    std::unique_ptr<SimulatorRun> quotesim, portal;
    std::unique_ptr<HostSimRun> run;
};

// The driver's peak above `idle` since its peak was last reset, in MB for the trace.
std::string Figures(std::int64_t driver, std::int64_t idle)
{
    return "idle " + std::to_string(idle >> 20) + " MB, peak " +
           std::to_string(PeakResidentBytes(driver) >> 20) + " MB";
}

// After a portal's answer: the quotes reach the host, the driver's peak
// since its start stays within `bound` above what it holds once they flow,
// and the host's quit ends it.
void ExpectQuotesWithinTheBound(DriverRun& d, std::int64_t driver, const char* name,
                                std::int64_t bound = kGrowthBound)
{
    {
        QuoteGaps settle(*d.run);
        const int frames = QuoteFrames(*d.run);
        EXPECT_TRUE(settle.Until([&] { return QuoteFrames(*d.run) > frames + 2; }, kShowBoundMs));
    }
    const std::int64_t idle = ResidentBytes(driver);
    const std::int64_t peak = PeakResidentBytes(driver);
    if (peak > 0) {
        EXPECT_LE(peak - idle, bound) << Figures(driver, idle);
    }
    std::printf("%s: %s\n", name, Figures(driver, idle).c_str());
    d.Finish();
}

// While the driver takes in what a peer sent, the quotes keep reaching the
// host: waits until the driver's log holds `line` (within `showMs`; its lines
// with `about` tell what it logged instead) and three more quote frames
// reached the host. Unless the log held `line` before the quotes flowed
// (`shownBefore`), the driver's own part of every gap between two quote
// frames stays within kAnswerBoundMs. Returns the longest such part in ms.
long long ExpectQuotesFlowUntilLogged(DriverRun& d, std::int64_t driver, const std::string& line, int showMs,
                                      const char* about, bool shownBefore)
{
    QuoteGaps gaps(*d.run, {d.quotesim->ProcessId(), driver, d.run->m_process.processId()});
    EXPECT_TRUE(gaps.Until([&] { return ReadText(d.log).find(line) != std::string::npos; }, showMs))
        << LinesWith(ReadText(d.log), about);
    const int frames = QuoteFrames(*d.run);
    EXPECT_TRUE(gaps.Until([&] { return QuoteFrames(*d.run) > frames + 2; }, kShowBoundMs));
    std::string figures;
    if (!shownBefore) {
        EXPECT_LE(gaps.LongestOwn(&figures), kAnswerBoundMs)
            << "a gap between two quote frames reaching the host: " << figures;
    }
    return gaps.LongestOwn(&figures);
}

// The quote server's roads: what it pushes, and the driver's line for it.
std::vector<Road> QuoteServerRoads()
{
    // "<M>", whole "<a/>"s within the bytes asked for, "</M>".
    auto length = [](int bytes) { return std::to_string(7 + (bytes - 7) / 4 * 4); };
    const std::string longest = std::to_string(kLongestBlock);
    const std::string declares = "refused: it declares " + length(kDeclared) + " bytes, more than " + longest;
    // The document type's 25 bytes, "<M>", whole "<a/>"s, "</M>", the comment's 12.
    auto around = [](int bytes) { return std::to_string(44 + (bytes - 44) / 4 * 4); };
    return {
        {"GroupText2054", "2054,3", "fill 2054,3 block " + longest + " <a/>",
         "group text of " + length(kLongestBlock) + " bytes is dropped, unread", ""},
        // 2055 forwards its text as it stands: a frame longer than the link's
        // whole queue, refused there once and owed to no peer.
        {"GroupText2055", "2055,3", "fill 2055,3 block " + longest + " <a/>",
         "state of " + std::to_string(kFrameHead + 7 + (kLongestBlock - 7) / 4 * 4) + " bytes to every peer",
         "dropped: it is larger than the whole send queue"},
        {"MarketDefinition", "1,28929", "fill 1,0x7101 sized " + longest + " <a/>",
         "market definition of " + length(kLongestBlock) + " bytes is dropped, unread", ""},
        {"BlockDeclaring256MiB", "2054,3", "fill 2054,3 block " + std::to_string(kDeclared) + " <a/>",
         "block of", declares},
        {"MarketDefinitionDeclaring256MiB", "1,28929",
         "fill 1,0x7101 sized " + std::to_string(kDeclared) + " <a/>", "packed text of", declares},
        // A chip node of nothing but one-byte blocks of 0x00, as many as a
        // packet holds: the synchronising market (sync) sends the holdings
        // (type 34) of its stock 10000 once the host asked for them (kind 55),
        // which the host does once that stock reached it in the code table.
        // A node flagged to be kept in memory: the store's part counts.
        {"ChipNodeOfZeros", kChipPath,
         "fill " + std::string(kChipPath) + " raw " + std::to_string(kChipBytes) + " 00",
         "chip node of 10000: " + std::to_string(kChipBytes / 36 + 1) + " items of 36 bytes",
         "the host link takes of a frame; not sent", "1:10:sync",
         QStringList{"--send-on", kChipAsked, "202:24:1,HK10000,55,0"}, kDriverBound},
        // Behind a document type whose internal subset holds a quote in a
        // comment, closed by a comment after the document: 37 bytes on which a
        // count beside the XML library took the text for one construct.
        {"GroupText2054BehindADoctype", "2054,3",
         std::string(kDoctypeAround) + "fill 2054,3 block " + longest + " <a/>",
         "group text of " + around(kLongestBlock) + " bytes is dropped", kLibraryPast},
        {"ServerMessageBehindADoctype", "2054,3",
         std::string(kDoctypeAround) + "info-fill " + std::to_string(kLongestMessage) + " <a/>",
         "server message of " + around(kLongestMessage) + " bytes is dropped", kLibraryPast},
    };
}

class PeerMarkupFloodFromAQuoteServer : public testing::TestWithParam<int>
{
};

} // namespace

// Mended: a group text, the market definition and the portal's answers were
// loaded whole into the XML library (hundreds of MB for 16 MiB of tiny
// elements), and a packed block unpacked up to 256 MiB before anything read it.
// Each road has a driver of its own, so that each stays within a test's time
// on a loaded machine.
TEST_P(PeerMarkupFloodFromAQuoteServer, EveryRoadOfAPeersMarkupStaysWithinTheBoundAndTheQuotesFlow)
{
    const Road road = QuoteServerRoads()[static_cast<std::size_t>(GetParam())];
    QTemporaryDir folder;
    DriverRun d(folder,
                "answer /server_v4/marketinfoupdate.php type=text/xml body=text:<WrenTrader "
                "V=\"3\"><MS>SH</MS><Market L=\"SH\" Open=\"0930\" Close=\"1500\"/></WrenTrader>\n",
                "10001", road.regional, road.host);
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    // The driver asks for the group texts and the definition (pushed).
    ASSERT_TRUE(WaitFor([&] { return d.AskedFor(road.asked); }, kShowBoundMs)) << road.asked;
    {
        QuoteGaps settle(*d.run);
        settle.Until([] { return false; }, 2000);
    }
    const std::int64_t idle = ResidentBytes(driver);

    const bool peakMeasured = ResetPeakResident(driver);
    const int before = LinesOf(ReadText(d.log), road);
    QuoteGaps gaps(*d.run);
    ASSERT_TRUE(AppendText(d.control, road.control + "\n"));
    EXPECT_TRUE(gaps.Until([&] { return LinesOf(ReadText(d.log), road) > before; }, kShowBoundMs))
        << LinesWith(ReadText(d.log), "bytes");
    // The quotes pushed after it reach the host too.
    const int frames = QuoteFrames(*d.run);
    EXPECT_TRUE(gaps.Until([&] { return QuoteFrames(*d.run) > frames + 2; }, kShowBoundMs))
        << d.run->Output();
    if (peakMeasured) {
        EXPECT_LE(PeakResidentBytes(driver) - idle, road.bound) << Figures(driver, idle);
    }
    std::printf("%s: %s\n", road.name, Figures(driver, idle).c_str());
    d.Finish();
}

INSTANTIATE_TEST_SUITE_P(Roads, PeerMarkupFloodFromAQuoteServer,
                         testing::Range(0, static_cast<int>(QuoteServerRoads().size())),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(
                                 QuoteServerRoads()[static_cast<std::size_t>(info.param)].name);
                         });

namespace {

// The older regional server's tick index of stock 10000: `pages` pages of
// `zeros` zero bytes each, flagged to be kept in memory; the host's request
// that asks for it once the quotes flow; the server's line in the list.
std::string OlderTickIndex(int pages, int zeros)
{
    return "7:20:older=1,olderkey=1000,oldertickpages=" + std::to_string(pages) +
           ",olderzeros=" + std::to_string(zeros);
}
QStringList AskTickIndex()
{
    return {"--send-on", "\"L\":\"10000\"", "201:TW10000,0"};
}
constexpr const char* kOlderServer = "<S1 ID=\"7\" L=\"TW\" N=\"Older\"/>";

} // namespace

// A regional server's tick index of 300 pages, each one tick and 53,000
// bytes of 0x00 (each a zero-word block: one more tick, 53,001 in a page of
// 53,044 bytes), of the older service's stock 10000, whose ticks the host
// asks for once that stock reached it in the code table. The pages come two
// at a time as they are asked for, and the frame of them once all came.
// Mended: every page's ticks were gathered before the frame was judged
// (+1,096 MB and 12.7 s, and then the frame refused). One page's ticks fill
// the frame: it reaches the host with one line for the 299 pages left out,
// the quotes reach the host, the driver's peak since its start stays within
// the driver's 80 MB above what it holds once they flow (the pages are
// flagged to be kept in memory: the store's part counts), and the host's quit
// ends it.
TEST(PeerMarkupFloodEndToEnd, ATickIndexOfDegeneratePagesBuildsOneFrameAndTheQuotesFlow)
{
    constexpr int kPages = 300;
    constexpr int kZeros = 53000;
    QTemporaryDir folder;
    DriverRun d(folder, "", "10001", OlderTickIndex(kPages, kZeros), AskTickIndex(), kOlderServer);
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    const std::string line = "tick index of stock 10000: " + std::to_string(kPages - 1) + " of " +
                             std::to_string(kPages) + " pages left out (0-" + std::to_string(kPages - 2) +
                             ")";
    const bool shownBefore = ReadText(d.log).find(line) != std::string::npos;
    // The frame is built on the thread that hands the quotes over: the
    // quotes keep reaching the host meanwhile.
    const long long longest = ExpectQuotesFlowUntilLogged(d, driver, line, kShowBoundMs, "tick", shownBefore);
    std::printf("tick index: the driver's longest gap of its own %lld ms%s\n", longest,
                shownBefore ? " (the pages came before the quotes)" : "");
    // The newest page's ticks and the identity item, in one frame.
    EXPECT_FALSE(d.run
                     ->WaitForLine("\"kind\":303,\"sub_type\":256,\"count\":" + std::to_string(kZeros + 2),
                                   kShowBoundMs)
                     .empty());
    EXPECT_EQ(CountOf(ReadText(d.log), "tick index of stock"), 1) << LinesWith(ReadText(d.log), "tick");
    ExpectQuotesWithinTheBound(d, driver, "tick index", kDriverBound);
}

// The same index of 10,000 pages (530 MB), each flagged to be kept in memory.
// Mended: the store kept every page's bytes until the quit (+536 MB), though
// the frame was bounded; then it kept all it could not hold in its file
// (a data.st of 536 MB, 1.33 GB written, and the syncs of the file on the
// thread that takes the pages: under load the pages took minutes to come, and
// the quotes stood still for the syncs at the frame's line). The store holds
// what servers flag in memory within its bound and keeps the rest in its file
// within the file's own bound (64 MiB in a run), emptying what would pass it,
// and the frame lets its pages go: the frame of the newest page reaches the
// host with the one line for the pages left out, one line for each of the
// store's bounds, the quotes keep flowing, the driver's peak since its start
// stays within the driver's growth bound (the README's 80 MB) above what it
// held when the quotes first reached the host, and the store's file within
// its bound (and the room of its own pages beside them) once the driver ended.
TEST(PeerMarkupFloodEndToEnd, ATickIndexOfTenThousandPagesKeptInMemoryGrowsTheDriverWithinTheBound)
{
    constexpr int kPages = 10000;
    constexpr int kZeros = 53000;
    QTemporaryDir folder;
    DriverRun d(folder, "", "10001", OlderTickIndex(kPages, kZeros), AskTickIndex(), kOlderServer,
                20 * kRunBoundMs);
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    // What the driver holds once the quotes flow, the pages then mostly to come.
    const std::int64_t idle = ResidentBytes(driver);
    const std::string line = "tick index of stock 10000: " + std::to_string(kPages - 1) + " of " +
                             std::to_string(kPages) + " pages left out";
    GrowingLogCount logged(d.log, line);
    const bool shownBefore = logged.Now() > 0;
    // The pages come as fast as the machine serves them (a sanitized build on
    // busy cores takes minutes): the wait lasts while quotesim is asked for
    // more, and the quotes are watched all along.
    QuoteGaps gaps(*d.run, {d.quotesim->ProcessId(), driver, d.run->m_process.processId()});
    qint64 asked = QFileInfo(d.quoteLog).size();
    QElapsedTimer still;
    still.start();
    EXPECT_TRUE(gaps.Until(
        [&] {
            if (logged.Now() > 0)
                return true;
            if (const qint64 now = QFileInfo(d.quoteLog).size(); now != asked) {
                asked = now;
                still.restart();
            }
            return still.elapsed() > kShowBoundMs;
        },
        20 * kRunBoundMs));
    ASSERT_GT(logged.Now(), 0) << LinesWith(ReadText(d.log), "tick");
    const int frames = QuoteFrames(*d.run);
    EXPECT_TRUE(gaps.Until([&] { return QuoteFrames(*d.run) > frames + 2; }, kShowBoundMs));
    std::string figures;
    const long long longest = gaps.LongestOwn(&figures);
    if (!shownBefore) {
        EXPECT_LE(longest, kAnswerBoundMs) << "a gap between two quote frames reaching the host: " << figures;
    }
    EXPECT_FALSE(d.run
                     ->WaitForLine("\"kind\":303,\"sub_type\":256,\"count\":" + std::to_string(kZeros + 2),
                                   kShowBoundMs)
                     .empty());
    EXPECT_EQ(CountOf(ReadText(d.log), "tick index of stock"), 1) << LinesWith(ReadText(d.log), "tick");
    EXPECT_EQ(CountOf(ReadText(d.log), "the node store holds "), 1)
        << LinesWith(ReadText(d.log), "node store");
    EXPECT_EQ(CountOf(ReadText(d.log), "the node store's file holds "), 1)
        << LinesWith(ReadText(d.log), "node store");
    const std::int64_t peak = PeakResidentBytes(driver);
    std::printf("tick index of %d pages: the driver's longest gap of its own %lld ms; %s, growth %lld MB\n",
                kPages, longest, Figures(driver, idle).c_str(), static_cast<long long>((peak - idle) >> 20));
    EXPECT_GT(peak, 0);
#ifdef TP_PROCESS_MEMORY_ASAN
    // Under AddressSanitizer the 530 MB the index passes through leave more
    // resident than the common bound's share: their shadow and redzones, and
    // the chunks the quarantine hands back to the allocator, which keeps
    // them. It grows with the machine's load (421 MB on busy cores; beside
    // other tests 453 to 459 MB, where the plain driver grew 44 to 49 MB of
    // its 80): a quarter of the bytes passed more.
    constexpr std::int64_t kPassedUnderAsan = std::int64_t{kPages} * kZeros / 4;
#else
    constexpr std::int64_t kPassedUnderAsan = 0;
#endif
    EXPECT_LE(peak - idle, kDriverBound + kPassedUnderAsan) << Figures(driver, idle);
    d.Finish();
    // The file and its log as the driver left them (a clean end folds the log in).
    const std::int64_t stored =
        QFileInfo(d.home + "/data/data.st").size() + QFileInfo(d.home + "/data/data.st-wal").size();
    std::printf("tick index of %d pages: the store's file %lld MB\n", kPages,
                static_cast<long long>(stored >> 20));
    constexpr auto kFileBound = static_cast<std::int64_t>(node_memory::kSpilledBytes);
    EXPECT_LE(stored, kFileBound + kFileBound / 16);
}

// The portal's answer at the start: 4 MiB of tiny elements as the market
// information. It is refused with its line, the start goes on, the quotes
// reach the host, and the driver's peak since its start stays within 64 MB
// above what it holds once they flow.
TEST(PeerMarkupFloodEndToEnd, ThePortalsAnswerOfTinyElementsIsRefusedAndTheStartGoesOn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(WriteText(folder.filePath("marketinfo.xml"),
                          Filled("<WrenTrader V=\"3\"><MS>SH</MS>", "</WrenTrader>", kLongestAnswer)));
    DriverRun d(folder, "answer /server_v4/marketinfoupdate.php type=text/xml body=file:marketinfo.xml\n",
                "10001");
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    const std::string text = ReadText(folder.filePath("marketinfo.xml"));
    const std::string lines[] = {"peer's answer of " + std::to_string(text.size()) +
                                 " bytes is dropped, unread"};
    for (const std::string& line : lines)
        EXPECT_TRUE(WaitFor([&] { return ReadText(d.log).find(line) != std::string::npos; }, kShowBoundMs))
            << line << "\n"
            << LinesWith(ReadText(d.log), "answer");
    ExpectQuotesWithinTheBound(d, driver, "portal answers");
}

// The free-user sign-in of product 131 (a saved user who signs in by
// himself): the portal answers with 4 MiB of tiny elements. The answer is not
// read past its bound, with its line; an unreadable answer holds the start
// not back, so the user signs in and the quotes reach the host, and the
// driver's peak since its start stays within 64 MB above what it holds once
// they flow.
TEST(PeerMarkupFloodEndToEnd, AFreeUsersSignInAnswerOfTinyElementsIsCutAndTheStartGoesOn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir().mkpath(folder.filePath("home")));
    UserSettings user;
    user.userName = "alice";
    user.saveUser = 1;
    user.savePass = 1;
    user.autoSignIn = 1;
    ASSERT_TRUE(WritePrivateSettingsFile(
        folder.filePath("home/user.set").toStdString(),
        UserSetFile::Encode(user, 2, CSettingsManager::EncryptText("secret", "alice"), "")));
    ASSERT_TRUE(
        WriteText(folder.filePath("answer.xml"), Filled("<ret stat=\"ok\">1", "</ret>", kLongestAnswer)));
    DriverRun d(folder, "answer /bglogin.aspx type=text/xml body=file:answer.xml\n", "131");
    ASSERT_GT(d.portal->port, 0);
    const std::string line = "the answer is longer than 65536 bytes; not read";
    EXPECT_TRUE(WaitFor([&] { return ReadText(d.log).find(line) != std::string::npos; }, kShowBoundMs))
        << LinesWith(ReadText(d.log), "answer");
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    ExpectQuotesWithinTheBound(d, driver, "free-user answer");
}

// The portal's advertisement page: 2 MiB of unclosed "<b>" (Qt's rich text
// took a time growing with the square of their number, about an hour for
// these, on the thread that serves the sessions). The pane shows the page's
// bounded markup with one line for each time it is fetched, the quotes reach
// the host, the driver's peak since its start stays within 64 MB above what
// it holds once they flow, and the host's quit ends it.
TEST(PeerMarkupFloodEndToEnd, APortalPageOfNestedBoldIsBoundedAndTheQuotesFlow)
{
    QTemporaryDir folder;
    std::string page;
    while (page.size() + 3 <= std::size_t{2} << 20)
        page += "<b>";
    ASSERT_TRUE(WriteText(folder.filePath("nested.html"), page));
    DriverRun d(folder, "answer /server_v4/ad.php type=text/html body=file:nested.html\n", "10001");
    const std::string line = "/server_v4/ad.php: page of " + std::to_string(page.size()) +
                             " bytes: " + std::to_string(page.size() / 3 - 32) +
                             " elements deeper than 32 are left out";
    EXPECT_TRUE(WaitFor([&] { return ReadText(d.log).find(line) != std::string::npos; }, kShowBoundMs))
        << LinesWith(ReadText(d.log), "ad.php");
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    ExpectQuotesWithinTheBound(d, driver, "portal page");
    EXPECT_EQ(CountOf(ReadText(d.log), line),
              CountOf(ReadText(folder.filePath("hf.log")), "\"path\":\"/server_v4/ad.php\""))
        << "one line for each time the page is shown";
}

namespace {

// How long after it is asked the portal answers the advertisement page: once
// the quotes flow, within the view's 30 s without progress.
constexpr int kAdDelayMs = 20000;

// An advertisement page the portal answers with, and what the driver's line
// of it says was left out.
struct AdPageRoad
{
    const char* name;
    std::string page;
    std::string cut;
};

// `pipe`: a pipe the page names.
std::vector<AdPageRoad> AdPageRoads(const std::string& pipe)
{
    std::string names = "<body id=1><img src=\"file:///dev/zero\"><img src=\"file://" + pipe +
                        "\"><p style=\"background-image:url(file://" + pipe +
                        ")\">x</p><link rel=\"stylesheet\" type=\"text/css\" href=\"file://" + pipe + "\">";
    const std::string picture = page_test::DeclaringDataPicture(5500);
    for (int i = 0; i < 16; ++i)
        names += "<img src=\"" + picture + "\">";
    return {
        {"FilesAPipeAndDataPictures", names + "</body>",
         "20 addresses of images, backgrounds and sheets that the view does not fetch are left out"},
        {"LengthsThatRunOn",
         "<body id=1><table cellpadding=\"999999-9-9-9\"><tr><td>x</td></tr></table></body>",
         "1 lengths and style declarations or rules not read as Qt reads them are left out"},
    };
}

class AnAdvertisementPage : public testing::TestWithParam<int>
{
};

} // namespace

// Mended: Qt loaded what the advertisement page named itself: file:///dev/zero
// took the driver past 2 GB in 16 s, a pipe held its user-interface thread in
// its open, sixteen "data:" pictures of 5 KB that declare 5,500 by 5,500
// pixels took 1,944 MB and 16.6 s; cellpadding="999999-9-9-9" was written
// "999999000", and Qt's layout did not end. Now the pane shows the page
// without them, with one line each time it is shown; nothing is opened, the
// driver's peak stays within 64 MB above what it holds once the quotes flow,
// the quotes keep reaching the host with no gap of the driver's own past a
// second, and the host's quit ends it.
TEST_P(AnAdvertisementPage, IsShownWithinItsBoundsAndTheQuotesFlow)
{
    QTemporaryDir folder;
    const std::string pipe = folder.filePath("pipe").toStdString();
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/mkfifo", {pipe}));
    const AdPageRoad road = AdPageRoads(pipe)[static_cast<std::size_t>(GetParam())];
    ASSERT_TRUE(WriteText(folder.filePath("ad.html"), road.page));
    DriverRun d(folder,
                "answer /server_v4/ad.php delay=" + std::to_string(kAdDelayMs) +
                    " type=text/html body=file:ad.html\n",
                "10001");
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    const COpenWatch watch(pipe, driver);
    const std::string line = "/server_v4/ad.php: page of " + std::to_string(road.page.size()) + " bytes: ";
    const bool shownBefore = CountOf(ReadText(d.log), line) > 0;
    const long long longest =
        ExpectQuotesFlowUntilLogged(d, driver, line, 2 * kShowBoundMs, "ad.php", shownBefore);
    std::printf("%s: the driver's longest gap of its own %lld ms%s\n", road.name, longest,
                shownBefore ? " (the page came before the quotes)" : "");
    EXPECT_NE(LinesWith(ReadText(d.log), line).find(road.cut), std::string::npos)
        << LinesWith(ReadText(d.log), "ad.php");
    EXPECT_FALSE(watch.PipeOpened());
    EXPECT_FALSE(watch.ZeroOpened());
    ExpectQuotesWithinTheBound(d, driver, road.name);
    EXPECT_EQ(CountOf(ReadText(d.log), line),
              CountOf(ReadText(folder.filePath("hf.log")), "\"path\":\"/server_v4/ad.php\""))
        << "one line for each time the page is shown";
}

INSTANTIATE_TEST_SUITE_P(Roads, AnAdvertisementPage,
                         testing::Range(0, static_cast<int>(AdPageRoads("").size())),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(AdPageRoads("")[static_cast<std::size_t>(info.param)].name);
                         });

namespace {

// An advertisement page within every bound of the markup and its style model
// that Qt takes long over.
struct SlowPageRoad
{
    const char* name;
    std::string page;
};

std::vector<SlowPageRoad> SlowPageRoads()
{
    return {
        {"ClassOfManyWords", page_test::ClassWordsPage()},
        {"SheetsOfOneRule", page_test::OneRuleSheetsPage()},
        {"AncestorRules", page_test::AncestorRulesPage()},
    };
}

class AnAdvertisementPageQtTakesLongOver : public testing::TestWithParam<int>
{
};

} // namespace

// Mended: Qt read and laid out the advertisement page on the thread that
// serves the quotes: one rule of 5,000 ".a" selectors over one <b> whose
// class holds 55,000 words held the quotes for 13 s, 1,360 sheets of one rule
// over 1,360 <br> for 2 s. Now Qt reads the page on a thread of its own within
// a budget of processor time: from the page's answer until Qt has read it
// (its line: cut by the model or refused past the budget; a page shown whole
// has none, and Qt has read it within seconds) the quotes keep reaching the
// host with no gap of the driver's own past a second (the user-interface
// thread, which serves them, answers), the page has at most its one line each
// time it is fetched, the driver's peak stays within 64 MB above what it holds
// once they flow, and the host's quit ends it, whatever Qt still reads.
TEST_P(AnAdvertisementPageQtTakesLongOver, IsReadOffTheQuotesThreadAndTheQuotesFlow)
{
    // How long after its answer Qt has read a page on a loaded machine.
    constexpr int kReadMs = 15000;
    const SlowPageRoad road = SlowPageRoads()[static_cast<std::size_t>(GetParam())];
    QTemporaryDir folder;
    ASSERT_TRUE(WriteText(folder.filePath("ad.html"), road.page));
    DriverRun d(folder,
                "answer /server_v4/ad.php delay=" + std::to_string(kAdDelayMs) +
                    " type=text/html body=file:ad.html\n",
                "10001");
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    const QString asked = folder.filePath("hf.log");
    const std::string path = "\"path\":\"/server_v4/ad.php\"";
    const std::string line = "/server_v4/ad.php: page of " + std::to_string(road.page.size()) + " bytes: ";
    QuoteGaps gaps(*d.run, {d.quotesim->ProcessId(), driver, d.run->m_process.processId()});
    ASSERT_TRUE(gaps.Until([&] { return CountOf(ReadText(asked), path) > 0; }, kShowBoundMs));
    const bool shownBefore = CountOf(ReadText(d.log), line) > 0;
    gaps.Until([&] { return ReadText(d.log).find(line) != std::string::npos; }, kAdDelayMs + kReadMs);
    const int frames = QuoteFrames(*d.run);
    EXPECT_TRUE(gaps.Until([&] { return QuoteFrames(*d.run) > frames + 2; }, kShowBoundMs));
    std::string figures;
    const long long longest = gaps.LongestOwn(&figures);
    if (!shownBefore) {
        EXPECT_LE(longest, kAnswerBoundMs) << "a gap between two quote frames reaching the host: " << figures;
    }
    std::printf("%s: the driver's longest gap of its own %lld ms%s; %s\n", road.name, longest,
                shownBefore ? " (the page came before the quotes)" : "",
                LinesWith(ReadText(d.log), line).c_str());
    ExpectQuotesWithinTheBound(d, driver, road.name);
    EXPECT_LE(CountOf(ReadText(d.log), line), CountOf(ReadText(asked), path))
        << "at most one line each time the page is fetched";
}

INSTANTIATE_TEST_SUITE_P(Roads, AnAdvertisementPageQtTakesLongOver,
                         testing::Range(0, static_cast<int>(SlowPageRoads().size())),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(SlowPageRoads()[static_cast<std::size_t>(info.param)].name);
                         });

namespace {

// A file of the program folder that another member of its group put in the
// place of the rule file "specialrule.xml" before the start: what it is, and
// why the driver's line says it is not read.
struct FolderFileRoad
{
    const char* name;
    bool (*make)(const std::string& path);
    const char* why;
};

std::vector<FolderFileRoad> FolderFileRoads()
{
    return {
        {"Pipe",
         [](const std::string& path) { return shared_folder_test::RunTool("/usr/bin/mkfifo", {path}); },
         "is no regular file"},
        {"LinkToDevZero",
         [](const std::string& path) {
             std::error_code error;
             std::filesystem::create_symlink("/dev/zero", path, error);
             return !error;
         },
         "is a link, which is not followed"},
    };
}

class ASettingsFileOfAGroupMember : public testing::TestWithParam<int>
{
};

} // namespace

// Mended: the settings files were read whole through links with QFile. As a
// link to /dev/zero the rule file took the driver past 2 GB; as a pipe it held
// the driver in its open, and the host's quit was not obeyed. Each is refused
// with one line: the driver starts, the quotes reach the host, its peak since
// the start stays within 64 MB above what it holds once they flow, and the
// host's quit ends it.
TEST_P(ASettingsFileOfAGroupMember, IsRefusedWithOneLineAndTheStartGoesOn)
{
    const FolderFileRoad road = FolderFileRoads()[static_cast<std::size_t>(GetParam())];
    QTemporaryDir folder;
    ASSERT_TRUE(QDir().mkpath(folder.filePath("home")));
    const std::string rules = folder.filePath("home/specialrule.xml").toStdString();
    ASSERT_TRUE(road.make(rules)) << rules;
    DriverRun d(folder,
                "answer /server_v4/marketinfoupdate.php type=text/xml body=text:<WrenTrader "
                "V=\"3\"><MS>SH</MS><Market L=\"SH\" Open=\"0930\" Close=\"1500\"/></WrenTrader>\n",
                "10001");
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    // The rule file is read before the log is switched on: its line is in the error log.
    const QString errors = folder.filePath("home/log/tickpump_error.inf");
    const std::string line = "the settings file " + rules + " " + road.why;
    EXPECT_TRUE(WaitFor([&] { return ReadText(errors).find(line) != std::string::npos; }, kShowBoundMs))
        << line << "\n"
        << ReadText(errors);
    EXPECT_EQ(CountOf(ReadText(errors), "specialrule.xml"), 1) << ReadText(errors);
    ExpectQuotesWithinTheBound(d, driver, road.name);
}

INSTANTIATE_TEST_SUITE_P(Roads, ASettingsFileOfAGroupMember,
                         testing::Range(0, static_cast<int>(FolderFileRoads().size())),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(FolderFileRoads()[static_cast<std::size_t>(info.param)].name);
                         });

namespace {

// A picture of 1 by 999,000 pixels, a PNG of 2 KB.
std::string TallPicture()
{
    const QByteArray rows(2 * 999000, '\0');
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&](const char* kind, const std::string& data) {
        auto u32 = [](std::uint32_t value) {
            return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                               static_cast<char>(value >> 8), static_cast<char>(value)};
        };
        const std::string named = std::string(kind, 4) + data;
        png += u32(static_cast<std::uint32_t>(data.size())) + named +
               u32(static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(named.data()), static_cast<uInt>(named.size()))));
    };
    const std::string head =
        std::string("\0\0\0\x01", 4) + std::string("\0\x0f\x3e\x58", 4) + std::string("\x01\0\0\0\0", 5);
    chunk("IHDR", head);
    const QByteArray packed = qCompress(rows, 9).mid(4); // Qt's head of 4 bytes off: a zlib stream
    chunk("IDAT", packed.toStdString());
    chunk("IEND", "");
    return png;
}

// A page whose layout Qt never ended: one character a line of the C059 face,
// bold, 100 pixels and line-height:4, in a cell one pixel wide, as much as
// the page's text budget keeps (7.2 million pixels down), its padding in ems
// as far as the lengths' budget lets it; the picture above it passes Qt's
// range of 2^23 pixels.
std::string EndlessPage()
{
    return "<body id=1><img src=\"/server_v4/tall.png\"><table><tr><td width=\"1\" style=\"font-family:C059;"
           "font-weight:bold;font-size:100px;line-height:4;padding-bottom:6500em\">" +
           std::string(20000, 'x') + "</td></tr></table></body>";
}

class AnAdvertisementPageWhoseLayoutNeverEnds : public testing::TestWithParam<int>
{
};

} // namespace

// Mended: served as the portal's advertisement, a page within every bound of
// the model whose picture takes Qt's layout past its range (with the page or
// 3 s after it) held the user-interface thread for good: the host received
// no quote from then on, and the driver did not end at the host's quit. Now
// the page's child works on it: the driver's own part of every gap between
// quotes stays within a second, the window answers the host's commands
// within a second, the page's line says which limit ended its child, and
// the driver ends within 5 s of the host's quit.
TEST_P(AnAdvertisementPageWhoseLayoutNeverEnds, CostsTheDriverNothing)
{
    constexpr qint64 kEndMs = 5000;
    const int late = GetParam();
    QTemporaryDir folder;
    const std::string page = EndlessPage();
    ASSERT_TRUE(WriteText(folder.filePath("ad.html"), page));
    ASSERT_TRUE(WriteText(folder.filePath("tall.png"), TallPicture()));
    // The host asks whether the driver started, every second while the page comes.
    QStringList asks;
    for (int ms = 10000; ms <= 50000; ms += 1000)
        asks << "--send-after" << QString::number(ms) << "107";
    DriverRun d(folder,
                "answer /server_v4/ad.php delay=" + std::to_string(kAdDelayMs) +
                    " type=text/html body=file:ad.html\nanswer /server_v4/tall.png delay=" +
                    std::to_string(late) + " type=image/png body=file:tall.png\n",
                "10001", "1:10", asks);
    const std::int64_t driver = d.StartPush();
    ASSERT_GT(driver, 0) << d.run->Output();
    const std::string line = "/server_v4/ad.php: page of " + std::to_string(page.size()) + " bytes: ";
    // Past its processor's budget, or on a busy machine its wall clock's
    // (the child yields the processor to the driver).
    const std::string ended = "its process took more than ";
    // Each command the host sent, and how long the driver took to answer it.
    std::size_t seen = 0;
    std::vector<qint64> sent;
    long long slowest = 0;
    int answered = 0;
    QElapsedTimer clock;
    clock.start();
    auto looked = [&] {
        for (; seen < d.run->m_lines.size(); ++seen) {
            const std::string& said = d.run->m_lines[seen];
            if (said.find("\"event\":\"sent\",\"code\":107") != std::string::npos)
                sent.push_back(clock.elapsed());
            if (said.find("\"type\":\"reply\",\"code\":107") != std::string::npos && !sent.empty()) {
                slowest = std::max(slowest, clock.elapsed() - sent.front());
                sent.erase(sent.begin());
                ++answered;
            }
        }
        return !sent.empty() && clock.elapsed() - sent.front() > kAnswerBoundMs
                   ? clock.elapsed() - sent.front()
                   : 0;
    };
    QuoteGaps gaps(*d.run, {d.quotesim->ProcessId(), driver, d.run->m_process.processId()});
    long long unanswered = 0;
    EXPECT_TRUE(gaps.Until(
        [&] {
            unanswered = std::max(unanswered, looked());
            return LinesWith(ReadText(d.log), line).find(ended) != std::string::npos;
        },
        kAdDelayMs + 2 * kShowBoundMs))
        << LinesWith(ReadText(d.log), "ad.php");
    const int frames = QuoteFrames(*d.run);
    EXPECT_TRUE(gaps.Until(
        [&] {
            unanswered = std::max(unanswered, looked());
            return QuoteFrames(*d.run) > frames + 2 && answered > 0;
        },
        kShowBoundMs));
    std::string figures;
    const long long longest = gaps.LongestOwn(&figures);
    std::printf(
        "the page, its picture %d ms late: the driver's longest gap of its own %lld ms (the longest at "
        "the host %lld ms); the host's commands answered within %lld ms; %s\n",
        late, longest, static_cast<long long>(gaps.Longest()), slowest,
        LinesWith(ReadText(d.log), line).c_str());
    EXPECT_LE(longest, kAnswerBoundMs) << "a gap between two quote frames reaching the host: " << figures;
    EXPECT_GT(answered, 0);
    EXPECT_LE(std::max(slowest, unanswered), kAnswerBoundMs) << "the host's command 107, answered";
    // What the view cut of the page once its child had read it, and its end when
    // the picture came: at most two lines, the last naming the limit.
    EXPECT_LE(CountOf(ReadText(d.log), line), 2) << LinesWith(ReadText(d.log), "ad.php");
    // The host's quit ends the driver.
    QElapsedTimer quit;
    quit.start();
    d.run->Finish();
    EXPECT_FALSE(d.run->WaitForLine("\"event\":\"driver_ended\"", 30000).empty()) << d.run->Output();
    EXPECT_LE(quit.elapsed(), kEndMs) << "the driver ended after the host's quit";
    EXPECT_TRUE(d.run->m_process.waitForFinished(30000));
    CHostSim::RemoveLinkObjects(d.run->NumberAfter(d.run->WaitForLine("\"event\":\"host\"", 0), "pid"));
}

INSTANTIATE_TEST_SUITE_P(Picture, AnAdvertisementPageWhoseLayoutNeverEnds, testing::Values(0, 3000),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("WithThePage")
                                                    : std::string("ThreeSecondsLate");
                         });

#endif
