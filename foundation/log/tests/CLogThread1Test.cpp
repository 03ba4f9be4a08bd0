#include "foundation/log/CLogThread1.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/log/DeferredLine.h"
#include "platform/DebugStream.h"
#include "platform/File.h"
#include "platform/LocalTime.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kBanner(CLogThread1::kBanner);

void Post(CLogThread1& log, int type, const std::string& line)
{
    ASSERT_EQ(log.EnsureStarted(), 1);
    ASSERT_EQ(log.PostData(type, line.data(), static_cast<int>(line.size())), 1);
}

// The number of a probe call site "CProbe::Go" at line 7 with `format`,
// registered as LOG_LINE_DEFERRED registers its site.
std::uint32_t ProbeSite(int type, const char* format)
{
    return deferredlog::RegisterSite(type, "CProbe::Go", 7, format);
}

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Posts thread t's deferred line "t<t>-n<i>;" to the file of `type`, as a
// call site hands it over.
void PostProbeLine(CLogThread1& log, int type, int t, int i)
{
    const deferredlog::Line<2> line{
        ProbeSite(type, "t%d-n%d;"), Now(), {deferredlog::ToField(t), deferredlog::ToField(i)}};
    deferredlog::PostLine(log, line);
}

// Files in the folder whose name starts with `prefix` but is not `exact`.
std::vector<std::string> RolledFiles(const std::string& folder, const std::string& exact)
{
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) {
        auto path = entry.path().string();
        if (path != exact && path.rfind(exact, 0) == 0)
            names.push_back(path);
    }
    return names;
}

} // namespace

TEST(CLogThread1, FirstLineCreatesFolderAndWritesBannerThenLine)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "tickpump");
    EXPECT_EQ(log.PathOf(1), temp / "log/tickpump_error.inf");
    EXPECT_EQ(log.PathOf(2), temp / "log/tickpump_log.inf");
    EXPECT_EQ(log.PathOf(3), temp / "log/tickpump_data.inf");
    EXPECT_EQ(log.PathOf(4), "");
    Post(log, 2, "first\r\n");
    Post(log, 2, "second\r\n");
    ASSERT_TRUE(log.Flush(2000));
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), kBanner + "first\r\nsecond\r\n");
    EXPECT_FALSE(fs::exists(log.PathOf(1)));
}

TEST(CLogThread1, ExistingFileIsAppendedToWithANewBanner)
{
    CTempFolder temp;
    fs::create_directory(temp / "log");
    platform::AppendToFile(temp / "log/x_data.inf", "old");
    CLogThread1 log(temp / "log", "x");
    Post(log, 3, "new");
    ASSERT_TRUE(log.Flush(2000));
    EXPECT_EQ(ReadFileBytes(log.PathOf(3)), "old" + kBanner + "new");
}

TEST(CLogThread1, UncreatableLogFolderFallsBackToItsParent)
{
    CTempFolder temp;
    platform::AppendToFile(temp / "log", "a file where the folder would be");
    CLogThread1 log(temp / "log", "x");
    EXPECT_EQ(log.PathOf(2), temp / "x_log.inf");
}

// A user who may only read the program folder got "open file ... failed" on
// every line of the error log. A file that cannot be opened is said once,
// and written to once it opens.
TEST(CLogThread1, AFileThatCannotBeOpenedIsSaidOnceUntilItOpens)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    ASSERT_TRUE(fs::create_directories(log.PathOf(1))); // a folder in the file's place
    ::testing::internal::CaptureStderr();
    for (const char* line : {"one\r\n", "two\r\n", "three\r\n", "four\r\n"}) {
        Post(log, 1, line);
        ASSERT_TRUE(log.Flush(2000));
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string failure = "open file " + log.PathOf(1) + " failed";
    std::size_t count = 0;
    for (auto at = said.find(failure); at != std::string::npos; at = said.find(failure, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << said;

    fs::remove(log.PathOf(1));
    Post(log, 1, "five\r\n");
    ASSERT_TRUE(log.Flush(2000));
    EXPECT_EQ(ReadFileBytes(log.PathOf(1)), kBanner + "five\r\n");
}

TEST(CLogThread1, OtherTypesAreWrittenNowhere)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    Post(log, 4, "four");
    Post(log, 0, "zero");
    ASSERT_TRUE(log.Flush(2000));
    EXPECT_TRUE(fs::is_empty(temp / "log"));
}

TEST(CLogThread1, FileOfExactlyTheLimitIsNotRolledOver)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    // After the banner of the first open the file is exactly at the limit.
    ASSERT_TRUE(platform::CreateSparseFile(log.PathOf(2), CLogThread1::kRollOverBytes -
                                                              static_cast<std::int64_t>(kBanner.size())));
    Post(log, 2, "at the limit");
    ASSERT_TRUE(log.Flush(2000));
    EXPECT_TRUE(RolledFiles(temp / "log", log.PathOf(2)).empty());
    EXPECT_EQ(fs::file_size(log.PathOf(2)), static_cast<std::uintmax_t>(CLogThread1::kRollOverBytes) + 12);

    // Now one line above the limit: the next line rolls the file over first.
    Post(log, 2, "next");
    ASSERT_TRUE(log.Flush(2000));
    auto rolled = RolledFiles(temp / "log", log.PathOf(2));
    ASSERT_EQ(rolled.size(), 1u);
    EXPECT_EQ(rolled[0].size(), log.PathOf(2).size() + 14); // "%Y%m%d%H%M%S"
    EXPECT_EQ(fs::file_size(rolled[0]), static_cast<std::uintmax_t>(CLogThread1::kRollOverBytes) + 12);
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), kBanner + "next");
}

TEST(CLogThread1, FileOneByteAboveTheLimitIsRolledBeforeTheLine)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    ASSERT_TRUE(platform::CreateSparseFile(log.PathOf(1), CLogThread1::kRollOverBytes + 1 -
                                                              static_cast<std::int64_t>(kBanner.size())));
    Post(log, 1, "line");
    ASSERT_TRUE(log.Flush(2000));
    EXPECT_EQ(RolledFiles(temp / "log", log.PathOf(1)).size(), 1u);
    EXPECT_EQ(ReadFileBytes(log.PathOf(1)), kBanner + "line");
}

TEST(CLogThread1, RollOverNeverOverwritesAnExistingFile)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    // Two roll-overs within the same second: the second must not replace the first.
    for (int round = 0; round < 2; ++round) {
        Post(log, 2, "seed");
        ASSERT_TRUE(log.Flush(2000));
        ASSERT_TRUE(platform::CreateSparseFile(log.PathOf(2), CLogThread1::kRollOverBytes + 1));
        Post(log, 2, "after");
        ASSERT_TRUE(log.Flush(2000));
    }
    auto rolled = RolledFiles(temp / "log", log.PathOf(2));
    EXPECT_EQ(rolled.size(), 2u);
}

TEST(CLogThread1, FailedRollOverKeepsTheLogWritingAndOverwritesNothing)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    Post(log, 2, "seed");
    ASSERT_TRUE(log.Flush(2000));
    ASSERT_TRUE(platform::CreateSparseFile(log.PathOf(2), CLogThread1::kRollOverBytes + 1));
    // Every name a roll-over in the next seconds could take is already there.
    std::vector<std::string> taken;
    for (std::time_t t = std::time(nullptr); t < std::time(nullptr) + 3; ++t) {
        auto stamp = platform::FormatLocalTime("%Y%m%d%H%M%S", t);
        for (int i = 0; i < 10; ++i) {
            auto name = log.PathOf(2) + stamp + (i == 0 ? std::string() : "_" + std::to_string(i));
            platform::AppendToFile(name, "kept");
            taken.push_back(name);
        }
    }
    Post(log, 2, "still written");
    Post(log, 2, "and this");
    ASSERT_TRUE(log.Flush(2000));
    auto bytes = ReadFileBytes(log.PathOf(2));
    EXPECT_NE(bytes.find("still writtenand this"), std::string::npos);
    for (const auto& name : taken)
        EXPECT_EQ(ReadFileBytes(name), "kept") << name;
}

// With the log on, rolled files were never removed: 409 MB in a minute of
// replayed answers. A roll-over keeps the newest kKeptRolledFiles rolled files
// of the log it rolls (newest by the time in their names, then by the number
// a name taken in the same second gets) and leaves every other file alone.
TEST(CLogThread1, ARollOverKeepsTheNewestRolledFilesOfItsLog)
{
    CTempFolder temp;
    fs::create_directory(temp / "log");
    // Earlier rolled files of x_log.inf, oldest first.
    const std::vector<std::string> earlier = {
        "20191231235959",   "20200101000000",   "20200101000000_1", "20200101000000_2", "20200101000001",
        "20200615120000",   "20200615120000_1", "20201231000000",   "20210101000000",   "20210101000000_1",
        "20210101000000_9", "20210202020202",   "20220303030303",   "20230404040404"};
    ASSERT_GT(earlier.size(), CLogThread1::kKeptRolledFiles);
    const std::string logFile = temp / "log/x_log.inf";
    for (std::size_t i = 0; i < earlier.size(); ++i) // created in another order than their names'
        platform::AppendToFile(logFile + earlier[(i * 5) % earlier.size()], "old");
    const std::vector<std::string> others = {"x_log.inf.bak",
                                             "x_log.inf2020",
                                             "x_log.inf20200101000000x",
                                             "x_log.inf20200101000000_",
                                             "x_data.inf20190101000000",
                                             "y_log.inf20190101000000"};
    for (const auto& name : others)
        platform::AppendToFile(temp / ("log/" + name), "other");

    CLogThread1 log(temp / "log", "x");
    Post(log, 2, "seed");
    ASSERT_TRUE(log.Flush(2000));
    ASSERT_TRUE(platform::CreateSparseFile(log.PathOf(2), CLogThread1::kRollOverBytes + 1));
    Post(log, 2, "after");
    ASSERT_TRUE(log.Flush(2000));

    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(temp / "log")) {
        const auto name = entry.path().filename().string();
        if (name.size() >= 23 && name.rfind("x_log.inf", 0) == 0 && name != "x_log.inf20200101000000x" &&
            name != "x_log.inf20200101000000_")
            kept.push_back(name.substr(9));
    }
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), CLogThread1::kKeptRolledFiles);
    // The newest earlier ones, then the one just rolled (named after now).
    const std::vector<std::string> newestEarlier(earlier.end() - (CLogThread1::kKeptRolledFiles - 1),
                                                 earlier.end());
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end() - 1), newestEarlier);
    EXPECT_GT(kept.back(), earlier.back());
    EXPECT_EQ(fs::file_size(logFile + kept.back()),
              static_cast<std::uintmax_t>(CLogThread1::kRollOverBytes) + 1);
    for (const auto& name : others)
        EXPECT_EQ(ReadFileBytes(temp / ("log/" + name)), "other") << name;
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), kBanner + "after");
}

TEST(CLogThread1, LinesQueuedAtShutdownAreWritten)
{
    CTempFolder temp;
    std::string path;
    {
        CLogThread1 log(temp / "log", "x");
        path = log.PathOf(3);
        ASSERT_EQ(log.EnsureStarted(), 1);
        for (int i = 0; i < 2000; ++i) {
            auto line = std::to_string(i) + "\n";
            log.PostData(3, line.data(), static_cast<int>(line.size()));
        }
    } // the destructor shuts down right away
    auto bytes = ReadFileBytes(path);
    std::string expected = kBanner;
    for (int i = 0; i < 2000; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_EQ(bytes, expected);
}

TEST(CLogThread1, LinesDroppedByAStopAreStillWrittenInOrder)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    ASSERT_EQ(log.EnsureStarted(), 1);
    for (int i = 0; i < 500; ++i) {
        auto line = std::to_string(i) + ",";
        log.PostData(2, line.data(), static_cast<int>(line.size()));
    }
    log.Stop(true);
    std::string expected = kBanner;
    for (int i = 0; i < 500; ++i)
        expected += std::to_string(i) + ",";
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), expected);
}

namespace {

// Holds the log thread inside the line "0," until a stop has begun dropping
// the lines behind it: the moment where a dropped line could overtake it.
class CHeldLogThread : public CLogThread1
{
public:
    using CLogThread1::CLogThread1;
    ~CHeldLogThread() override { Stop(true); } // before this part ends

    bool WaitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_held; });
    }

protected:
    void OnData(int type, int len, const char* data) override
    {
        if (std::string_view(data, static_cast<std::size_t>(len)) == "0,") {
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_dropping; });
        }
        CLogThread1::OnData(type, len, data);
    }
    void OnDropData(WorkItem* item) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_dropping = true;
        }
        m_cv.notify_all();
        CLogThread1::OnDropData(item);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_dropping = false;
};

} // namespace

TEST(CLogThread1, ALineDroppedByAStopLandsAfterTheLineBeingWritten)
{
    CTempFolder temp;
    CHeldLogThread log(temp / "log", "x");
    Post(log, 2, "0,");
    ASSERT_TRUE(log.WaitUntilHeld());
    Post(log, 2, "1,");
    Post(log, 2, "2,");
    log.Stop(true);
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), kBanner + "0,1,2,");
}

TEST(CLogThread1, ShutDownLogRefusesNewLines)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    log.Shutdown();
    EXPECT_EQ(log.EnsureStarted(), 0);
}

TEST(CLogThread1, SecondWriterOfTheSameFileIsKeptOut)
{
    CTempFolder temp;
    CLogThread1 first(temp / "log", "x");
    CLogThread1 second(temp / "log", "x");
    Post(first, 2, "mine");
    ASSERT_TRUE(first.Flush(2000));
    Post(second, 2, "theirs");
    ASSERT_TRUE(second.Flush(2000));
    EXPECT_EQ(ReadFileBytes(first.PathOf(2)), kBanner + "mine");
}

TEST(CLogThread1, LogFolderAndFilesAreTheUsersAlone)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "tickpump");
    Post(log, 1, "error\r\n");
    Post(log, 2, "line\r\n");
    ASSERT_TRUE(log.Flush(2000));
    EXPECT_EQ(fs::status(temp / "log").permissions(), fs::perms::owner_all);
    const auto userOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(log.PathOf(1)).permissions(), userOnly);
    EXPECT_EQ(fs::status(log.PathOf(2)).permissions(), userOnly);
}

namespace {

// Holds the log thread inside the line "hold," until released, so that the
// lines posted meanwhile are found queued together.
class CGatedLogThread : public CLogThread1
{
public:
    using CLogThread1::CLogThread1;
    ~CGatedLogThread() override
    {
        Release();
        Shutdown(); // before this part ends
    }

    bool WaitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
    }
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }

protected:
    void OnData(int type, int len, const char* data) override
    {
        if (std::string_view(data, static_cast<std::size_t>(len)) == "hold,") {
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        }
        CLogThread1::OnData(type, len, data);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_released = false;
};

// A deferred line "n=<n>" of type `type`, as a call site hands it over.
deferredlog::Line<1> Record(int type, int n)
{
    return {ProbeSite(type, "n=%d"), Now(), {deferredlog::ToField(n)}};
}

// The bytes of its record in the log thread's queue.
std::string RecordBytes(const deferredlog::Line<1>& line)
{
    std::string record;
    deferredlog::AppendLine(record, line);
    return record;
}

// The file line and the stderr line the log thread makes of a line's record.
std::pair<std::string, std::string> Made(const deferredlog::Line<1>& line)
{
    int type = 0;
    std::string fileLine;
    std::string debugLine;
    EXPECT_TRUE(deferredlog::ComposeRecord(RecordBytes(line), type, fileLine, debugLine));
    return {fileLine, debugLine + "\n"};
}

} // namespace

// Lines of both kinds that the log thread finds queued together are written
// together: each file gets them all in the order posted, and so does stderr.
TEST(CLogThread1, LinesFoundQueuedTogetherKeepTheirOrderInEveryFileAndOnStderr)
{
    CTempFolder temp;
    platform::ScopedStandardErrorPipe stderrPipe;
    ASSERT_TRUE(stderrPipe.IsOpen());
    std::string expectedLog = kBanner + "hold,";
    std::string expectedData = kBanner;
    std::string expectedStderr;
    {
        CGatedLogThread log(temp / "log", "x");
        Post(log, 2, "hold,");
        ASSERT_TRUE(log.WaitUntilHeld());
        for (int i = 0; i < 300; ++i) {
            const auto record = Record(i % 3 == 0 ? 3 : 2, i);
            ASSERT_EQ(deferredlog::PostLine(log, record), 1);
            const auto [fileLine, debugLine] = Made(record);
            (i % 3 == 0 ? expectedData : expectedLog) += fileLine;
            expectedStderr += debugLine;
            if (i % 7 == 0) {
                const auto plain = "plain" + std::to_string(i) + ",";
                ASSERT_EQ(log.PostData(2, plain.data(), static_cast<int>(plain.size())), 1);
                expectedLog += plain;
            }
        }
        log.Release();
        ASSERT_TRUE(log.Flush(30'000));
        EXPECT_EQ(ReadFileBytes(log.PathOf(2)), expectedLog);
        EXPECT_EQ(ReadFileBytes(log.PathOf(3)), expectedData);
    }
    EXPECT_EQ(stderrPipe.Drain(), expectedStderr);
}

// The length of a file is asked once for lines written together; the lines
// still count: the line after the one that takes the file past the limit
// starts the new file.
TEST(CLogThread1, LinesWrittenTogetherRollTheFileOverAtTheLineThatPassesTheLimit)
{
    CTempFolder temp;
    CGatedLogThread log(temp / "log", "x");
    Post(log, 2, "hold,");
    ASSERT_TRUE(log.WaitUntilHeld());
    // Ten bytes below the limit once "hold," is in.
    ASSERT_TRUE(platform::CreateSparseFile(log.PathOf(2), CLogThread1::kRollOverBytes - 10 -
                                                              static_cast<std::int64_t>(kBanner.size()) - 5));
    Post(log, 2, "line-1\r\n");
    Post(log, 2, "line-2\r\n");
    Post(log, 2, "line-3\r\n");
    log.Release();
    ASSERT_TRUE(log.Flush(30'000));
    auto rolled = RolledFiles(temp / "log", log.PathOf(2));
    ASSERT_EQ(rolled.size(), 1u);
    EXPECT_EQ(fs::file_size(rolled[0]), static_cast<std::uintmax_t>(CLogThread1::kRollOverBytes) + 6);
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), kBanner + "line-3\r\n");
}

// Deferred lines still queued when the log shuts down are written, in order.
TEST(CLogThread1, DeferredLinesQueuedAtShutdownAreWritten)
{
    CTempFolder temp;
    std::string path;
    std::string expected = kBanner;
    {
        CLogThread1 log(temp / "log", "x");
        path = log.PathOf(2);
        ASSERT_EQ(log.EnsureStarted(), 1);
        for (int i = 0; i < 3000; ++i) {
            const auto record = Record(2, i);
            ASSERT_EQ(deferredlog::PostLine(log, record), 1);
            expected += Made(record).first;
        }
    } // the destructor shuts down right away
    EXPECT_EQ(ReadFileBytes(path), expected);
}

// A deferred line that no other line follows still reaches its file: the log
// thread lets its group grow only for a moment.
TEST(CLogThread1, ALoneDeferredLineIsWrittenWithoutAFlush)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    ASSERT_EQ(log.EnsureStarted(), 1);
    const auto record = Record(2, 5);
    ASSERT_EQ(deferredlog::PostLine(log, record), 1);
    const std::string expected = kBanner + Made(record).first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFileBytes(log.PathOf(2)) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), expected);
}

// Several threads posting deferred and plain lines at once: every line
// arrives, and each thread's lines stand in the order it posted them.
TEST(CLogThread1, LinesOfSeveralThreadsKeepEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    CTempFolder temp;
    std::string path;
    {
        CLogThread1 log(temp / "log", "x");
        path = log.PathOf(2);
        ASSERT_EQ(log.EnsureStarted(), 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) {
                    if (i % 5 == 0) {
                        const auto plain = "t" + std::to_string(t) + "-p" + std::to_string(i) + ";";
                        log.PostData(2, plain.data(), static_cast<int>(plain.size()));
                        continue;
                    }
                    PostProbeLine(log, 2, t, i);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        ASSERT_TRUE(log.Flush(30'000));
    }
    const std::string bytes = ReadFileBytes(path);
    std::vector<int> next(kThreads, 0);
    std::size_t at = 0;
    while ((at = bytes.find('t', at)) != std::string::npos) {
        int t = -1;
        int i = -1;
        char kind = 0;
        if (std::sscanf(bytes.c_str() + at, "t%d-%c%d;", &t, &kind, &i) == 3 && t >= 0 && t < kThreads &&
            (kind == 'n' || kind == 'p')) {
            EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
            next[static_cast<std::size_t>(t)] = i + 1;
        }
        ++at;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[static_cast<std::size_t>(t)], kLines) << "thread " << t;
}

// Records posted while the log thread is busy go into groups of at most the
// group size (closed by the record that reaches it); once written, at most
// kSpareBatches of their buffers are kept for the next groups, and every
// line is in its file in order.
TEST(CLogThread1, GroupsAreBoundedAndSoAreTheBuffersKeptForReuse)
{
    CTempFolder temp;
    CGatedLogThread log(temp / "log", "x");
    Post(log, 2, "hold,");
    ASSERT_TRUE(log.WaitUntilHeld());
    const std::size_t recordBytes = RecordBytes(Record(2, 100000)).size() + 4; // with its length
    const std::size_t perGroup = (CLogThread1::kBatchBytes + recordBytes - 1) / recordBytes;
    const std::size_t groups = CLogThread1::kSpareBatches + 3;
    const int lines = static_cast<int>(perGroup * groups);
    std::string expected = kBanner + "hold,";
    for (int i = 0; i < lines; ++i) {
        const auto record = Record(2, 100000 + i);
        ASSERT_EQ(deferredlog::PostLine(log, record), 1);
        expected += Made(record).first;
    }
    EXPECT_EQ(log.GroupCount(), groups);
    log.Release();
    ASSERT_TRUE(log.Flush(30'000));
    EXPECT_EQ(log.GroupCount(), 0u);
    EXPECT_EQ(log.SpareGroupCount(), CLogThread1::kSpareBatches);
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), expected);
}

// Deferred lines wait for the log thread's timer, not for their thread to
// wake it: a flush, an error line or a stop still takes every one of them,
// in each thread's order.
TEST(CLogThread1, AFlushAnErrorLineAndAStopTakeEveryDeferredLineTheTimerHasNotReached)
{
    CTempFolder temp;
    CLogThread1 log(temp / "log", "x");
    ASSERT_EQ(log.EnsureStarted(), 1);
    std::string expected = kBanner;
    auto postLines = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            const auto record = Record(2, i);
            ASSERT_EQ(deferredlog::PostLine(log, record), 1);
            expected += Made(record).first;
        }
    };
    // A first group written starts the timer.
    postLines(0, 0);
    ASSERT_TRUE(log.Flush(30'000));
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), expected);

    postLines(1, 50);
    ASSERT_TRUE(log.Flush(30'000));
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), expected);

    // An error line lands behind the deferred lines posted before it.
    postLines(51, 60);
    const std::string error = "error,";
    ASSERT_EQ(log.PostData(2, error.data(), static_cast<int>(error.size())), 1);
    expected += error;

    // Several threads, then a stop without a flush.
    constexpr int kThreads = 3;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                PostProbeLine(log, 3, t, i);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    log.Stop(true);
    EXPECT_EQ(ReadFileBytes(log.PathOf(2)), expected);
    const std::string data = ReadFileBytes(log.PathOf(3));
    std::vector<int> next(kThreads, 0);
    for (std::size_t at = 0; (at = data.find("t", at)) != std::string::npos; ++at) {
        int t = -1;
        int i = -1;
        if (std::sscanf(data.c_str() + at, "t%d-n%d;", &t, &i) == 2 && t >= 0 && t < kThreads) {
            EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
            next[static_cast<std::size_t>(t)] = i + 1;
        }
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[static_cast<std::size_t>(t)], kLines) << "thread " << t;
}

namespace {

// Runs a hook of the log thread on the calling thread.
class CHookCaller final : public CLogThread1
{
public:
    using CLogThread1::CLogThread1;
    ~CHookCaller() override { Shutdown(); }
    void TakeOnThisThread() { OnDequeue(1); }
};

} // namespace

// Which item ends a batch is the log thread's own state: a hook run on another
// thread breaks the rule, which the checks of debug and sanitized builds catch.
TEST(CLogThread1, ItsQueueHooksRunOnTheLogThreadOnly)
{
    if (!TP_DEBUG_CHECKS_ON)
        GTEST_SKIP() << "checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CTempFolder temp;
    EXPECT_DEATH(
        {
            CHookCaller log(temp / "log", "x");
            log.EnsureStarted();
            log.Flush(2000);
            log.TakeOnThisThread();
        },
        "OnLogThread");
}
