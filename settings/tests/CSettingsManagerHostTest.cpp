// The host stop against the host simulator joined in-process (and against
// fakes for the waits and kills), the restart of a probe program, and the
// data-store reset with a fake node store, gate and prompt.
#include "StartManagerTestSupport.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/Prompt.h"
#include "foundation/store/CStorage.h"
#include "hostlink/driver/CLinkWindowSystem.h"
#include "platform/Process.h"
#include "session/CServer.h"
#include "settings/SettingsFile.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHostSim.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The log is read afresh at each call, so a test has to call this after the action whose lines it
// looks for.
std::string ErrorLogText()
{
    std::string text;
    ReadSettingsFile(ProgramPath("\\Error.inf"), text);
    return text;
}

// ---------------------------------------------------------------------------
// Fakes of the host

class CFakeHostProcess : public IHostProcess
{
public:
    // The window list of the close-request test uses this same pid to mark which windows belong to
    // the host.
    int Pid() const override { return 4242; }
    // Records the time-out instead of sleeping, so a test can check the length and number of the
    // waits without spending the 30 seconds a real wait would take.
    bool WaitForExit(int timeoutMs) override
    {
        waits.push_back(timeoutMs);
        return endsOnWait;
    }
    // The state follows from the count of kills: with killsToEnd at 3 the host is alive after 0, 1
    // and 2 kills and gone after the third. A negative value keeps it alive whatever is done to
    // it.
    bool IsAlive() override { return killsToEnd < 0 || kills < killsToEnd; }
    bool Terminate() override
    {
        ++terminates;
        return true;
    }
    // Reports success even when the host lives on, so the code under test has to learn from
    // IsAlive whether the kill took effect.
    bool Kill() override
    {
        ++kills;
        return true;
    }

    bool endsOnWait = false;
    int killsToEnd = -1; // -1: no kill ends it
    int kills = 0;
    int terminates = 0;
    std::vector<int> waits;
};

// Owner and visibility are the two facts by which the stop picks the windows it sends the close
// request to.
struct FakeWindow
{
    WindowHandle handle;
    std::uint32_t pid;
    bool visible;
};

class CFakeWindows : public IWindowSystem
{
public:
    // Ends the walk as soon as the callback returns false, the contract of the Win32 window
    // enumeration.
    void EnumTopLevelWindows(bool (*collect)(WindowHandle, void*), void* context) override
    {
        for (const auto& w : windows)
            if (!collect(w.handle, context))
                return;
    }
    bool IsVisible(WindowHandle window) override { return Find(window).visible; }
    std::uint32_t ProcessOf(WindowHandle window) override { return Find(window).pid; }

    std::vector<FakeWindow> windows;

private:
    // An unknown handle gives an invisible window of pid 0, which can't pass for a window of the
    // host.
    FakeWindow Find(WindowHandle window)
    {
        for (const auto& w : windows)
            if (w.handle == window)
                return w;
        return {0, 0, false};
    }
};

// The folder and the secret store are declared before the settings object, so they are built first
// and destroyed after it. The settings object holds a pointer to the store, so this order has to
// stay.
class HostStop : public testing::Test
{
protected:
    HostStop() { settings.SetSecretStore(&store); }

    TempProgramFolder folder;
    CMemorySecretStore store;
    CSettingsManager settings{"CHS"};
};

} // namespace

// Windows 1 and 4 belong to pid 4242 and are visible. Window 2 fails on its pid 99 and window 3 on
// its visibility, so the request is posted twice, in the order of the enumeration.
TEST_F(HostStop, CloseRequestGoesToEveryVisibleWindowOfTheHostInOrder)
{
    auto host = std::make_shared<CFakeHostProcess>();
    host->endsOnWait = true;
    CFakeWindows windows;
    windows.windows = {{1, 4242, true}, {2, 99, true}, {3, 4242, false}, {4, 4242, true}};
    std::vector<std::pair<WindowHandle, std::int32_t>> posted;
    HostControlPeers peers;
    peers.host = host;
    peers.windows = &windows;
    peers.postMessage = [&](WindowHandle window, std::int32_t message) {
        posted.emplace_back(window, message);
        return true;
    };
    settings.SetHostControlPeers(peers);
    EXPECT_EQ(settings.StopWrenTrader(), 1);
    EXPECT_EQ(posted, (std::vector<std::pair<WindowHandle, std::int32_t>>{{1, 3027}, {4, 3027}}));
    EXPECT_EQ(host->terminates, 0);
    EXPECT_EQ(host->kills, 0);
    // The host ends within the first wait, so this one entry is the whole list: no kill and no
    // wait between kills may follow.
    EXPECT_EQ(host->waits, std::vector<int>{30000});
    EXPECT_TRUE(Contains(ErrorLogText(),
                         "CSettingsManager::StopWrenTrader;204;20131212\xA1\xBF: WaitForSingleObject time:"));
}

// The peers carry neither a window system nor times, so this test also pins the default times: a
// wait of 30000 ms, then 20 attempts with 500 ms each.
TEST_F(HostStop, AnUnkillableHostGivesZeroAfterTwentyAttempts)
{
    auto host = std::make_shared<CFakeHostProcess>();
    HostControlPeers peers;
    peers.host = host;
    settings.SetHostControlPeers(peers);
    EXPECT_EQ(settings.StopWrenTrader(), 0);
    // No window on the link: the request went as SIGTERM; then the full wait,
    // twenty kills 500 ms apart.
    EXPECT_EQ(host->terminates, 1);
    EXPECT_EQ(host->kills, 20);
    // Builds the expected list of 21 entries: the long wait once, then one 500 ms wait for each of
    // the twenty kills.
    std::vector<int> waits{30000};
    waits.insert(waits.end(), 20, 500);
    EXPECT_EQ(host->waits, waits);
    EXPECT_TRUE(Contains(ErrorLogText(), "has no window on the link; SIGTERM sent"));
}

TEST_F(HostStop, AHostThatEndsBetweenAttemptsGivesOne)
{
    auto host = std::make_shared<CFakeHostProcess>();
    host->killsToEnd = 3;
    HostControlPeers peers;
    peers.host = host;
    // The three values are the wait for the host's own end, the number of kill attempts and the
    // wait after each kill.
    peers.times = {100, 20, 10};
    settings.SetHostControlPeers(peers);
    EXPECT_EQ(settings.StopWrenTrader(), 1);
    EXPECT_EQ(host->kills, 3);
    // The waits themselves report no end, as endsOnWait is false. The end shows through IsAlive
    // after the third kill, so the stop leaves the loop with 17 attempts unused.
    EXPECT_EQ(host->waits, (std::vector<int>{100, 10, 10, 10}));
    EXPECT_TRUE(Contains(ErrorLogText(), "TerminateProcess wrentrader success"));
}

// The second kill is also the last attempt allowed, so no further pass of the loop can notice that
// it worked. The result 1 needs a look at the host after the last kill; without it the stop would
// report 0 for a host that is gone.
TEST_F(HostStop, AKillOfTheLastAttemptThatTookEffectCounts)
{
    auto host = std::make_shared<CFakeHostProcess>();
    host->killsToEnd = 2;
    HostControlPeers peers;
    peers.host = host;
    peers.times = {0, 2, 0};
    settings.SetHostControlPeers(peers);
    EXPECT_EQ(settings.StopWrenTrader(), 1);
    EXPECT_EQ(host->kills, 2);
}

// ---------------------------------------------------------------------------
// Against the host simulator

#ifdef HOSTSIM_PATH

using hostsim_test::AttachedHostSim;

TEST_F(HostStop, AHostThatClosesOnTheRequestEndsWithoutBeingKilled)
{
    AttachedHostSim sim(AttachedHostSim::Closing("exit"));
    ASSERT_TRUE(sim.Join()) << sim.Output();
    // The window list is taken from the simulator's link, and the lambda sends posted bytes to a
    // slot of the same link. It captures the simulator by reference, so the simulator has to
    // outlive the window system.
    CLinkWindowSystem windows(sim.Link(),
                              [&](int slot, std::string_view bytes) { return sim.Link().Post(slot, bytes); });
    auto process = platform::Process::Open(sim.Pid());
    ASSERT_TRUE(process);
    HostControlPeers peers;
    // Wraps the process opened by its pid in the same interface the fake implements, so the stop
    // now waits for and kills a real process.
    peers.host = std::make_shared<CHostProcess>(std::make_shared<platform::Process>(std::move(*process)));
    settings.SetHostControlPeers(peers);
    settings.UseHostLinkWindows(windows);

    EXPECT_EQ(settings.StopWrenTrader(), 1);
    // A result of 1 alone would also come from a kill. The simulator's own output shows that the
    // request reached it and that it chose to exit.
    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"exit\"").empty())
        << sim.Output();
    // QProcess gives a valid exit status and exit code only once it has noticed the end of the
    // program, so the state is awaited first.
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(sim.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.Process().exitCode(), 0);
    EXPECT_FALSE(Contains(ErrorLogText(), "TerminateProcess"));
}

TEST_F(HostStop, AHostThatIgnoresTheRequestIsKilled)
{
    AttachedHostSim sim(AttachedHostSim::Closing("ignore"));
    ASSERT_TRUE(sim.Join()) << sim.Output();
    CLinkWindowSystem windows(sim.Link(),
                              [&](int slot, std::string_view bytes) { return sim.Link().Post(slot, bytes); });
    auto process = platform::Process::Open(sim.Pid());
    ASSERT_TRUE(process);
    HostControlPeers peers;
    peers.host = std::make_shared<CHostProcess>(std::make_shared<platform::Process>(std::move(*process)));
    // The simulator stays alive, so the whole wait for its own end really passes. Only this time
    // is shortened; the attempts and the wait between them keep their defaults.
    peers.times.waitMs = 500;
    settings.SetHostControlPeers(peers);
    settings.UseHostLinkWindows(windows);

    EXPECT_EQ(settings.StopWrenTrader(), 1);
    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"ignore\"").empty());
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    // QProcess reports a program ended by a signal as CrashExit, which tells the kill apart from
    // an exit the simulator made itself.
    EXPECT_EQ(sim.Process().exitStatus(), QProcess::CrashExit) << "killed";
    EXPECT_TRUE(Contains(ErrorLogText(), "TerminateProcess bReturn: 1"));
    // SIGTERM is the way for a host without a window on the link. This host has one, so the
    // request must have gone through the window and not through the signal.
    EXPECT_FALSE(Contains(ErrorLogText(), "SIGTERM"));
}

#endif

// ---------------------------------------------------------------------------
// Restart

TEST_F(HostStop, RestartRunsTheRecordedProgramAsItStandsWithoutArguments)
{
    // A folder with a blank, deep enough that the path passes 255 bytes.
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    QString dir = base.path() + "/host folder";
    // Each round adds 25 characters as a folder level of its own. The single names stay short, as
    // file systems limit a name to 255 bytes, while the whole path grows past that length.
    while (dir.size() < 260)
        dir += "/deeper level with blanks";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString program = dir + "/Wren Trader";
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script writes its argument count into a file beside itself. The quotes around $0 and the
    // folder are needed because the path contains blanks; a start without arguments leaves "0" and
    // a line feed.
    file.write("#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/marker\"\n");
    // Closing writes out the buffered script and ends the write access. Linux refuses to run a
    // file that is still open for writing.
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // HostPeers gives access to the settings object's own peers, so the path can be set without
    // replacing the rest. The next check proves that it arrived uncut.
    settings.HostPeers().hostExePath = program.toStdString();
    ASSERT_GT(settings.HostPeers().hostExePath.size(), 255u);
    settings.ReStartWrenTrader();
    const std::string marker = (dir + "/marker").toStdString();
    // The restarted program runs on its own, so its marker is polled for. Comparing the text
    // matters as well: the shell creates the file before it writes to it, and an early read may
    // find it empty.
    ASSERT_TRUE(WaitFor([&] {
        std::string text;
        return ReadSettingsFile(marker, text) && text == "0\n";
    }));
}

TEST_F(HostStop, RestartSearchesNoPathAndLogsAFailure)
{
    // A launch that searched PATH would find the shell under this bare name and succeed. The
    // logged failure shows that the name is taken as a path just as it stands.
    settings.HostPeers().hostExePath = "sh";
    settings.ReStartWrenTrader();
    EXPECT_TRUE(
        Contains(ErrorLogText(),
                 "CSettingsManager::ReStartWrenTrader;204;20131212\xA1\xBF: CreateProcess sh failed."));
}

// ---------------------------------------------------------------------------
// The data-store reset

namespace {

// Writes into the same event list as the harness and the page fake, so one comparison shows the
// order of steps across all of them.
class CFakeStore : public INodeStoreControl
{
public:
    explicit CFakeStore(std::vector<std::string>& events) : m_events(events) {}
    void Release() override { m_events.push_back("release"); }
    int Initialize() override
    {
        m_events.push_back("initialize");
        return initializeResult;
    }
    // A test sets this to 0 to play a store that can't be opened again.
    int initializeResult = 1;

private:
    std::vector<std::string>& m_events;
};

// Keeps the text of each box as GBK bytes, the form in which the tests write their expected texts.
class CFakePrompt : public IPrompt
{
public:
    bool AskYesNo(const CodedText&) override { return true; }
    void ShowMessage(const CodedText& text) override
    {
        boxes.push_back(InCodePage(text, CodePage::Gbk));
        // Runs while the box still counts as open, after its text was kept. This lets a test call
        // back into the settings object from inside ShowMessage, as events arriving during a modal
        // box would.
        if (whileShown)
            whileShown();
    }
    std::vector<std::string> boxes;
    std::function<void()> whileShown;
};

// The tests read the count of resets; the other members answer fixed values or do nothing.
class CStateUpgrader : public IUpgrader
{
public:
    int ServerId() const override { return 0; }
    void SetServer(int, int) override {}
    int State() const override { return state; }
    void StartProgressThread() override {}
    void RequestLastVersion() override {}
    void OnReceiveLastVersion(std::string_view, int) override {}
    void OnReceiveData(std::string_view) override {}
    void Reset() override { ++resets; }
    int state = 4;
    int resets = 0;
};

class CDownloadPageUi : public CStartGateUi
{
public:
    using CStartGateUi::CStartGateUi;
    // The state is filled in even when there is no page, so a caller that overlooked the return
    // value would take 1 for a real state. The test without a page relies on this.
    bool GetDownloadPageState(int& state) override
    {
        state = pageState;
        events->push_back("page state");
        return hasPage;
    }
    void ResetAndStopDownload() override { events->push_back("reset download"); }
    bool hasPage = true;
    int pageState = 1;
    // Null until the fixture's constructor sets it, and both methods above use it unchecked, so it
    // has to be set before a reset runs.
    std::vector<std::string>* events = nullptr;
};

// Types 1 and 2 on servers 5 and 6 (type 2 on both), type 3 on none.
const std::string kServed = "<Wren V=\"1\" NT=\"1\">"
                            "<T ID=\"1\" N=\"a\"><S1 ID=\"515\" L=\"SH\"/><S2 ID=\"5\"/></T>"
                            "<T ID=\"2\" N=\"b\"><S1 ID=\"2050\" L=\"ZT\"/><S2 ID=\"5\"/><S2 ID=\"6\"/></T>"
                            "<T ID=\"3\" N=\"c\"><S1 ID=\"516\" L=\"SZ\"/></T>"
                            "<S ID=\"5\" N=\"five\" A=\"127.0.0.1\" P=\"1\" T=\"1\"/>"
                            "<S ID=\"6\" N=\"six\" A=\"127.0.0.1\" P=\"1\" T=\"1\"/></Wren>";

// Prepares a running driver: three types on, their three services started, and servers 5 and 6
// holding the types they serve. A test then changes what it needs and calls DeleteDataFile.
class DataStoreReset : public testing::Test
{
protected:
    DataStoreReset()
    {
        h.settings.SetUi(&ui);
        h.settings.SetStartManager(nullptr);
        ui.events = &h.events;
        HostControlPeers peers;
        peers.store = &store;
        h.settings.SetHostControlPeers(peers);
        h.settings.Session().upgrader = &upgrader;
        SetPrompt(&prompt);
        h.settings.SetHostInfo(2, "Wren Host");
        // These sets are what the reset can note. Type 2 stands on both servers and is expected
        // back on server 5; type 3 stands on neither, so there is no server to restart it on.
        h.settings.FindServer(5)->m_setServiceTypes = {1, 2};
        h.settings.FindServer(6)->m_setServiceTypes = {2};
        // The flag is set directly instead of through Start, so the types count as running without
        // a server having been chosen.
        for (int type : {1, 2, 3})
            h.Type(type).m_bStarted = 1;
        for (int service : {515, 2050, 516})
            h.Service(service).Start();
        // Drops whatever the set-up recorded, so that the list holds the steps of the reset alone.
        h.events.clear();
    }
    // SetPrompt keeps a pointer beyond this fixture, so it has to be taken back before the member
    // it points to is destroyed.
    ~DataStoreReset() override { SetPrompt(nullptr); }

    std::string DataFile() const { return CSettingsManager::DataFilePath(); }
    // Creates the data folder first, since a new program folder may not have one. A failed ASSERT
    // here leaves only this helper, and the calling test runs on.
    void WriteDataFile(const std::string& bytes)
    {
        QDir().mkpath(QString::fromStdString(ProgramPath("\\data")));
        ASSERT_TRUE(WriteSettingsFile(DataFile(), bytes));
    }
    // The types and services after the reset: restarted types with their
    // servers, the services' restore flags.
    std::string Restarted()
    {
        std::string text;
        for (int type : {1, 2, 3})
            text += "T" + std::to_string(type) + (h.Type(type).m_bStarted ? " on " : " off ") +
                    std::to_string(h.Type(type).m_nCurServer) + "; ";
        for (int service : {515, 2050, 516})
            text += std::to_string(service) + " r" + std::to_string(h.Service(service).m_restore) + "; ";
        return text;
    }

    // Comes first because the page and store fakes below are built from its settings object and
    // its event list.
    CStartHarness h{kServed};
    CDownloadPageUi ui{h.settings, h.events};
    CFakeStore store{h.events};
    CFakePrompt prompt;
    CStateUpgrader upgrader;
};

// The services are stopped before the store is released, and the store is opened again last.
// Service 516 is missing although it was started, as no server serves its type 3.
const std::vector<std::string> kResetOrder = {"page state", "reset download", "stop 515",
                                              "stop 2050",  "release",        "initialize"};
const std::string kRestartedOnNotedServers = "T1 on 5; T2 on 5; T3 off 0; 515 r1; 2050 r1; 516 r0; ";

} // namespace

TEST_F(DataStoreReset, ACorruptedFileIsReplacedAndTheNotedTypesRestartWithTheirRequests)
{
    WriteDataFile("this is no store at all");
    // A leftover side file has to go together with the data file; otherwise old content would lie
    // beside the new store.
    ASSERT_TRUE(WriteSettingsFile(DataFile() + "-wal", "stale"));
    // Type 3 runs but no server serves it: it is neither stopped nor restarted.
    h.Type(3).m_bStarted = 1;
    h.settings.DeleteDataFile();
    EXPECT_EQ(h.events, kResetOrder);
    EXPECT_FALSE(SettingsFileExists(DataFile()));
    EXPECT_FALSE(SettingsFileExists(DataFile() + "-wal"));
    // The value is the page fake's pageState, noted before the download is reset.
    EXPECT_EQ(h.settings.m_nDownStateAtReset, 1);
    EXPECT_EQ(upgrader.resets, 1);
    EXPECT_TRUE(prompt.boxes.empty());
    // The reset left type 3 running, so its flag is cleared by hand to make the shared expected
    // text fit.
    h.Type(3).m_bStarted = 0;
    EXPECT_EQ(Restarted(), kRestartedOnNotedServers);
}

TEST_F(DataStoreReset, AnIntactStoreIsKept)
{
    QDir().mkpath(QString::fromStdString(ProgramPath("\\data")));
    {
        // The block closes and lets go of the store before the reset runs, so the reset opens the
        // file with no other user on it.
        std::shared_ptr<CStorage> storage;
        ASSERT_EQ(CStorage::Open(DataFile(), storage), STORAGE_OK);
        ASSERT_EQ(storage->CreateDirectory("\\4"), STORAGE_OK);
        ASSERT_EQ(storage->WriteFile("\\4\\kept", "data", CStorage::WriteMode::Rewrite), STORAGE_OK);
        storage->Close();
    }
    h.Type(3).m_bStarted = 0;
    h.settings.DeleteDataFile();
    EXPECT_EQ(h.events, kResetOrder);
    std::shared_ptr<CStorage> storage;
    ASSERT_EQ(CStorage::Open(DataFile(), storage), STORAGE_OK);
    std::string data;
    // Reading the entry back proves that the old content is still there, which the mere existence
    // of a data file would not.
    EXPECT_EQ(storage->ReadFile("\\4\\kept", data), STORAGE_OK);
    EXPECT_EQ(data, "data");
    EXPECT_EQ(upgrader.resets, 0) << "the upgrader's files are still there";
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_TRUE(Contains(ErrorLogText(), "is intact; it is kept"));
    EXPECT_EQ(Restarted(), kRestartedOnNotedServers);
}

TEST_F(DataStoreReset, AnUndeletableFileShowsOneBoxWithTheHostNameTwice)
{
    // A folder in the file's place: it neither opens as a store nor can be deleted.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(DataFile())));
    // The file inside keeps the folder from being empty, and a folder with content can't be
    // removed by a plain delete.
    ASSERT_TRUE(WriteSettingsFile(DataFile() + "/inside", "x"));
    int nested = 0;
    prompt.whileShown = [&] {
        // Storage notices arriving while the box is open find the reset under way.
        h.settings.DeleteDataFile();
        // Counted after the inner call has returned, so 1 means that one box was shown and that
        // the call made from inside it came back.
        ++nested;
    };
    h.Type(3).m_bStarted = 0;
    h.settings.DeleteDataFile();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(h.events, kResetOrder) << "the nested call did nothing";
    ASSERT_EQ(prompt.boxes.size(), 1u);
    const std::string box = prompt.boxes[0];
    // A position of 0 means that the box begins with this text; the second part below may stand at
    // any place after it.
    EXPECT_EQ(
        box.find(Gbk(
            "数据错误，Wren Host驱动程序删除数据文件失败， 必须手工删除该文件，否则将无法接受到正确数据！\r\n"
            "解决方法，依次为以下三步：\r\n1.点击Wren Host客户端菜单“外挂”-> "
            "点击“驱动程序数据文件夹”\r\n")),
        0u);
    EXPECT_TRUE(Contains(box, Gbk("2.删除弹出的Data(或data)文件夹下的data.st文件\r\n3.关闭软件重现启动\r\n"
                                  "注：该对话框在关闭软件后会自动关闭！")));
    EXPECT_TRUE(Contains(ErrorLogText(), "delete file " + DataFile() + " failed."));
    // The types come back even though the file stayed: a failed delete doesn't leave the driver
    // stopped.
    EXPECT_EQ(Restarted(), kRestartedOnNotedServers);

    // A later storage failure in this run: logged, no second box.
    h.settings.DeleteDataFile();
    // The box count is the point here: the second reset meets the same undeletable folder and must
    // not ask for the user's attention again.
    EXPECT_EQ(prompt.boxes.size(), 1u);
}

TEST_F(DataStoreReset, AFailedReopenRestartsNothing)
{
    WriteDataFile("corrupted");
    // The file can be deleted, but the store doesn't open afterwards. Both noted types then stay
    // off without a server, no service gets its restore mark and the upgrader isn't reset.
    store.initializeResult = 0;
    h.Type(3).m_bStarted = 0;
    h.settings.DeleteDataFile();
    EXPECT_EQ(h.events, kResetOrder);
    EXPECT_TRUE(Contains(ErrorLogText(), Gbk("节点管理器 初始化失败")));
    EXPECT_EQ(upgrader.resets, 0);
    EXPECT_EQ(Restarted(), "T1 off 0; T2 off 0; T3 off 0; 515 r0; 2050 r0; 516 r0; ");
}

TEST_F(DataStoreReset, WithoutAFileNothingIsDeletedOrShown)
{
    ui.hasPage = false;
    h.Type(3).m_bStarted = 0;
    h.settings.DeleteDataFile();
    // With no download page there is nothing to reset, so that step drops out while the rest keep
    // their order.
    EXPECT_EQ(h.events,
              (std::vector<std::string>{"page state", "stop 515", "stop 2050", "release", "initialize"}));
    // The fake did write 1 into its output value, so -1 shows that the reset goes by the return
    // value.
    EXPECT_EQ(h.settings.m_nDownStateAtReset, -1) << "no download page";
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_EQ(upgrader.resets, 1) << "the store is new";
    EXPECT_EQ(Restarted(), kRestartedOnNotedServers);
}
