// Clearing data: the host's data folder by the keep rules at any depth, never
// through a link and never outside the host's one data folder; the driver's
// store with its side files only; and the whole local clearing with the host
// stopped, restarted and the driver ended — or left running with its host.
#include "maintenance/CDataClearer.h"

#include "DownloadTestSupport.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/MaintenanceStart.h"
#include "platform/FolderHandle.h"
#include "platform/FolderLock.h"
#include "platform/Process.h"
#include "settings/CFuncs.h"
#include "settings/HostControlPeers.h"
#include "settings/IHostControl.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace download_test;

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Creates the missing folders on the way. A failed ASSERT leaves only this helper, not the calling
// test, which then goes on without the file.
void Write(const std::string& path, const std::string& bytes = "x")
{
    QDir().mkpath(QFileInfo(Q(path)).absolutePath());
    QFile file(Q(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// QFileInfo::exists follows links and is false for one whose target is gone, so the second check
// is needed to see such a link as present.
bool Exists(const std::string& path)
{
    return QFileInfo(Q(path)).exists() || QFileInfo(Q(path)).isSymLink();
}

// The entries below `root`, relative, sorted ("a/", "a/b").
std::vector<std::string> Tree(const std::string& root)
{
    std::vector<std::string> names;
    // Hidden is needed to see the names that begin with a dot, and System to see links without a
    // target. A link is listed like a file, without a slash, and is never entered, so the list
    // cannot leave the root or run in a circle.
    std::function<void(const QString&, const QString&)> walk = [&](const QString& dir,
                                                                   const QString& prefix) {
        for (const QFileInfo& info : QDir(dir).entryInfoList(
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
            const QString name = prefix + info.fileName();
            if (info.isDir() && !info.isSymLink()) {
                names.push_back((name + "/").toStdString());
                walk(info.filePath(), name + "/");
            } else {
                names.push_back(name.toStdString());
            }
        }
    };
    walk(Q(root), {});
    return names;
}

// Makes a file that this process cannot delete: immutable for root (when the
// file system allows it), else its folder read-only. Undone by the destructor.
class CUndeletable
{
public:
    explicit CUndeletable(std::string file) : m_file(std::move(file))
    {
        // Root may delete from a read-only folder, so it needs the immutable flag. For other
        // users, deleting a file takes write permission on its folder, and without it everything
        // else directly in that folder is held as well.
        if (platform::Process::CurrentUserId() == 0) {
            m_immutable = QProcess::execute("chattr", {"+i", Q(m_file)}) == 0;
        } else {
            m_folder = QFileInfo(Q(m_file)).absolutePath().toStdString();
            m_readOnly = QFile::setPermissions(Q(m_folder), QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    // Undoes only what succeeded. An object of this class must go before the temporary folder that
    // holds its file, or the folder could not be removed; declaring it after the folder ensures
    // that.
    ~CUndeletable()
    {
        if (m_immutable)
            QProcess::execute("chattr", {"-i", Q(m_file)});
        if (m_readOnly)
            QFile::setPermissions(Q(m_folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // False where neither way took effect, for instance when the file system has no immutable
    // flag. The tests then skip, as their failure case cannot be set up.
    bool Works() const { return m_immutable || m_readOnly; }

private:
    std::string m_file;
    std::string m_folder;
    bool m_immutable = false;
    bool m_readOnly = false;
};

// Thrown by a test hook: the operation ends there as if the process had been killed.
struct ClearKilled
{
};

// Stands in for the control of the host and records the calls in order. The store and the view of
// ClearHarness write to the same list, so a test can check the order across all three.
class CFakeHostControl : public IHostControl
{
public:
    int StopWrenTrader() override
    {
        events.push_back("stop host");
        // Runs after the event is recorded and before the caller learns the result, so a test can
        // act in the middle of a clear.
        if (onStop)
            onStop();
        // The exception passes through the clearer, so none of its later steps are done: no
        // clearing, no restart and no end of the driver.
        if (killedAfterStop)
            throw ClearKilled{};
        return stops ? 1 : 0;
    }
    void ReStartWrenTrader() override { events.push_back("restart host"); }
    void DeleteDataFile() override {}

    bool stops = true;
    // The driver dies right after the host has stopped (a test's kill).
    bool killedAfterStop = false;
    // Runs while the host is being stopped.
    std::function<void()> onStop;
    std::vector<std::string> events;
};

class CFakeStore : public INodeStoreControl
{
public:
    // Keeps a reference to a list it does not own, which must live longer than the store.
    explicit CFakeStore(std::vector<std::string>& events) : m_events(events) {}
    void Release() override { m_events.push_back("release store"); }
    int Initialize() override { return 1; }

private:
    std::vector<std::string>& m_events;
};

// <tmp>/host with the host's executable, <tmp>/host/System the program folder.
struct ClearHarness
{
    // Builds the layout that the clearer expects, with the program folder directly inside the
    // folder of the host's executable. other.db lies beside the store to show that only the store
    // and its two side files go.
    ClearHarness()
    {
        Write(Host() + "/WrenTrader");
        Write(Program() + "/data/data.st", "store");
        Write(Program() + "/data/data.st-wal");
        Write(Program() + "/data/data.st-shm");
        Write(Program() + "/data/other.db", "kept");
        catalogue.Service(3, 513, {1});
        catalogue.Service(1, 514, {1});
        view.checkedGroups = {1};
        view.events = &host.events;
    }
    std::string Host() const { return folder / "host"; }
    std::string Program() const { return Host() + "/System"; }
    // Makes the clearer on first use and keeps it. A test must set hostExe and passes before the
    // first call, since they are read only here.
    CDataClearer& Clearer()
    {
        if (!clearer) {
            DataClearPeers peers;
            peers.host = &host;
            peers.store = &store;
            peers.appDir = Program();
            peers.parentDir = Host();
            peers.hostExePath = hostExe.empty() ? Host() + "/WrenTrader" : hostExe;
            peers.passes = passes;
            clearer = std::make_unique<CDataClearer>(catalogue.settings, catalogue.settings.Session(), view,
                                                     view, peers);
        }
        return *clearer;
    }
    std::string Text(const char* key) { return catalogue.settings.FindLngText("DownloadDlg", key); }

    // The order counts: the store refers to the event list of the host and the clearer to most of
    // the others, so they are declared after what they use and destroyed before it.
    CTempFolder folder;
    CCatalogue catalogue{7};
    CRecordingView view;
    CFakeHostControl host;
    CFakeStore store{host.events};
    std::string hostExe;
    int passes = 50;
    std::unique_ptr<CDataClearer> clearer;
};

} // namespace

// Fills a data folder and compares what is left. The same names are placed at the top and further
// down, and in different case, because the keep rules must hold at each level.
TEST(CFuncs, DelWrenDataKeepsTheHostsOwnItemsAtAnyDepth)
{
    struct Case
    {
        const char* name;
        int product;
        std::vector<std::string> left;
    };
    // What stays is a NOTE folder with its content, StkData.SIF and files ending in .qrt, in any
    // case, except report.qrt. A folder such as kept/ stays only because something in it does;
    // empty/x goes with its file. For product 172 LHTMData joins the kept folders.
    const Case cases[] = {
        {"any product",
         7,
         {"NOTE/", "NOTE/a.txt", "deep/", "deep/note/", "deep/note/n", "deep/x.qrt", "kept/",
          "kept/StkData.SIF", "stkdata.sif", "z.QRT"}},
        {"product 172 also keeps LHTMData",
         172,
         {"LHTMData/", "LHTMData/m", "NOTE/", "NOTE/a.txt", "deep/", "deep/lhtmdata/", "deep/lhtmdata/q",
          "deep/note/", "deep/note/n", "deep/x.qrt", "kept/", "kept/StkData.SIF", "stkdata.sif", "z.QRT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        const std::string data = folder / "data";
        for (const char* file : {"NOTE/a.txt", "LHTMData/m", "deep/note/n", "deep/lhtmdata/q", "deep/x.qrt",
                                 "deep/REPORT.QRT", "deep/plain.dat", "kept/StkData.SIF", "stkdata.sif",
                                 "z.QRT", "report.qrt", "a.day", "empty/x/y"})
            Write(data + "/" + file);
        EXPECT_TRUE(CFuncs::DelWrenData(data, c.product));
        EXPECT_EQ(Tree(data), c.left);
    }
    CTempFolder folder;
    Write(folder / "data/a/b/c.day");
    EXPECT_TRUE(CFuncs::DelWrenData(folder / "data", 7));
    EXPECT_FALSE(Exists(folder / "data")) << "nothing kept: the folder goes too";
    // A folder that does not exist counts as cleared.
    EXPECT_TRUE(CFuncs::DelWrenData(folder / "missing", 7));
}

// Places one link to a folder deep in the tree and one to a file at the top. Both links must go,
// so that the data folder can go too, while the file outside keeps its bytes.
TEST(CFuncs, DelWrenDataRemovesLinksAndNeverWhatTheyPointAt)
{
    CTempFolder folder;
    const std::string data = folder / "data";
    Write(folder / "outside/precious.day", "keep me");
    Write(data + "/deep/er/plain.day");
    QDir().mkpath(Q(data + "/deep/er"));
    ASSERT_TRUE(QFile::link(Q(folder / "outside"), Q(data + "/deep/er/linked")));
    ASSERT_TRUE(QFile::link(Q(folder / "outside/precious.day"), Q(data + "/file-link")));
    EXPECT_TRUE(CFuncs::DelWrenData(data, 7));
    EXPECT_FALSE(Exists(data));
    EXPECT_EQ(ReadFileBytes(folder / "outside/precious.day"), "keep me");

    // The data folder itself a link: not followed, nothing deleted, reported.
    ASSERT_TRUE(QFile::link(Q(folder / "outside"), Q(folder / "linkdata")));
    EXPECT_FALSE(CFuncs::DelWrenData(folder / "linkdata", 7));
    EXPECT_EQ(ReadFileBytes(folder / "outside/precious.day"), "keep me");
}

// One file that cannot be deleted makes the result false but does not end the walk, so a later
// pass has only the held part left to do.
TEST(CFuncs, AFailedDeletionIsLoggedCountsAndTheWalkGoesOn)
{
    CTempFolder folder;
    const std::string data = folder / "data";
    Write(data + "/held/busy.day");
    Write(data + "/held/other.day");
    Write(data + "/after.day");
    {
        // The block sets how long the file is held: at its end the destructor frees it, and the
        // second pass can finish.
        CUndeletable held(data + "/held/busy.day");
        if (!held.Works())
            GTEST_SKIP() << "no way to make an undeletable file here";
        EXPECT_FALSE(CFuncs::DelWrenData(data, 7));
        EXPECT_TRUE(Exists(data + "/held/busy.day"));
        // Only after.day is checked here. other.day shares the folder of the held file and may be
        // held with it when the folder was made read-only.
        EXPECT_FALSE(Exists(data + "/after.day"));
    }
    EXPECT_TRUE(CFuncs::DelWrenData(data, 7)) << "the next pass clears what was held";
    EXPECT_FALSE(Exists(data));
}

TEST(CDataClearer, ClearingTheDriversDataRefusesWhileSignedInUnlessAllStop)
{
    ClearHarness h;
    h.view.signedIn = true;
    // The argument 0 refuses while the driver is signed in, before the store is released; 1 stops
    // the services and clears all the same.
    EXPECT_FALSE(h.Clearer().ClearDrvData(0));
    EXPECT_EQ(h.view.messages, std::vector<std::string>{h.Text("MsgSignOut")});
    EXPECT_TRUE(Exists(h.Program() + "/data/data.st"));
    EXPECT_TRUE(h.host.events.empty());

    EXPECT_TRUE(h.Clearer().ClearDrvData(1));
    // Both services are stopped, in order of their ids, although only group 1 is ticked.
    EXPECT_EQ(h.view.stoppedGroups, (std::vector<int>{1, 3}));
    EXPECT_EQ(h.host.events, std::vector<std::string>{"release store"});
    EXPECT_EQ(Tree(h.Program() + "/data"), std::vector<std::string>{"other.db"});
    EXPECT_EQ(h.view.status, h.Text("HintDelDrv"));

    // No store file: success without touching the store.
    h.host.events.clear();
    // The call above removed the store file, so there is nothing to delete and no reason to
    // release the store.
    EXPECT_TRUE(h.Clearer().ClearDrvData(0));
    EXPECT_TRUE(h.host.events.empty());
}

TEST(CDataClearer, ClearingAllLocalDataStopsClearsRestartsAndEnds)
{
    ClearHarness h;
    // The odd spelling is on purpose: the host's data folder is found in any case.
    Write(h.Host() + "/DaTa/NOTE/n");
    Write(h.Host() + "/DaTa/SH/day.dat");
    Write(h.Host() + "/StkBlock/block.dat");
    h.Clearer().DeleteData();
    EXPECT_EQ(h.view.questions, std::vector<std::string>{h.Text("MsgDelHint")});
    // The order is part of what is tested. The store is released before its file is deleted, the
    // host is stopped before its folder is cleared, and it runs again before the driver ends.
    EXPECT_EQ(h.host.events,
              (std::vector<std::string>{"release store", "stop host", "restart host", "end driver"}));
    EXPECT_EQ(Tree(h.Host() + "/DaTa"), (std::vector<std::string>{"NOTE/", "NOTE/n"}));
    EXPECT_TRUE(Exists(h.Host() + "/StkBlock/block.dat"));
    EXPECT_FALSE(Exists(h.Program() + "/data/data.st"));
    EXPECT_EQ(h.view.driverEnded, 1);
    EXPECT_TRUE(h.view.messages.empty());

    // A no to the question must leave everything as it is, the store included.
    ClearHarness no;
    no.view.answerYes = false;
    no.Clearer().DeleteData();
    EXPECT_TRUE(no.host.events.empty());
    EXPECT_TRUE(Exists(no.Program() + "/data/data.st"));
}

TEST(CDataClearer, AHostThatCannotBeStoppedKeepsItsDataAndItsDriver)
{
    ClearHarness h;
    Write(h.Host() + "/data/SH/day.dat");
    h.host.stops = false;
    h.Clearer().DeleteData();
    // No restart follows, as the host never stopped, and its data is left alone because it may
    // still be in use.
    EXPECT_EQ(h.host.events, (std::vector<std::string>{"release store", "stop host"}));
    EXPECT_TRUE(Exists(h.Host() + "/data/SH/day.dat"));
    EXPECT_EQ(h.view.messages, std::vector<std::string>{h.Text("MsgFailedSys1")});
    EXPECT_EQ(h.view.driverEnded, 0) << "the driver stays with its running host";
    EXPECT_FALSE(h.view.signedIn);
    EXPECT_TRUE(h.view.status.empty());
}

// Each row breaks one condition for clearing the host's folder and names a file that must survive.
// The run is otherwise complete: the failure is reported, the host is started again and the driver
// ends.
TEST(CDataClearer, TheHostsFolderIsClearedOnlyInTheExpectedLayout)
{
    struct Case
    {
        const char* name;
        std::function<void(ClearHarness&)> setup;
        std::string untouched; // a file that must survive
    };
    // In the first row the executable is not in the folder above the program folder, so that
    // folder is not taken for the host's. In the second it is unclear which of two folders is
    // meant. In the third the files lie behind a link.
    const Case cases[] = {
        {"the host's executable lies elsewhere",
         [](ClearHarness& h) {
             Write(h.folder / "other/WrenTrader");
             // Set before the first call of Clearer, which is when the path is read.
             h.hostExe = h.folder / "other/WrenTrader";
             Write(h.Host() + "/data/SH/day.dat");
         },
         "host/data/SH/day.dat"},
        {"two data folders differing in case",
         [](ClearHarness& h) {
             Write(h.Host() + "/data/SH/day.dat");
             Write(h.Host() + "/DATA/SZ/day.dat");
         },
         "host/data/SH/day.dat"},
        {"the data folder is a link",
         [](ClearHarness& h) {
             Write(h.folder / "elsewhere/SH/day.dat");
             ASSERT_TRUE(QFile::link(Q(h.folder / "elsewhere"), Q(h.Host() + "/Data")));
         },
         "elsewhere/SH/day.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearHarness h;
        c.setup(h);
        h.Clearer().DeleteData();
        EXPECT_TRUE(Exists(h.folder / c.untouched));
        EXPECT_EQ(h.view.messages, std::vector<std::string>{h.Text("MsgFailedSys2")});
        EXPECT_EQ(h.host.events,
                  (std::vector<std::string>{"release store", "stop host", "restart host", "end driver"}));
        EXPECT_EQ(h.view.driverEnded, 1);
    }
}

// With three passes, DeleteData makes the first and each OnPassTimer call one more. Only when the
// third has failed too is the failure reported and the driver ended.
TEST(CDataClearer, FailedPassesAreRetriedThenReported)
{
    ClearHarness h;
    h.passes = 3;
    Write(h.Host() + "/data/held.dat");
    Write(h.Host() + "/data/free.dat");
    {
        CUndeletable held(h.Host() + "/data/held.dat");
        if (!held.Works())
            GTEST_SKIP() << "no way to make an undeletable file here";
        h.Clearer().DeleteData();
        EXPECT_TRUE(h.Clearer().IsClearingHost());
        // Between the passes the clear is still under way, so the driver has to stay alive to make
        // the next one.
        EXPECT_EQ(h.view.driverEnded, 0) << "the next pass follows on the timer";
        h.Clearer().OnPassTimer();
        EXPECT_EQ(h.view.driverEnded, 0);
        h.Clearer().OnPassTimer();
        EXPECT_FALSE(h.Clearer().IsClearingHost());
        EXPECT_EQ(h.view.messages, std::vector<std::string>{h.Text("MsgFailedSys2")});
        EXPECT_EQ(h.view.driverEnded, 1);
        EXPECT_FALSE(Exists(h.Host() + "/data/free.dat"));
    }

    // A file freed between two passes: the next pass succeeds, no box.
    ClearHarness later;
    later.passes = 3;
    Write(later.Host() + "/data/held.dat");
    {
        // Held during the first pass only. The block ends before the timer call, so the second
        // pass finds the file free and clears the rest without a message.
        CUndeletable held(later.Host() + "/data/held.dat");
        later.Clearer().DeleteData();
    }
    later.Clearer().OnPassTimer();
    EXPECT_TRUE(later.view.messages.empty());
    EXPECT_FALSE(Exists(later.Host() + "/data"));
    EXPECT_EQ(later.view.driverEnded, 1);
}

// A take-up (a retry that found the folder alone) while this driver's own
// clear waits for its next pass leaves that clear to it.
TEST(MaintenanceStart, ATakeUpLeavesThisDriversOwnClearBetweenItsPasses)
{
    ClearHarness h;
    h.passes = 3;
    Write(h.Host() + "/data/held.dat");
    CUndeletable held(h.Host() + "/data/held.dat");
    if (!held.Works())
        GTEST_SKIP() << "no way to make an undeletable file here";
    // The first pass fails on the held file, so the clear stays open and its mark stays in the
    // program folder, which is the state a take-up must recognise as this driver's own.
    h.Clearer().DeleteData();
    ASSERT_TRUE(h.Clearer().IsClearingHost());
    ASSERT_TRUE(Exists(h.Program() + "/" + CDataClearer::kClearMark));

    // A separate control, so that a second stop of the host would show here and not among the
    // events of the first clear.
    CFakeHostControl retry;
    DataClearPeers peers;
    peers.appDir = h.Program();
    peers.parentDir = h.Host();
    peers.hostExePath = h.Host() + "/WrenTrader";
    EXPECT_EQ(TakeUpInterruptedWork(retry, peers), TakeUp::Done);
    EXPECT_TRUE(retry.events.empty()) << "the host is not stopped again";
    EXPECT_TRUE(Exists(h.Program() + "/" + CDataClearer::kClearMark));
    EXPECT_TRUE(h.Clearer().IsClearingHost());
    EXPECT_EQ(h.view.driverEnded, 0);
}

TEST(CFuncs, DelWrenDataClearsAFolderChainOfAnyDepth)
{
    CTempFolder folder;
    Write(folder / "data/NOTE/n");
    auto chain = platform::FolderHandle::Open(folder / "data", nullptr);
    // Goes down one handle at a time, so that the chain needs no path of some 4000 characters. If
    // a folder cannot be made, the loop ends with an empty handle and the ASSERT reports it.
    for (int i = 0; i < 2001 && chain; ++i)
        chain = chain->Child("d", true, 0700, nullptr);
    ASSERT_TRUE(chain);
    ASSERT_TRUE(chain->CreateNew("deep.day", 0600, nullptr));
    EXPECT_TRUE(CFuncs::DelWrenData(folder / "data", 7));
    EXPECT_EQ(Tree(folder / "data"), (std::vector<std::string>{"NOTE/", "NOTE/n"}));
}

// The clear dies after the host has stopped and before anything is deleted. The mark in the
// program folder is what tells the next start to stop the host again, finish the clear and start
// the host.
TEST(CDataClearer, AClearKilledHalfWayIsFinishedAtTheNextStartAndTheHostStartedAgain)
{
    ClearHarness h;
    Write(h.Host() + "/data/NOTE/n");
    Write(h.Host() + "/data/SH/day.dat");
    Write(h.Host() + "/data/SZ/day.dat");
    h.host.killedAfterStop = true;
    EXPECT_THROW(h.Clearer().DeleteData(), ClearKilled);
    EXPECT_EQ(h.host.events, (std::vector<std::string>{"release store", "stop host"}));
    EXPECT_TRUE(Exists(h.Program() + "/" + CDataClearer::kClearMark)) << "the host was left stopped";

    // The next start (the host was started again by hand: it runs).
    CFakeHostControl next;
    DataClearPeers peers;
    peers.appDir = h.Program();
    peers.parentDir = h.Host();
    peers.hostExePath = h.Host() + "/WrenTrader";
    // A start of its own, which ends with the folder given up.
    auto start = [&peers](IHostControl& host) {
        // The lock belongs to this one call and is given up when it returns, so the second start
        // below can have the folder alone again.
        CProgramFolderLock folder;
        return FinishMaintenanceAtStart(host, folder, peers);
    };
    // True tells the caller to end its start-up, as the host has just been started again. False,
    // as in the second call, means to go on as usual.
    EXPECT_TRUE(start(next)) << "start-up ends: the host runs again";
    EXPECT_EQ(next.events, (std::vector<std::string>{"stop host", "restart host"}));
    EXPECT_EQ(Tree(h.Host() + "/data"), (std::vector<std::string>{"NOTE/", "NOTE/n"}));
    EXPECT_FALSE(Exists(h.Program() + "/" + CDataClearer::kClearMark));

    CFakeHostControl later;
    EXPECT_FALSE(start(later)) << "nothing is left to finish";
    EXPECT_TRUE(later.events.empty());

    // A clear that ended as usual leaves no mark.
    ClearHarness done;
    done.Clearer().DeleteData();
    EXPECT_FALSE(Exists(done.Program() + "/" + CDataClearer::kClearMark));
}

// Sets each kind of leftover beside files that look much like it. The pattern must match exactly,
// since whatever it matches is deleted.
TEST(MaintenanceStart, LeftoversOfInterruptedWorkAreRemovedAndNothingElse)
{
    CTempFolder folder;
    const std::string host = folder / "host";
    const std::string program = host + "/System";
    const std::vector<std::string> ours{
        "System/.download-aB3dE9.part",
        "System/f10.zip",
        "System/sandpiper.zip",
        "System/.upgrade-Xy12Zq/TopDir/a.txt",
        "System/.UpgradeSet.xml.abc123.new",
        "System/data/Temporary/.unpack-q1w2e3/n/x.day",
        "DATA/.unpack-abc123/n/F10/a.txt",
        "StkBlock/.unpack-zzz999/n/a.blk",
    };
    // The temporary names above have six characters in the changing part. .download-toolong1.part
    // has eight and .unpack-notours has seven, so they are not taken for leftovers, and notes.part
    // lacks the prefix.
    const std::vector<std::string> others{
        "System/notes.part",      "System/.download-toolong1.part",
        "System/user.set",        "System/data/data.st",
        "System/UpgradeSet.xml",  "DATA/F10/a.txt",
        "DATA/.unpack-notours/x", "StkBlock/a.blk",
    };
    for (const auto& path : ours)
        Write(host + "/" + path);
    for (const auto& path : others)
        Write(host + "/" + path, "mine");
    RemoveMaintenanceLeftovers(program, host);
    for (const auto& path : ours)
        EXPECT_FALSE(Exists(host + "/" + path)) << path;
    // The loop above shows only that the files are gone; this one shows that their staging folders
    // went with them.
    for (const char* folderName :
         {"System/.upgrade-Xy12Zq", "DATA/.unpack-abc123", "StkBlock/.unpack-zzz999"})
        EXPECT_FALSE(Exists(host + "/" + folderName)) << folderName;
    for (const auto& path : others)
        EXPECT_EQ(ReadFileBytes(host + "/" + path), "mine") << path;
}

// Such a temporary carries the process id of its writer at the end of its name. It may go when
// that process has ended and must stay while it lives, since it is then still being written.
TEST(MaintenanceStart, TemporariesOfWholeFileWritesAreRemovedOnlyWhenTheirWriterIsGone)
{
    CTempFolder folder;
    const std::string host = folder / "host";
    const std::string program = host + "/System";
    // A child that has ended and been waited for gives an id that belonged to a real process but
    // to no running one.
    auto ended = platform::Process::Fork([] { return 0; });
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->WaitForExit(10000));
    const std::string gone = std::to_string(ended->Pid());
    const std::string alive = std::to_string(platform::Process::CurrentId());
    const std::vector<std::string> dead{
        "System/user.set.new-" + gone,       "System/HKEY_CURRENT_USER.ini.new-" + gone,
        "System/User/alice.rec.new-" + gone, "Data/rates.xml.new-" + gone,
        "Data/.a.REG.3.new-" + gone, // of a host file a server sent
        "StkBlock/.block.zip.1.new-" + gone,
    };
    const std::vector<std::string> kept{
        "System/user.set",
        "System/tickpump.xml.new-" + alive, // being written by a live process
        "System/user.set.new-0" + gone,     // not a process id
        "System/data/x.new-" + gone,        // not where such files are written
        "Data/rates.xml",
        "StkBlock/.block.zip.2.new-" + alive,
        "StkBlock/block.zip",
    };
    for (const auto& path : dead)
        Write(host + "/" + path);
    for (const auto& path : kept)
        Write(host + "/" + path, "mine");

    // Whether or not another driver works in the folder: the writers tell.
    platform::FolderLock other(CProgramFolderLock::kLockFile);
    ASSERT_TRUE(other.Share(program));
    CFakeHostControl hostControl;
    CProgramFolderLock mine;
    DataClearPeers peers;
    peers.appDir = program;
    peers.parentDir = host;
    peers.hostExePath = host + "/WrenTrader";
    EXPECT_FALSE(FinishMaintenanceAtStart(hostControl, mine, peers));
    EXPECT_FALSE(mine.MayTakeUp());
    for (const auto& path : dead)
        EXPECT_FALSE(Exists(host + "/" + path)) << path;
    for (const auto& path : kept)
        EXPECT_EQ(ReadFileBytes(host + "/" + path), "mine") << path;
}

// Two hosts run from one installation: driver A clears the host's data while
// driver B (of the other host) starts in the same program folder.
TEST(CDataClearer, AStartBesideAClearUnderWayLeavesItsMarkAndTheClearEnds)
{
    ClearHarness a;
    a.Clearer(); // A's start: it holds the folder shared for its life
    CProgramFolderLock aFolder;
    // Goes through the steps of a driver's start: first alone in the folder, then shared, which
    // leaves room for other drivers beside it.
    ASSERT_TRUE(aFolder.TakeAlone(a.Program()));
    aFolder.Share();
    ASSERT_TRUE(aFolder.IsShared());
    Write(a.Host() + "/data/NOTE/n");
    Write(a.Host() + "/data/SH/day.dat");

    CFakeHostControl bHost;
    bool markSeen = false;
    std::string bLog;
    // B starts while A's host is being stopped, A's mark in the folder.
    a.host.onStop = [&] {
        markSeen = Exists(a.Program() + "/" + CDataClearer::kClearMark);
        CProgramFolderLock bFolder;
        DataClearPeers peers;
        peers.appDir = a.Program();
        peers.parentDir = a.Host();
        peers.hostExePath = a.Host() + "/WrenTrader";
        // The log is captured to count how often B says that another driver works in the folder.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(FinishMaintenanceAtStart(bHost, bFolder, peers)) << "B starts as usual";
        bLog = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(bFolder.MayTakeUp());
        EXPECT_TRUE(Exists(a.Program() + "/" + CDataClearer::kClearMark)) << "A's mark stays";
        bFolder.Share();
        EXPECT_TRUE(bFolder.IsShared()) << "B works beside A";
    };
    a.Clearer().DeleteData();
    EXPECT_TRUE(markSeen);
    EXPECT_TRUE(bHost.events.empty()) << "B's host is not stopped for A's clear";
    std::size_t lines = 0;
    // Counts each occurrence, so that a message repeated for every kind of leftover would fail the
    // check for exactly one.
    for (auto at = bLog.find("another driver works"); at != std::string::npos;
         at = bLog.find("another driver works", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << bLog;
    // A's clear ends as usual.
    EXPECT_EQ(a.host.events,
              (std::vector<std::string>{"release store", "stop host", "restart host", "end driver"}));
    EXPECT_EQ(Tree(a.Host() + "/data"), (std::vector<std::string>{"NOTE/", "NOTE/n"}));
    EXPECT_FALSE(Exists(a.Program() + "/" + CDataClearer::kClearMark));
}

TEST(MaintenanceStart, WhileAnotherDriverHoldsTheFolderItsWorkIsLeftAndTakenUpOnceItIsGone)
{
    CTempFolder folder;
    const std::string host = folder / "host";
    const std::string program = host + "/System";
    // What a live driver has under way: a download, unpacking stages (one
    // with its move's journal), an upgrade's staging folder and journal, a
    // clear of the host's data.
    const std::vector<std::string> work{
        "System/.download-aB3dE9.part",
        "System/f10.zip",
        "System/.upgrade-Xy12Zq/TopDir/a.txt",
        "System/.UpgradeSet.xml.abc123.new",
        "System/data/Temporary/.unpack-q1w2e3/n/x.day",
        "DATA/.unpack-abc123/n/F10/a.txt",
        "StkBlock/.unpack-zzz999/n/a.blk",
        "System/" + std::string(CDataClearer::kClearMark),
    };
    for (const auto& path : work)
        Write(host + "/" + path, "under way");
    auto tree = [&] { return Tree(host); };

    // Held by pointer, so that the lock can be dropped in the middle of the test to play the end
    // of driver A.
    auto a = std::make_unique<CProgramFolderLock>();
    ASSERT_TRUE(a->TakeAlone(program));
    a->Share();
    // Listed after A has taken the folder, so that anything the locking itself puts there is in
    // both lists.
    const auto before = tree();
    CFakeHostControl bHost;
    DataClearPeers peers;
    peers.appDir = program;
    peers.parentDir = host;
    peers.hostExePath = host + "/WrenTrader";
    {
        // B's lock must be gone before the third start, which needs the folder for itself; hence
        // the block.
        CProgramFolderLock b;
        EXPECT_FALSE(FinishMaintenanceAtStart(bHost, b, peers));
        EXPECT_EQ(tree(), before);
        for (const auto& path : work)
            EXPECT_EQ(ReadFileBytes(host + "/" + path), "under way") << path;
        EXPECT_TRUE(bHost.events.empty());
    }

    // A has ended (killed half-way): the next start has the folder alone.
    a.reset();
    CProgramFolderLock c;
    // The mark is among the leftovers, so this start also finishes the clear and stops and starts
    // the host, which is why it returns true.
    EXPECT_TRUE(FinishMaintenanceAtStart(bHost, c, peers)) << "the clear is finished";
    EXPECT_TRUE(c.MayTakeUp());
    for (const auto& path : work)
        EXPECT_FALSE(Exists(host + "/" + path)) << path;
    EXPECT_EQ(bHost.events, (std::vector<std::string>{"stop host", "restart host"}));
}

namespace {

// A program folder inside its host's folder with one leftover of each kind
// the start takes up: a download body and the mark of an unfinished clear.
struct LeftoverFolder
{
    // The members build on one another, from the folder to the two file paths, so their order must
    // stay.
    CTempFolder folder;
    std::string host = folder / "host";
    std::string program = host + "/System";
    std::string body = program + "/.download-aB3dE9.part";
    std::string mark = program + "/" + CDataClearer::kClearMark;
    DataClearPeers peers;

    LeftoverFolder()
    {
        Write(body);
        Write(mark, "7\n");
        peers.appDir = program;
        peers.parentDir = host;
        peers.hostExePath = host + "/WrenTrader";
    }
};

} // namespace

// Another driver's start has the folder alone (it takes up the leftovers):
// this start goes on at once, and holds the folder when the other lets go.
// Should it then be alone there, it takes up what the other left.
TEST(MaintenanceStart, AStartNeverWaitsForTheFolderAndTakesUpWhatIsLeftOnceItIsAlone)
{
    struct Case
    {
        const char* name;
        bool otherStaysShared; // the other start goes on as a driver of its own host
    };
    for (const Case& c : {Case{"the other start ended", false}, Case{"the other driver runs on", true}}) {
        SCOPED_TRACE(c.name);
        LeftoverFolder f;
        // Plays the start of another driver, which holds the folder alone while it takes up
        // leftovers.
        platform::FolderLock other(CProgramFolderLock::kLockFile);
        ASSERT_EQ(other.TakeAlone(f.program), platform::FolderLock::Take::Alone) << other.Error();

        CFakeHostControl host;
        CProgramFolderLock mine;
        EXPECT_FALSE(FinishMaintenanceAtStart(host, mine, f.peers));
        EXPECT_FALSE(mine.MayTakeUp());
        int takenUp = 0;
        // Called if this start later gets the folder to itself. The counter shows whether that
        // happened, and the expected HostStarted comes from the mark of the unfinished clear.
        mine.SetTakeUp([&] {
            ++takenUp;
            EXPECT_EQ(TakeUpInterruptedWork(host, f.peers), TakeUp::HostStarted);
            return true;
        });
        // The request cannot be met while the other lock is exclusive. It returns at once all the
        // same and stays pending, which is what IsWaiting reports.
        mine.Share();
        EXPECT_FALSE(mine.IsShared()) << "held alone by the other start";
        EXPECT_TRUE(mine.IsWaiting()) << "the start went on";
        EXPECT_TRUE(Exists(f.body));
        EXPECT_TRUE(Exists(f.mark));

        // If the other lock turns shared, both drivers hold the folder and the leftovers may be
        // the other's work, so they stay. If it is released, this start is alone and takes them
        // up.
        if (c.otherStaysShared)
            ASSERT_TRUE(other.Share(f.program));
        else
            other.Release();
        // The pending request is met some time after the other lets go, so the test waits for it
        // instead of checking once.
        EXPECT_TRUE(WaitFor([&] { return mine.IsShared(); }));
        EXPECT_FALSE(mine.IsWaiting());
        EXPECT_EQ(takenUp, c.otherStaysShared ? 0 : 1);
        EXPECT_EQ(Exists(f.body), c.otherStaysShared);
        EXPECT_EQ(Exists(f.mark), c.otherStaysShared);
        const std::vector<std::string> stoppedAndStarted{"stop host", "restart host"};
        EXPECT_EQ(host.events, c.otherStaysShared ? std::vector<std::string>{} : stoppedAndStarted);
    }
}
