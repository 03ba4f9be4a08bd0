/*
 * Drives a store that keeps directories and files, named by backslash paths, inside one file on
 * disk, and compares what it gives back with expected values or with a plain string model. The
 * fixture opens a store in a private home with one directory ready, and the tests write, append
 * with and without a cap, delete, batch and read through it. Many tests close and open the store
 * again at their end, so that the file itself is checked and not just the running store. Failures,
 * damage and a read-only state are scripted through a fault object or made by cutting and
 * overwriting the file.
 */
#include "foundation/store/CStorage.h"

#include "testsupport/StoreTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Gives each test a new home and an open store. The tests share no state, since gtest builds one
// fixture per test.
class CStorageFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_home.Path() + "/data");
        ASSERT_EQ(CStorage::Open(m_home.StoreFile(), m_store), STORAGE_OK);
        // A write does not create the directories above it, so the tests' files under \4 need this
        // one first.
        ASSERT_EQ(m_store->CreateDirectory("\\4"), STORAGE_OK);
    }
    // Reads a whole file that must be there. A failed read is reported with its path and the test
    // goes on with whatever is in the string; ASSERT cannot be used in a function that returns a
    // value.
    std::string Read(std::string_view path)
    {
        std::string data;
        EXPECT_EQ(m_store->ReadFile(path, data), STORAGE_OK) << path;
        return data;
    }
    // Ends the store cleanly and opens the same file again. The Close has to come first: the file
    // is held by its opener, and a second open would be refused as in use.
    void Reopen()
    {
        m_store->Close();
        ASSERT_EQ(CStorage::Open(m_home.StoreFile(), m_store), STORAGE_OK);
    }

    // Declared before the store, so it is destroyed after it: the store lets go of its file while
    // the home is still there.
    CTempHome m_home;
    std::shared_ptr<CStorage> m_store;
};

using Mode = CStorage::WriteMode;

} // namespace

TEST_F(CStorageFixture, DirectoriesAndFilesByPath)
{
    EXPECT_EQ(m_store->CreateDirectory("\\4"), STORAGE_ALREADY_EXISTS);
    // The parent \9 is missing, and only the last part of a path is created.
    EXPECT_EQ(m_store->CreateDirectory("\\9\\1"), STORAGE_PATH_NOT_FOUND);
    EXPECT_EQ(m_store->CreateDirectory("\\4\\515"), STORAGE_OK);
    EXPECT_EQ(m_store->WriteFile("\\7\\node.info", "x", Mode::Rewrite), STORAGE_PATH_NOT_FOUND);
    EXPECT_EQ(m_store->WriteFile("\\4\\515\\node.info", "abc", Mode::Rewrite), STORAGE_OK);

    // Starts at a value that neither answer uses, so the call must have written it.
    std::uint32_t attributes = 99;
    EXPECT_EQ(m_store->GetFileAttributes("\\4\\515", attributes), STORAGE_OK);
    EXPECT_EQ(attributes, kStorageAttrDirectory);
    EXPECT_EQ(m_store->GetFileAttributes("\\4\\515\\node.info", attributes), STORAGE_OK);
    EXPECT_EQ(attributes, 0u);
    // The folder exists and the entry does not: that is "file not found", unlike the write into
    // the missing \7 above, which is "path not found".
    EXPECT_EQ(m_store->GetFileAttributes("\\4\\516", attributes), STORAGE_FILE_NOT_FOUND);

    bool exists = false;
    EXPECT_EQ(m_store->FileExists("\\4\\515\\node.info", exists), STORAGE_OK);
    EXPECT_TRUE(exists);
    EXPECT_EQ(m_store->FileExists("\\4\\515", exists), STORAGE_OK);
    EXPECT_FALSE(exists) << "a directory is not a file";
    EXPECT_EQ(Read("\\4\\515\\node.info"), "abc");

    std::string data;
    EXPECT_EQ(m_store->ReadFile("\\4\\nothing", data), STORAGE_FILE_NOT_FOUND);
    // A path starts with a backslash, names something after it, does not end in one and has no
    // empty part in the middle. A bad form is told apart from a file that is missing.
    for (const char* bad : {"", "\\", "4\\a", "\\4\\", "\\4\\\\a"})
        EXPECT_EQ(m_store->ReadFile(bad, data), STORAGE_INVALID_NAME) << bad;
}

TEST_F(CStorageFixture, RewriteAppendAndSizeWithoutReading)
{
    ASSERT_EQ(m_store->WriteFile("\\4\\f", "hello", Mode::Rewrite), STORAGE_OK);
    ASSERT_EQ(m_store->WriteFile("\\4\\f", " world", Mode::Append), STORAGE_OK);
    // The length is given because the content holds a zero byte, at which a plain literal would
    // end. The file then has 5 + 6 + 2 = 13 bytes.
    ASSERT_EQ(m_store->WriteFile("\\4\\f", std::string("\0\1", 2), Mode::Append), STORAGE_OK);
    EXPECT_EQ(Read("\\4\\f"), std::string("hello world\0\1", 13));
    std::int64_t size = 0;
    EXPECT_EQ(m_store->GetFileSize("\\4\\f", size), STORAGE_OK);
    EXPECT_EQ(size, 13);
    ASSERT_EQ(m_store->WriteFile("\\4\\f", "new", Mode::Rewrite), STORAGE_OK);
    EXPECT_EQ(Read("\\4\\f"), "new");
    // Writing nothing empties the file but does not remove it: the read below must still succeed.
    ASSERT_EQ(m_store->WriteFile("\\4\\f", "", Mode::Rewrite), STORAGE_OK);
    EXPECT_EQ(Read("\\4\\f"), "");
    Reopen();
    EXPECT_EQ(m_store->WriteFile("\\4\\f", "kept", Mode::Append), STORAGE_OK);
    EXPECT_EQ(Read("\\4\\f"), "kept");
}

// A capped append keeps the newest `cap` bytes of the old content and the new piece together, but
// only when there was old content to trim.
TEST_F(CStorageFixture, CappedAppendKeepsTheNewestBytes)
{
    struct Case
    {
        std::vector<std::string> before; // appended one by one (several chunks)
        std::string added;
        std::size_t cap;
        std::string expected;
    };
    // In the fourth case "abcdef" and "gh" make 8 bytes against a cap of 5, so 3 go: the chunk
    // "ab" whole and the "c" of "cd". In the fifth, 10 bytes against 4 lose all the old content
    // and the first two new bytes.
    const Case cases[] = {
        {{}, "abcdefgh", 4, "abcdefgh"},        // a first write is never trimmed
        {{"ab"}, "cd", 4, "abcd"},              // fits
        {{"abcd"}, "ef", 4, "cdef"},            // exactly cap bytes remain
        {{"ab", "cd", "ef"}, "gh", 5, "defgh"}, // drops whole chunks and cuts one
        {{"ab", "cd"}, "efghij", 4, "ghij"},    // new data longer than the cap
        {{"abc"}, "", 2, "bc"},                 // an empty append still applies the cap
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has a path of its own, or the first one would not be a first write.
        std::string path = "\\4\\capped" + std::to_string(n++);
        for (const auto& piece : c.before)
            ASSERT_EQ(m_store->WriteFile(path, piece, Mode::Append), STORAGE_OK);
        ASSERT_EQ(m_store->WriteFile(path, c.added, Mode::Append, c.cap), STORAGE_OK) << path;
        EXPECT_EQ(Read(path), c.expected) << path;
        // The reported size must follow the trim too. No case expects 0, so a call that left the
        // variable alone would show.
        std::int64_t size = 0;
        m_store->GetFileSize(path, size);
        EXPECT_EQ(size, static_cast<std::int64_t>(c.expected.size())) << path;
    }
}

TEST_F(CStorageFixture, CappedAppendsInARowMatchTheModel)
{
    // Each step: keep the newest 10 bytes of what was there plus the new piece.
    std::string model;
    for (int step = 0; step < 120; ++step) {
        // Lengths run through 0 to 12, so there are empty pieces and pieces longer than the cap of
        // 10. Step 0 writes nothing, step 1 writes 7 bytes, step 2 one, and step 3 writes 8, which
        // makes 16 and trims 6.
        std::string piece(static_cast<std::size_t>((step * 7) % 13), static_cast<char>('a' + step % 26));
        ASSERT_EQ(m_store->WriteFile("\\4\\m", piece, Mode::Append, 10), STORAGE_OK);
        // Decided before the piece is added, because the rule asks whether there was content
        // before this write.
        bool trim = !model.empty() && model.size() + piece.size() > 10;
        model += piece;
        if (trim)
            model.erase(0, model.size() - 10);
        ASSERT_EQ(Read("\\4\\m"), model) << "step " << step;
    }
    Reopen();
    EXPECT_EQ(Read("\\4\\m"), model);
}

TEST_F(CStorageFixture, MixedWritesOfSmallAndLargeContentMatchTheModel)
{
    // Small files written whole live in their row and large ones in pieces; a
    // file moves between the two as it is rewritten and appended to.
    std::string model;
    // A fixed seed gives the same steps in each run, so a failing step number can be looked up
    // again. The unsigned arithmetic wraps by definition.
    std::uint32_t seed = 7;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 200; ++step) {
        std::string piece(next(700), static_cast<char>('A' + step % 26));
        auto op = next(3);
        // Only op 2 has a cap, from 300 to 1199 bytes. The 0 of the other two means no cap.
        std::size_t cap = op == 2 ? 300 + next(900) : 0;
        ASSERT_EQ(m_store->WriteFile("\\4\\x", piece, op == 0 ? Mode::Rewrite : Mode::Append, cap),
                  STORAGE_OK);
        if (op == 0) {
            model = piece;
        } else {
            // For example, 1000 old bytes and a piece of 500 under a cap of 800 make 1500, and the
            // oldest 700 go.
            bool trim = cap > 0 && !model.empty() && model.size() + piece.size() > cap;
            model += piece;
            if (trim)
                model.erase(0, model.size() - cap);
        }
        ASSERT_EQ(Read("\\4\\x"), model) << "step " << step << " op " << op;
        // Starts at -1, since 0 is a right answer here when the content is empty.
        std::int64_t size = -1;
        m_store->GetFileSize("\\4\\x", size);
        ASSERT_EQ(size, static_cast<std::int64_t>(model.size()));
    }
    Reopen();
    EXPECT_EQ(Read("\\4\\x"), model);
    EXPECT_EQ(m_store->DeleteFile("\\4\\x"), STORAGE_OK);
}

TEST_F(CStorageFixture, FailedStepMidWriteLeavesTheOldContent)
{
    // Two appends leave the old content in two pieces. The capped append below would have to drop
    // "ab", cut "cd" and add "efg", so a write that stopped halfway would show.
    ASSERT_EQ(m_store->WriteFile("\\4\\f", "ab", Mode::Append), STORAGE_OK);
    ASSERT_EQ(m_store->WriteFile("\\4\\f", "cd", Mode::Append), STORAGE_OK);
    CScriptedFaults faults;
    // The fault stays set until Clear, so it meets all three kinds of write: a capped append, a
    // rewrite and the first write of a new file.
    faults.Fail(StorageOp::WriteStep, STORAGE_FULL);
    EXPECT_EQ(m_store->WriteFile("\\4\\f", "efg", Mode::Append, 4), STORAGE_FULL);
    EXPECT_EQ(m_store->WriteFile("\\4\\f", "xyz", Mode::Rewrite), STORAGE_FULL);
    EXPECT_EQ(m_store->WriteFile("\\4\\g", "new", Mode::Rewrite), STORAGE_FULL);
    faults.Clear();
    EXPECT_EQ(Read("\\4\\f"), "abcd");
    bool exists = true;
    m_store->FileExists("\\4\\g", exists);
    EXPECT_FALSE(exists) << "a failed first write leaves no file";
    // The file must hold the old content as well, not just the store that saw the failure.
    Reopen();
    EXPECT_EQ(Read("\\4\\f"), "abcd");
}

TEST_F(CStorageFixture, DeleteByMaskTakesOnlyMatchingFilesOfTheFolder)
{
    ASSERT_EQ(m_store->CreateDirectory("\\4\\515"), STORAGE_OK);
    ASSERT_EQ(m_store->CreateDirectory("\\40"), STORAGE_OK);
    // Near misses surround the folder \4: the same file name in a subfolder, a folder whose name
    // merely begins with 4, and a file at the top.
    for (const char* path : {"\\4\\node.info", "\\4\\node.data12", "\\4\\a[1]", "\\4\\515\\node.info",
                             "\\40\\node.info", "\\top"})
        ASSERT_EQ(m_store->WriteFile(path, "x", Mode::Rewrite), STORAGE_OK) << path;

    std::vector<std::string> deleted;
    // The folder may be given with or without its last backslash. Each call fills the list anew:
    // the expected lists hold that call's files alone.
    ASSERT_EQ(m_store->DeleteFilesByMask("\\4\\", "node.data*", &deleted), STORAGE_OK);
    EXPECT_EQ(deleted, std::vector<std::string>{"\\4\\node.data12"});
    ASSERT_EQ(m_store->DeleteFilesByMask("\\4", "a[1]", &deleted), STORAGE_OK);
    EXPECT_EQ(deleted, std::vector<std::string>{"\\4\\a[1]"}) << "'[' is literal";
    ASSERT_EQ(m_store->DeleteFilesByMask("\\4\\", "*.*", &deleted), STORAGE_OK);
    EXPECT_EQ(deleted, std::vector<std::string>{"\\4\\node.info"});

    bool exists = false;
    for (const char* kept : {"\\4\\515\\node.info", "\\40\\node.info", "\\top"}) {
        m_store->FileExists(kept, exists);
        EXPECT_TRUE(exists) << kept;
    }
    std::uint32_t attributes = 0;
    EXPECT_EQ(m_store->GetFileAttributes("\\4\\515", attributes), STORAGE_OK) << "directories stay";
    // A name that looks like SQL stays a name.
    EXPECT_EQ(m_store->DeleteFilesByMask("\\4", "' OR 1=1 --", &deleted), STORAGE_OK);
    EXPECT_TRUE(deleted.empty());
    // Run as SQL, the condition would hold for every row and take this file as well.
    m_store->FileExists("\\top", exists);
    EXPECT_TRUE(exists);
}

TEST_F(CStorageFixture, DeleteFileAndMissingFile)
{
    ASSERT_EQ(m_store->WriteFile("\\4\\f", "x", Mode::Rewrite), STORAGE_OK);
    EXPECT_EQ(m_store->DeleteFile("\\4\\f"), STORAGE_OK);
    EXPECT_EQ(m_store->DeleteFile("\\4\\f"), STORAGE_FILE_NOT_FOUND);
    EXPECT_EQ(m_store->DeleteFile("\\4"), STORAGE_FILE_NOT_FOUND) << "directories are not deleted as files";
}

// The object outlives its Close: later calls return an error instead of touching the file, and a
// second Close is refused in the same way.
TEST_F(CStorageFixture, ClosedStoreFailsEveryCall)
{
    ASSERT_EQ(m_store->Close(), STORAGE_OK);
    EXPECT_FALSE(m_store->IsOpen());
    std::string data;
    bool flag = false;
    EXPECT_EQ(m_store->ReadFile("\\4\\f", data), STORAGE_NOT_ACTIVE);
    EXPECT_EQ(m_store->WriteFile("\\4\\f", "x", Mode::Rewrite), STORAGE_NOT_ACTIVE);
    EXPECT_EQ(m_store->IsCorrupted(flag), STORAGE_NOT_ACTIVE);
    EXPECT_EQ(m_store->DeleteFilesByMask("\\4", "*.*"), STORAGE_NOT_ACTIVE);
    EXPECT_EQ(m_store->Close(), STORAGE_NOT_ACTIVE);
    CStorage::CBatch batch(m_store.get()); // harmless on a closed store
}

TEST_F(CStorageFixture, BatchCommitsTogetherAndAFailedCallUndoesOnlyItself)
{
    CScriptedFaults faults;
    {
        // The batch ends with this block, so what it wrote is committed before the store is
        // reopened.
        CStorage::CBatch batch(m_store.get());
        ASSERT_EQ(m_store->WriteFile("\\4\\a", "1", Mode::Rewrite), STORAGE_OK);
        // Bound to \b by its last argument: the write of \c succeeds while the fault is still set.
        faults.Fail(StorageOp::WriteStep, STORAGE_FULL, "\\b");
        EXPECT_EQ(m_store->WriteFile("\\4\\b", "2", Mode::Rewrite), STORAGE_FULL);
        EXPECT_EQ(m_store->WriteFile("\\4\\c", "3", Mode::Rewrite), STORAGE_OK);
    }
    Reopen();
    bool exists = true;
    EXPECT_EQ(Read("\\4\\a"), "1");
    EXPECT_EQ(Read("\\4\\c"), "3");
    m_store->FileExists("\\4\\b", exists);
    EXPECT_FALSE(exists);
}

// A reader of a growing file reads only what follows its position: across
// many appended chunks, after capped appends dropped the front, and from a
// file small enough to live in its row.
TEST_F(CStorageFixture, ReadFromAPositionGivesTheTailAndTheWholeLength)
{
    std::string model;
    // The first 40 appends have no cap and bring the file to 353 bytes. Step 40 adds 14 under a
    // cap of 200, so 167 bytes leave the front at once, and later steps keep trimming.
    for (int step = 0; step < 60; ++step) {
        std::string piece(static_cast<std::size_t>(1 + (step * 5) % 17), static_cast<char>('a' + step % 26));
        ASSERT_EQ(m_store->WriteFile("\\4\\g", piece, Mode::Append, step < 40 ? 0 : 200), STORAGE_OK);
        model += piece;
        if (step >= 40 && model.size() > 200)
            model.erase(0, model.size() - 200);
        // The start, one byte in, the middle, the last byte, the end and far past the end. The
        // last two must give an empty tail and no error.
        for (std::int64_t from :
             {std::int64_t{0}, std::int64_t{1}, static_cast<std::int64_t>(model.size()) / 2,
              static_cast<std::int64_t>(model.size()) - 1, static_cast<std::int64_t>(model.size()),
              std::int64_t{100000}}) {
            // Filled beforehand, so that an empty tail has to be written by the call and is not
            // just left over.
            std::string tail = "stale";
            std::int64_t size = -1;
            ASSERT_EQ(m_store->ReadFileFrom("\\4\\g", from, tail, size), STORAGE_OK);
            EXPECT_EQ(size, static_cast<std::int64_t>(model.size()));
            // A position past the end counts as the end; without the clamp, substr would throw.
            const auto at = static_cast<std::size_t>(std::min<std::int64_t>(from, size));
            ASSERT_EQ(tail, model.substr(at)) << "step " << step << " from " << from;
        }
    }
    ASSERT_EQ(m_store->WriteFile("\\4\\small", "inline", Mode::Rewrite), STORAGE_OK);
    std::string tail;
    std::int64_t size = 0;
    EXPECT_EQ(m_store->ReadFileFrom("\\4\\small", 2, tail, size), STORAGE_OK);
    EXPECT_EQ(tail, "line");
    // The size is that of the whole file, not of the 4 bytes returned, so a reader knows where to
    // go on from.
    EXPECT_EQ(size, 6);
    EXPECT_EQ(m_store->ReadFileFrom("\\4\\none", 0, tail, size), STORAGE_FILE_NOT_FOUND);
}

// The whole-file check of a start runs after an unclean end (no Close: a
// crash) and on a new file, not after a clean one; a clean end whose file lost
// pages is still checked whole; an asked-for check is always whole.
TEST_F(CStorageFixture, OnlyAnUncleanEndCostsTheWholeFileCheckAtOpen)
{
    CScriptedFaults faults;
    bool corrupted = true;
    ASSERT_EQ(m_store->WriteFile("\\4\\f", std::string(20000, 'x'), Mode::Rewrite), STORAGE_OK);
    Reopen();
    EXPECT_EQ(m_store->IsCorruptedAtOpen(corrupted), STORAGE_OK);
    EXPECT_FALSE(corrupted);
    EXPECT_EQ(faults.Count(StorageOp::WholeCheck), 0) << "closed cleanly";
    EXPECT_EQ(m_store->IsCorrupted(corrupted), STORAGE_OK);
    EXPECT_EQ(faults.Count(StorageOp::WholeCheck), 1) << "asked for";

    // Dropping the last reference without Close stands for a crash: the file is free to open again
    // but was not marked as cleanly ended.
    m_store.reset(); // ended without Close
    ASSERT_EQ(CStorage::Open(m_home.StoreFile(), m_store), STORAGE_OK);
    EXPECT_EQ(m_store->IsCorruptedAtOpen(corrupted), STORAGE_OK);
    EXPECT_FALSE(corrupted);
    EXPECT_EQ(faults.Count(StorageOp::WholeCheck), 2) << "an unclean end";

    // The open before this one checked the file whole and found it sound. That does not count as a
    // clean end, so the next open must check again.
    m_store.reset();
    ASSERT_EQ(CStorage::Open(m_home.StoreFile(), m_store), STORAGE_OK);
    m_store->IsCorruptedAtOpen(corrupted);
    EXPECT_EQ(faults.Count(StorageOp::WholeCheck), 3) << "a clean open alone does not make a clean end";
    Reopen();
    m_store->IsCorruptedAtOpen(corrupted);
    EXPECT_EQ(faults.Count(StorageOp::WholeCheck), 3);
    EXPECT_EQ(Read("\\4\\f"), std::string(20000, 'x'));

    // A check that finds damage keeps the next start from trusting the file.
    faults.corrupted = true;
    m_store->IsCorrupted(corrupted);
    EXPECT_TRUE(corrupted);
    // Taken back before the reopening, so the next open sees the real file. Reopen ends with a
    // proper Close, which leaves the damage found before as the only reason to distrust it.
    faults.corrupted = false;
    Reopen();
    m_store->IsCorruptedAtOpen(corrupted);
    EXPECT_EQ(faults.Count(StorageOp::WholeCheck), 4);
}

TEST_F(CStorageFixture, HealthyFileIsNeitherCorruptedNorReadOnly)
{
    // Both start as true, so each call has to write its false. For the scripted answers further
    // down they are false by then, and must turn true.
    bool corrupted = true;
    bool readOnly = true;
    EXPECT_EQ(m_store->IsCorrupted(corrupted), STORAGE_OK);
    EXPECT_FALSE(corrupted);
    EXPECT_EQ(m_store->IsReadOnly(readOnly), STORAGE_OK);
    EXPECT_FALSE(readOnly);
    CScriptedFaults faults;
    faults.corrupted = true;
    faults.readOnly = true;
    m_store->IsCorrupted(corrupted);
    m_store->IsReadOnly(readOnly);
    EXPECT_TRUE(corrupted);
    EXPECT_TRUE(readOnly);
}

TEST_F(CStorageFixture, DamagedFilesReportCorruption)
{
    ASSERT_EQ(m_store->WriteFile("\\4\\f", std::string(20000, 'x'), Mode::Rewrite), STORAGE_OK);
    m_store->Close();
    // The log could still hold the pages that the cut takes away. Removing a file that is already
    // gone is no error.
    std::filesystem::remove(m_home.StoreFile() + "-wal");
    std::filesystem::remove(m_home.StoreFile() + "-shm");
    auto size = std::filesystem::file_size(m_home.StoreFile());
    // Makes sure that the half left over is at least 4096 bytes, so the file is cut short and not
    // nearly empty.
    ASSERT_GT(size, 8192u);

    // Cut the file short: its pages no longer add up.
    std::filesystem::resize_file(m_home.StoreFile(), size / 2);
    std::shared_ptr<CStorage> store;
    // Opening a damaged file still succeeds; the damage is the answer of IsCorrupted, so a caller
    // has to ask for it.
    ASSERT_EQ(CStorage::Open(m_home.StoreFile(), store), STORAGE_OK);
    bool corrupted = false;
    EXPECT_EQ(store->IsCorrupted(corrupted), STORAGE_OK);
    EXPECT_TRUE(corrupted);
    // The file has to be let go before it is overwritten and opened again.
    store->Close();

    // Not a database at all.
    {
        // The inner block closes the stream, so all the bytes are in the file before the store
        // opens it.
        std::ofstream out(m_home.StoreFile(), std::ios::binary | std::ios::trunc);
        out << std::string(5000, 'G');
    }
    ASSERT_EQ(CStorage::Open(m_home.StoreFile(), store), STORAGE_OK);
    EXPECT_EQ(store->IsCorrupted(corrupted), STORAGE_OK);
    EXPECT_TRUE(corrupted);
}

TEST_F(CStorageFixture, OneStoreServesManyThreads)
{
    constexpr int kThreads = 4;
    constexpr int kWrites = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, because the loop goes on changing it while the threads run.
        threads.emplace_back([this, t] {
            std::string path = "\\4\\t" + std::to_string(t);
            for (int i = 0; i < kWrites; ++i) {
                // One batch for each round: its two writes are committed together at the end of
                // the loop's body.
                CStorage::CBatch batch(m_store.get());
                m_store->WriteFile(path, "ab", Mode::Append, 10);
                m_store->WriteFile(path + "i", std::to_string(i), Mode::Rewrite);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // 50 appends of 2 bytes make 100, and the cap of 10 leaves the last five "ab". The other
        // file was rewritten each time and holds the last number, 49.
        EXPECT_EQ(Read("\\4\\t" + std::to_string(t)), "ababababab");
        EXPECT_EQ(Read("\\4\\t" + std::to_string(t) + "i"), std::to_string(kWrites - 1));
    }
}

// The file is held by its first opener for as long as it is open: a second
// opener learns at once that it is in use, and the first goes on unharmed.
TEST_F(CStorageFixture, SecondOpenerOfAnOpenFileIsRefusedAsInUse)
{
    ASSERT_EQ(m_store->WriteFile("\\4\\a", "1", Mode::Rewrite), STORAGE_OK);
    std::shared_ptr<CStorage> second;
    EXPECT_EQ(CStorage::Open(m_home.StoreFile(), second), STORAGE_SHARING_VIOLATION);
    // A refused open hands out no store.
    EXPECT_FALSE(second);
    EXPECT_EQ(m_store->WriteFile("\\4\\a", "2", Mode::Append), STORAGE_OK);
    EXPECT_EQ(Read("\\4\\a"), "12");
    m_store->Close();
    EXPECT_EQ(CStorage::Open(m_home.StoreFile(), second), STORAGE_OK) << "free once the first closed it";
}

TEST_F(CStorageFixture, TheFileAndItsLogAreTheUsersAlone)
{
    namespace fs = std::filesystem;
    // Gives the log something to hold; it is looked at while the store is open, since SQLite
    // normally removes the log at the last close.
    ASSERT_EQ(m_store->WriteFile("\\4\\a", std::string(5000, 'x'), Mode::Rewrite), STORAGE_OK);
    // Compared for equality, so any further right, for the group, for others or to execute, fails
    // the test.
    const auto userOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(m_home.StoreFile()).permissions(), userOnly);
    ASSERT_TRUE(fs::exists(m_home.StoreFile() + "-wal"));
    EXPECT_EQ(fs::status(m_home.StoreFile() + "-wal").permissions(), userOnly);
}
