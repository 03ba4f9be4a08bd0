// The store's syncs run on its own thread: a caller's writes and reads never
// wait for the disk, and what a write committed is in the file's log at once,
// so a crash of the process loses none of it, synced or not.
#include "foundation/store/CStorage.h"
#include "testsupport/StoreTestSupport.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <thread>

namespace {

// The system's exclusive file layer with its syncs counted by thread and,
// while held, kept waiting: a disk that takes as long as the test likes.
class CHeldSyncs final : public IStorageFaults
{
public:
    static constexpr const char* kName = "tp-held-syncs";

    CHeldSyncs()
    {
        s_self = this;
        m_base = sqlite3_vfs_find("unix-excl");
        m_vfs = *m_base;
        m_vfs.zName = kName;
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_base->szOsFile;
        m_vfs.xOpen = &Open;
        sqlite3_vfs_register(&m_vfs, 0);
        CStorage::SetFaults(this);
    }
    ~CHeldSyncs() override
    {
        Release();
        CStorage::SetFaults(nullptr);
        sqlite3_vfs_unregister(&m_vfs);
        s_self = nullptr;
    }

    int FailOperation(StorageOp, std::string_view) override { return 0; }
    const char* FileLayer() override { return kName; }

    // From now on a sync waits until Release.
    void Hold()
    {
        std::lock_guard lock(m_lock);
        m_holding = true;
    }
    void Release()
    {
        {
            std::lock_guard lock(m_lock);
            m_holding = false;
        }
        m_released.notify_all();
    }
    // Syncs waiting in Hold now.
    int Waiting()
    {
        std::lock_guard lock(m_lock);
        return m_waiting;
    }
    // The syncs made on `thread` so far.
    int SyncsOn(std::thread::id thread)
    {
        std::lock_guard lock(m_lock);
        return m_syncs[thread];
    }

private:
    struct File
    {
        sqlite3_file base;
        sqlite3_file* real; // the system's file, in the room after this one
    };

    static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* own = reinterpret_cast<File*>(file);
        own->real = reinterpret_cast<sqlite3_file*>(own + 1);
        own->base.pMethods = nullptr;
        const int rc = s_self->m_base->xOpen(s_self->m_base, name, own->real, flags, outFlags);
        if (rc == SQLITE_OK && own->real->pMethods) {
            s_self->m_methods = *own->real->pMethods;
            s_self->m_methods.xClose = &Close;
            s_self->m_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return Real(f)->pMethods->xRead(Real(f), b, n, o);
            };
            s_self->m_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                return Real(f)->pMethods->xWrite(Real(f), b, n, o);
            };
            s_self->m_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
                return Real(f)->pMethods->xTruncate(Real(f), n);
            };
            s_self->m_methods.xSync = &Sync;
            s_self->m_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
                return Real(f)->pMethods->xFileSize(Real(f), n);
            };
            s_self->m_methods.xLock = [](sqlite3_file* f, int l) {
                return Real(f)->pMethods->xLock(Real(f), l);
            };
            s_self->m_methods.xUnlock = [](sqlite3_file* f, int l) {
                return Real(f)->pMethods->xUnlock(Real(f), l);
            };
            s_self->m_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
                return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
            };
            s_self->m_methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
                return Real(f)->pMethods->xFileControl(Real(f), op, a);
            };
            s_self->m_methods.xSectorSize = [](sqlite3_file* f) {
                return Real(f)->pMethods->xSectorSize(Real(f));
            };
            s_self->m_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
                return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
            };
            s_self->m_methods.xShmMap = [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
                return Real(f)->pMethods->xShmMap(Real(f), i, n, e, p);
            };
            s_self->m_methods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
                return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
            };
            s_self->m_methods.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
            s_self->m_methods.xShmUnmap = [](sqlite3_file* f, int d) {
                return Real(f)->pMethods->xShmUnmap(Real(f), d);
            };
            s_self->m_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                return Real(f)->pMethods->xFetch(Real(f), o, n, p);
            };
            s_self->m_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return Real(f)->pMethods->xUnfetch(Real(f), o, p);
            };
            own->base.pMethods = &s_self->m_methods;
        }
        return rc;
    }
    static int Close(sqlite3_file* file)
    {
        sqlite3_file* real = Real(file);
        return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    }
    static int Sync(sqlite3_file* file, int flags)
    {
        CHeldSyncs& self = *s_self;
        {
            std::unique_lock lock(self.m_lock);
            ++self.m_syncs[std::this_thread::get_id()];
            ++self.m_waiting;
            self.m_released.wait(lock, [&] { return !self.m_holding; });
            --self.m_waiting;
        }
        return Real(file)->pMethods->xSync(Real(file), flags);
    }

    static inline CHeldSyncs* s_self = nullptr;
    sqlite3_vfs* m_base = nullptr;
    sqlite3_vfs m_vfs{};
    sqlite3_io_methods m_methods{};
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_holding = false;
    int m_waiting = 0;
    std::map<std::thread::id, int> m_syncs;
};

using Mode = CStorage::WriteMode;

// Files of 256 KiB: a few of them fill the log past a checkpoint's due.
constexpr int kSyncedFiles = 40;
std::string SyncedContent(int i)
{
    return std::string(256 << 10, static_cast<char>('a' + i % 26));
}
std::string SyncedPath(int i)
{
    return "\\4\\f" + std::to_string(i);
}

// A store over the held disk, its syncs held from the start.
class StorageSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home.Path() + "/data");
        ASSERT_EQ(CStorage::Open(home.StoreFile(), store), STORAGE_OK);
        ASSERT_EQ(store->CreateDirectory("\\4"), STORAGE_OK);
        disk.Hold();
    }
    // A test that stops early leaves the disk free for the store's close.
    void TearDown() override { disk.Release(); }

    CTempHome home;
    CHeldSyncs disk;
    std::shared_ptr<CStorage> store;
};

} // namespace

// Mended: every commit that filled the log past 4 MiB checkpointed on its own
// thread, syncing the file there (the thread that serves the quotes waited
// seconds for the disk at a tick index's end). While the disk holds every sync,
// a writer thread's writes and reads all finish, none of its own syncs; what it
// wrote is whole once the syncs go on, and in a new open.
TEST_F(StorageSync, WritesNeverWaitForTheFilesSync)
{

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread::id writerId;
    std::thread writer([&] {
        for (int i = 0; i < kSyncedFiles; ++i) {
            failures += store->WriteFile(SyncedPath(i), SyncedContent(i), Mode::Rewrite) != STORAGE_OK;
            std::string back;
            failures += store->ReadFile(SyncedPath(i), back) != STORAGE_OK || back != SyncedContent(i);
        }
        done = true;
    });
    writerId = writer.get_id();
    const bool finished = WaitFor([&] { return done.load(); });
    // The log passed its due: a checkpoint waits for the disk meanwhile.
    const bool checkpointWaited = WaitFor([&] { return disk.Waiting() > 0; });
    disk.Release();
    writer.join();
    EXPECT_TRUE(finished) << "the writes waited for the held syncs";
    EXPECT_TRUE(checkpointWaited);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(disk.SyncsOn(writerId), 0) << "a write synced the file on the writer's thread";
    EXPECT_TRUE(WaitFor([&] { return store->Checkpoints() >= 1; }));

    store->Close();
    ASSERT_EQ(CStorage::Open(home.StoreFile(), store), STORAGE_OK);
    for (int i = 0; i < kSyncedFiles; ++i) {
        std::string back;
        EXPECT_EQ(store->ReadFile(SyncedPath(i), back), STORAGE_OK);
        EXPECT_TRUE(back == SyncedContent(i)) << i;
    }
}

// A write is in the file's log when it returns: the files as a crash of the
// process leaves them, while no checkpoint has synced or copied anything,
// open with every write whole.
TEST_F(StorageSync, ACrashBeforeAnySyncLosesNothingCommitted)
{
    for (int i = 0; i < kSyncedFiles; ++i)
        ASSERT_EQ(store->WriteFile(SyncedPath(i), SyncedContent(i), Mode::Rewrite), STORAGE_OK);

    // What the process leaves behind at this moment: the file and its log.
    const std::string crashed = home.Path() + "/crashed";
    std::filesystem::create_directories(crashed);
    for (const char* part : {"", "-wal"})
        std::filesystem::copy_file(home.StoreFile() + part, crashed + "/data.st" + part);
    disk.Release();
    store->Close();

    std::shared_ptr<CStorage> after;
    ASSERT_EQ(CStorage::Open(crashed + "/data.st", after), STORAGE_OK);
    bool corrupted = true;
    EXPECT_EQ(after->IsCorruptedAtOpen(corrupted), STORAGE_OK);
    EXPECT_FALSE(corrupted);
    for (int i = 0; i < kSyncedFiles; ++i) {
        std::string back;
        EXPECT_EQ(after->ReadFile(SyncedPath(i), back), STORAGE_OK);
        EXPECT_TRUE(back == SyncedContent(i)) << i;
    }
}

// Mended: a log that a burst of writes grew while its checkpoints ran beside
// them kept its length on disk until the store's next write (a tick index's
// flood left one of 118 MB). The writes that came while a checkpoint waited
// for the disk are copied by the next one, the log starts over, and it is cut
// back to 8 MiB, with no further write of the store's.
TEST_F(StorageSync, TheLogStartsOverAndShrinksOnceTheWritesPause)
{
    constexpr std::int64_t kLogLimit = 8 << 20;
    // One write past a checkpoint's due: its checkpoint takes the log as it
    // stands and waits for the disk; then less than a due more.
    const std::string first(6 << 20, 'a');
    const std::string second(7 << 19, 'b');
    ASSERT_EQ(store->WriteFile("\\4\\first", first, Mode::Rewrite), STORAGE_OK);
    ASSERT_TRUE(WaitFor([&] { return disk.Waiting() > 0; }));
    ASSERT_EQ(store->WriteFile("\\4\\second", second, Mode::Rewrite), STORAGE_OK);
    ASSERT_GT(static_cast<std::int64_t>(std::filesystem::file_size(home.StoreFile() + "-wal")), kLogLimit);
    disk.Release();
    // Without another write of the store's.
    EXPECT_TRUE(WaitFor([&] {
        return static_cast<std::int64_t>(std::filesystem::file_size(home.StoreFile() + "-wal")) <= kLogLimit;
    })) << std::filesystem::file_size(home.StoreFile() + "-wal")
        << " bytes of log after " << store->Checkpoints() << " checkpoints";
    std::string back;
    EXPECT_EQ(store->ReadFile("\\4\\first", back), STORAGE_OK);
    EXPECT_TRUE(back == first);
    EXPECT_EQ(store->ReadFile("\\4\\second", back), STORAGE_OK);
    EXPECT_TRUE(back == second);
}

// Mended: the first write to a log that started over synced the log's new
// head, on its caller's thread (the one that serves the quotes, after each
// checkpoint that copied the whole log). The sync thread starts the log over
// itself once it copied it: the store's next writes sync nothing.
TEST_F(StorageSync, AWriteAfterTheLogWasCopiedSyncsNothing)
{
    disk.Release();
    const int before = disk.SyncsOn(std::this_thread::get_id());
    const std::int64_t checkpoints = store->Checkpoints();
    ASSERT_EQ(store->WriteFile("\\4\\burst", std::string(6 << 20, 'a'), Mode::Rewrite), STORAGE_OK);
    ASSERT_TRUE(WaitFor([&] { return store->Checkpoints() > checkpoints; }));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(store->WriteFile(SyncedPath(i), "after " + std::to_string(i), Mode::Rewrite), STORAGE_OK);
    EXPECT_EQ(disk.SyncsOn(std::this_thread::get_id()), before);
}
