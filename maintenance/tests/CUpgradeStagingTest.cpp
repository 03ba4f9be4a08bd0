/*
 * Unpacks small archives into a temporary host tree and checks where their files land, what is
 * refused and which sets then count as pending. ResolveUpgradePath turns a set's path into folder
 * names, CUpgradeStaging unpacks an archive for them below System/TopDir, and CUpgradeSet writes
 * the manifest of the staged files and later checks the files against it. A refused archive is
 * expected to leave no staged file behind. The last test is about the modes of files written whole
 * into the program folder.
 */
#include "maintenance/CUpgradeStaging.h"

#include "maintenance/CUpgradeSet.h"
#include "maintenance/UpgradeHash.h"
#include "maintenance/UpgradeTarget.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "testsupport/ProcessMemory.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

using namespace upgrade_test;

namespace {

std::optional<std::vector<std::string>> Resolve(std::string_view path)
{
    std::string why;
    return ResolveUpgradePath(path, "System", &why);
}

// Returns false both for a path that does not resolve and for an archive that is refused; why
// tells which. The list of staged files is dropped, so tests that need a manifest call
// StageArchive themselves.
bool Stage(const HostTree& tree, std::string_view path, const std::string& zip, std::string* why)
{
    auto target = ResolveUpgradePath(path, "System", why);
    if (!target)
        return false;
    std::vector<StagedFile> files;
    return CUpgradeStaging(tree.folders).StageArchive(zip, *target, files, why);
}

} // namespace

TEST(UpgradeTarget, PathsNameTheProgramFolderOrTheHostsFolderOnly)
{
    using V = std::vector<std::string>;
    // The result is the list of folder names below the host's folder, so "." gives System.
    EXPECT_EQ(Resolve("."), (V{"System"}));
    EXPECT_EQ(Resolve(".\\x"), (V{"System", "x"}));
    // An empty list is a valid answer, the host's folder itself; a refused path gives no list at
    // all.
    EXPECT_EQ(Resolve(".."), V{});
    EXPECT_EQ(Resolve("..\\"), V{});
    EXPECT_EQ(Resolve("..\\DATA"), (V{"DATA"}));
    EXPECT_EQ(Resolve("..\\DATA\\Sub"), (V{"DATA", "Sub"}));
    // Refused are paths that climb above the host's folder, even after going down first, absolute
    // and drive paths, and a colon in a later part. A leading dot or two must be followed by a
    // separator, so .x and ..x fail, and an empty path is not taken for ".".
    for (const char* refused : {"..\\..\\x", "..\\DATA\\..\\..", "C:\\Windows", "\\abs", "/abs", ".x", "x",
                                "", "..x", ".\\..\\x", "..\\c:x"})
        EXPECT_FALSE(Resolve(refused)) << refused;
}

TEST(UpgradeTarget, TheLayoutMustBeSystemDirectlyInTheHostsFolder)
{
    // The result is true when the layout is wrong. System matches in either letter case; a
    // different name, or a folder between it and the host's, is a fault.
    EXPECT_FALSE(CheckInstallLayout({"/h/System", "/h"}));
    EXPECT_FALSE(CheckInstallLayout({"/h/system", "/h"}));
    EXPECT_TRUE(CheckInstallLayout({"/h/Driver", "/h"}));
    EXPECT_TRUE(CheckInstallLayout({"/h/x/System", "/h"}));
}

TEST(CUpgradeStaging, EveryTargetIsStagedBelowTopDirAndNothingLive)
{
    HostTree tree;
    // The archive below is staged for DATA, but the host already has Data, and that spelling is
    // the one expected in TopDir.
    fs::create_directories(tree.Host("Data"));
    std::string why;
    ASSERT_TRUE(Stage(tree, ".", MakeZip({{"tickpump.bin", "exe"}}), &why)) << why;
    ASSERT_TRUE(Stage(tree, "..\\DATA", MakeZip({{"sub/a.txt", "A"}}), &why)) << why;
    // 0100755 is a regular file with mode 0755; the mode has to survive staging.
    ASSERT_TRUE(Stage(tree, "..", MakeZip({{"Host.bin", "H", 0100755}}), &why)) << why;
    EXPECT_EQ(FilesBelow(tree.App("TopDir")),
              (std::vector<std::string>{"Data/sub/a.txt", "Host.bin", "System/tickpump.bin"}))
        << "an existing folder keeps its letter case";
    EXPECT_FALSE(fs::exists(tree.App("tickpump.bin"))) << "\".\" is never unpacked live";
    EXPECT_EQ(FilesBelow(tree.Host("Data")), std::vector<std::string>{});
    EXPECT_EQ(ModeOf(tree.App("TopDir/Host.bin")), 0755u);
    EXPECT_EQ(ModeOf(tree.App("TopDir")), 0700u);
}

TEST(CUpgradeStaging, AnArchiveWithOneBadEntryStagesNothing)
{
    std::string corrupt = MakeZip({{"a.txt", std::string(4000, 'a') + "tail"}});
    // A zip entry's fixed header takes 30 bytes and the name a.txt 5, so this changes the fourth
    // byte of the packed data.
    corrupt[30 + 5 + 3] ^= 0x55; // inside the first entry's deflated bytes
    std::string noise(4000, '\0');
    // The fixed seed gives the same bytes on each run. They hardly compress, so the packed entry
    // is long enough for the offset of 200 below to fall inside it.
    std::uint32_t seed = 12345;
    for (char& c : noise)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    std::string corruptTail = MakeZip({{"ok.txt", "fine"}, {"b.txt", noise}});
    // find stops at the name in the entry's own header, since the zip's directory with the second
    // copy comes at the end. ok.txt before it is intact, so the fault shows only after a good
    // entry.
    corruptTail[corruptTail.find("b.txt") + 200] ^= 0x55; // inside the second entry's bytes
    const std::vector<std::pair<std::string, std::string>> rows{
        {"not a zip", "plain bytes"},
        {"empty", ""},
        {"escaping entry", MakeZip({{"ok.txt", "x"}, {"../evil.txt", "x"}})},
        {"absolute entry", MakeZip({{"/etc/evil", "x"}})},
        {"symlink entry", MakeZip({{"ok.txt", "x"}, {"link", "/etc/passwd", 0120777}})},
        {"device entry", MakeZip({{"dev", "", 0020644}})},
        {"crc", corrupt},
        {"second entry crc", corruptTail},
        {"twice", MakeZip({{"a.txt", "1"}, {"A.TXT", "2"}})},
    };
    // Several rows put a good entry before the bad one, so a refusal must also take back what was
    // already unpacked. The last row holds a.txt and A.TXT, which count as the same target.
    for (const auto& [what, zip] : rows) {
        SCOPED_TRACE(what);
        HostTree tree;
        std::string why;
        EXPECT_FALSE(Stage(tree, "..\\DATA", zip, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(FilesBelow(tree.app), std::vector<std::string>{}) << "no file and no leftover folder";
        EXPECT_FALSE(fs::exists(tree.Host("DATA")));
    }
}

// Mended: each entry was unpacked whole into memory (up to 256 MiB) before it
// was written. It goes to its file a piece at a time now, hashed as it goes.
TEST(CUpgradeStaging, ALargeEntryIsWrittenAPieceAtATime)
{
    HostTree tree;
    const std::size_t size = std::size_t{64} << 20;
    std::string zip;
    std::string sha;
    {
        // The 64 MiB string lives only in this block and is freed before memory is measured.
        const std::string big(size, 'z');
        zip = MakeZip({{"big.bin", big}});
        sha = CSha256::Hex(big);
    }
    // A single repeated letter packs to less than 1 MiB, so the archive itself adds little to the
    // memory in use.
    ASSERT_LT(zip.size(), std::size_t{1} << 20);
    auto target = ResolveUpgradePath(".", "System", nullptr);
    ASSERT_TRUE(target);
    std::vector<StagedFile> files;
    std::string why;
    // The peak is reset just before the baseline is read, so the growth belongs to StageArchive.
    // The result goes unread when the check below is compiled out, hence maybe_unused.
    [[maybe_unused]] const bool measured = ResetPeakResident();
    const std::int64_t before = ResidentBytes();
    ASSERT_TRUE(CUpgradeStaging(tree.folders).StageArchive(zip, *target, files, &why)) << why;
    const std::int64_t growth = PeakResidentBytes() - before;
    std::printf("%s of a 64 MiB entry: peak +%lld KB\n", "staging", static_cast<long long>(growth >> 10));
#ifndef TP_PROCESS_MEMORY_ASAN
    // Without a reset the peak could stem from building the archive, so the limit is not checked
    // then. 16 MiB is a quarter of the entry: holding it whole would go over.
    if (measured) {
        EXPECT_LT(growth, std::int64_t{16} << 20) << (growth >> 20) << " MB";
    }
#endif
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, size);
    EXPECT_EQ(files[0].sha256, sha);
    EXPECT_EQ(fs::file_size(tree.App("TopDir/System/big.bin")), size);
}

TEST(CUpgradeStaging, ALinkInTheHostsTreeRefusesTheArchive)
{
    HostTree tree;
    CTempFolder outside;
    // First the target folder itself is a link, then, with D2, a real folder holds a link under
    // the name of the file to be staged. Both have to be refused.
    fs::create_directory_symlink(outside.Path(), tree.Host("DATA"));
    std::string why;
    EXPECT_FALSE(Stage(tree, "..\\DATA", MakeZip({{"a.txt", "x"}}), &why));
    EXPECT_NE(why.find("link"), std::string::npos) << why;
    fs::create_directories(tree.Host("D2"));
    fs::create_symlink("/etc/passwd", tree.Host("D2/a.txt"));
    EXPECT_FALSE(Stage(tree, "..\\D2", MakeZip({{"a.txt", "x"}}), &why));
    EXPECT_EQ(FilesBelow(tree.App("TopDir")), std::vector<std::string>{});
}

TEST(CUpgradeSet, PendingOnlyWhileTheManifestsHashesMatchAndStraysAreQuarantined)
{
    HostTree tree;
    std::string why;
    auto target = ResolveUpgradePath("..", "System", &why);
    std::vector<StagedFile> files;
    ASSERT_TRUE(CUpgradeStaging(tree.folders).StageArchive(MakeZip({{"a.txt", "A"}}), *target, files, &why));
    UpgradeManifest manifest;
    for (auto& file : files)
        manifest.Put(file);
    CUpgradeSet set(tree.folders);
    ASSERT_TRUE(set.WriteManifest(manifest, &why));
    WriteFile(tree.App("TopDir/stray.txt"), "planted");
    WriteFile(tree.App("Import.REG"), "REGEDIT4");
    // HasPending is asked before Verify, while the stray file and the registry file are still in
    // place.
    EXPECT_TRUE(CUpgradeSet::HasPending(tree.folders));

    auto verified = set.Verify();
    ASSERT_TRUE(verified);
    EXPECT_EQ(*verified, manifest);
    EXPECT_FALSE(fs::exists(tree.App("TopDir/stray.txt")));
    set.QuarantineRegistryFiles();
    EXPECT_FALSE(fs::exists(tree.App("Import.REG")));
    const auto quarantined = FilesBelow(tree.App("Quarantine"));
    // Two files: the stray one, moved by Verify, and Import.REG, moved by QuarantineRegistryFiles.
    // The upper-case ending counts as well.
    ASSERT_EQ(quarantined.size(), 2u);

    // One byte like the A before it, so the size agrees and only the hash differs. The failed
    // Verify also removes the manifest, and nothing is pending afterwards.
    WriteFile(tree.App("TopDir/a.txt"), "B");
    EXPECT_FALSE(CUpgradeSet(tree.folders).Verify()) << "a changed file spoils the whole set";
    EXPECT_FALSE(fs::exists(tree.App("UpgradeSet.xml")));
    EXPECT_FALSE(CUpgradeSet::HasPending(tree.folders));
}

TEST(CUpgradeSet, PendingTestLooksAtTheRightNames)
{
    HostTree tree;
    EXPECT_FALSE(CUpgradeSet::HasPending(tree.folders));
    fs::create_directories(tree.App("TopDir/empty/sub"));
    EXPECT_FALSE(CUpgradeSet::HasPending(tree.folders)) << "empty folders are not pending";
    // The whole ending must match: .regx does not count, while an empty .reg file is enough
    // without any manifest.
    WriteFile(tree.App("x.regx"), "");
    EXPECT_FALSE(CUpgradeSet::HasPending(tree.folders));
    WriteFile(tree.App("x.reg"), "");
    EXPECT_TRUE(CUpgradeSet::HasPending(tree.folders));
}

TEST(CUpgradeSet, OnlyTheNewestQuarantineFoldersAreKept)
{
    HostTree tree;
    // Makes seven folders, from 20200101-120000-abc121 to 20200107-120000-abc127, so their names
    // sort by age.
    for (int day = 1; day <= 7; ++day)
        fs::create_directories(
            tree.App("Quarantine/2020010" + std::to_string(day) + "-120000-abc12" + std::to_string(day)));
    fs::create_directories(tree.App("Quarantine/not-ours"));
    WriteFile(tree.App("x.reg"), "r");
    CUpgradeSet(tree.folders).QuarantineRegistryFiles();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tree.App("Quarantine")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Seven old folders and the new one make eight; the three oldest go and five stay, with
    // not-ours as the extra one. The name expected at the front depends on that limit and has to
    // change with kKeptQuarantines.
    ASSERT_EQ(left.size(), CUpgradeSet::kKeptQuarantines + 1);
    EXPECT_EQ(left.front(), "20200104-120000-abc124") << "the three oldest went";
    EXPECT_EQ(left.back(), "not-ours") << "what is not a quarantine folder stays";
    // Digits sort before letters, so not-ours is last and the folder just made comes right before
    // it.
    EXPECT_EQ(ReadFile(tree.App("Quarantine/" + left[left.size() - 2] + "/program/x.reg")), "r");
}

// The set's files and journals are written whole for the program folder: a
// new one has its mode with the folder's sharing on top, a replaced one keeps
// its own bits beside that sharing; an exact mode stays exact.
TEST(UpgradeManifest, AFileWrittenWholeSharedHasTheFoldersSharingOnTopOfItsMode)
{
    HostTree tree;
    fs::permissions(tree.app, fs::perms(02770), fs::perm_options::replace);
    auto app = platform::FolderHandle::Open(tree.app, nullptr);
    ASSERT_TRUE(app);
    WriteFile(tree.App("old"), "0");
    // The read bit for others is not in the 0600 asked for below, so it shows whether the old
    // file's own bits were kept.
    fs::permissions(tree.App("old"), fs::perms(0604), fs::perm_options::replace);
    platform::FileError error;
    ASSERT_TRUE(WriteFileWhole(*app, "new", "1", platform::SharedMode(0600), &error)) << error.text;
    ASSERT_TRUE(WriteFileWhole(*app, "old", "1", platform::SharedMode(0600), &error)) << error.text;
    ASSERT_TRUE(WriteFileWhole(*app, "exact", "1", 0600, &error)) << error.text;
    // The folder's group bits add read and write for the group: 0600 | 0060 = 0660 for the new
    // file, and 0604 | 0060 = 0664 for the replaced one. The plain 0600, given without SharedMode,
    // gains nothing.
    EXPECT_EQ(ModeOf(tree.App("new")), 0660u);
    EXPECT_EQ(ModeOf(tree.App("old")), 0664u);
    EXPECT_EQ(ModeOf(tree.App("exact")), 0600u);
    EXPECT_EQ(ReadFile(tree.App("old")), "1");
}
