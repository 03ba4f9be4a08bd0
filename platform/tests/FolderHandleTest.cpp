/*
 * Exercises FolderHandle on real temporary folders: which names it takes, how it treats links, the
 * modes it gives, temporary entries, tree removal, durable replacement and shared modes. Apart
 * from the plain name check, a test opens a handle on a CTempFolder, acts through it by single
 * names, and checks the outcome through the handle or directly through std::filesystem and lstat.
 * Some of the state touched belongs to the whole process: the descriptor limit, the file event
 * observer and the file mode mask. The limit and the observer are put back before the results are
 * asserted, so that a failed check cannot leave them set for later tests.
 */
#include "platform/FolderHandle.h"

#include "platform/FileEvents.h"
#include "platform/tests/ScopedMask.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::EntryType;
using platform::FileError;
using platform::FileRead;
using platform::FileReadStatus;
using platform::FolderHandle;

namespace {

// Replaces what the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends and the bytes can be read as soon as this returns.
void Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

FolderHandle OpenRoot(const CTempFolder& temp)
{
    auto root = FolderHandle::Open(temp.Path(), nullptr);
    // ASSERT_TRUE returns without a value, which a helper that returns a handle cannot do, so this
    // is an EXPECT_TRUE.
    EXPECT_TRUE(root.has_value());
    return std::move(*root);
}

} // namespace

TEST(FolderHandle, SingleNamesOnly)
{
    // A leading dot or two does not disqualify a name: "..x" passes, while exactly "." and ".."
    // are refused below.
    for (const char* name : {"a", "a.b", ".hidden", "..x", "A B"})
        EXPECT_TRUE(platform::IsSingleName(name)) << name;
    // These are std::string and not const char* because of the last one: built with its length of
    // 3 it keeps the NUL in the middle, where a C string would end at "a", a name accepted above.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", "/a", std::string("a\0b", 3)})
        EXPECT_FALSE(platform::IsSingleName(name)) << name;
}

TEST(FolderHandle, ALinkIsNeverFollowedAsAFolderOrAFile)
{
    CTempFolder temp;
    CTempFolder outside;
    Write(fs::path(outside.Path()) / "secret", "kept");
    // Both links lead to targets that exist, so the refusals below cannot come from a dangling
    // link.
    fs::create_directory_symlink(outside.Path(), fs::path(temp.Path()) / "DATA");
    fs::create_symlink(fs::path(outside.Path()) / "secret", fs::path(temp.Path()) / "file");
    FolderHandle root = OpenRoot(temp);

    FileError error;
    EXPECT_FALSE(root.Child("DATA", false, 0755, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(root.Child("DATA", true, 0755, &error)) << "an existing link is not taken as the folder";
    EXPECT_FALSE(root.OpenRead("file", &error));
    // Stat describes the link itself; the type of its target would be a folder here and a file on
    // the next line.
    EXPECT_EQ(root.Stat("DATA").type, EntryType::Symlink);
    EXPECT_EQ(root.Stat("file").type, EntryType::Symlink);
    EXPECT_FALSE(root.CreateNew("file", 0644, &error)) << "a new file never lands behind a link";

    // Removing the tree removes the links, never what they point at.
    EXPECT_TRUE(root.RemoveTree("DATA", &error));
    // RemoveTree also takes a name that is no folder.
    EXPECT_TRUE(root.RemoveTree("file", &error));
    EXPECT_EQ(root.Stat("DATA").type, EntryType::Missing);
    EXPECT_TRUE(fs::exists(fs::path(outside.Path()) / "secret"));
}

TEST(FolderHandle, FilesAreMadeWithTheModeAskedAndReadBack)
{
    CTempFolder temp;
    FolderHandle root = OpenRoot(temp);
    FileError error;
    auto sub = root.Child("Sub", true, 0755, &error);
    ASSERT_TRUE(sub) << error.text;
    EXPECT_EQ(root.Stat("Sub").mode, 0755u);
    // Both 0755 and 0750 come through the common mask of 022 unchanged; the last test covers a
    // mask that would take bits away.
    auto file = sub->CreateNew("a.txt", 0750, &error);
    ASSERT_TRUE(file) << error.text;
    ASSERT_TRUE(file->Write("hello", &error));
    ASSERT_TRUE(file->Sync(&error));
    file->Close();
    EXPECT_EQ(sub->Stat("a.txt").mode, 0750u);
    EXPECT_EQ(sub->Stat("a.txt").size, 5u);
    EXPECT_FALSE(sub->CreateNew("a.txt", 0644, &error)) << "an existing file is not made again";

    EXPECT_TRUE(sub->OpenRead("a.txt", &error));
    // The status tells the outcomes apart. With the five bytes of "hello", limits of 100 and 5
    // read the file, and a limit of 4 gives TooLarge, not a shortened read. A folder is
    // NotRegular, and a path with a slash is Failed although that file exists.
    const FileRead read = sub->ReadBounded("a.txt", 100);
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(read.bytes, "hello");
    EXPECT_EQ(sub->ReadBounded("a.txt", 4).status, FileReadStatus::TooLarge) << "longer than the limit";
    EXPECT_EQ(sub->ReadBounded("a.txt", 5).bytes, "hello") << "as long as the limit";
    EXPECT_FALSE(root.OpenRead("Sub", &error)) << "a folder is not a file";
    EXPECT_EQ(root.ReadBounded("Sub", 100).status, FileReadStatus::NotRegular);
    EXPECT_EQ(root.ReadBounded("Sub/a.txt", 100).status, FileReadStatus::Failed) << "one name only";
}

TEST(FolderHandle, TemporaryNamesAreFreshAndRenamesMoveBetweenFolders)
{
    CTempFolder temp;
    FolderHandle root = OpenRoot(temp);
    FileError error;
    std::string first, second, folderName;
    auto a = root.CreateTemp(".new-", ".tmp", 0600, &first, &error);
    auto b = root.CreateTemp(".new-", ".tmp", 0600, &second, &error);
    ASSERT_TRUE(a && b);
    EXPECT_NE(first, second);
    // The prefix has 5 characters and the suffix 4, with 6 between them that make the name fresh:
    // 15 in all.
    EXPECT_EQ(first.size(), std::string(".new-").size() + 6 + 4);
    auto folder = root.CreateTempFolder(".stage-", 0700, &folderName, &error);
    ASSERT_TRUE(folder);
    EXPECT_EQ(root.Stat(folderName).mode, 0700u);

    ASSERT_TRUE(a->Write("A", &error));
    // The rename happens while the file is still open in `a`. The size of 1 seen under the new
    // name shows that Write had already handed its byte to the system, without a Close.
    EXPECT_TRUE(root.Rename(first, *folder, "moved", &error));
    EXPECT_EQ(folder->Stat("moved").size, 1u);
    EXPECT_EQ(root.Stat(first).type, EntryType::Missing);
    EXPECT_TRUE(folder->Link("moved", "twin", &error));
    EXPECT_FALSE(folder->Link("moved", "twin", &error)) << "the second name must be new";

    auto entries = folder->List(&error);
    ASSERT_TRUE(entries);
    // Sorted first, so the comparison does not depend on the order in which List returns the
    // entries.
    std::sort(entries->begin(), entries->end());
    EXPECT_EQ(*entries, (std::vector<std::pair<std::string, EntryType>>{{"moved", EntryType::File},
                                                                        {"twin", EntryType::File}}));
    EXPECT_FALSE(root.RemoveFolder(folderName, &error)) << "not empty";
    EXPECT_TRUE(root.RemoveTree(folderName, &error));
    EXPECT_EQ(root.Stat(folderName).type, EntryType::Missing);
    EXPECT_TRUE(root.Remove(second, &error));
    EXPECT_FALSE(root.Remove(second, &error));
    EXPECT_NE(error.code, 0);
}

namespace {

// Makes a chain of `depth` folders named "d" below `root`, a file in the last.
void MakeChain(const FolderHandle& root, int depth)
{
    // The walk starts from a duplicate, as each step replaces the handle with the child's and
    // `root` must stay where it is. A step that fails leaves `folder` empty, which ends the loop
    // and is caught below.
    auto folder = root.Duplicate(nullptr);
    for (int i = 0; i < depth && folder; ++i)
        folder = folder->Child("d", true, 0700, nullptr);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->CreateNew("f", 0600, nullptr));
}

} // namespace

TEST(FolderHandle, ATreeOfAnyDepthIsRemovedWithinTheDescriptorLimit)
{
    CTempFolder temp;
    FolderHandle root = OpenRoot(temp);
    MakeChain(root, 2001);
    // Far fewer descriptors than folders in the chain.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without privileges. A removal that kept one descriptor open per level would run out
    // before level 256 of 2001.
    few.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    FileError error;
    // The result is stored, not asserted here, so that the limit is restored whatever happened.
    const bool removed = root.RemoveTree("d", &error);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(removed) << error.text;
    EXPECT_EQ(root.Stat("d").type, EntryType::Missing);
}

TEST(FolderHandle, ClearTreeKeepsWhatItIsToldAndTheFoldersThatHoldIt)
{
    CTempFolder temp;
    FolderHandle root = OpenRoot(temp);
    for (const char* path : {"t/a/keep.me", "t/a/b/gone.txt", "t/c/gone.txt", "t/gone.txt"}) {
        fs::create_directories(fs::path(temp.Path()) / fs::path(path).parent_path());
        Write(fs::path(temp.Path()) / path, "x");
    }
    fs::create_directories(fs::path(temp.Path()) / "t/KEEP/inside");
    // Neither "inside" nor "x" matches the keep rule; they stay because a kept folder is left with
    // all it holds.
    Write(fs::path(temp.Path()) / "t/KEEP/inside/x", "x");
    // The link leads back to the folder above "t", so a removal that followed it would leave the
    // tree it was given.
    fs::create_directory_symlink(temp.Path(), fs::path(temp.Path()) / "t/c/link");
    platform::TreeRemoval removal;
    // The rule looks at the type as well as the name, so a folder called "keep.me" would not be
    // kept.
    removal.keep = [](std::string_view name, EntryType type) {
        return (type == EntryType::File && name == "keep.me") ||
               (type == EntryType::Folder && name == "KEEP");
    };
    EXPECT_TRUE(root.ClearTree("t", removal));
    // The same object carries the rule in and the outcome out. Keeping something sets `kept` and
    // does not count as a failure.
    EXPECT_TRUE(removal.kept);
    EXPECT_FALSE(removal.failed);
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(temp.Path()))
        left.push_back(fs::relative(entry.path(), temp.Path()).string());
    std::sort(left.begin(), left.end());
    // "t/a" remains only because it holds keep.me, while "t/a/b" and "t/c" are gone with their
    // contents. Capitals sort before small letters, so "t/KEEP" precedes "t/a".
    EXPECT_EQ(left, (std::vector<std::string>{"t", "t/KEEP", "t/KEEP/inside", "t/KEEP/inside/x", "t/a",
                                              "t/a/keep.me"}));
}

TEST(FolderHandle, AReplacementSyncsTheNewFileBeforeItsRenameAndTheFolderAfter)
{
    CTempFolder temp;
    FolderHandle root = OpenRoot(temp);
    auto sub = root.Child("sub", true, 0700, nullptr);
    ASSERT_TRUE(sub);
    Write(fs::path(temp.Path()) / "new", "new");
    Write(fs::path(temp.Path()) / "sub/old", "old");
    std::vector<std::pair<platform::FileEvent, std::string>> events;
    platform::SetFileEventObserver(
        [&](platform::FileEvent event, const std::string& name) { events.emplace_back(event, name); });
    FileError error;
    const bool ok = root.ReplaceDurably("new", *sub, "old", &error);
    // The observer refers to the local `events`, so it is taken out before ASSERT_TRUE can return
    // from the test.
    platform::SetFileEventObserver({});
    ASSERT_TRUE(ok) << error.text;
    // The new bytes must be on disk before the name "old" leads to them, or a crash could leave
    // that name on incomplete data; syncing the folder afterwards makes the rename itself last.
    // The rename is reported under its new name, and the folder synced is the one that receives
    // the file.
    const std::vector<std::pair<platform::FileEvent, std::string>> expected{
        {platform::FileEvent::SyncFile, "new"},
        {platform::FileEvent::Rename, "old"},
        {platform::FileEvent::SyncFolder, sub->Path()},
    };
    EXPECT_EQ(events, expected);
    std::ifstream in(fs::path(temp.Path()) / "sub/old");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

namespace {

// Uses lstat, so a link would be described itself. Callers mask st_mode with 07777 to drop the
// file type but keep the set-group-id bit.
struct stat StatOf(const fs::path& path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

} // namespace

// What a handle makes shared has the mode asked for and at least the sharing
// of the folder it is made in, whatever the mask, and the folder's group (and
// owner, made by root); what it makes exactly, and a folder it finds, keep
// their own.
TEST(FolderHandle, EntriesMadeSharedTakeTheSharingOfTheirFolderOnTopOfTheirMode)
{
    // With this mask a plain creation with 0644 would end up as 0600, so the wider modes expected
    // below cannot come from the creation call alone.
    const ScopedMask mask(077);
    struct Case
    {
        const char* name;
        mode_t folderMode;
        unsigned file644, file600, folder700, folder755; // made shared from these modes
    };
    // Only root can give the folder to another user, which makes the owner and group checks below
    // tell the folder's ids from the process's own.
    const bool root = ::geteuid() == 0;
    // In a folder its group writes, the group gets the owner's read and write: 0600 becomes 0660,
    // and others still get nothing. A new folder goes from 0700 to 02770, with the set-group-id
    // bit even where the parent lacks it. Where only the owner writes, the modes stay as asked.
    for (const Case& c : {Case{"only its owner writes", 0755, 0644, 0600, 0700, 0755},
                          Case{"its group writes", 02775, 0664, 0660, 02770, 02775},
                          Case{"its group writes, no set-group-id bit", 0770, 0664, 0660, 02770, 02775},
                          Case{"anyone writes", 0777, 0666, 0666, 0777, 0777}}) {
        SCOPED_TRACE(c.name);
        CTempFolder temp;
        const fs::path folder = fs::path(temp.Path()) / "f";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // As root, the folder is another user's of another group.
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), 64001, 64000), 0);
        }
        // Set by chmod because the mask also applies to mkdir, which would cut 02775 down to its
        // owner bits.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::mkdir((folder / "found").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((folder / "found").c_str(), 0700), 0);
        auto handle = FolderHandle::Open(folder, nullptr);
        ASSERT_TRUE(handle);
        FileError error;
        std::string temporary, temporaryFolder;
        ASSERT_TRUE(handle->CreateNew("f644", platform::SharedMode(0644), &error)) << error.text;
        ASSERT_TRUE(handle->CreateNew("f600", platform::SharedMode(0600), &error)) << error.text;
        ASSERT_TRUE(handle->CreateTemp(".t-", ".part", platform::SharedMode(0600), &temporary, &error));
        ASSERT_TRUE(handle->Child("d700", true, platform::SharedMode(0700), &error)) << error.text;
        ASSERT_TRUE(handle->Child("d755", true, platform::SharedMode(0755), &error)) << error.text;
        ASSERT_TRUE(handle->CreateTempFolder(".s-", platform::SharedMode(0700), &temporaryFolder, &error));
        // This asks for 0755 on a folder that already exists with 0700, so a changed mode would
        // show in the last check.
        ASSERT_TRUE(handle->Child("found", true, platform::SharedMode(0755), &error)) << error.text;
        // A plain number in place of SharedMode asks for exactly that mode: 0640 is expected in
        // full, neither cut to 0600 by the mask nor widened to the folder's sharing.
        ASSERT_TRUE(handle->CreateNew("exact", 0640, &error)) << error.text;
        ASSERT_TRUE(handle->Child("exactFolder", true, 0750, &error)) << error.text;

        const struct stat folderInfo = StatOf(folder);
        const std::vector<std::pair<std::string, unsigned>> shared{
            {"f644", c.file644},   {"f600", c.file600},   {temporary, c.file600},
            {"d700", c.folder700}, {"d755", c.folder755}, {temporaryFolder, c.folder700}};
        for (const auto& [name, mode] : shared) {
            const struct stat info = StatOf(folder / name);
            EXPECT_EQ(info.st_mode & 07777, mode) << name;
            EXPECT_EQ(info.st_gid, folderInfo.st_gid) << name;
            EXPECT_EQ(info.st_uid, folderInfo.st_uid) << name << ": root's is the folder owner's";
        }
        EXPECT_EQ(StatOf(folder / "exact").st_mode & 07777, 0640u);
        EXPECT_EQ(StatOf(folder / "exactFolder").st_mode & 07777, 0750u);
        EXPECT_EQ(StatOf(folder / "found").st_mode & 07777, 0700u) << "a folder found keeps its mode";
    }
}
