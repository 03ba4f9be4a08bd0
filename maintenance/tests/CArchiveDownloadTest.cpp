// The regional edition's archive downloads (F10 and monthly revenue) against
// a local HTTP peer: what each answer leaves in the host's DATA folder, the
// program folder and the page, and the state it ends in.
#include "maintenance/CArchiveDownload.h"

#include "maintenance/CArchiveStage.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/MaintenanceStart.h"
#include "maintenance/tests/ArchiveTestSupport.h"
#include "platform/FolderLock.h"
#include "settings/IHostControl.h"
#include "testsupport/CFakeClock.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace download_test;
namespace fs = std::filesystem;

// Records what the download tells its page. ArchiveText gives the key back as the text, so the
// tests compare keys such as "DownF10Complete" and do not depend on the wording shown to a user.
class FakeOwner final : public IArchiveOwner
{
public:
    CodedText ArchiveText(const char* key) override { return GbkText(key); }
    void ShowLog(const std::string& text) override { log.push_back(text); }
    void ShowStatus(const std::string& text) override { status.push_back(text); }
    void ShowMessageBox(const CodedText& text) override { boxes.push_back(text.bytes); }

    std::vector<std::string> log, status, boxes;
};

const std::string kGoodZip = MakeZip({{"F10/600000.txt", "profile"}, {"F10/000001.txt", "other"}});

class ArchiveFixture : public ::testing::Test
{
protected:
    // Has to come before Start: it gives the download its page and the two folders, the program
    // folder first and the host's folder second.
    void Begin(CArchiveDownload& download)
    {
        download.SetOwner(&owner);
        download.SetFolders({tree.app, tree.host});
    }
    bool RunToEnd(CArchiveDownload& download, HttpPeer& peer)
    {
        // False has two meanings here: Start refused, or the download was still running when the
        // wait ran out. The wait also pumps the event loop on which the peer answers, so nothing
        // arrives without it.
        if (!download.Start(peer.Base()))
            return false;
        return WaitFor([&] { return download.State() != kArchiveRunning; }, 10000);
    }

    // Each test gets a fresh tree and owner. Both outlive the downloads, which are locals of the
    // test bodies and are given the owner's address.
    HostTree tree;
    FakeOwner owner;
};

struct AnswerCase
{
    const char* name;
    std::string answer; // the script's answer for /f10.zip
    std::map<std::string, std::string> files;
    std::int32_t state;
    std::vector<std::string> status;
    std::vector<std::string> boxes;
    // Whether f10.zip still stands in the program folder at the end. It does when a whole body
    // arrived but could not be unpacked; a good archive is removed after unpacking, and an error
    // answer never gets that name.
    bool zipStays;
};

TEST_F(ArchiveFixture, EachAnswerEndsInItsStateWithItsText)
{
    // A missing archive is told to the user in the status and a box, whether the server says so by
    // its status or by a page titled 404 in a 200. With chunk=7 that title arrives as "xx<TITL",
    // "E>404 N", "ot Foun" and so on, so a search within single chunks would miss it. The 500 and
    // the empty body end without any text.
    const std::vector<AnswerCase> cases = {
        {"a good archive",
         "body=file:good.zip",
         {{"good.zip", kGoodZip}},
         kArchiveComplete,
         {"DownF10Complete"},
         {},
         false},
        {"404",
         "status=404 body=text:<html>gone</html>",
         {},
         kArchiveEnded,
         {"DownF10ServerClose"},
         {"DownF10ServerClose"},
         false},
        {"500", "status=500 body=text:oops", {}, kArchiveEnded, {}, {}, false},
        {"the 404 page in a 200",
         "body=text:<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD></HTML>",
         {},
         kArchiveEnded,
         {"DownF10ServerClose"},
         {"DownF10ServerClose"},
         false},
        {"the 404 title split over chunks",
         "length=chunked chunk=7 body=text:xx<TITLE>404 Not Found</TITLE>yy",
         {},
         kArchiveEnded,
         {"DownF10ServerClose"},
         {"DownF10ServerClose"},
         false},
        {"an empty 200", "body=text:", {}, kArchiveEnded, {}, {}, false},
        {"no zip", "body=text:this is no archive", {}, kArchiveEnded, {"DownF10UnzipFailed"}, {}, true},
        {"a climbing entry",
         "body=file:evil.zip",
         {{"evil.zip", MakeZip({{"a.txt", "a"}, {"../x", "evil"}})}},
         kArchiveEnded,
         {"DownF10UnzipFailed"},
         {},
         true},
    };
    for (const auto& c : cases) {
        // The cases share one tree. Without this, the files of the good archive or an f10.zip that
        // an earlier case left would be counted against the next one.
        fs::remove_all(tree.Host("DATA"));
        fs::remove(tree.App("f10.zip"));
        owner = FakeOwner{};
        HttpPeer peer("answer /f10.zip " + c.answer + "\n", c.files);
        CDownloadHttpF10 download;
        Begin(download);
        ASSERT_TRUE(RunToEnd(download, peer)) << c.name;
        EXPECT_EQ(download.State(), c.state) << c.name;
        EXPECT_EQ(owner.status, c.status) << c.name;
        EXPECT_EQ(owner.boxes, c.boxes) << c.name;
        EXPECT_EQ(fs::exists(tree.App("f10.zip")), c.zipStays) << c.name;
        // Unpacked below DATA, the entry "../x" would land here, directly in the host's folder.
        // The harmless a.txt packed before it must not appear either, which the check for an empty
        // DATA covers.
        EXPECT_FALSE(fs::exists(tree.host + "/x")) << c.name;
        const auto data = FilesBelow(tree.Host("DATA"));
        if (c.state == kArchiveComplete)
            EXPECT_EQ(data, (std::vector<std::string>{"F10/000001.txt", "F10/600000.txt"})) << c.name;
        else
            EXPECT_TRUE(data.empty()) << c.name << ": a failed archive leaves nothing in DATA";
        // No body file is left behind in the program folder.
        for (const auto& file : FilesBelow(tree.app))
            EXPECT_EQ(file, "f10.zip") << c.name;
    }
}

// Root writes anywhere, so the archive is kept from its file by what stands in
// the way: the program folder being a file, or a folder named like the archive.
TEST_F(ArchiveFixture, AnArchiveThatCannotBeWrittenEndsWithItsLogLineAndNothingIsLost)
{
    struct Case
    {
        const char* name;
        std::string programDir;
        std::map<std::string, std::string> programFiles; // below the host's folder, before and after
        const char* logLine;
        std::vector<std::string> status;
    };
    // The two obstacles fail at different points. Without a program folder the user gets the
    // unpacking text; with a folder in the archive's place only the log line tells of it. The log
    // lines are looked for as parts of the output, so the second may end in whatever reason the
    // system gives.
    const Case cases[] = {
        {"the program folder is a file",
         tree.Host("plain"),
         {{"plain", "mine"}},
         "open F10.zip failed. error message: no program folder.",
         {"DownF10UnzipFailed"}},
        {"a folder stands where f10.zip goes",
         tree.app,
         {{"System/f10.zip/inside.txt", "mine"}},
         "open F10.zip failed. error message: writing ",
         {}},
    };
    HttpPeer peer("answer /f10.zip body=file:good.zip\n", {{"good.zip", kGoodZip}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the host's folder takes the program folder with it, so that one is made again.
        // Starting from nothing matters because the whole tree is compared below, and the first
        // case's "plain" would otherwise show up in the second.
        fs::remove_all(tree.host);
        fs::create_directories(tree.app);
        WriteFile(tree.Host("DATA/F10/600000.txt"), "older profile");
        for (const auto& [name, bytes] : c.programFiles)
            WriteFile(tree.Host(name), bytes);
        owner = FakeOwner{};
        CDownloadHttpF10 download;
        download.SetOwner(&owner);
        download.SetFolders({c.programDir, tree.host});
        // The log line goes to stderr and not to the owner. The result is kept and asserted only
        // after the capture has ended, since an ASSERT that returned in between would leave stderr
        // captured for the tests that follow.
        testing::internal::CaptureStderr();
        const bool ended = RunToEnd(download, peer);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(download.State(), kArchiveEnded);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(owner.status, c.status);
        // Compared with the status list on purpose: a text shown as status is logged for the page
        // as well, and where no status is shown the page's log stays empty too.
        EXPECT_EQ(owner.log, c.status);
        EXPECT_TRUE(owner.boxes.empty());
        // The DATA folder keeps what it had; what stood in the way stays as it was.
        EXPECT_EQ(FilesBelow(tree.Host("DATA")), std::vector<std::string>{"F10/600000.txt"});
        EXPECT_EQ(ReadFile(tree.Host("DATA/F10/600000.txt")), "older profile");
        // The list of everything that may exist below the host's folder afterwards: the older
        // profile and the obstacle. It is sorted because the vectors are compared element by
        // element.
        std::vector<std::string> expected = {"DATA/F10/600000.txt"};
        for (const auto& [name, bytes] : c.programFiles) {
            EXPECT_EQ(ReadFile(tree.Host(name)), bytes);
            expected.push_back(name);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesBelow(tree.host), expected) << "no body file is left behind";
    }
}

TEST_F(ArchiveFixture, TheMonthlyArchiveHasItsOwnNameAndTexts)
{
    // The test passes only the base address, so the requested path shows that the download class
    // supplies the archive's name. The entry month.dat has no folder of its own and therefore
    // lands directly in DATA.
    HttpPeer peer("answer /sandpiper.zip body=file:m.zip\n", {{"m.zip", MakeZip({{"month.dat", "1"}})}});
    CDownloadHttpMonth download;
    Begin(download);
    ASSERT_TRUE(RunToEnd(download, peer));
    EXPECT_EQ(download.State(), kArchiveComplete);
    EXPECT_EQ(owner.status, std::vector<std::string>{"DownMonthComplete"});
    EXPECT_EQ(ReadFile(tree.Host("DATA/month.dat")), "1");
    EXPECT_EQ(peer.Paths(), std::vector<std::string>{"/sandpiper.zip"});
}

TEST_F(ArchiveFixture, ALinkedDataFolderTakesNothing)
{
    CTempFolder outside;
    // DATA exists but leads out of the host's tree. The unpacking has to refuse the link and not
    // follow it, so the folder behind it is checked for files as well.
    fs::create_directory_symlink(outside.Path(), tree.Host("DATA"));
    HttpPeer peer("answer /f10.zip body=file:good.zip\n", {{"good.zip", kGoodZip}});
    CDownloadHttpF10 download;
    Begin(download);
    ASSERT_TRUE(RunToEnd(download, peer));
    EXPECT_EQ(download.State(), kArchiveEnded);
    EXPECT_TRUE(FilesBelow(outside.Path()).empty());
    EXPECT_EQ(owner.status, std::vector<std::string>{"DownF10UnzipFailed"});
}

TEST_F(ArchiveFixture, ArchivesOverTheCapsAreRefused)
{
    HttpPeer peer("answer /f10.zip body=file:big.zip\n",
                  {{"big.zip", MakeZip({{"a", std::string(4000, 'a')}, {"b", "b"}})}});
    struct Cap
    {
        const char* name;
        std::uint64_t body;
        ArchiveLimits limits;
    };
    // The archive has two entries that unpack to 4001 bytes, and its zip headers alone take more
    // than 100 bytes. So the first case exceeds the body cap of 100, the second the limit of one
    // entry, and the third the limit of 1000 unpacked bytes, with the other explicit caps left
    // wide enough not to interfere.
    for (const Cap& cap : {Cap{"body", 100, {}}, Cap{"entries", 1 << 20, {1, 1 << 20}},
                           Cap{"unpacked bytes", 1 << 20, {10, 1000}}}) {
        owner = FakeOwner{};
        CDownloadHttpF10 download;
        Begin(download);
        download.SetLimits(cap.body, cap.limits);
        ASSERT_TRUE(RunToEnd(download, peer)) << cap.name;
        EXPECT_EQ(download.State(), kArchiveEnded) << cap.name;
        EXPECT_EQ(owner.status, std::vector<std::string>{"DownF10UnzipFailed"}) << cap.name;
        EXPECT_TRUE(FilesBelow(tree.Host("DATA")).empty()) << cap.name;
    }
}

TEST_F(ArchiveFixture, ATrickleIsEndedByTheLifetime)
{
    CFakeClock clock;
    HttpPeer peer("answer /f10.zip trickle=1/50 body=file:good.zip\n", {{"good.zip", kGoodZip}});
    CDownloadHttpF10 download(&clock);
    Begin(download);
    // The lifetime is given in seconds and the clock moves in milliseconds, so advancing by
    // 121'000 passes the 120 by one second without the test having to wait for it.
    download.SetLifetime(120);
    ASSERT_TRUE(download.Start(peer.Base()));
    // The clock may move only once part of the body is there; otherwise the removal of a partial
    // body would not be exercised.
    ASSERT_TRUE(WaitFor([&] { return download.m_download.Received() > 0; }));
    // Bytes keep coming, so no receive time-out ends it; the lifetime does.
    clock.Advance(121'000);
    ASSERT_TRUE(WaitFor([&] { return download.State() != kArchiveRunning; }));
    EXPECT_EQ(download.State(), kArchiveEnded);
    EXPECT_EQ(owner.log, std::vector<std::string>{"DownF10TimeClose"});
    EXPECT_TRUE(FilesBelow(tree.app).empty()) << "the partial body is removed";
}

TEST_F(ArchiveFixture, PauseShowsTheUserCloseAndResumeFetchesFromTheStart)
{
    HttpPeer peer("answer /f10.zip trickle=64/100 body=file:good.zip\n", {{"good.zip", kGoodZip}});
    CDownloadHttpF10 download;
    Begin(download);
    ASSERT_TRUE(download.Start(peer.Base()));
    ASSERT_TRUE(WaitFor([&] { return download.m_download.Received() > 0; }));
    // Pause takes effect before it returns: the state, the text and the removed body are checked
    // without pumping the event loop again.
    download.Pause();
    EXPECT_EQ(download.State(), kArchivePaused);
    EXPECT_EQ(owner.log, std::vector<std::string>{"DownF10UserClose"});
    EXPECT_TRUE(FilesBelow(tree.app).empty());

    ASSERT_TRUE(download.Start(peer.Base()));
    ASSERT_TRUE(WaitFor([&] { return download.State() != kArchiveRunning; }, 20000));
    EXPECT_EQ(download.State(), kArchiveComplete);
    // Two requests, because the partial body was dropped at the pause: the second Start asks for
    // the whole archive again.
    EXPECT_EQ(peer.Paths().size(), 2u);

    download.Stop();
    EXPECT_EQ(download.State(), kArchiveComplete) << "a complete archive stays complete";
}

TEST_F(ArchiveFixture, WithoutItsPageNothingIsTakenOrShown)
{
    HttpPeer peer("answer /f10.zip body=file:good.zip\n", {{"good.zip", kGoodZip}});
    CDownloadHttpF10 download;
    download.SetFolders({tree.app, tree.host});
    ASSERT_TRUE(download.Start(peer.Base()));
    ASSERT_TRUE(WaitFor([&] { return !peer.Paths().empty(); }));
    // There is no event to wait for when nothing should happen, so the loop runs on for a while
    // after the request was seen. An answer that was wrongly taken would show up in the folders or
    // the state by then.
    Pump(300);
    EXPECT_EQ(download.State(), kArchiveRunning);
    EXPECT_TRUE(FilesBelow(tree.app).empty());
    EXPECT_TRUE(FilesBelow(tree.Host("DATA")).empty());
}

TEST_F(ArchiveFixture, AStartThatFailsEndsAtOnceWithTheFailureText)
{
    CDownloadHttpF10 download;
    Begin(download);
    // Start reports the failure itself, so the state and the text are there at once and neither a
    // peer nor a wait is needed.
    EXPECT_FALSE(download.Start("https://127.0.0.1:1"));
    EXPECT_EQ(download.State(), kArchiveEnded);
    EXPECT_EQ(owner.log, std::vector<std::string>{"DownF10ServerClose"});
}

} // namespace

namespace {

// Two hosts run from one installation: driver A downloads an archive while
// driver B (of the other host) starts in the same program folder.
TEST_F(ArchiveFixture, AStartBesideADownloadUnderWayLeavesItsBodyAndTheDownloadCompletes)
{
    // TakeAlone followed by Share leaves A with a shared hold. That is enough to keep B from
    // having the folder alone, while B can still share it.
    CProgramFolderLock aFolder; // A's start: it holds the folder for its life
    ASSERT_TRUE(aFolder.TakeAlone(tree.app));
    aFolder.Share();
    HttpPeer peer("answer /f10.zip trickle=64/20 body=file:good.zip\n", {{"good.zip", kGoodZip}});
    CDownloadHttpF10 download;
    Begin(download);
    ASSERT_TRUE(download.Start(peer.Base()));
    ASSERT_TRUE(WaitFor([&] { return download.m_download.Received() > 0; }));
    // The body is written under a temporary name that begins with ".download-". The listing is
    // kept so that it can be compared after B's start, which must not mistake this file for a
    // leftover.
    const auto body = FilesBelow(tree.app);
    ASSERT_EQ(body.size(), 1u);
    ASSERT_EQ(body[0].rfind(".download-", 0), 0u) << body[0];

    // StopWrenTrader counts its calls and answers 1; the count must stay 0, as B's start has no
    // reason to stop its host.
    class : public IHostControl
    {
    public:
        int StopWrenTrader() override { return ++stops, 1; }
        void ReStartWrenTrader() override {}
        void DeleteDataFile() override {}
        int stops = 0;
    } bHost;
    CProgramFolderLock bFolder;
    DataClearPeers peers;
    peers.appDir = tree.app;
    peers.parentDir = tree.host;
    peers.hostExePath = tree.host + "/WrenTrader";
    // False because A shares the folder. B then may not take up interrupted work, and this is what
    // protects A's unfinished body.
    EXPECT_FALSE(FinishMaintenanceAtStart(bHost, bFolder, peers));
    EXPECT_FALSE(bFolder.MayTakeUp());
    bFolder.Share();
    EXPECT_TRUE(bFolder.IsShared());
    EXPECT_EQ(FilesBelow(tree.app), body) << "A's body stays";
    EXPECT_EQ(bHost.stops, 0);

    ASSERT_TRUE(WaitFor([&] { return download.State() != kArchiveRunning; }, 20000));
    EXPECT_EQ(download.State(), kArchiveComplete);
    EXPECT_EQ(ReadFile(tree.Host("DATA/F10/600000.txt")), "profile");
    EXPECT_TRUE(FilesBelow(tree.app).empty());
}

// Driver B's start had the folder alone while driver A (this one) ran on;
// B ends while A downloads one archive and moves another in. A's retry finds
// the folder alone: what B left is taken up, A's own work finishes.
TEST_F(ArchiveFixture, ARetryThatFindsTheFolderAloneLeavesThisDriversDownloadAndMoveInToFinish)
{
    class : public IHostControl
    {
    public:
        int StopWrenTrader() override { return ++stops, 1; }
        void ReStartWrenTrader() override {}
        void DeleteDataFile() override {}
        int stops = 0;
    } host;
    DataClearPeers peers;
    peers.appDir = tree.app;
    peers.parentDir = tree.host;
    peers.hostExePath = tree.host + "/WrenTrader";
    const std::string deadBody = ".download-Zz9Yy8.part"; // B's, left behind
    WriteFile(tree.App(deadBody), "half");

    // Plays driver B with the bare lock on the same lock file, so that the test can choose the
    // moment at which B ends.
    platform::FolderLock bStart(CProgramFolderLock::kLockFile);
    ASSERT_EQ(bStart.TakeAlone(tree.app), platform::FolderLock::Take::Alone);
    CProgramFolderLock aFolder;
    EXPECT_FALSE(FinishMaintenanceAtStart(host, aFolder, peers));
    std::vector<TakeUp> takeUps;
    // Returning false for Later keeps the folder waiting, and the take-up is tried again; any
    // other result lets the folder become shared. The callback is set before Share, which starts
    // the waiting while B still holds the folder.
    aFolder.SetTakeUp([&] {
        takeUps.push_back(TakeUpInterruptedWork(host, peers));
        return takeUps.back() != TakeUp::Later;
    });
    aFolder.Share();
    ASSERT_TRUE(aFolder.IsWaiting());

    // A's download: its body is half written and waits for the rest.
    CFakeClock clock;
    // The peer's timers move only when the test advances them, so the body stays half-written
    // through everything that follows. They are declared before the peer, which uses them until it
    // is destroyed.
    ManualFixtureTimers timers;
    HttpPeer peer("answer /f10.zip trickle=64/20 body=file:good.zip\n", {{"good.zip", kGoodZip}}, &timers);
    CDownloadHttpF10 download(&clock);
    Begin(download);
    ASSERT_TRUE(download.Start(peer.Base()));
    ASSERT_TRUE(WaitFor([&] { return download.m_download.Received() > 0; }));
    ASSERT_LT(download.m_download.Received(), kGoodZip.size());

    // A's move-in of another archive: B ends half-way through it.
    WriteFile(tree.App("blocks.zip"), MakeZip({{"a.blk", "A"}, {"b.blk", "B"}, {"c.blk", "C"}}));
    std::string why;
    bool moved = false;
    CMaintenanceJob moveIn(CMaintenanceJob::WhenBusy::Dropped);
    // A failed ASSERT inside this lambda leaves only the lambda. The variable moved then stays
    // false, and the check after Run fails the test.
    ASSERT_TRUE(moveIn.Run(tree.app, "blocks.zip", [&] {
        auto target = OpenTreeFolder(tree.host, {"StkBlock"}, true, &why);
        ASSERT_TRUE(target) << why;
        CArchiveStage stage(std::move(*target), ArchiveLimits{});
        ASSERT_TRUE(stage.Unpack(tree.App("blocks.zip"), &why)) << why;
        // Acts at step 1 alone, with the move-in already begun. It ends B and then pumps the loop
        // until A's retry has run once, which places that retry in the middle of the move-in.
        stage.SetMoveFault([&](std::size_t step) {
            if (step != 1)
                return;
            bStart.Release();
            EXPECT_TRUE(WaitFor([&] { return !takeUps.empty(); }));
        });
        moved = stage.MoveIn(&why);
    }));
    EXPECT_TRUE(moved) << why;
    EXPECT_EQ(takeUps, std::vector<TakeUp>{TakeUp::Later}) << "the take-up waits for A's move-in";
    EXPECT_FALSE(aFolder.IsShared());

    // The job is over once Run has returned, so the next retry can take up B's leftovers and the
    // folder becomes shared.
    ASSERT_TRUE(WaitFor([&] { return aFolder.IsShared(); }));
    EXPECT_EQ(takeUps, (std::vector<TakeUp>{TakeUp::Later, TakeUp::Done}));
    EXPECT_FALSE(fs::exists(tree.App(deadBody))) << "B's body is taken up";
    const auto files = FilesBelow(tree.app);
    // Two such bodies existed, B's dead one and A's live one. Exactly one may be left: the take-up
    // has to tell this driver's own unfinished body from one left by another.
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& name) { return name.rfind(".download-", 0) == 0; }),
              1)
        << "A's body stays";

    // Lets the peer send the rest of the body. A take-up that had removed or disturbed the file
    // would make the download fail from here on.
    timers.Advance(60'000);
    ASSERT_TRUE(WaitFor([&] { return download.State() != kArchiveRunning; }, 20000));
    EXPECT_EQ(download.State(), kArchiveComplete);
    EXPECT_EQ(ReadFile(tree.Host("DATA/F10/600000.txt")), "profile");
    // All three files have to arrive although a take-up was tried between their moves; one that
    // had treated the move-in as interrupted work could have undone or repeated part of it.
    EXPECT_EQ(FilesBelow(tree.Host("StkBlock")), (std::vector<std::string>{"a.blk", "b.blk", "c.blk"}));
    EXPECT_EQ(ReadFile(tree.Host("StkBlock/c.blk")), "C");
    EXPECT_EQ(host.stops, 0);
}

} // namespace
