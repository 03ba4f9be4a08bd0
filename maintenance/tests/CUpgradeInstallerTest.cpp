/*
 * Installs small staged sets into a temporary host tree and checks that a set either goes in whole
 * or leaves the tree as it was. InstallFixture stages the files and writes the manifest; an
 * installer then takes that manifest through Prepare, Commit and Finish, in that order. A hook
 * given to the installer can return true to make a step fail, or throw to end the run there.
 * Targets and AnyTempLeft read the tree from disk, so the checks do not rest on the installer's
 * answers alone.
 */
#include "maintenance/CUpgradeInstaller.h"

#include "maintenance/CUpgradeSet.h"
#include "maintenance/CUpgradeStaging.h"
#include "maintenance/UpgradeHash.h"
#include "maintenance/tests/UpgradeTestSupport.h"

#include <gtest/gtest.h>

using namespace upgrade_test;

namespace {

// The host's files that an installation may change (backups, staging,
// quarantine and the set's own files left out), with their bytes.
std::map<std::string, std::string> Targets(const HostTree& tree)
{
    std::map<std::string, std::string> out;
    for (const auto& path : FilesBelow(tree.host)) {
        // rfind from position 0 can match only at the start, so it is a prefix test.
        // System/LastFiles.xml passes the filter, so a version record left by a failed run shows
        // up as a difference.
        if (path.rfind("System/TopDir", 0) == 0 || path.rfind("System/Quarantine", 0) == 0 ||
            path == "System/UpgradeSet.xml" || path.ends_with(".BAK"))
            continue;
        // Bytes only: a changed mode does not show in the map and has to be checked with ModeOf.
        out[path] = ReadFile(tree.Host(path));
    }
    return out;
}

// Looks for what a finished or rolled-back run must not leave: names holding .tpnew or .upgrade-
// at any depth, and the journal, matched by its exact path.
bool AnyTempLeft(const HostTree& tree)
{
    for (const auto& path : FilesBelow(tree.host))
        if (path.find(".tpnew") != std::string::npos || path.find(".upgrade-") != std::string::npos ||
            path == "System/UpgradeJournal.xml")
            return true;
    return false;
}

// host/DATA/a.txt and host/b.txt exist; the set replaces both, adds DATA/c.txt
// and NEW/d.txt, and records two versions.
struct InstallFixture
{
    HostTree tree;
    UpgradeManifest manifest;

    InstallFixture()
    {
        WriteFile(tree.Host("DATA/a.txt"), "old-a");
        WriteFile(tree.Host("b.txt"), "old-b");
        // A mode unlike the 0644 of a new file, so the tests can tell a kept mode from a fresh
        // one.
        fs::permissions(tree.Host("b.txt"), fs::perms(0750));
        // Paths in a set start from System: ..\DATA is the host's DATA folder, and .. the host's
        // folder itself.
        Stage("..\\DATA", {{"a.txt", "new-a"}, {"c.txt", "new-c"}});
        Stage("..", {{"b.txt", "new-b"}, {"NEW/d.txt", "new-d"}});
        manifest.lastFiles = {{1, 5}, {2, 9}};
        std::string why;
        // Written last, when the manifest holds both archives' files and the versions. EXPECT and
        // not ASSERT, because gtest's ASSERT returns from the function in a way a constructor does
        // not allow.
        EXPECT_TRUE(CUpgradeSet(tree.folders).WriteManifest(manifest, &why)) << why;
    }

    // Unpacks one archive below System/TopDir and adds its files to the manifest. A failed ASSERT
    // leaves only this function, so the constructor still goes on with an incomplete manifest; the
    // test is marked as failed all the same.
    void Stage(const std::string& path, const std::vector<ZipEntry>& entries)
    {
        std::string why;
        auto target = ResolveUpgradePath(path, "System", &why);
        ASSERT_TRUE(target) << why;
        std::vector<StagedFile> files;
        ASSERT_TRUE(CUpgradeStaging(tree.folders).StageArchive(MakeZip(entries), *target, files, &why))
            << why;
        for (auto& file : files)
            manifest.Put(file);
    }
};

} // namespace

// Looks at the tree between the calls: after Prepare the targets still hold their old bytes, after
// Commit and Finish the new ones. A backup exists only where there was a file before, so
// DATA/c.txt has none.
TEST(CUpgradeInstaller, InstallsEveryFileKeepingThisRunsBackupsAndModes)
{
    InstallFixture f;
    CUpgradeInstaller installer(f.tree.folders);
    std::string why;
    ASSERT_TRUE(installer.Prepare(f.manifest, &why)) << why;
    EXPECT_TRUE(fs::exists(f.tree.App("UpgradeJournal.xml"))) << "the journal is written before any rename";
    EXPECT_EQ(ReadFile(f.tree.Host("b.txt")), "old-b") << "nothing is replaced before the commit";
    ASSERT_TRUE(installer.Commit(&why)) << why;
    installer.Finish();

    EXPECT_EQ(ReadFile(f.tree.Host("DATA/a.txt")), "new-a");
    EXPECT_EQ(ReadFile(f.tree.Host("DATA/c.txt")), "new-c");
    EXPECT_EQ(ReadFile(f.tree.Host("b.txt")), "new-b");
    EXPECT_EQ(ReadFile(f.tree.Host("NEW/d.txt")), "new-d");
    EXPECT_EQ(ReadFile(f.tree.Host("DATA/a.txt.BAK")), "old-a");
    EXPECT_EQ(ReadFile(f.tree.Host("b.txt.BAK")), "old-b");
    EXPECT_FALSE(fs::exists(f.tree.Host("DATA/c.txt.BAK")));
    EXPECT_EQ(ModeOf(f.tree.Host("b.txt")), 0750u) << "a replaced file keeps its mode";
    EXPECT_EQ(ModeOf(f.tree.Host("DATA/c.txt")), 0644u);
    // Each pair in lastFiles becomes a File element: {1, 5} gives ID 1 with Version 5.
    const std::string last = ReadFile(f.tree.App("LastFiles.xml"));
    EXPECT_NE(last.find("<File ID=\"1\" Version=\"5\""), std::string::npos) << last;
    EXPECT_NE(last.find("<File ID=\"2\" Version=\"9\""), std::string::npos) << last;
    EXPECT_FALSE(AnyTempLeft(f.tree));
}

// Each row fails one step on a fresh tree. The later the rename, the more has to be undone: at
// System/LastFiles.xml the four files before it are already in place.
TEST(CUpgradeInstaller, AnyFailingStepLeavesEveryTargetAsItWasAndNoTemporaryFile)
{
    // Items in order: DATA/a.txt, DATA/c.txt, NEW/d.txt, b.txt, System/LastFiles.xml.
    struct Row
    {
        InstallStep step;
        std::string target;
    };
    // The Backup rows name a.txt and b.txt because c.txt and d.txt have no old file to keep. The
    // journal is reported by its bare name, without the System/ that LastFiles.xml carries.
    const std::vector<Row> rows{
        {InstallStep::Write, "DATA/a.txt"},
        {InstallStep::Write, "b.txt"},
        {InstallStep::Write, "System/LastFiles.xml"},
        {InstallStep::Sync, "DATA/c.txt"},
        {InstallStep::Sync, "NEW/d.txt"},
        {InstallStep::Journal, "UpgradeJournal.xml"},
        {InstallStep::Backup, "DATA/a.txt"},
        {InstallStep::Backup, "b.txt"},
        {InstallStep::Rename, "DATA/a.txt"},
        {InstallStep::Rename, "DATA/c.txt"},
        {InstallStep::Rename, "NEW/d.txt"},
        {InstallStep::Rename, "b.txt"},
        {InstallStep::Rename, "System/LastFiles.xml"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target + " step " + std::to_string(static_cast<int>(row.step)));
        InstallFixture f;
        const auto before = Targets(f.tree);
        int hits = 0;
        CUpgradeInstaller installer(f.tree.folders, [&](InstallStep step, const std::string& target) {
            const bool fail = step == row.step && target == row.target;
            // Counts the matches, so that a row whose step or target never comes up is noticed:
            // hits would stay 0.
            hits += fail;
            return fail;
        });
        std::string why;
        const bool prepared = installer.Prepare(f.manifest, &why);
        // Commit needs a successful Prepare, so it is not called when the fault has already
        // stopped that one.
        const bool committed = prepared && installer.Commit(&why);
        EXPECT_EQ(hits, 1) << "the fault was reached";
        EXPECT_FALSE(committed);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(Targets(f.tree), before);
        EXPECT_FALSE(AnyTempLeft(f.tree));
        // Targets maps files to their bytes, so the folder needs a check of its own.
        EXPECT_FALSE(fs::exists(f.tree.Host("NEW"))) << "a folder made for the set goes again";
    }
}

// Prepare without Commit leaves a journal that outlives the installer object. RecoverJournal
// returns true when it found a run to roll back; the second call returns false because the first
// one used the journal up.
TEST(CUpgradeInstaller, AJournalFoundAtStartIsRolledBack)
{
    InstallFixture f;
    const auto before = Targets(f.tree);
    {
        CUpgradeInstaller installer(f.tree.folders);
        std::string why;
        ASSERT_TRUE(installer.Prepare(f.manifest, &why)) << why;
        // The run ends here, as if the process had died.
    }
    ASSERT_TRUE(fs::exists(f.tree.App("UpgradeJournal.xml")));
    EXPECT_TRUE(CUpgradeInstaller::RecoverJournal(f.tree.folders));
    EXPECT_EQ(Targets(f.tree), before);
    EXPECT_FALSE(AnyTempLeft(f.tree));
    EXPECT_FALSE(CUpgradeInstaller::RecoverJournal(f.tree.folders)) << "nothing is left to roll back";
}

TEST(CUpgradeInstaller, AStagedFileChangedAfterItWasCheckedIsNotInstalled)
{
    InstallFixture f;
    const auto before = Targets(f.tree);
    // Five bytes, the same as new-b, so the size still agrees with the manifest and only the
    // content gives the change away.
    WriteFile(f.tree.App("TopDir/b.txt"), "evil!");
    CUpgradeInstaller installer(f.tree.folders);
    std::string why;
    EXPECT_FALSE(installer.Prepare(f.manifest, &why));
    EXPECT_NE(why.find("no longer matches"), std::string::npos) << why;
    EXPECT_EQ(Targets(f.tree), before);
    EXPECT_FALSE(AnyTempLeft(f.tree));
}

TEST(CUpgradeInstaller, ALinkedTargetFolderRefusesTheSet)
{
    InstallFixture f;
    CTempFolder outside;
    // The link is put in place after the fixture has staged the set, so a check made while staging
    // cannot have seen it: Prepare has to look for itself.
    fs::remove_all(f.tree.Host("DATA"));
    fs::create_directory_symlink(outside.Path(), f.tree.Host("DATA"));
    CUpgradeInstaller installer(f.tree.folders);
    std::string why;
    EXPECT_FALSE(installer.Prepare(f.manifest, &why));
    EXPECT_TRUE(FilesBelow(outside.Path()).empty()) << "nothing is written through the link";
    EXPECT_FALSE(AnyTempLeft(f.tree));
}

namespace {

// Thrown by a test hook: the run ends there as if the process had been
// killed (nothing of the installer cleans up after it).
struct InstallKilled
{
};

// Items in order: DATA/a.txt, DATA/c.txt, NEW/d.txt, b.txt, System/LastFiles.xml.
const std::vector<std::string> kTargets{"DATA/a.txt", "DATA/c.txt", "NEW/d.txt", "b.txt",
                                        "System/LastFiles.xml"};

} // namespace

TEST(CUpgradeInstaller, AKillInTheMiddleOfTheCommitIsPutBackWholeAtTheNextStart)
{
    // Starts at 1 so that at least DATA/a.txt has been renamed at the kill, or the trees would not
    // differ yet. At k = 4 four targets are renamed and only System/LastFiles.xml is not.
    for (std::size_t k = 1; k < kTargets.size(); ++k) {
        SCOPED_TRACE("killed at the rename of " + kTargets[k]);
        InstallFixture f;
        const auto before = Targets(f.tree);
        CUpgradeInstaller installer(f.tree.folders, [&](InstallStep step, const std::string& target) {
            if (step == InstallStep::Rename && target == kTargets[k])
                throw InstallKilled{};
            return false;
        });
        std::string why;
        ASSERT_TRUE(installer.Prepare(f.manifest, &why)) << why;
        EXPECT_THROW(installer.Commit(&why), InstallKilled);
        EXPECT_NE(Targets(f.tree), before) << "some targets were renamed, some not";
        // The static call is given only the folders, so what it knows of the broken run comes from
        // the disk.
        EXPECT_TRUE(CUpgradeInstaller::RecoverJournal(f.tree.folders));
        EXPECT_EQ(Targets(f.tree), before);
        EXPECT_FALSE(AnyTempLeft(f.tree));
        EXPECT_FALSE(fs::exists(f.tree.Host("NEW"))) << "a folder made for the set goes again";
    }
}

TEST(CUpgradeInstaller, AKillWhileTheNewFilesAreWrittenLeavesNothingAfterTheNextStart)
{
    for (std::size_t k = 1; k < kTargets.size(); ++k) {
        SCOPED_TRACE("killed writing " + kTargets[k]);
        InstallFixture f;
        const auto before = Targets(f.tree);
        // This kill falls inside Prepare. At k = 1 the new file for DATA/a.txt is there and the
        // one for DATA/c.txt was being started, so the journal must be on disk by then for the
        // recovery to find them.
        CUpgradeInstaller installer(f.tree.folders, [&](InstallStep step, const std::string& target) {
            if (step == InstallStep::Write && target == kTargets[k])
                throw InstallKilled{};
            return false;
        });
        std::string why;
        EXPECT_THROW(installer.Prepare(f.manifest, &why), InstallKilled);
        EXPECT_TRUE(AnyTempLeft(f.tree)) << "new files beside their targets";
        EXPECT_TRUE(CUpgradeInstaller::RecoverJournal(f.tree.folders)) << "the journal names them";
        EXPECT_EQ(Targets(f.tree), before);
        EXPECT_FALSE(AnyTempLeft(f.tree));
        EXPECT_FALSE(fs::exists(f.tree.Host("NEW")));
    }
}

// The path "." puts the entries in System. Staging accepts them, and the refusal comes from
// Prepare, before it writes a journal. upgradeset.XML shows that letter case does not matter,
// TopDir/x.txt that the staging folder is covered too.
TEST(CUpgradeInstaller, ASetNamingTheUpgradesOwnFilesIsRefused)
{
    for (const char* own : {"UpgradeJournal.xml", "UpgradeSet.xml", "upgradeset.XML", "TopDir/x.txt"}) {
        SCOPED_TRACE(own);
        HostTree tree;
        std::string why;
        auto target = ResolveUpgradePath(".", "System", &why);
        ASSERT_TRUE(target) << why;
        std::vector<StagedFile> files;
        ASSERT_TRUE(
            CUpgradeStaging(tree.folders).StageArchive(MakeZip({{own, "<evil/>"}}), *target, files, &why))
            << why;
        UpgradeManifest manifest;
        for (auto& file : files)
            manifest.Put(file);
        CUpgradeInstaller installer(tree.folders);
        EXPECT_FALSE(installer.Prepare(manifest, &why));
        EXPECT_NE(why.find("own file"), std::string::npos) << why;
        EXPECT_FALSE(fs::exists(tree.App("UpgradeJournal.xml")));
    }
}

// In a host's folder its group writes, what the set brings is the group's to
// replace too; a program file it replaces keeps exactly the mode it had.
TEST(CUpgradeInstaller, InAGroupsFolderNewFilesAndFoldersTakeItsSharingAndReplacedFilesKeepTheirMode)
{
    InstallFixture f;
    // 02775 is 0775 with the set-group-ID bit. It is set after staging, so the sharing is taken
    // from the folders at installation. A new file gains group write, 0644 | 0020 = 0664; a new
    // folder gains that and the set-group-ID bit, 0755 | 02020 = 02775.
    fs::permissions(f.tree.host, fs::perms(02775));
    fs::permissions(f.tree.Host("DATA"), fs::perms(02775));
    CUpgradeInstaller installer(f.tree.folders);
    std::string why;
    ASSERT_TRUE(installer.Prepare(f.manifest, &why)) << why;
    ASSERT_TRUE(installer.Commit(&why)) << why;
    installer.Finish();

    EXPECT_EQ(ModeOf(f.tree.Host("b.txt")), 0750u) << "a replaced file keeps its mode exactly";
    EXPECT_EQ(ModeOf(f.tree.Host("DATA/c.txt")), 0664u)
        << "a new file: its staged mode and the group's sharing";
    EXPECT_EQ(ModeOf(f.tree.Host("NEW")), 02775u) << "a new folder: 0755 and the group's sharing";
    EXPECT_EQ(ModeOf(f.tree.Host("NEW/d.txt")), 0664u);
}
