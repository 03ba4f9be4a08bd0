// The staging unpack of downloaded archives: only archives whose every entry
// is safe and whole move into their folder, and a refused one leaves the
// folder as it was.
#include "maintenance/CArchiveStage.h"

#include "maintenance/tests/ArchiveTestSupport.h"
#include "platform/FileEvents.h"
#include "platform/Process.h"
#include "testsupport/ProcessMemory.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>

namespace {

using namespace download_test;
namespace fs = std::filesystem;

// One row of the table below: the entries to zip, the limits to unpack them under, and whether the
// archive must move in. The limits are written as entry cap first and byte cap second, so {2,
// 1000} allows two entries and 1000 bytes.
struct StageCase
{
    const char* name;
    std::vector<ZipEntry> entries;
    ArchiveLimits limits;
    bool good;
};

class StageFixture : public ::testing::Test
{
protected:
    // Takes the bytes through the whole course: writes them to in.zip, opens DATA under the
    // temporary folder, unpacks into a stage and moves the stage in. Returns false at the first
    // step that fails, with the reason in `why`. The `true` given to OpenTreeFolder lets DATA be
    // created, which the tests that never make the folder themselves rely on.
    bool Stage(const std::string& zipBytes, ArchiveLimits limits, std::string* why)
    {
        WriteFile(temp / "in.zip", zipBytes);
        auto target = OpenTreeFolder(temp.Path(), {"DATA"}, true, why);
        if (!target)
            return false;
        // The stage takes over the folder handle and lives only for this call, so whatever a test
        // checks afterwards is the state left once the stage has been destroyed.
        CArchiveStage stage(std::move(*target), limits);
        // MoveIn runs only after Unpack has accepted the whole archive; the short circuit is what
        // keeps a refused one away from DATA.
        return stage.Unpack(temp / "in.zip", why) && stage.MoveIn(why);
    }

    CTempFolder temp;
};

// Runs each row against a DATA folder that already holds one file of its own, and compares the
// full file list afterwards. A refusal must therefore show no trace, not even of the harmless
// entries that come before the bad one.
TEST_F(StageFixture, OnlyWholeSafeArchivesMoveIn)
{
    const ArchiveLimits standard;
    // In the byte cap row each entry has 600 bytes, which is under the cap of 1000, but together
    // they have 1200, so the cap must hold for the sum. Mode 0120777 marks an entry as a symbolic
    // link, with the target as its content. a.dat and A.DAT count as the same name although the
    // case differs.
    const std::vector<StageCase> cases = {
        {"two files and a folder", {{"a.dat", "AAA"}, {"sub/b.dat", "BB"}}, standard, true},
        {"a climbing name", {{"a.dat", "A"}, {"../x", "evil"}}, standard, false},
        {"an absolute name", {{"/tmp/x", "evil"}}, standard, false},
        {"a backslash climb", {{"..\\x", "evil"}}, standard, false},
        {"a symbolic link entry", {{"a.dat", "A"}, {"link", "/etc/passwd", 0120777}}, standard, false},
        {"more entries than the cap", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {2, 1000}, false},
        {"more bytes than the cap",
         {{"a", std::string(600, 'x')}, {"b", std::string(600, 'y')}},
         {10, 1000},
         false},
        {"the same name twice", {{"a.dat", "1"}, {"A.DAT", "2"}}, standard, false},
        {"no file at all", {{"folder/", ""}}, standard, false},
    };
    for (const auto& c : cases) {
        // Start each row from an empty folder, or the files of an accepted archive would show up
        // in the list of the next row.
        fs::remove_all(temp / "DATA");
        fs::create_directories(temp / "DATA");
        WriteFile(temp / "DATA/keep.dat", "mine");
        std::string why;
        EXPECT_EQ(Stage(MakeZip(c.entries), c.limits, &why), c.good) << c.name << ": " << why;
        std::vector<std::string> expected = {"keep.dat"};
        // The list is compared as a whole and in order, so the names stand here sorted and with
        // keep.dat among the new ones.
        if (c.good)
            expected = {"a.dat", "keep.dat", "sub/b.dat"};
        EXPECT_EQ(FilesBelow(temp / "DATA"), expected) << c.name;
        // DATA/../x is the file x beside DATA, which is where the climbing name would land if it
        // were followed.
        EXPECT_FALSE(fs::exists(temp / "x")) << c.name;
        EXPECT_EQ(ReadFile(temp / "DATA/keep.dat"), "mine") << c.name;
    }
}

// Mended: each entry was unpacked whole into memory (up to 256 MiB) before it
// was written. It goes to its file a piece at a time now.
TEST_F(StageFixture, ALargeEntryIsWrittenAPieceAtATime)
{
    const std::size_t size = std::size_t{64} << 20;
    std::string zip;
    {
        // The block frees the 64 MiB source string before the measurement starts; only the small
        // zip stays alive.
        const std::string big(size, 'z');
        zip = MakeZip({{"big.blk", big}});
    }
    // One letter repeated packs to almost nothing. Were the zip itself large, reading it could
    // account for the growth and the limit would tell nothing about the entry.
    ASSERT_LT(zip.size(), std::size_t{1} << 20);
    fs::create_directories(temp / "DATA");
    std::string why;
    // The peak still includes the big string built above unless it could be reset, so the result
    // decides whether the limit is checked at all. With TP_PROCESS_MEMORY_ASAN defined the check
    // is compiled out and the variable has no reader.
    [[maybe_unused]] const bool measured = ResetPeakResident();
    const std::int64_t before = ResidentBytes();
    ASSERT_TRUE(Stage(zip, ArchiveLimits{}, &why)) << why;
    const std::int64_t growth = PeakResidentBytes() - before;
    std::printf("%s of a 64 MiB entry: peak +%lld KB\n", "archive stage",
                static_cast<long long>(growth >> 10));
#ifndef TP_PROCESS_MEMORY_ASAN
    if (measured) {
        EXPECT_LT(growth, std::int64_t{16} << 20) << (growth >> 20) << " MB";
    }
#endif
    EXPECT_EQ(fs::file_size(temp / "DATA/big.blk"), size);
}

// Three inputs with nothing to stage: no bytes, a web page in place of an archive, and a zip
// without entries. Each must fail with a reason and leave no file in DATA.
TEST_F(StageFixture, BytesThatAreNoZipOrNothingStageNothing)
{
    for (const std::string& bytes : {std::string(), std::string("<html>404</html>"), MakeZip({})}) {
        std::string why;
        EXPECT_FALSE(Stage(bytes, {}, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(FilesBelow(temp / "DATA").empty());
    }
}

TEST_F(StageFixture, ALinkOnTheWayRefusesTheArchiveAndItsTargetIsUntouched)
{
    CTempFolder outside;
    WriteFile(outside / "b.dat", "outside");
    fs::create_directories(temp / "DATA");
    // DATA/sub leads out of the tree. If the link were followed, sub/b.dat would overwrite
    // outside/b.dat, which is why that file exists beforehand with known bytes.
    fs::create_directory_symlink(outside.Path(), temp / "DATA/sub");
    std::string why;
    EXPECT_FALSE(Stage(MakeZip({{"a.dat", "A"}, {"sub/b.dat", "B"}}), {}, &why));
    EXPECT_NE(why.find("link"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(outside / "b.dat"), "outside");
    EXPECT_FALSE(fs::exists(temp / "DATA/a.dat")) << "nothing moves before every name was checked";

    // A linked target folder itself is refused too.
    fs::remove_all(temp / "DATA");
    fs::create_directory_symlink(outside.Path(), temp / "DATA");
    EXPECT_FALSE(Stage(MakeZip({{"a.dat", "A"}}), {}, &why));
    EXPECT_FALSE(fs::exists(outside / "a.dat"));
}

// Names match without regard to case, for the folder as well as the file: sub/b.dat lands in
// Sub/B.DAT and the spelling on disk stays. The exact list would show a second sub/b.dat if one
// were made.
TEST_F(StageFixture, AnExistingNameInAnotherCaseIsTheOneReplaced)
{
    fs::create_directories(temp / "DATA/Sub");
    WriteFile(temp / "DATA/Sub/B.DAT", "old");
    std::string why;
    ASSERT_TRUE(Stage(MakeZip({{"sub/b.dat", "new"}}), {}, &why)) << why;
    EXPECT_EQ(FilesBelow(temp / "DATA"), std::vector<std::string>{"Sub/B.DAT"});
    EXPECT_EQ(ReadFile(temp / "DATA/Sub/B.DAT"), "new");
}

} // namespace

namespace {

// Differs from the other results of the child, 0 for a finished move, 1 for a refusal and -1 for a
// child that could not be run or did not end, so that this status proves the hook fired.
constexpr int kKilled = 42;

// Thrown by the test hook: the child's run ends there.
struct Killed
{
};

// Runs `work` in a child process and returns its exit status.
int InChild(const std::function<int()>& work)
{
    auto child = platform::Process::Fork(work);
    if (!child || !child->WaitForExit(60000))
        return -1;
    return child->ExitStatus();
}

// Maps each relative path to its bytes, so that comparing two maps finds missing, extra and
// changed files at once.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& path : FilesBelow(folder))
        out[path] = ReadFile(folder / path);
    return out;
}

} // namespace

// For each step, a child process starts the move and dies just before that step; then the parent,
// as the next start would, recovers the folder and must find exactly the old files.
TEST_F(StageFixture, AMoveInKilledAtAnyStepIsPutBackWholeAtTheNextStart)
{
    // Three files replaced, one new, and (as the block archive does) two old
    // files that go: six steps.
    const std::string zip =
        MakeZip({{"a.dat", "new-a"}, {"sub/b.dat", "new-b"}, {"c.dat", "new-c"}, {"new/d.dat", "new-d"}});
    WriteFile(temp / "in.zip", zip);
    for (std::size_t step = 0; step < 6; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step));
        fs::remove_all(temp / "DATA");
        for (const auto& [name, bytes] : std::map<std::string, std::string>{{"a.dat", "old-a"},
                                                                            {"sub/b.dat", "old-b"},
                                                                            {"c.dat", "old-c"},
                                                                            {"x.blk", "old-x"},
                                                                            {"y.blk", "old-y"}})
            WriteFile(temp / ("DATA/" + name), bytes);
        const auto before = Contents(temp / "DATA");
        // The child works on the same folder on disk but in its own copy of memory, so its results
        // reach the parent only through the files and the exit status.
        const int status = InChild([&] {
            std::string why;
            auto target = OpenTreeFolder(temp.Path(), {"DATA"}, false, &why);
            if (!target)
                return 1;
            // Never destroyed: the child ends as a killed process does, without cleaning up.
            static std::optional<CArchiveStage> stage;
            stage.emplace(std::move(*target), ArchiveLimits{});
            // The hook is called with the index of the step about to be done. Throwing there
            // leaves the steps before it done and the rest undone.
            stage->SetMoveFault([&](std::size_t at) {
                if (at == step)
                    throw Killed{};
            });
            try {
                return stage->Unpack(temp / "in.zip", &why) && stage->MoveIn(&why, {"x.blk", "y.blk"}) ? 0
                                                                                                       : 1;
            } catch (const Killed&) {
                return kKilled;
            }
        });
        ASSERT_EQ(status, kKilled);
        // Before step 0 no file has been moved yet, so a difference is demanded only from step 1
        // on. Without this check the recovery could pass with nothing to put back.
        if (step > 0) {
            EXPECT_NE(Contents(temp / "DATA"), before) << "the run died half-way";
        }
        auto target = OpenTreeFolder(temp.Path(), {"DATA"}, false, nullptr);
        ASSERT_TRUE(target);
        CArchiveStage::RecoverLeftovers(*target);
        EXPECT_EQ(Contents(temp / "DATA"), before);
        // rfind with position 0 matches only at the start of the name, so npos means that the name
        // does not begin with .unpack-.
        for (const auto& entry : fs::directory_iterator(temp / "DATA"))
            EXPECT_EQ(entry.path().filename().string().rfind(".unpack-", 0), std::string::npos)
                << "no staging folder is left";
    }
}

TEST_F(StageFixture, OldFilesThatGoAreReplacedInTheSameMoveAndEachNewFileIsSyncedBeforeItsRename)
{
    WriteFile(temp / "DATA/x.blk", "old-x");
    WriteFile(temp / "DATA/a.dat", "old-a");
    WriteFile(temp / "in.zip", MakeZip({{"a.dat", "new-a"}, {"b.dat", "new-b"}}));
    auto target = OpenTreeFolder(temp.Path(), {"DATA"}, false, nullptr);
    ASSERT_TRUE(target);
    CArchiveStage stage(std::move(*target), {});
    std::string why;
    ASSERT_TRUE(stage.Unpack(temp / "in.zip", &why)) << why;
    std::vector<std::pair<platform::FileEvent, std::string>> events;
    // The observer is set after Unpack, so the list holds the events of the move alone.
    platform::SetFileEventObserver(
        [&](platform::FileEvent event, const std::string& name) { events.emplace_back(event, name); });
    const bool moved = stage.MoveIn(&why, {"x.blk"});
    // Removed before the next ASSERT, which may leave the test: the observer refers to the local
    // list and must not outlive it.
    platform::SetFileEventObserver({});
    ASSERT_TRUE(moved) << why;
    EXPECT_EQ(Contents(temp / "DATA"),
              (std::map<std::string, std::string>{{"a.dat", "new-a"}, {"b.dat", "new-b"}}));
    // Every rename of a new file into DATA follows a sync that took that
    // file's data to the disk: its own, or one of its whole file system.
    for (const char* name : {"a.dat", "b.dat"}) {
        const auto rename = std::find(events.begin(), events.end(),
                                      std::make_pair(platform::FileEvent::Rename, std::string(name)));
        // Finds the first sync that covers the file. If there is none, the iterator is the end of
        // the list, which does not come before the rename, so the check below fails as it should.
        const auto sync = std::find_if(events.begin(), events.end(), [&](const auto& event) {
            return event == std::make_pair(platform::FileEvent::SyncFile, std::string(name)) ||
                   event.first == platform::FileEvent::SyncFileSystem;
        });
        ASSERT_NE(rename, events.end()) << name;
        EXPECT_LT(sync, rename) << name << " is synced before its rename";
    }
    // Folder events carry the full path, while the file events above carry the bare name.
    const std::string data = temp / "DATA";
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(platform::FileEvent::SyncFolder, data)),
              events.end())
        << "and DATA after them";
}

// Sixty files over four folders must cost one sync of the file system and one per folder, not one
// per file.
TEST_F(StageFixture, AMoveInOfManyFilesSyncsThemAllAtOnceAndEachFolderOnce)
{
    std::vector<ZipEntry> entries;
    std::set<std::string> names;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string(i) + ".day";
        names.insert(name);
        // The remainder by four picks the folder: f4.day goes into DATA itself, f5.day into a,
        // f6.day into b and f7.day into c, fifteen files in each. The number makes every bare name
        // unique across the folders, so an event can be matched by name alone.
        entries.push_back(
            {(i % 4 == 0 ? "" : std::string(1, static_cast<char>('a' + i % 4 - 1)) + "/") + name,
             "new " + name});
    }
    WriteFile(temp / "DATA/f0.day", "old");
    WriteFile(temp / "DATA/a/f1.day", "old");
    WriteFile(temp / "in.zip", MakeZip(entries));
    auto target = OpenTreeFolder(temp.Path(), {"DATA"}, false, nullptr);
    ASSERT_TRUE(target);
    CArchiveStage stage(std::move(*target), {});
    std::string why;
    ASSERT_TRUE(stage.Unpack(temp / "in.zip", &why)) << why;
    std::vector<std::pair<platform::FileEvent, std::string>> events;
    platform::SetFileEventObserver(
        [&](platform::FileEvent event, const std::string& name) { events.emplace_back(event, name); });
    const bool moved = stage.MoveIn(&why);
    platform::SetFileEventObserver({});
    ASSERT_TRUE(moved) << why;
    EXPECT_EQ(ReadFile(temp / "DATA/a/f1.day"), "new f1.day");

    std::size_t ownSyncs = 0, systemSyncs = 0;
    std::map<std::string, int> folderSyncs;
    auto firstRename = events.end();
    for (auto it = events.begin(); it != events.end(); ++it) {
        const auto& [event, name] = *it;
        ownSyncs += event == platform::FileEvent::SyncFile && names.count(name) ? 1 : 0;
        systemSyncs += event == platform::FileEvent::SyncFileSystem ? 1 : 0;
        if (event == platform::FileEvent::SyncFolder)
            ++folderSyncs[name];
        if (event == platform::FileEvent::Rename && names.count(name) && firstRename == events.end())
            firstRename = it;
    }
    EXPECT_EQ(ownSyncs, 0u) << "no file is synced on its own";
    EXPECT_EQ(systemSyncs, 1u);
    const auto systemSync = std::find_if(events.begin(), events.end(), [](const auto& event) {
        return event.first == platform::FileEvent::SyncFileSystem;
    });
    EXPECT_LT(systemSync, firstRename) << "before the first file moves in";
    const std::string data = temp / "DATA";
    // A folder without any sync gets the count 0 from the map and fails the check as well.
    for (const std::string& folder : {data, data + "/a", data + "/b", data + "/c"})
        EXPECT_EQ(folderSyncs[folder], 1) << folder << " is synced once after its renames";
}

TEST_F(StageFixture, AnEntryTooDeepOrTooLongIsRefused)
{
    // Builds `depth` folders and a file, so chain(31) has 32 names. Its length is two characters
    // per folder plus five.
    auto chain = [](int depth) {
        std::string path;
        for (int i = 0; i < depth; ++i)
            path += "d/";
        return path + "f.dat";
    };
    // Each name comes with a word its refusal must contain. chain(40) has 41 names but only 85
    // characters; chain(2001) has 4007 characters and is reported for its length, though it is too
    // deep as well; the last is a single name of 1100 characters.
    const std::vector<std::pair<std::string, std::string>> cases{
        {chain(40), "deep"},
        {chain(2001), "longer"},
        {std::string(1100, 'n'), "longer"},
    };
    for (const auto& [name, word] : cases) {
        fs::remove_all(temp / "DATA");
        std::string why;
        EXPECT_FALSE(Stage(MakeZip({{"a.dat", "A"}, {name, "x"}}), {}, &why)) << name.size();
        EXPECT_NE(why.find(word), std::string::npos) << why;
        EXPECT_TRUE(FilesBelow(temp / "DATA").empty());
    }
    std::string why;
    EXPECT_TRUE(Stage(MakeZip({{chain(31), "x"}}), {}, &why)) << "32 names are still taken: " << why;
}
