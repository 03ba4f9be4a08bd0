/*
 * Drives the upgrader from the server's hello through file list, segments, staging and
 * installation to the restart of the host, with fakes around it. The fixture plays the session: it
 * hands built packets to the upgrader and reads its requests back from the fake settings.
 * Countdown, answer time-out and retry wait are measured on a fake clock and stepped by direct
 * calls, while whatever the upgrader starts on its own timers is awaited with WaitFor. Later tests
 * put a real session in between, or let a second upgrader, an archive download or a held lock file
 * compete for the same program folder.
 */
#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/store/CDataManager.h"
#include "maintenance/CArchiveDownload.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/CUpgradeSet.h"
#include "maintenance/CUpgradeStaging.h"
#include "maintenance/UpgradeFileList.h"
#include "maintenance/tests/ArchiveTestSupport.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "platform/FolderLock.h"
#include "session/ClientPackets.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/WaitFor.h"
#include "tools/quotesim/SimPackets.h"

#include <gtest/gtest.h>

using namespace upgrade_test;

namespace {

constexpr int kServer = 7;

// A CompressedBlock that stores its bytes as they are (stored = unpacked length).
std::string Block(const std::string& bytes)
{
    ByteWriter out;
    out.U32(static_cast<std::uint32_t>(bytes.size()));
    out.U32(static_cast<std::uint32_t>(bytes.size()));
    // The block ends in one zero byte that neither length counts, so 11 bytes of content make 4 +
    // 4 + 11 + 1 = 20 bytes.
    return out.Data() + bytes + std::string(1, '\0');
}

// Each segment takes three 32-bit numbers, 12 bytes in all, with the offset second and the length
// third. That is why the 11-byte list among the rejected answers cannot hold even one segment.
std::string SegmentList(const std::vector<std::pair<int, int>>& segments)
{
    ByteWriter out;
    for (const auto& [offset, length] : segments) {
        out.I32(0x5A5A);
        out.I32(offset);
        out.I32(length);
    }
    return Block(out.Data());
}

// Names and paths go in unescaped, so callers must keep quotes, ampersands and angle brackets out
// of them. The entries are written in the order ID, Name, Version, Size, Path: {1, "a", 5, 10,
// ".."} is file 1 at version 5 with 10 bytes.
std::string FileXml(const std::vector<UpgradeFileInfo>& files)
{
    std::string xml = "<Files>";
    for (const auto& f : files)
        xml += "<File ID=\"" + std::to_string(f.ID) + "\" Name=\"" + f.Name + "\" Version=\"" +
               std::to_string(f.Version) + "\" Size=\"" + std::to_string(f.Size) + "\" Path=\"" + f.Path +
               "\"/>";
    return xml + "</Files>";
}

// Holds all that an upgrader points to, with the upgrader itself as the last member. The peers are
// passed as plain pointers, so they must outlive it: members are destroyed in reverse order, and
// TearDown drops it earlier still.
struct CheckFixture : ::testing::Test
{
    CTempProgramFolder home;
    HostTree tree;
    CDataManager store;
    FakeSettings settings;
    FakeUi ui;
    ScriptPrompt prompt;
    CFakeClock clock;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::vector<std::uint32_t> seeds;
    // Returned for whatever seed the upgrader passes, so a test fixes the length of the countdown
    // by setting it before the first timer tick. With the default 0 the remainder added to the
    // shortest delay is 0.
    std::uint32_t randomValue = 0;
    std::unique_ptr<CUpgrade> up;

    // Several tests call TearDown and SetUp by hand to run one case after another, so the fakes
    // are put back to their defaults here. The program folder, the clock and randomValue are not:
    // files written by an earlier case stay, and the time runs on.
    void SetUp() override
    {
        ASSERT_EQ(store.Initialize(), 1);
        settings = FakeSettings{};
        ui.notices.clear();
        ui.dialogs.clear();
        ui.quits = 0;
        ui.signedIn = true;
        prompt = ScriptPrompt{};
        host = std::make_shared<FakeHost>();
        seeds.clear();
        Build();
    }
    // A new upgrader (as a new run of the driver has) over the same peers.
    void Build(InstallFault fault = {})
    {
        UpgradePeers peers;
        peers.settings = &settings;
        peers.ui = &ui;
        peers.prompt = &prompt;
        peers.clock = &clock;
        // The seed is kept so that a test can count how often a delay was drawn and check what it
        // was drawn from.
        peers.random = [this](std::uint32_t seed) {
            seeds.push_back(seed);
            return randomValue;
        };
        peers.store = &store;
        peers.folders = tree.folders;
        peers.host = host;
        peers.stopTimes = {0, 20, 0};
        peers.fault = std::move(fault);
        // The old upgrader goes before the new one is made. A plain assignment would construct the
        // new one first, and for a moment two would share the same peers and folder.
        up.reset();
        up = std::make_unique<CUpgrade>(peers);
    }
    void TearDown() override
    {
        // The upgrader holds a pointer to the store, so it must be gone before the store is
        // released.
        up.reset();
        store.Release();
    }

    // What the session does on a hello answer.
    void Hello(int commVersion)
    {
        up->StartProgressThread();
        const int state = up->State();
        if (state == Idle || state == VersionAsked) {
            up->SetServer(kServer, commVersion);
            up->RequestLastVersion();
        }
    }
    // Does nothing unless a version request is open. A test that expects a list to be judged must
    // therefore first reach VersionAsked, through Hello or through a retry. The packet is built
    // for 772 even when the hello said 773.
    void List(const std::string& xml)
    {
        if (up->State() == VersionAsked)
            up->OnReceiveLastVersion(BuildFileList(xml, 772), kServer);
    }
    // Answers a request with a whole node. The parameter last selects which node of file id is
    // meant, the segment list or the file data, and becomes part of the path that the upgrader
    // compares with its open request.
    void Answer(int id, std::uint16_t last, int version, const std::string& data)
    {
        NodeInfo info{version, static_cast<std::int32_t>(data.size()), 0x12345};
        up->OnReceiveData(BuildNodeData(info, UpgradeFilePath(id, last), data, 772));
    }
    // The sequence of a segment is the offset at which it ends, not where it begins: 1000 bytes
    // with sequence 2000 are bytes 1000 to 1999 of the file.
    void Segment(int id, int version, int sequence, const std::string& data)
    {
        NodeInfo info{version, sequence, 0};
        up->OnReceiveData(BuildNodeDataSeg(info, true, UpgradeFilePath(id, kUpgradeFileData), data, 772));
    }
    // Serves every outstanding request of file `id` from `bytes`.
    void Serve(int id, const std::string& bytes, int pieces, int version = 3)
    {
        std::vector<std::pair<int, int>> segments;
        const int size = static_cast<int>(bytes.size());
        for (int i = 0; i < pieces; ++i) {
            // Neighbouring pieces share a boundary, so rounding leaves no gap and the lengths add
            // up to the size. Ten bytes in three pieces are cut at 0, 3, 6 and 10, giving lengths
            // 3, 3 and 4. The products are computed in int, which suits only small test files.
            const int from = size * i / pieces, to = size * (i + 1) / pieces;
            segments.emplace_back(from, to - from);
        }
        Answer(id, kUpgradeSegmentList, 1, SegmentList(segments));
        // One version serves for all segments of a file, because a version that changes between
        // two segments fails the file.
        for (const auto& [offset, length] : segments)
            Segment(id, version, offset + length, bytes.substr(offset, length));
    }
};

} // namespace

// File 1 has the same version here and on the server, and file 2 is even newer here, 9 against 8.
// Only a higher server version makes a file worth fetching, so the check ends without any
// download.
TEST_F(CheckFixture, NothingNewerEndsUpToDateAndLaterHellosChangeNothing)
{
    WriteFile(tree.App("LastFiles.xml"),
              "<Files><File ID=\"1\" Version=\"5\"/><File ID=\"2\" Version=\"9\"/></Files>");
    Hello(772);
    ASSERT_EQ(settings.sent.size(), 1u);
    EXPECT_EQ(settings.sent[0].second, BuildLastVersion(0));
    EXPECT_EQ(up->State(), VersionAsked);
    List(FileXml({{1, "a", 5, 10, ".."}, {2, "b", 8, 10, ".."}}));
    EXPECT_EQ(up->State(), UpToDate);
    Hello(773);
    EXPECT_EQ(settings.sent.size(), 1u);
    up->Reset();
    EXPECT_EQ(up->State(), UpToDate) << "Reset keeps UpToDate";
}

TEST_F(CheckFixture, WithoutLastFilesEveryFileIsFetchedInIdOrderTheLaterDuplicateWinning)
{
    Hello(772);
    // Without a host name the download does not begin, so the list built from the answer can be
    // examined in m_downList before anything is taken from it.
    settings.productName.clear();
    const std::string long45(45, 'N');
    // The answer holds 9, an element of another name with ID 4, then 3 twice. What remains is 3
    // and 9 in that order, with the later entry "y" for 3. The 45 letters of the name and of the
    // path are both cut to 39.
    List("<R><File ID=\"9\" Name=\"" + long45 + "\" Version=\"1\" Size=\"5\" Path=\"" + std::string(45, 'P') +
         "\"/><Other ID=\"4\"/><File ID=\"3\" Name=\"x\" Version=\"1\"/><File ID=\"3\" Name=\"y\" "
         "Version=\"2\"/></R>");
    EXPECT_EQ(up->State(), VersionAsked) << "no host name: the check waits";
    ASSERT_EQ(up->m_downList.size(), 2u);
    EXPECT_EQ(up->m_downList[0].ID, 3);
    EXPECT_EQ(up->m_downList[0].Name, "y");
    EXPECT_EQ(up->m_downList[1].Name, std::string(39, 'N'));
    EXPECT_EQ(up->m_downList[1].Path, std::string(39, 'P'));
    // A second answer replaces the lists (it used to add to them: files fetched twice).
    List("<R><File ID=\"3\" Name=\"y\" Version=\"2\"/><File ID=\"9\" Name=\"z\" Version=\"1\"/></R>");
    ASSERT_EQ(up->m_downList.size(), 2u);
    EXPECT_EQ(up->m_serverFiles.size(), 2u);
}

// The version named in the hello decides how a found upgrade begins. With 772 the user gets a
// notice, the timer runs and nothing is requested; with 773 the segment list of the first file is
// requested within the same call that delivered the file list.
TEST_F(CheckFixture, Version772TakesTheCountdownAnd773StartsAtOnceWithTheDialog)
{
    Hello(772);
    List(FileXml({{1, "a", 2, 100, ".."}}));
    EXPECT_EQ(up->State(), NewVersionWaiting);
    EXPECT_EQ(ui.notices, std::vector<std::string>{"new Wren"});
    EXPECT_TRUE(up->m_upgradeTimer.IsRunning());
    EXPECT_TRUE(settings.requests.empty());

    // Starts over with a new upgrader, since the first one is now in NewVersionWaiting and would
    // not ask for the version on another hello.
    CheckFixture::TearDown();
    CheckFixture::SetUp();
    Hello(773);
    List(FileXml({{1, "a", 2, 100, ".."}}));
    EXPECT_EQ(up->State(), Downloading);
    ASSERT_EQ(ui.dialogs.size(), 2u) << "the progress thread's and the download's";
    const FakeDlg::State& dlg = ui.dialogs.back();
    EXPECT_TRUE(dlg.shown);
    EXPECT_EQ(dlg.title, "Wren up");
    EXPECT_EQ(dlg.high, 100);
    // Centred on the main window: left is 100 + 56 / 2 = 128 and top 50 + 198 / 2 = 149.
    EXPECT_EQ(dlg.rect.left, 100 + (400 - 344) / 2);
    EXPECT_EQ(dlg.rect.top, 50 + (300 - 102) / 2);
    ASSERT_EQ(settings.requests.size(), 1u);
    EXPECT_EQ(settings.requests[0].path, UpgradeFilePath(1, kUpgradeSegmentList));
    EXPECT_EQ(settings.requests[0].commVersion, 773);
}

TEST_F(CheckFixture, TheCountdownNeverStartsAtItsFirstTickAndAskesUnlessProduct61Or66)
{
    struct Row
    {
        int product;
        bool yes;
        int expectState;
        bool asked;
    };
    // The first row ends in NewVersionWaiting with the timer stopped: a user who says no is not
    // asked again by this countdown. For products 61 and 66 the answer in the prompt is never
    // used, which is why their rows download although yes is false.
    for (const Row& row : {Row{0, false, NewVersionWaiting, true}, Row{0, true, Downloading, true},
                           Row{61, false, Downloading, false}, Row{66, false, Downloading, false}}) {
        SCOPED_TRACE(row.product);
        CheckFixture::TearDown();
        CheckFixture::SetUp();
        settings.product = row.product;
        prompt.yes = row.yes;
        // 3301 * 7 + 10 leaves the remainder 10 when divided by 3301, and 10 added to a base of
        // 300 seconds gives the 310. Remainders run from 0 to 3300, so the longest delay is 3600
        // seconds.
        randomValue = 3301 * 7 + 10; // 310 seconds
        Hello(772);
        List(FileXml({{1, "a", 2, 100, ".."}}));
        // The first tick only draws the delay and notes the starting time. This is why tests that
        // want the countdown to run out have to call OnTimer twice, with the clock moved in
        // between.
        up->m_upgradeTimer.OnTimer();
        EXPECT_EQ(up->State(), NewVersionWaiting);
        // The clock has not moved since the tick, so its value still yields the seed that was
        // used.
        EXPECT_EQ(seeds, std::vector<std::uint32_t>{static_cast<std::uint32_t>(clock.TickMs() % 3600)});
        // At exactly 310000 ms the countdown is still open, and one millisecond more ends it: the
        // elapsed time must be greater than the delay, not equal to it.
        clock.Advance(310000);
        up->m_upgradeTimer.OnTimer();
        EXPECT_EQ(up->State(), NewVersionWaiting) << "not strictly past the delay yet";
        clock.Advance(1);
        up->m_upgradeTimer.OnTimer();
        EXPECT_EQ(up->State(), row.expectState);
        EXPECT_EQ(prompt.asked.size(), row.asked ? 1u : 0u);
        EXPECT_FALSE(up->m_upgradeTimer.IsRunning());
        EXPECT_EQ(ui.dialogs.size(), 1u) << "the unattended download shows no dialog";
    }
}

TEST_F(CheckFixture, ACountdownStartedAgainBeginsAFreshDelay)
{
    Hello(772);
    List(FileXml({{1, "a", 2, 100, ".."}}));
    up->m_upgradeTimer.OnTimer();
    // 4000 seconds exceed the longest possible delay of 3600, so a starting time left over from
    // the first countdown would make the second one expire at its first tick. Two recorded seeds
    // prove that the delay was drawn anew.
    clock.Advance(4000 * 1000);
    up->Reset(); // the server went away mid-countdown
    Hello(772);
    List(FileXml({{1, "a", 2, 100, ".."}}));
    up->m_upgradeTimer.OnTimer();
    EXPECT_EQ(up->State(), NewVersionWaiting)
        << "an old start tick no longer expires the new countdown at once";
    EXPECT_EQ(seeds.size(), 2u);
}

// Walks through a file of 2500 bytes in segments of 1000, 1000 and 500. Segments are requested one
// at a time: each answer that fits moves the progress text on and triggers the next request, so
// the segment list and two answers lead to four requests in total.
TEST_F(CheckFixture, TheSegmentExampleAsksThreeTimesAndShowsItsProgress)
{
    Hello(773);
    List(FileXml({{1, "pkg", 2, 2500, ".."}}));
    Answer(1, kUpgradeSegmentList, 1, SegmentList({{0, 1000}, {1000, 1000}, {2000, 500}}));
    const FakeDlg::State& dlg = ui.dialogs.back();
    EXPECT_EQ(dlg.text, "DL pkg(0 / 2500)...");
    Segment(1, 11, 1000, std::string(1000, 'a'));
    EXPECT_EQ(dlg.text, "DL pkg(1000 / 2500)...");
    Segment(1, 11, 2000, std::string(1000, 'b'));
    EXPECT_EQ(dlg.text, "DL pkg(2000 / 2500)...");
    ASSERT_EQ(settings.requests.size(), 4u);
    const auto& r = settings.requests;
    EXPECT_TRUE(r[1].segmented);
    // A request gives the offset at which its segment begins, while the answer carries the offset
    // at which it ends. The first request has version 0 because none is known yet; the later ones
    // repeat the 11 of the first answer, so that all pieces come from one version of the file.
    EXPECT_EQ(std::tie(r[1].version, r[1].sequence, r[1].segment), std::make_tuple(0, 0, 1000));
    EXPECT_EQ(std::tie(r[2].version, r[2].sequence, r[2].segment), std::make_tuple(11, 1000, 1000));
    EXPECT_EQ(std::tie(r[3].version, r[3].sequence, r[3].segment), std::make_tuple(11, 2000, 500));
    EXPECT_EQ(r[3].path, UpgradeFilePath(1, kUpgradeFileData));
    Segment(1, 11, 2500, std::string(500, 'c'));
    // Looked up in the history and not in the current text, because the file is complete with this
    // segment and the dialog may already show something else.
    EXPECT_NE(std::find(dlg.history.begin(), dlg.history.end(), "DL pkg(2500 / 2500)..."), dlg.history.end());
}

TEST_F(CheckFixture, AnswersThatDoNotFitTheRequestAreDroppedOrFailTheFile)
{
    // Not downloading: an upgrade answer changes nothing.
    Answer(1, kUpgradeSegmentList, 1, SegmentList({{0, 10}}));
    // A missing node and an empty one both pass; what must not happen is that the unrequested
    // answer leaves data in the store.
    EXPECT_FALSE(store.GetNode(UpgradeFilePath(1, kUpgradeSegmentList)) &&
                 store.getSize(store.GetNode(UpgradeFilePath(1, kUpgradeSegmentList)), -1, 0, 0) > 0);

    // Each act receives the fixture right after file 1, of 10 bytes, was requested, and does one
    // thing that must fail this file. The lambdas capture nothing, so the table can be built
    // before the fixture is set up again for each row.
    struct Row
    {
        const char* what;
        std::function<void(CheckFixture&)> act;
    };
    const std::vector<Row> rows{
        {"list not adding up to Size",
         [](CheckFixture& f) {
             f.Answer(1, kUpgradeSegmentList, 1, SegmentList({{0, 5}, {5, 4}}));
         }},
        {"list with a gap",
         [](CheckFixture& f) {
             f.Answer(1, kUpgradeSegmentList, 1, SegmentList({{0, 5}, {6, 4}}));
         }},
        {"list under 12 bytes",
         [](CheckFixture& f) { f.Answer(1, kUpgradeSegmentList, 1, Block("12345678901")); }},
        {"short segment",
         [](CheckFixture& f) {
             f.Answer(1, kUpgradeSegmentList, 1, SegmentList({{0, 10}}));
             f.Segment(1, 3, 10, "123456789");
         }},
        {"version changes",
         [](CheckFixture& f) {
             f.Answer(1, kUpgradeSegmentList, 1, SegmentList({{0, 5}, {5, 5}}));
             f.Segment(1, 3, 5, "12345");
             f.Segment(1, 4, 10, "67890");
         }},
        {"data before its list", [](CheckFixture& f) { f.Segment(1, 3, 10, "1234567890"); }},
        {"no answer for 30 s",
         [](CheckFixture& f) {
             f.clock.Advance(30001);
             f.up->CheckAnswerTimeOut();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CheckFixture::TearDown();
        CheckFixture::SetUp();
        Hello(773);
        // Two files are listed so that failing the first has a visible effect: the download does
        // not end but goes on with the segment list of file 2.
        List(FileXml({{1, "a", 2, 10, ".."}, {2, "b", 2, 10, ".."}}));
        // Another file's answer is dropped without failing the current one.
        Answer(2, kUpgradeSegmentList, 1, SegmentList({{0, 10}}));
        // Still a single request: the early answer for file 2 neither advanced the download nor
        // was kept for later, so file 2 is asked for again when its turn comes.
        ASSERT_EQ(settings.requests.size(), 1u);
        row.act(*this);
        EXPECT_TRUE(up->m_failed.count(1));
        ASSERT_FALSE(settings.requests.empty());
        EXPECT_EQ(settings.requests.back().path, UpgradeFilePath(2, kUpgradeSegmentList))
            << "the next file follows";
    }
}

TEST_F(CheckFixture, FilesWithABadSizeOrPathAreNotFetched)
{
    Hello(773);
    // Files 1 and 2 fail on size, with nothing and with one byte more than 256 MB. Files 3 and 4
    // fail on path, one by climbing two levels and one by naming a drive. They are marked failed
    // before any request, so the first request already belongs to file 5.
    List(FileXml({{1, "a", 2, 0, ".."},
                  {2, "b", 2, 256 * 1024 * 1024 + 1, ".."},
                  {3, "c", 2, 10, "..\\..\\etc"},
                  {4, "d", 2, 10, "C:\\x"},
                  {5, "e", 2, 10, "..\\DATA"}}));
    ASSERT_EQ(settings.requests.size(), 1u);
    EXPECT_EQ(settings.requests[0].path, UpgradeFilePath(5, kUpgradeSegmentList));
    EXPECT_EQ(up->m_failed, (FailedIdSet{1, 2, 3, 4}));
}

TEST_F(CheckFixture, UpgradeCommandInEachState)
{
    ui.signedIn = false;
    // The command only explains the current state here: not signed in, waiting for the version
    // answer, or already downloading. Each call adds one message and leaves the running work as it
    // is.
    up->Upgrade();
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"Upgrade.MsgHasNotSigned"});
    ui.signedIn = true;
    Hello(773);
    up->Upgrade();
    List(FileXml({{1, "a", 2, 10, ".."}}));
    up->Upgrade();
    EXPECT_EQ(prompt.shown, (std::vector<std::string>{"Upgrade.MsgHasNotSigned", "Upgrade.MsgWaitInfo",
                                                      "Upgrade.MsgDowning"}));
    EXPECT_EQ(settings.requests.size(), 1u) << "nothing restarts the download";
}

TEST_F(CheckFixture, ResetKeepsDownloadedAndLeavesOtherStatesIdle)
{
    Hello(772);
    List(FileXml({{1, "a", 2, 10, ".."}}));
    up->Reset();
    EXPECT_EQ(up->State(), Idle);
    EXPECT_EQ(up->ServerId(), 0);
    EXPECT_FALSE(up->m_upgradeTimer.IsRunning());
    // Set by hand to reach the state without a whole download. Reset must not lose Downloaded,
    // since a finished set is waiting for its installation, and in this state the program is also
    // kept from quitting until the user has declined.
    up->m_state = Downloaded;
    up->Reset();
    EXPECT_EQ(up->State(), Downloaded);
    EXPECT_TRUE(up->HoldsQuit());
    up->m_state = RestartDeclined;
    EXPECT_FALSE(up->HoldsQuit());
}

// Follows three files to their three places. The path "..\\DATA" leads to the DATA folder of the
// host, ".." to the host's folder and "." to the program folder. They arrive in three, two and one
// segments, and only after the last one does the state become Downloaded, with everything staged
// and nothing replaced.
TEST_F(CheckFixture, AWholeDownloadIsStagedThenInstalledAndTheHostRestarted)
{
    WriteFile(tree.Host("DATA/a.txt"), "old-a");
    WriteFile(tree.Host("Host.bin"), "old-host");
    const std::string data = MakeZip({{"a.txt", "new-a"}, {"b.txt", "new-b"}});
    const std::string hostZip = MakeZip({{"Host.bin", std::string(3000, 'h')}});
    const std::string own = MakeZip({{"note.txt", "driver"}});
    Hello(773);
    // Size has to be the exact length of the archive, because the lengths in the segment list must
    // add up to it.
    List(FileXml({{1, "data", 4, static_cast<int>(data.size()), "..\\DATA"},
                  {2, "host", 6, static_cast<int>(hostZip.size()), ".."},
                  {3, "own", 2, static_cast<int>(own.size()), "."}}));
    Serve(1, data, 3);
    Serve(2, hostZip, 2);
    Serve(3, own, 1);
    EXPECT_EQ(up->State(), Downloaded);
    EXPECT_TRUE(up->m_failed.empty());
    EXPECT_TRUE(CUpgrade::HasPendingUpgrade(tree.folders));
    EXPECT_EQ(ReadFile(tree.Host("DATA/a.txt")), "old-a") << "nothing is live before the installation";

    host->endsOnClose = true;
    // The installation needs no server: what it installs is on disk.
    settings.servers.clear();
    std::string atStopAll;
    bool hostAliveAtStopAll = true;
    // Takes its evidence from inside the stop itself. Checked after the installation, the same
    // values could not tell in which order the host ended, the driver's parts stopped and the
    // files changed.
    settings.onStopAll = [&] {
        atStopAll = ReadFile(tree.Host("Host.bin"));
        hostAliveAtStopAll = host->alive;
    };
    ASSERT_TRUE(WaitFor([&] { return ui.quits == 1; }));
    EXPECT_EQ(atStopAll, "old-host") << "every part of the driver stops before any file changes";
    EXPECT_FALSE(hostAliveAtStopAll) << "and after the host has ended";
    EXPECT_EQ(prompt.shown.back(), "Upgrade.MsgDowned");
    EXPECT_EQ(host->terms, 1) << "no window on the link: SIGTERM";
    EXPECT_EQ(settings.stopAll, 1);
    EXPECT_EQ(settings.restarts, 1);
    EXPECT_EQ(ReadFile(tree.Host("DATA/a.txt")), "new-a");
    EXPECT_EQ(ReadFile(tree.Host("DATA/b.txt")), "new-b");
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), std::string(3000, 'h'));
    EXPECT_EQ(ReadFile(tree.App("note.txt")), "driver");
    // The replaced file is kept beside the new one under an added .BAK.
    EXPECT_EQ(ReadFile(tree.Host("Host.bin.BAK")), "old-host");
    EXPECT_EQ(ParseLastFiles(ReadFile(tree.App("LastFiles.xml")), nullptr),
              (UpgradeVersions{{1, 4}, {2, 6}, {3, 2}}));
    EXPECT_FALSE(CUpgrade::HasPendingUpgrade(tree.folders));
}

TEST_F(CheckFixture, AFailedFileIsRecordedOneVersionLowerAndTheNextCheckFetchesOnlyIt)
{
    const std::string good = MakeZip({{"a.txt", "A"}});
    Hello(773);
    List(FileXml({{1, "good", 4, static_cast<int>(good.size()), ".."}, {2, "bad", 6, 20, ".."}}));
    Serve(1, good, 1);
    // All 20 bytes arrive as announced, so the transfer itself succeeds and the file fails only
    // when its archive is opened. The set is staged all the same, with the one good file in it.
    Serve(2, std::string(20, 'x'), 1); // not a zip: never counted as installed
    EXPECT_EQ(up->State(), Downloaded);
    EXPECT_EQ(up->m_failed, FailedIdSet{2});
    auto manifest = CUpgradeSet(tree.folders).ReadManifest(nullptr);
    ASSERT_TRUE(manifest);
    // File 2 was offered at version 6 and is recorded as 5. The server's 6 is then still higher at
    // the next check, while file 1 at 4 counts as present. The record sits in the manifest until
    // the set is installed.
    EXPECT_EQ(manifest->lastFiles, (UpgradeVersions{{1, 4}, {2, 5}}));
    EXPECT_FALSE(fs::exists(tree.App("LastFiles.xml"))) << "LastFiles.xml records only what is installed";

    // A waiting set counts as present for the next check.
    up->m_upgradeTimer.Stop();
    up->m_msgTimer.Stop();
    // Reset keeps Downloaded, and from there a hello would not ask for the version. From
    // RestartDeclined it leads to Idle, so the second check can take place.
    up->m_state = RestartDeclined;
    up->Reset();
    settings.requests.clear();
    Hello(773);
    List(FileXml({{1, "good", 4, static_cast<int>(good.size()), ".."}, {2, "bad", 6, 20, ".."}}));
    ASSERT_EQ(up->m_downList.size(), 1u);
    EXPECT_EQ(up->m_downList[0].ID, 2);
}

TEST_F(CheckFixture, AnUnattendedDownloadDeclinedEndsRestartDeclinedWithTheSetStaged)
{
    const std::string good = MakeZip({{"a.txt", "A"}});
    prompt.yes = true;
    settings.product = 61;
    Hello(772);
    List(FileXml({{1, "good", 4, static_cast<int>(good.size()), ".."}}));
    up->m_upgradeTimer.OnTimer();
    // One second more than the longest delay, so the countdown is over whatever delay was drawn.
    clock.Advance(3601 * 1000);
    up->m_upgradeTimer.OnTimer();
    ASSERT_EQ(up->State(), Downloading);
    Serve(1, good, 1);
    // Set only now, because the question about the restart comes after the download has ended.
    // Saying no must leave the host running and keep the staged set for later.
    prompt.yes = false;
    ASSERT_TRUE(WaitFor([&] { return up->State() == RestartDeclined; }));
    EXPECT_EQ(prompt.asked.back(), "Upgrade.MsgResetHint");
    EXPECT_TRUE(CUpgrade::HasPendingUpgrade(tree.folders));
    EXPECT_EQ(host->terms, 0);
    EXPECT_FALSE(up->HoldsQuit());
}

namespace {

// A staged set that replaces host/Host.bin and records file 1 at version 4.
void StageSet(const HostTree& tree)
{
    WriteFile(tree.Host("Host.bin"), "old-host");
    std::string why;
    std::vector<StagedFile> files;
    ASSERT_TRUE(
        CUpgradeStaging(tree.folders).StageArchive(MakeZip({{"Host.bin", "new-host"}}), {}, files, &why));
    UpgradeManifest manifest;
    for (auto& file : files)
        manifest.Put(file);
    manifest.lastFiles = {{1, 4}};
    ASSERT_TRUE(CUpgradeSet(tree.folders).WriteManifest(manifest, &why));
}

} // namespace

TEST_F(CheckFixture, AWaitingSetIsInstalledAtStartAndTheHostStartedAgain)
{
    StageSet(tree);
    host->endsOnClose = true;
    // True tells the caller to end its own start-up, because the host has been restarted with the
    // new files. False, as in the next test, means that nothing was stopped and the start may go
    // on.
    EXPECT_TRUE(up->InstallAtStartup());
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "new-host");
    EXPECT_EQ(settings.restarts, 1);
    EXPECT_EQ(settings.stopAll, 0) << "nothing runs yet at start";
    EXPECT_TRUE(prompt.asked.empty() && prompt.shown.empty()) << "the start-up installation is silent";
    EXPECT_EQ(ParseLastFiles(ReadFile(tree.App("LastFiles.xml")), nullptr), (UpgradeVersions{{1, 4}}));
}

TEST_F(CheckFixture, AStartUpInstallationThatFailsBeforeTheStopLeavesTheHostRunning)
{
    StageSet(tree);
    UpgradePeers peers;
    peers.settings = &settings;
    peers.ui = &ui;
    peers.prompt = &prompt;
    peers.clock = &clock;
    peers.store = &store;
    peers.folders = tree.folders;
    peers.host = host;
    // A fault that returns true makes the named step fail. Write comes before the host is stopped,
    // so the installation can still be abandoned without the host noticing.
    peers.fault = [](InstallStep step, const std::string&) { return step == InstallStep::Write; };
    up = std::make_unique<CUpgrade>(peers);
    EXPECT_FALSE(up->InstallAtStartup());
    EXPECT_EQ(host->terms + host->kills, 0) << "the host was never stopped";
    EXPECT_EQ(settings.restarts, 0);
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "old-host");
    EXPECT_FALSE(CUpgrade::HasPendingUpgrade(tree.folders)) << "a failed set is dropped";
    // Beside the host's file only the record of the failed versions.
    EXPECT_EQ(FilesBelow(tree.host), (std::vector<std::string>{"Host.bin", "System/UpgradeFailed.xml"}));
}

TEST_F(CheckFixture, ARenameFailingAfterTheStopRestoresEveryFileAndRestartsTheHost)
{
    StageSet(tree);
    // The peers have no ui here: an installation at start-up has to work without a window.
    UpgradePeers peers;
    peers.settings = &settings;
    peers.prompt = &prompt;
    peers.clock = &clock;
    peers.store = &store;
    peers.folders = tree.folders;
    peers.host = host;
    // Rename comes after the host has been stopped, so unlike a failing Write this failure cannot
    // be left as it is. The old files are put back, the set is dropped and the host is started
    // again. No LastFiles.xml may appear, as nothing was installed.
    peers.fault = [](InstallStep step, const std::string&) { return step == InstallStep::Rename; };
    host->endsOnClose = true;
    up = std::make_unique<CUpgrade>(peers);
    EXPECT_TRUE(up->InstallAtStartup()) << "the host was stopped: start-up ends as after success";
    EXPECT_EQ(settings.restarts, 1) << "a host it stopped is started again";
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "old-host");
    EXPECT_FALSE(CUpgrade::HasPendingUpgrade(tree.folders));
    EXPECT_FALSE(fs::exists(tree.App("LastFiles.xml")));
}

// A set is staged in a folder called Driver, and the installation must refuse before it touches
// the host. The set is kept, whereas a failing Write drops it: the refusal is about the folder and
// says nothing against the files.
TEST_F(CheckFixture, ProgramFolderNotNamedSystemRefusesBeforeAnyStop)
{
    HostTree other;
    fs::rename(other.app, other.Host("Driver"));
    // Built by hand because the tree still holds the name its program folder had before the
    // renaming.
    UpgradeFolders folders{other.Host("Driver"), other.host};
    WriteFile(other.Host("Host.bin"), "old-host");
    std::string why;
    std::vector<StagedFile> files;
    ASSERT_TRUE(CUpgradeStaging(folders).StageArchive(MakeZip({{"Host.bin", "new"}}), {}, files, &why));
    UpgradeManifest manifest;
    for (auto& file : files)
        manifest.Put(file);
    ASSERT_TRUE(CUpgradeSet(folders).WriteManifest(manifest, &why));
    UpgradePeers peers;
    peers.settings = &settings;
    peers.prompt = &prompt;
    peers.store = &store;
    peers.folders = folders;
    peers.host = host;
    up = std::make_unique<CUpgrade>(peers);
    EXPECT_FALSE(up->InstallAtStartup());
    EXPECT_EQ(host->terms + host->kills, 0);
    EXPECT_EQ(ReadFile(other.Host("Host.bin")), "old-host");
    EXPECT_TRUE(CUpgrade::HasPendingUpgrade(folders)) << "the set waits";
}

TEST_F(CheckFixture, AFailedInstallationIsNotFetchedAgainOnTheNextThreeReconnections)
{
    WriteFile(tree.Host("Host.bin"), "old-host");
    // The host's folder cannot be written.
    Build([](InstallStep step, const std::string&) { return step == InstallStep::Write; });
    const std::string hostZip = MakeZip({{"Host.bin", "new-host"}});
    const int size = static_cast<int>(hostZip.size());
    const std::string list = FileXml({{2, "host", 6, size, ".."}});
    Hello(773);
    List(list);
    Serve(2, hostZip, 1);
    // The stopped session is the last effect of the failure, after the box that announced the
    // installation and the one that reported its failure. Waiting for it means both are already
    // recorded.
    ASSERT_TRUE(WaitFor([&] { return settings.stopped.size() == 1; }));
    EXPECT_EQ(prompt.shown, (std::vector<std::string>{"Upgrade.MsgDowned", "Upgrade.ReStartFailure"}));
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "old-host");
    const std::size_t requests = settings.requests.size();

    // The first round is where the failed version 6 is recognised in the list. UpToDate then
    // survives Reset, so in later rounds the hello asks for nothing and the list is not delivered
    // at all.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        up->Reset(); // the stopped session's reset, then its reconnection's hello
        Hello(773);
        List(list);
        EXPECT_EQ(up->State(), UpToDate);
    }
    EXPECT_EQ(settings.requests.size(), requests) << "no new download";
    EXPECT_EQ(prompt.shown.size(), 2u) << "no box";
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(settings.stopped.size(), 1u) << "no stop";
    EXPECT_EQ(host->terms + host->kills, 0) << "the host was never stopped";
    EXPECT_EQ(settings.restarts, 0);

    // The next run of the driver remembers it too; a newer version is fetched.
    Build();
    Hello(773);
    List(list);
    EXPECT_EQ(up->State(), UpToDate);
    // A further new upgrader, because the last one is UpToDate and would not ask again. It sees
    // version 7, which is newer than the one that failed, and begins the download.
    Build();
    Hello(773);
    List(FileXml({{2, "host", 7, size, ".."}}));
    EXPECT_EQ(up->State(), Downloading);
}

TEST_F(CheckFixture, ADownloadWhoseEveryFileFailsShowsTheFailureBoxOnceAndIsNotFetchedAgain)
{
    const std::string list = FileXml({{2, "bad", 6, 20, ".."}});
    Hello(773);
    List(list);
    // The only file of the download is refused, so no set exists and there is nothing to install.
    // The user gets the failure box without the box that announces an installation.
    Serve(2, std::string(20, 'x'), 1); // not a zip
    ASSERT_TRUE(WaitFor([&] { return !prompt.shown.empty(); }));
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"Upgrade.ReStartFailure"});
    EXPECT_EQ(up->State(), RestartDeclined);
    ASSERT_FALSE(ui.dialogs.empty());
    EXPECT_FALSE(ui.dialogs.back().window) << "the progress window is closed";
    const std::size_t requests = settings.requests.size();
    up->Reset();
    Hello(773);
    List(list);
    // The file arrived whole and was refused, so fetching the same version again would bring the
    // same bytes. It is treated as settled until the server offers something else.
    EXPECT_EQ(up->State(), UpToDate);
    EXPECT_EQ(settings.requests.size(), requests);
    EXPECT_EQ(prompt.shown.size(), 1u);
}

TEST_F(CheckFixture, AStartUpRollbackWhileTheHostHasEndedStartsTheHost)
{
    StageSet(tree);
    Build([](InstallStep step, const std::string&) { return step == InstallStep::Rename; });
    // The host has ended before the installation begins, so there is nothing to stop. The failing
    // rename still has to end in a start of the host, although this installation was not what
    // ended it.
    host->alive = false;
    EXPECT_TRUE(up->InstallAtStartup()) << "rolled back: start-up ends";
    EXPECT_EQ(host->terms + host->kills, 0);
    EXPECT_EQ(settings.restarts, 1) << "the driver never ends without starting its host";
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "old-host");
}

namespace {

// A download of one file, big.bin, over the upgrade server's own session on
// the upgrader's clock, up to the request of its one segment.
struct SegmentFixture : CheckFixture
{
    static constexpr std::int32_t kVersion = 773; // a newer server: the download starts at once

    CLoopbackQuoteServer peer;
    CSessionHarness h;
    std::string zip;

    // Returns the session, once the segment is asked for.
    ::CServer& AskForTheSegment(const std::string& bytes)
    {
        zip = MakeZip({{"big.bin", bytes}});
        const int size = static_cast<int>(zip.size());
        peer.AnswerHello(0);
        // Clock and upgrader are placed in the context before the server is added and started, so
        // that the session measures on the same clock that the test moves.
        h.context.clock = &clock;
        h.context.upgrader = up.get();
        h.AddServer(kServer, peer.Port(), 50);
        h.AddType(1, {kServer}, {513}).Start(0);
        EXPECT_TRUE(WaitFor([&] { return peer.Count(31) == 1; }));
        ::CServer& session = h.Server(kServer);
        // Gives the upgrader a view of how far an answer has come in on the session, which is what
        // lets it tell a slow answer from a lost one. For other servers the result is -1. The
        // session is captured by reference and belongs to the harness.
        settings.progress = [&session](int id, const NodePath& answer) {
            return id == kServer ? session.LastProgressMs(answer) : -1;
        };
        Feed(session, BuildHelloAnswer(kVersion));
        Feed(session, BuildFileList(FileXml({{1, "big", 2, size, "."}}), kVersion));
        EXPECT_EQ(up->State(), Downloading);
        Feed(session, BuildNodeData(NodeInfo{1, 36, 0}, UpgradeFilePath(1, kUpgradeSegmentList),
                                    SegmentList({{0, size}}), kVersion));
        EXPECT_EQ(settings.requests.size(), 2u) << "the segment is asked for";
        return session;
    }
    // The whole archive as one segment, so the sequence, being the end offset, equals its size.
    // The name hides the Segment of the base fixture within this class.
    std::string Segment() const
    {
        return BuildNodeDataSeg(NodeInfo{3, static_cast<int>(zip.size()), 0}, true,
                                UpgradeFilePath(1, kUpgradeFileData), zip, kVersion);
    }
    // Hands bytes to the connector as if they had just been received. A piece may end anywhere,
    // even in the middle of a packet, which is what the slow-link test relies on.
    static void Feed(::CServer& session, const std::string& bytes)
    {
        session.Connector().OnReceiveData(bytes.data(), static_cast<int>(bytes.size()));
    }
};

} // namespace

// A segment of 500 KB over a slow link (16 KB a second) takes longer than the
// answer time-out, but its packet makes progress all along on the upgrade
// server's session: it is not given up, and the file is installed.
TEST_F(SegmentFixture, ASegmentArrivingSlowlyButSteadilyCompletesAndIsInstalled)
{
    constexpr std::size_t kBytesPerSecond = 16 * 1024;
    std::string bytes(500 * 1024, '\0');
    std::uint32_t seed = 1;
    for (char& b : bytes) {
        // The multiplication wraps around in unsigned arithmetic, and the top byte of each value
        // is used. Repetitive data would shrink in the archive, and the segment would then arrive
        // well within the time-out.
        seed = seed * 1664525u + 1013904223u; // bytes that do not deflate
        b = static_cast<char>(seed >> 24);
    }
    ::CServer& session = AskForTheSegment(bytes);
    ASSERT_EQ(up->State(), Downloading);

    const std::string segment = Segment();
    // Makes sure the case is a real one. 500 KB at 16 KB a second are 31 whole seconds, 31000 ms
    // against a time-out of 30000; with less data the test would pass without proving anything.
    ASSERT_GT(static_cast<std::int64_t>(segment.size() / kBytesPerSecond) * 1000,
              UpgradeLimits::kAnswerTimeoutMs);
    // Each round lets a second pass, runs the checks and only then delivers 16 KB, so the checks
    // see the longest silence this link produces. The last piece is shorter, and the file is
    // complete with it.
    for (std::size_t at = 0; at < segment.size(); at += kBytesPerSecond) {
        // The session's checks every 500 ms, the upgrader's every second.
        clock.Advance(500);
        session.CheckTimeOuts();
        clock.Advance(500);
        session.CheckTimeOuts();
        up->CheckAnswerTimeOut();
        ASSERT_EQ(up->State(), Downloading) << "after " << at << " bytes";
        ASSERT_TRUE(session.IsRunning());
        Feed(session, segment.substr(at, kBytesPerSecond));
    }
    EXPECT_EQ(up->State(), Downloaded);
    EXPECT_TRUE(up->m_failed.empty());

    host->endsOnClose = true;
    ASSERT_TRUE(WaitFor([&] { return ui.quits == 1; }));
    EXPECT_EQ(settings.restarts, 1);
    // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would print both strings of 500 KB.
    EXPECT_TRUE(ReadFile(tree.App("big.bin")) == bytes) << "installed whole";
    EXPECT_EQ(ParseLastFiles(ReadFile(tree.App("LastFiles.xml")), nullptr), (UpgradeVersions{{1, 2}}));
}

// gtest calls this when it prints a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const FeedCase& c, std::ostream* out)
{
    *out << c.name;
}

namespace {

// A segment the server drops is given up 30 s after its request, on an idle
// session and on one streaming quotes in pieces (every receive ends inside a
// quick packet, which puts nothing off).
struct DroppedSegment : SegmentFixture, ::testing::WithParamInterface<FeedCase>
{
};

} // namespace

TEST_P(DroppedSegment, IsGivenUpAfterThirtySeconds)
{
    ::CServer& session = AskForTheSegment("B");
    ASSERT_EQ(up->State(), Downloading);
    CQuoteFeed feed(clock, session, GetParam().live, kVersion);
    // One millisecond before the limit the file is still awaited, and at exactly 30000 ms it is
    // given up. The state is Idle and not UpToDate because the only file never arrived, so a later
    // check may fetch it.
    feed.Run(UpgradeLimits::kAnswerTimeoutMs - 1);
    up->CheckAnswerTimeOut();
    EXPECT_EQ(up->State(), Downloading);
    feed.Run(1);
    up->CheckAnswerTimeOut();
    EXPECT_EQ(up->State(), Idle) << "given up";
    EXPECT_EQ(up->m_failed.size(), 1u);
}

// Test names have to be unique and may hold no spaces, so they are taken from the live flag. This
// works as long as kFeedCases has one case of each kind.
INSTANTIATE_TEST_SUITE_P(Sessions, DroppedSegment, ::testing::ValuesIn(kFeedCases),
                         [](const auto& info) { return info.param.live ? "Streaming" : "Idle"; });

// A file that never arrived is worth another attempt, but not at once. The first failure is
// followed by a wait of 60000 ms, the second by one of 120000 ms. Only the clock moves here: the
// test calls the checks itself, once just before each limit and once exactly at it.
TEST_F(CheckFixture, ADownloadOfWhichNoFileArrivedIsFetchedAgainAfterAGrowingWait)
{
    const std::string zip = MakeZip({{"a.txt", "A"}});
    const std::string list = FileXml({{2, "host", 6, static_cast<int>(zip.size()), ".."}});
    // Counts how often file 2 was begun, since each attempt starts with a request for its segment
    // list.
    auto listRequests = [&] {
        return std::count_if(settings.requests.begin(), settings.requests.end(), [](const auto& request) {
            return request.path == UpgradeFilePath(2, kUpgradeSegmentList);
        });
    };
    // A failed download's own check was asked `checks` times so far.
    auto checks = [&] { return settings.sent.size(); };
    Hello(773);
    List(list);
    ASSERT_EQ(up->State(), Downloading);
    ASSERT_EQ(listRequests(), 1);
    // A passing network fault: the answer never comes.
    clock.Advance(30001);
    up->CheckAnswerTimeOut();
    EXPECT_EQ(up->State(), Idle) << "not up to date: a later check fetches it";
    ASSERT_TRUE(WaitFor([&] { return !prompt.shown.empty(); }));
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"Upgrade.ReStartFailure"});
    EXPECT_TRUE(up->m_retryTimer.IsRunning());

    // A reconnection within the wait checks and fetches nothing yet.
    up->Reset();
    Hello(773);
    List(list);
    // The list is received and judged, but while the wait lasts the upgrader goes back to Idle
    // without a request.
    EXPECT_EQ(up->State(), Idle);
    EXPECT_EQ(listRequests(), 1);
    ASSERT_EQ(checks(), 2u);
    // The first wait: a minute from the failure.
    clock.Advance(59999);
    up->CheckDownloadRetry();
    EXPECT_EQ(checks(), 2u);
    clock.Advance(1);
    up->CheckDownloadRetry();
    ASSERT_EQ(checks(), 3u) << "the server is asked again";
    EXPECT_FALSE(up->m_retryTimer.IsRunning());
    // No Hello is needed: the retry itself sent the version request, so the state is VersionAsked
    // and the list is accepted.
    List(list);
    EXPECT_EQ(up->State(), Downloading);
    EXPECT_EQ(listRequests(), 2);

    // It fails again: the wait doubles, and the box is not shown again.
    clock.Advance(30001);
    up->CheckAnswerTimeOut();
    EXPECT_EQ(up->State(), Idle);
    EXPECT_FALSE(up->m_msgTimer.IsRunning()) << "no second box";
    clock.Advance(119999);
    up->CheckDownloadRetry();
    EXPECT_EQ(checks(), 3u);
    clock.Advance(1);
    up->CheckDownloadRetry();
    ASSERT_EQ(checks(), 4u);
    List(list);
    // This time it arrives whole and waits for installation.
    Serve(2, zip, 1);
    EXPECT_EQ(up->State(), Downloaded);
    EXPECT_TRUE(CUpgrade::HasPendingUpgrade(tree.folders));
    EXPECT_FALSE(up->m_retryTimer.IsRunning());
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"Upgrade.ReStartFailure"});
}

TEST_F(CheckFixture, AFileThatArrivedAndWasRefusedIsNotFetchedAgainWhileOneThatDidNotArriveIs)
{
    const std::string list = FileXml({{1, "bad", 4, 20, ".."}, {2, "late", 6, 30, ".."}});
    Hello(773);
    List(list);
    // File 1 was delivered and refused, file 2 gets no answer at all. Only the second kind of
    // failure can be cured by asking again, so the retry leaves file 1 out although the server
    // still offers it.
    Serve(1, std::string(20, 'x'), 1); // whole, but not a zip
    clock.Advance(30001);              // file 2's list never comes
    up->CheckAnswerTimeOut();
    EXPECT_EQ(up->State(), Idle);
    clock.Advance(UpgradeLimits::kFirstRetryMs);
    up->CheckDownloadRetry();
    ASSERT_EQ(up->State(), VersionAsked);
    List(list);
    EXPECT_EQ(up->State(), Downloading);
    ASSERT_EQ(up->m_downList.size(), 1u);
    EXPECT_EQ(up->m_downList[0].ID, 2) << "only what did not arrive";
}

// Two drivers of two hosts run from one program folder and see the same
// release: their downloads end one after the other and their installations
// are asked for while the first one's set waits. One stages and installs; the
// other leaves the job to it, touches none of its files and stops no host.
TEST_F(CheckFixture, OfTwoUpgradersOfOneFolderOneInstallsAndTheOtherLeavesItsFilesAlone)
{
    WriteFile(tree.Host("Host.bin"), "old-host");
    const std::string hostZip = MakeZip({{"Host.bin", "new-host"}});
    const std::string files = FileXml({{2, "host", 6, static_cast<int>(hostZip.size()), ".."}});

    // The other driver: its own settings, window, prompt and host.
    FakeSettings otherSettings;
    FakeUi otherUi;
    ScriptPrompt otherPrompt;
    auto otherHost = std::make_shared<FakeHost>();
    UpgradePeers peers;
    peers.settings = &otherSettings;
    peers.ui = &otherUi;
    peers.prompt = &otherPrompt;
    peers.clock = &clock;
    peers.store = &store;
    peers.folders = tree.folders;
    peers.host = otherHost;
    peers.stopTimes = {0, 20, 0};
    // Random is not set, as the 773 hello used here leads straight to the download without a
    // countdown.
    auto other = std::make_unique<CUpgrade>(peers);

    Hello(773);
    List(files);
    // The helpers of the fixture act on up, so swapping the pointers lets Hello, List and Serve
    // address the other driver. Both downloads are now under way at the same time.
    std::swap(up, other);
    Hello(773);
    List(files);
    std::swap(up, other);

    Serve(2, hostZip, 2);
    ASSERT_EQ(up->State(), Downloaded);
    // Taken when the first driver's set is complete. Comparing with it later shows that the other
    // driver neither added a file nor removed one.
    const auto staged = FilesBelow(tree.app);
    const std::string manifest = ReadFile(tree.App("UpgradeSet.xml"));

    std::swap(up, other);
    testing::internal::CaptureStderr();
    Serve(2, hostZip, 2);
    std::swap(up, other);
    EXPECT_NE(other->State(), Downloaded) << "the other stages nothing";
    EXPECT_EQ(FilesBelow(tree.app), staged);
    EXPECT_EQ(ReadFile(tree.App("UpgradeSet.xml")), manifest);
    // Asked to install meanwhile (its user's command), it leaves that to the first too.
    std::optional<InstallOutcome> otherOutcome;
    other->UpgradeNewFileAsync(false, [&](InstallOutcome outcome) { otherOutcome = outcome; });
    // The outcome is there as soon as the call returns, with no timer to wait for.
    EXPECT_EQ(otherOutcome, InstallOutcome::JobElsewhere);
    const std::string log = testing::internal::GetCapturedStderr();
    // The other driver is turned away twice, at the end of its download and at the command to
    // install, but the log may say so only once.
    std::size_t lines = 0;
    for (auto at = log.find("another driver upgrades"); at != std::string::npos;
         at = log.find("another driver upgrades", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(FilesBelow(tree.app), staged);

    host->endsOnClose = true;
    ASSERT_TRUE(WaitFor([&] { return ui.quits == 1; }));
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "new-host");
    EXPECT_EQ(settings.restarts, 1);
    EXPECT_EQ(otherHost->terms, 0) << "the other's host is never stopped";
    EXPECT_EQ(otherHost->kills, 0);
    EXPECT_EQ(otherSettings.stopAll, 0);
    EXPECT_EQ(otherSettings.restarts, 0);
    EXPECT_EQ(otherUi.quits, 0);

    // Its next check finds the release installed.
    std::swap(up, other);
    // The installation of the first driver wrote its versions into the folder both share, so the
    // other driver finds version 6 already present.
    Hello(773);
    List(files);
    EXPECT_EQ(up->State(), UpToDate);
    // The upgrader in up lives until TearDown, after the locals of this test are gone. Left in
    // place, the other one would point to settings, ui and prompt that no longer exist.
    std::swap(up, other);
}

// An installation that cannot have the upgrade's locks says why: another
// holder (another driver's upgrade, an archive's job), or a lock file that is
// not trusted, in which case no other driver is blamed. Nothing changes and
// the set waits either way.
TEST_F(CheckFixture, AnInstallationWithoutItsLocksSaysWhatHoldsIt)
{
    struct Case
    {
        const char* name;
        const char* lockFile;
        bool held; // else a link stands in its place
        InstallOutcome outcome;
        const char* line;
        const char* notSaid;
    };
    const char* kElsewhere = "upgrade installation: another job holds the program folder";
    const char* kRefused = "upgrade installation: the upgrade's locks of the program folder cannot be taken";
    for (const Case& c : {Case{"another driver's upgrade", CUpgrade::kTurnLockFile, true,
                               InstallOutcome::JobElsewhere, kElsewhere, kRefused},
                          Case{"another job", CMaintenanceJob::kLockFile, true, InstallOutcome::JobElsewhere,
                               kElsewhere, kRefused},
                          Case{"the turn's lock file is a link", CUpgrade::kTurnLockFile, false,
                               InstallOutcome::LockRefused, kRefused, "another"},
                          Case{"the job's lock file is a link", CMaintenanceJob::kLockFile, false,
                               InstallOutcome::LockRefused, kRefused, "another"}}) {
        SCOPED_TRACE(c.name);
        Build();
        // Removes what the previous case left behind, be it a lock file or a link, so that each
        // case has exactly one obstacle.
        for (const char* made : {CUpgrade::kTurnLockFile, CMaintenanceJob::kLockFile})
            fs::remove(tree.App(made));
        const std::string lockFile = tree.App(c.lockFile);
        // Lives for one round only. In the link cases it is never taken, and the link alone stands
        // in the way.
        platform::FolderLock other(c.lockFile);
        if (c.held)
            ASSERT_EQ(other.TakeAlone(tree.app), platform::FolderLock::Take::Alone);
        else
            fs::create_symlink(tree.App("elsewhere"), lockFile);
        std::optional<InstallOutcome> outcome;
        testing::internal::CaptureStderr();
        up->UpgradeNewFileAsync(false, [&](InstallOutcome result) { outcome = result; });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find(c.notSaid), std::string::npos) << log;
        EXPECT_EQ(host->terms, 0) << "the host was stopped";
    }
}

// A download that ends while another driver's job holds the folder stages
// nothing; the next check, once that job ended, fetches and stages it.
TEST_F(CheckFixture, ADownloadEndingDuringAnotherDriversJobIsLeftAndFetchedAgainLater)
{
    WriteFile(tree.Host("Host.bin"), "old-host");
    const std::string hostZip = MakeZip({{"Host.bin", "new-host"}});
    Hello(773);
    List(FileXml({{2, "host", 6, static_cast<int>(hostZip.size()), ".."}}));
    platform::FolderLock held(CMaintenanceJob::kLockFile);
    ASSERT_EQ(held.TakeAlone(tree.app), platform::FolderLock::Take::Alone) << "another driver's job";
    // The files arrive complete, but staging would change the folder in which the other job is
    // working. The download is therefore given up, and the state returns to Idle.
    Serve(2, hostZip, 2);
    EXPECT_EQ(up->State(), Idle) << "looks again later";
    EXPECT_FALSE(CUpgrade::HasPendingUpgrade(tree.folders));
    held.Release();
    // The clock has not moved, so the growing wait that follows a download without answers does
    // not apply here.
    Hello(773);
    List(FileXml({{2, "host", 6, static_cast<int>(hostZip.size()), ".."}}));
    Serve(2, hostZip, 2);
    EXPECT_EQ(up->State(), Downloaded) << "once the other's job ended";
}

namespace {

class ArchiveOwner final : public IArchiveOwner
{
public:
    // The text is the key itself, so the recorded status can be compared with a key.
    CodedText ArchiveText(const char* key) override { return GbkText(key); }
    void ShowLog(const std::string&) override {}
    void ShowStatus(const std::string& text) override { status.push_back(text); }
    void ShowMessageBox(const CodedText&) override {}
    std::vector<std::string> status;
};

// Downloads the set `zip` (file 1, for the host's folder) unattended: its end
// asks the user whether to install now.
void DownloadUnattended(CheckFixture& f, const std::string& zip)
{
    f.prompt.yes = true;
    f.settings.product = 61;
    f.Hello(772);
    f.List(FileXml({{1, "host", 4, static_cast<int>(zip.size()), ".."}}));
    // The first tick draws the delay and the second, after 3601 seconds, ends the countdown.
    // Product 61 then downloads without asking, so the next question the prompt sees is the one
    // about installing.
    f.up->m_upgradeTimer.OnTimer();
    f.clock.Advance(3601 * 1000);
    f.up->m_upgradeTimer.OnTimer();
    ASSERT_EQ(f.up->State(), Downloading);
    f.Serve(1, zip, 1);
    ASSERT_EQ(f.up->State(), Downloaded);
}

// Whether the lock file `name` of the program folder is free (nobody holds it).
bool LockIsFree(const HostTree& tree, const char* name)
{
    platform::FolderLock probe(name);
    return probe.TakeAlone(tree.app) == platform::FolderLock::Take::Alone;
}

} // namespace

// The question waits for the user as long as the user leaves it open; every
// archive that ends meanwhile is moved in.
TEST_F(CheckFixture, AnArchiveThatEndsWhileTheUpgradeAsksTheUserIsMovedIn)
{
    WriteFile(tree.Host("Host.bin"), "old-host");
    DownloadUnattended(*this, MakeZip({{"Host.bin", "new-host"}}));
    download_test::HttpPeer peer("answer /f10.zip body=file:f10.zip\n",
                                 {{"f10.zip", MakeZip({{"F10/600000.txt", "profile"}})}});
    ArchiveOwner owner;
    CDownloadHttpF10 archive;
    archive.SetOwner(&owner);
    archive.SetFolders({tree.app, tree.host});
    std::int32_t endedWhileAsked = -1;
    prompt.yes = false;
    // Runs a complete archive download while the question is open. Moving the archive in needs the
    // job lock, so this can succeed only if the upgrade does not hold that lock while it waits for
    // the user.
    prompt.onAsk = [&] {
        ASSERT_TRUE(archive.Start(peer.Base()));
        ASSERT_TRUE(WaitFor([&] { return archive.State() != kArchiveRunning; }, 10000));
        endedWhileAsked = archive.State();
    };
    ASSERT_TRUE(WaitFor([&] { return up->State() == RestartDeclined; }));
    EXPECT_EQ(prompt.asked.back(), "Upgrade.MsgResetHint");
    // Noted inside the question, which rules out that the archive was merely held back and moved
    // in after the answer.
    EXPECT_EQ(endedWhileAsked, kArchiveComplete);
    EXPECT_EQ(owner.status, std::vector<std::string>{"DownF10Complete"});
    EXPECT_EQ(ReadFile(tree.Host("DATA/F10/600000.txt")), "profile");
    EXPECT_TRUE(CUpgrade::HasPendingUpgrade(tree.folders)) << "the set waits for the user's command";
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "old-host");
}

// However the question or the installation ends, the job lock and the
// upgrade's turn are free afterwards.
struct ThrowCase
{
    const char* name;
    bool questionThrows; // else the user says yes and stopping the driver's parts throws
};

void PrintTo(const ThrowCase& c, std::ostream* out)
{
    *out << c.name;
}

class ThrowFixture : public CheckFixture, public ::testing::WithParamInterface<ThrowCase>
{
};

TEST_P(ThrowFixture, AQuestionOrAnInstallationThatThrowsLeavesTheLocksFree)
{
    SCOPED_TRACE(GetParam().name);
    WriteFile(tree.Host("Host.bin"), "old-host");
    DownloadUnattended(*this, MakeZip({{"Host.bin", "new-host"}}));
    host->endsOnClose = true;
    prompt.yes = true;
    if (GetParam().questionThrows)
        prompt.onAsk = [] { throw std::runtime_error("the question failed"); };
    else
        settings.onStopAll = [] { throw std::runtime_error("a service group did not stop"); };
    // The two cases end differently: a question that throws counts as declined, while a stop that
    // throws still makes the driver quit.
    ASSERT_TRUE(WaitFor([&] { return up->State() == RestartDeclined || ui.quits > 0; }));
    EXPECT_FALSE(up->IsInstalling());
    EXPECT_TRUE(LockIsFree(tree, CMaintenanceJob::kLockFile));
    EXPECT_TRUE(LockIsFree(tree, CUpgrade::kTurnLockFile));
    EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "old-host") << "nothing changed";
    EXPECT_TRUE(CUpgrade::HasPendingUpgrade(tree.folders)) << "the set waits";
    if (!GetParam().questionThrows) {
        EXPECT_EQ(host->terms, 1);
        EXPECT_EQ(settings.restarts, 1) << "the host it stopped is started again";
        EXPECT_EQ(ui.quits, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Throws, ThrowFixture,
                         ::testing::Values(ThrowCase{"the question", true},
                                           ThrowCase{"stopping the driver's parts", false}),
                         [](const auto& info) {
                             return std::string(info.param.questionThrows ? "Question" : "StopAll");
                         });

// A job refused names what holds the job lock (a job of this driver, or
// another driver) and what becomes of it: an archive is dropped, a check or
// a take-up looks again later.
TEST(MaintenanceJob, ARefusedJobNamesItsHolderAndItsFate)
{
    using WhenBusy = CMaintenanceJob::WhenBusy;
    constexpr const char* kDropped = "is dropped, not moved in";
    constexpr const char* kLater = "is left to it and looked at again later";
    struct Case
    {
        const char* name;
        bool thisDriver;
        WhenBusy whenBusy;
        const char* line;
        const char* notSaid;
    };
    for (const Case& c :
         {Case{"an archive, a job of this driver", true, WhenBusy::Dropped,
               "a job of this driver (the upgrade) works in the program folder", "another driver"},
          Case{"an archive, another driver", false, WhenBusy::Dropped,
               "another driver upgrades or moves an archive in the program folder", "this driver"},
          Case{"a take-up, another driver", false, WhenBusy::LookedAtLater,
               "another driver upgrades or moves an archive in the program folder", "this driver"}}) {
        SCOPED_TRACE(c.name);
        HostTree tree;
        // Plays the job of this driver, while the plain lock below stands for another driver. Both
        // use the same lock file, and the refused job must still be able to tell which of the two
        // it met.
        CMaintenanceJob upgrade(WhenBusy::LookedAtLater);
        platform::FolderLock otherDriver(CMaintenanceJob::kLockFile);
        if (c.thisDriver)
            ASSERT_TRUE(upgrade.Take(tree.app, "the upgrade"));
        else
            ASSERT_EQ(otherDriver.TakeAlone(tree.app), platform::FolderLock::Take::Alone);
        CMaintenanceJob refused(c.whenBusy);
        testing::internal::CaptureStderr();
        // The work handed over must not start at all, not even partly, while the lock is held
        // elsewhere.
        EXPECT_FALSE(refused.Run(tree.app, "f10.zip", [] { ADD_FAILURE() << "ran beside another job"; }));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(refused.Busy());
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find(c.notSaid), std::string::npos) << log;
        const bool dropped = c.whenBusy == WhenBusy::Dropped;
        EXPECT_NE(log.find(std::string("f10.zip ") + (dropped ? kDropped : kLater)), std::string::npos)
            << log;
        EXPECT_EQ(log.find(dropped ? kLater : kDropped), std::string::npos) << log;
        // Only one of the two was taken in this round, and releasing the other has no effect on
        // the check that follows.
        upgrade.Release();
        otherDriver.Release();
        // The same object that was refused can be run again; a refusal does not use it up.
        EXPECT_TRUE(refused.Run(tree.app, "f10.zip", [] {})) << "free once the holder let go";
    }
}
