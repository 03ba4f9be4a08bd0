// Two users whose group may write one program folder (and the host's folder)
// run their drivers there one after the other: what one driver's maintenance
// leaves (a staged upgrade set, an installation's journal, an archive moved
// in or left half-way, the mark of a clear of the host's data) the other's
// takes up, whatever their masks. Each driver's step is this test program run
// again as that user (OtherUserRun.h); the tests need root.
#include "foundation/store/CDataManager.h"
#include "maintenance/CArchiveStage.h"
#include "maintenance/CDataClearer.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/CUpgradeInstaller.h"
#include "maintenance/CUpgradeSet.h"
#include "maintenance/CUpgradeStaging.h"
#include "maintenance/MaintenanceStart.h"
#include "maintenance/tests/DownloadTestSupport.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "settings/IHostControl.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/OtherUserRun.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace shared_folder_test;
using namespace upgrade_test;

namespace {

constexpr const char* kStepTest = "SharedProgramFolder.OneUsersStep";
// The host's folder of a step (its program folder is "System" in it).
constexpr const char* kHostVariable = "TP_SHARED_FOLDER_HOST";
// The step's round, which the files it brings carry.
constexpr const char* kRoundVariable = "TP_SHARED_FOLDER_ROUND";
// The folder below the host's folder that an archive step moves into.
constexpr const char* kTargetVariable = "TP_SHARED_FOLDER_TARGET";
constexpr std::int32_t kProductLhtm = 172; // its host keeps "LHTMData" in a clear

// Thrown by a step's hook: its run ends there as if it had been killed.
struct StepKilled
{
};

// A host that stops at once; a step's clear is killed right after the stop.
class StepHost final : public IHostControl
{
public:
    int StopWrenTrader() override
    {
        if (killedAfterStop)
            throw StepKilled{};
        return 1;
    }
    void ReStartWrenTrader() override { ++restarts; }
    void DeleteDataFile() override {}

    bool killedAfterStop = false;
    int restarts = 0;
};

class NoStore final : public INodeStoreControl
{
public:
    void Release() override {}
    int Initialize() override { return 1; }
};

// The tree of a test: <temp>/host of the group kShared with the program
// folder host/System, both 02775, and the host's program.
struct GroupTree
{
    CTempFolder temp;
    std::string host = temp / "host";
    std::string app = host + "/System";

    GroupTree()
    {
        fs::permissions(temp.Path(), fs::perms(0755));
        MakeGroupFolder(host, 0);
        MakeGroupFolder(app, 0);
        WriteFile(host + "/WrenTrader", "host");
    }
    std::string Host(const std::string& name) const { return host + "/" + name; }
    std::string App(const std::string& name) const { return app + "/" + name; }

    // Runs the step `step` as `uid` in this tree; true when it passed.
    bool StepAs(unsigned uid, const std::string& step,
                const std::map<std::string, std::string>& more = {}) const
    {
        std::map<std::string, std::string> variables = more;
        variables[kHostVariable] = host;
        variables["TICKPUMP_HOME"] = app;
        return RunAs(uid, kStepTest, step, variables) == 0;
    }
};

// --- the steps, run as one user ----------------------------------------------

UpgradeFolders StepFolders()
{
    const std::string host = StepValue(kHostVariable);
    return UpgradeFolders{host + "/System", host};
}

std::string Round()
{
    return StepValue(kRoundVariable);
}

// Stages the set of this round: Host.bin, Plugins/p.so and host.cfg (its
// user's alone in the archive) of the round, with a stray registry file beside
// it that the installation quarantines.
void StageSet(const UpgradeFolders& folders)
{
    // As the end of a download does: a set that waits takes the new files in.
    UpgradeManifest manifest = CUpgradeSet(folders).Verify().value_or(UpgradeManifest{});
    std::string why;
    std::vector<StagedFile> files;
    ASSERT_TRUE(CUpgradeStaging(folders).StageArchive(MakeZip({{"Host.bin", "host-" + Round()},
                                                               {"Plugins/p.so", "p-" + Round(), 0100755},
                                                               {"host.cfg", "cfg-" + Round(), 0100600}}),
                                                      {}, files, &why))
        << why;
    for (auto& file : files)
        manifest.Put(file);
    manifest.lastFiles = {{1, std::stoi(Round())}};
    ASSERT_TRUE(CUpgradeSet(folders).WriteManifest(manifest, &why)) << why;
    WriteFile(folders.appDir + "/stray-" + Round() + ".reg", "REGEDIT4");
}

// The start-up's installation of the waiting set, the host having ended.
void InstallAtStart(const UpgradeFolders& folders)
{
    CDataManager store;
    ASSERT_EQ(store.Initialize(), 1);
    FakeSettings settings;
    FakeUi ui;
    ScriptPrompt prompt;
    CFakeClock clock;
    auto host = std::make_shared<FakeHost>();
    host->alive = false;
    UpgradePeers peers;
    peers.settings = &settings;
    peers.ui = &ui;
    peers.prompt = &prompt;
    peers.clock = &clock;
    peers.store = &store;
    peers.folders = folders;
    peers.host = host;
    {
        CUpgrade upgrade(peers);
        EXPECT_TRUE(upgrade.InstallAtStartup()) << "the set went in (or was rolled back)";
    }
    store.Release();
}

// An installation that dies once its new files are written beside their targets.
void PrepareAndDie(const UpgradeFolders& folders)
{
    std::string why;
    auto manifest = CUpgradeSet(folders).Verify();
    ASSERT_TRUE(manifest) << "no set waits";
    CUpgradeInstaller installer(folders);
    ASSERT_TRUE(installer.Prepare(*manifest, &why)) << why;
    // The run ends here: nothing of it is cleaned up.
}

// A start of this user's driver (alone in the program folder): it takes up
// what interrupted work left.
void Start(const UpgradeFolders& folders)
{
    StepHost host;
    CProgramFolderLock lock;
    DataClearPeers peers;
    peers.appDir = folders.appDir;
    peers.parentDir = folders.parentDir;
    peers.hostExePath = folders.parentDir + "/WrenTrader";
    FinishMaintenanceAtStart(host, lock, peers);
    EXPECT_TRUE(lock.MayTakeUp()) << "the program folder was this start's alone";
}

// Moves this round's archive (a.dat and sub/b.dat) into the target; with
// `killAt`, the move dies before that step.
void MoveIn(const UpgradeFolders& folders, std::optional<std::size_t> killAt)
{
    CTempFolder temp;
    const std::string zip = temp / "in.zip";
    WriteFile(zip, MakeZip({{"a.dat", "a-" + Round()}, {"sub/b.dat", "b-" + Round()}}));
    std::string why;
    auto target = OpenTreeFolder(folders.parentDir, SplitComponents(StepValue(kTargetVariable)), true, &why);
    ASSERT_TRUE(target) << why;
    if (!killAt) {
        CArchiveStage stage(std::move(*target), ArchiveLimits{});
        EXPECT_TRUE(stage.Unpack(zip, &why) && stage.MoveIn(&why)) << why;
        return;
    }
    // In a process of its own that ends at the step, as a killed one does.
    auto run = platform::Process::Fork([&] {
        static std::optional<CArchiveStage> stage;
        stage.emplace(std::move(*target), ArchiveLimits{});
        stage->SetMoveFault([&](std::size_t step) {
            if (step == *killAt)
                throw StepKilled{};
        });
        try {
            return stage->Unpack(zip, &why) && stage->MoveIn(&why) ? 1 : 2;
        } catch (const StepKilled&) {
            return 0;
        }
    });
    ASSERT_TRUE(run && run->WaitForExit(kSlowPeerBoundMs));
    EXPECT_EQ(run->ExitStatus(), 0) << "the move-in was killed half-way";
}

// A clear of the host's data, by a driver of the product `productId`, killed
// once the host has stopped: its mark stays.
void ClearAndDie(const UpgradeFolders& folders, std::int32_t productId)
{
    download_test::CCatalogue catalogue{productId};
    download_test::CRecordingView view;
    view.signedIn = false;
    StepHost host;
    host.killedAfterStop = true;
    NoStore store;
    DataClearPeers peers;
    peers.host = &host;
    peers.store = &store;
    peers.appDir = folders.appDir;
    peers.parentDir = folders.parentDir;
    peers.hostExePath = folders.parentDir + "/WrenTrader";
    CDataClearer clearer(catalogue.settings, catalogue.settings.Session(), view, view, peers);
    EXPECT_THROW(clearer.DeleteData(), StepKilled);
}

} // namespace

// One user's step, run by the tests below as that user.
TEST(SharedProgramFolder, OneUsersStep)
{
    const std::string step = Step();
    if (step.empty())
        GTEST_SKIP() << "one user's step: run as that user by the SharedProgramFolder tests";
    const UpgradeFolders folders = StepFolders();
    if (step == "stage")
        StageSet(folders);
    else if (step == "install")
        InstallAtStart(folders);
    else if (step == "prepare")
        PrepareAndDie(folders);
    else if (step == "start")
        Start(folders);
    else if (step == "move-in")
        MoveIn(folders, std::nullopt);
    else if (step == "move-in-killed")
        MoveIn(folders, 1); // a.dat is in, sub/b.dat not yet
    else if (step == "clear-killed")
        ClearAndDie(folders, kProductLhtm);
    else
        FAIL() << "no step " << step;
}

namespace {

bool SkipUnlessRoot()
{
    return platform::Process::CurrentUserId() != 0;
}

// The files below `root` (paths, sorted) with their bytes.
std::map<std::string, std::string> Contents(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (const auto& path : FilesBelow(root))
        out[path] = ReadFile(root + "/" + path);
    return out;
}

std::vector<std::string> Quarantined(const GroupTree& tree)
{
    std::vector<std::string> names;
    for (const auto& path : FilesBelow(tree.App(UpgradeFolders::kQuarantine)))
        names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Before, a set staged by one user's driver (TopDir 0700, its manifest 0600)
// could not be read by the other's, which quarantined the manifest and left
// the files; and a quarantine folder of one was closed to the other.
TEST(SharedProgramFolder, AnUpgradeOneUserStagedIsInstalledAtTheOthersStart)
{
    if (SkipUnlessRoot())
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    GroupTree tree;
    WriteFile(tree.Host("Host.bin"), "host-0");
    ASSERT_TRUE(RunTool("/bin/chown",
                        {std::to_string(kUserA) + ":" + std::to_string(kShared), tree.Host("Host.bin")}));
    fs::permissions(tree.Host("Host.bin"), fs::perms(0775));

    // A's set goes in at B's start, then B's (into the folder A's made) at A's.
    struct Round
    {
        unsigned stager, installer;
    };
    int round = 0;
    for (const Round& r : {Round{kUserA, kUserB}, Round{kUserB, kUserA}}) {
        SCOPED_TRACE("round " + std::to_string(++round));
        const std::map<std::string, std::string> variables{{kRoundVariable, std::to_string(round)}};
        ASSERT_TRUE(tree.StepAs(r.stager, "stage", variables)) << "staging failed (its output above)";
        ASSERT_TRUE(CUpgrade::HasPendingUpgrade(UpgradeFolders{tree.app, tree.host}));
        EXPECT_TRUE(tree.StepAs(r.installer, "install", variables)) << "installing failed (its output above)";
        EXPECT_EQ(ReadFile(tree.Host("Host.bin")), "host-" + std::to_string(round));
        EXPECT_EQ(ReadFile(tree.Host("Plugins/p.so")), "p-" + std::to_string(round));
        EXPECT_EQ(ReadFile(tree.Host("host.cfg")), "cfg-" + std::to_string(round));
        EXPECT_FALSE(CUpgrade::HasPendingUpgrade(UpgradeFolders{tree.app, tree.host})) << "nothing waits";
    }
    EXPECT_EQ(ModeOf(tree.Host("Host.bin")), 0775u) << "a replaced program keeps its mode";
    EXPECT_EQ(ModeOf(tree.Host("Plugins/p.so")) & 0777u, 0775u) << "the staged mode, shared with the group";
    EXPECT_EQ(ModeOf(tree.Host("host.cfg")), 0660u) << "the staged mode, shared with the group";
    EXPECT_EQ(ParseLastFiles(ReadFile(tree.App("LastFiles.xml")), nullptr), (UpgradeVersions{{1, 2}}));
    EXPECT_EQ(Quarantined(tree), (std::vector<std::string>{"stray-1.reg", "stray-2.reg"}));
}

// Before, the other user's start could not read the journal (0600) and left
// the new files beside their targets.
TEST(SharedProgramFolder, AnInstallationOneUserLeftHalfWayIsRolledBackAtTheOthersStart)
{
    if (SkipUnlessRoot())
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    GroupTree tree;
    WriteFile(tree.Host("Host.bin"), "host-0");
    const auto before = Contents(tree.host);
    const std::map<std::string, std::string> variables{{kRoundVariable, "1"}};
    ASSERT_TRUE(tree.StepAs(kUserA, "stage", variables));
    ASSERT_TRUE(tree.StepAs(kUserA, "prepare", variables));
    ASSERT_TRUE(fs::exists(tree.App(UpgradeFolders::kJournal)));
    ASSERT_TRUE(fs::exists(tree.Host("Plugins"))) << "a folder made for the set";

    EXPECT_TRUE(tree.StepAs(kUserB, "start", variables)) << "the start failed (its output above)";
    EXPECT_FALSE(fs::exists(tree.App(UpgradeFolders::kJournal)));
    EXPECT_FALSE(fs::exists(tree.Host("Plugins"))) << "the folder made for the set goes again";
    std::map<std::string, std::string> after;
    for (const auto& [path, bytes] : Contents(tree.host))
        if (path.rfind("System/", 0) != 0)
            after[path] = bytes;
    std::map<std::string, std::string> hostBefore;
    for (const auto& [path, bytes] : before)
        if (path.rfind("System/", 0) != 0)
            hostBefore[path] = bytes;
    EXPECT_EQ(after, hostBefore) << "every new file beside its target is gone";
    EXPECT_TRUE(CUpgrade::HasPendingUpgrade(UpgradeFolders{tree.app, tree.host})) << "the set still waits";
}

// Before, the folders an archive brought (and data/Temporary) were 0755 of
// the first user, so the other's move-in of the same archive failed.
TEST(SharedProgramFolder, AnArchiveOneUserMovedInIsMovedInAgainByTheOther)
{
    if (SkipUnlessRoot())
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    for (const char* target : {"DATA", "System/data/Temporary"}) {
        SCOPED_TRACE(target);
        GroupTree tree;
        int round = 0;
        for (unsigned uid : {kUserA, kUserB, kUserA}) {
            SCOPED_TRACE("round " + std::to_string(++round));
            const std::map<std::string, std::string> variables{{kRoundVariable, std::to_string(round)},
                                                               {kTargetVariable, target}};
            EXPECT_TRUE(tree.StepAs(uid, "move-in", variables)) << "the move-in failed (its output above)";
            EXPECT_EQ(Contents(tree.Host(target)),
                      (std::map<std::string, std::string>{{"a.dat", "a-" + std::to_string(round)},
                                                          {"sub/b.dat", "b-" + std::to_string(round)}}));
        }
        // As an archive brings them (0644, 0755), and writable by the group.
        EXPECT_EQ(ModeOf(tree.Host(target) + "/a.dat"), 0664u);
        EXPECT_EQ(ModeOf(tree.Host(target) + "/sub/b.dat"), 0664u);
        EXPECT_EQ(ModeOf(tree.Host(target) + "/sub"), 02775u);
    }
}

// Before, the staging folder (0700) and its journal (0600) of the first user
// were closed to the other's start, which left the target half moved in.
TEST(SharedProgramFolder, AMoveInOneUserLeftHalfWayIsPutBackAtTheOthersStart)
{
    if (SkipUnlessRoot())
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    for (const char* target : {"DATA", "System/data/Temporary"}) {
        SCOPED_TRACE(target);
        GroupTree tree;
        ASSERT_TRUE(tree.StepAs(kUserA, "move-in", {{kRoundVariable, "1"}, {kTargetVariable, target}}));
        const auto before = Contents(tree.Host(target));
        ASSERT_TRUE(
            tree.StepAs(kUserA, "move-in-killed", {{kRoundVariable, "2"}, {kTargetVariable, target}}));
        ASSERT_NE(Contents(tree.Host(target)), before) << "the move-in died half-way";

        EXPECT_TRUE(tree.StepAs(kUserB, "start", {{kRoundVariable, "3"}}))
            << "the start failed (its output above)";
        EXPECT_EQ(Contents(tree.Host(target)), before);
        for (const auto& entry : fs::directory_iterator(tree.Host(target)))
            EXPECT_EQ(entry.path().filename().string().rfind(".unpack-", 0), std::string::npos)
                << "no staging folder is left";
    }
}

// Before, the other user's start could not read the clear's mark (0600): it
// finished the clear as if for no product, and took the data its product's
// host keeps.
TEST(SharedProgramFolder, AClearOneUserLeftIsFinishedAtTheOthersStartForItsProduct)
{
    if (SkipUnlessRoot())
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    GroupTree tree;
    for (const char* folder : {"data", "data/LHTMData", "data/SH"})
        MakeGroupFolder(tree.Host(folder), kUserA);
    WriteFile(tree.Host("data/LHTMData/kept.dat"), "kept");
    WriteFile(tree.Host("data/SH/day.dat"), "day");
    ASSERT_TRUE(tree.StepAs(kUserA, "clear-killed"));
    ASSERT_TRUE(fs::exists(tree.App(CDataClearer::kClearMark))) << "the clear was left half-way";

    EXPECT_TRUE(tree.StepAs(kUserB, "start")) << "the start failed (its output above)";
    EXPECT_FALSE(fs::exists(tree.App(CDataClearer::kClearMark)));
    EXPECT_EQ(Contents(tree.Host("data")),
              (std::map<std::string, std::string>{{"LHTMData/kept.dat", "kept"}}));
}
