// The quick history download's worker against a local HTTP peer: runs from
// the list file to the host's notices, the files that join the names not
// fetched, the block files, stops, and the worker thread itself.
#include "maintenance/CHtttpDownThread.h"

#include "hostlink/wire/HostMessages.h"
#include "maintenance/QuickFileNotice.h"
#include "maintenance/tests/ArchiveTestSupport.h"
#include "testsupport/CFakeClock.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace download_test;
namespace fs = std::filesystem;

// The expected texts are held as raw bytes and compared byte for byte, so the encoding in which
// this source is saved or compiled cannot change them.
constexpr char kDone[] = "\xd7\xb4\xcc\xac\xa3\xba\xca\xfd\xbe\xdd\xcf\xc2\xd4\xd8\xcd\xea\xb1\xcf\xa1\xa3";
constexpr char kStopped[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xcd\xa3\xd6\xb9\xcf\xc2\xd4\xd8\xca\xfd\xbe\xdd\xa1\xa3";
constexpr char kNotFetched[] = "\xc3\xbb\xd3\xd0\xcf\xc2\xd4\xd8\xb5\xbd\xb5\xc4\xce\xc4\xbc\xfe\xa3\xba";
constexpr char kBlocksFailed[] = "\xb7\xd6\xc0\xe0\xb0\xe5\xbf\xe9\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa1\xa3";
constexpr char kBlocksDone[] = "\xb7\xd6\xc0\xe0\xb0\xe5\xbf\xe9\xcf\xc2\xd4\xd8\xcd\xea\xb1\xcf\xa1\xa3";
// The two literals join into one string, so the text must be matched as a whole.
constexpr char kListFailed[] = "\xd7\xb4\xcc\xac\xa3\xba\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd\xd0\xc5\xcf\xa2"
                               "\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa1\xa3";
// A hex escape swallows every hex digit that follows it. The dot ends the last one here, so the
// extension can follow directly; a name going on with a letter from a to f would need a split
// literal.
constexpr char kUserList[] = "\xd7\xd4\xd1\xa1\xb9\xc9.sbk";

// Stands in for the page and records what it is told. With a real worker thread the calls can come
// from another thread than the test's, so flags and counters are atomic and the two vectors are
// filled under the lock.
class FakePage final : public IQuickDownPage
{
public:
    void OnListHandled() override { ++listHandled; }
    void OnRunEnded(const std::string& text) override
    {
        std::lock_guard lock(m_lock);
        ended.push_back(text);
        // Counted after the text is stored: a test that waits for endCount above zero then finds
        // the text already in ended.
        ++endCount;
    }
    void ShowMessage(const CodedText& text) override
    {
        std::lock_guard lock(m_lock);
        boxes.push_back(text.bytes);
    }
    void EnableStart(bool on) override { start = on; }
    void EnableStop(bool on) override { stop = on; }
    void ShowProgress(std::int32_t t, std::int32_t p) override
    {
        total = t;
        pos = p;
    }

    std::atomic<int> listHandled{0};
    std::atomic<int> endCount{0};
    // stop begins as false, so a test that finds it true knows that the worker switched it on.
    std::atomic<bool> start{true}, stop{false};
    // Each call overwrites the pair, so after a run they hold the last progress shown.
    std::atomic<std::int32_t> total{0}, pos{0};
    std::vector<std::string> ended, boxes;

private:
    std::mutex m_lock;
};

// Builds an archive with one entry named after the day: "2014-08-27" gives "SH2014-08-27.day", the
// name later expected both in Temporary and in the host's notice.
std::string DayZip(const std::string& date)
{
    return MakeZip({{"SH" + date + ".day", "bars of " + date}});
}

// ONEMONTH names three days, the ones a default run is expected to fetch. The Date range is wider,
// 1 to 29 August, so a run that took its days from there would ask the peer for other paths.
const std::string kList =
    "<Settings><KIND><Kind>GP</Kind><TYPE><Type>QDA</Type>"
    "<Date Datetype=\"DAY\" Starttime=\"2014-08-01\" Endtime=\"2014-08-29\"/></TYPE></KIND>"
    "<ONEMONTH>2014-08-27,2014-08-28,2014-08-29</ONEMONTH></Settings>";

// Makes one line of the peer's script, ended by a newline so that calls can be chained with plus.
// In an answer, "body=file:27.zip" refers to the entry "27.zip" of the file map handed to the same
// peer.
std::string DayRoute(const std::string& date, const std::string& answer)
{
    return "answer /History/data/GP/QDA/DAY/" + date + ".zip " + answer + "\n";
}

// The list and the three days it names, each answered whole.
const std::string kListRoute = "answer /History/data/DOWNLIST/downlist.xml body=file:downlist.xml\n";

std::string ThreeDayRoutes()
{
    return DayRoute("2014-08-27", "body=file:27.zip") + DayRoute("2014-08-28", "body=file:28.zip") +
           DayRoute("2014-08-29", "body=file:29.zip");
}

// The keys must match the names after "file:" in kListRoute and ThreeDayRoutes.
std::map<std::string, std::string> ThreeDayFiles()
{
    return {{"downlist.xml", kList},
            {"27.zip", DayZip("2014-08-27")},
            {"28.zip", DayZip("2014-08-28")},
            {"29.zip", DayZip("2014-08-29")}};
}

// Holds the folders, the page and the frames sent to the host. A downloader made inside a test
// body is destroyed before these members, so the page pointer and the callback that captures the
// fixture stay valid for its whole life.
class QuickFixture : public ::testing::Test
{
protected:
    QuickDownSettings Settings(HttpPeer& peer, IClock* clock = nullptr)
    {
        QuickDownSettings settings;
        settings.baseUrl = peer.Base() + "/History/data";
        settings.programDir = tree.app;
        settings.parentDir = tree.host;
        settings.clock = clock;
        // Keeps a copy of each frame instead of sending it. The lock is needed because the worker
        // thread test has this called while another thread may look at the list.
        settings.sendToHost = [this](const std::string& frame) {
            std::lock_guard lock(m_lock);
            notices.push_back(frame);
            return 1;
        };
        return settings;
    }
    std::vector<std::string> NoticeNames()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> names;
        for (const auto& frame : notices) {
            // An ASSERT cannot be used here, since it returns without a value and this method
            // returns a vector.
            EXPECT_EQ(frame.size(), QuickFileNotice::kFrameBytes);
            // The name sits in a 20-byte field at offset 72. Going through c_str cuts it at the
            // first zero byte, so "SH2014-08-27.day", 16 characters, comes out without its
            // padding; a full field still ends, because substr makes a string of its own.
            names.push_back(std::string(frame.substr(72, 20).c_str()));
        }
        return names;
    }
    // A default run of the day data of "GP" driven on the test thread.
    void Run(CHtttpDownThread::CDownloadHttp& http, int boundMs = 10000)
    {
        http.SetPage(&page);
        QuickChoices choices;
        choices.kinds = {"GP"};
        http.OnWorkItem(CHtttpDownThread::kFetchList, choices);
        // A list that fails ends the run without OnListHandled, so both outcomes must be waited
        // for; waiting for the list alone would run into the time limit.
        ASSERT_TRUE(WaitFor([&] { return page.listHandled > 0 || page.endCount > 0; }, boundMs));
        // The run is already over, and a second item would add another end text to the one the
        // caller checks.
        if (page.endCount > 0)
            return;
        http.OnWorkItem(CHtttpDownThread::kDefaultRun, choices);
        ASSERT_TRUE(WaitFor([&] { return page.endCount > 0; }, boundMs));
    }
    std::string Temporary() const { return tree.App("data/Temporary"); }

    HostTree tree;
    FakePage page;
    std::mutex m_lock;
    std::vector<std::string> notices;
};

TEST_F(QuickFixture, ADefaultRunFetchesTheThreeLatestDaysAndTellsTheHostOfEach)
{
    HttpPeer peer(kListRoute + ThreeDayRoutes(), ThreeDayFiles());
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    Run(http);
    ASSERT_EQ(page.ended, std::vector<std::string>{kDone});
    // The list comes first, because it names the days, and then the archives in date order, one
    // request each.
    EXPECT_EQ(peer.Paths(), (std::vector<std::string>{"/History/data/DOWNLIST/downlist.xml",
                                                      "/History/data/GP/QDA/DAY/2014-08-27.zip",
                                                      "/History/data/GP/QDA/DAY/2014-08-28.zip",
                                                      "/History/data/GP/QDA/DAY/2014-08-29.zip"}));
    EXPECT_EQ(NoticeNames(),
              (std::vector<std::string>{"SH2014-08-27.day", "SH2014-08-28.day", "SH2014-08-29.day"}));
    EXPECT_EQ(FilesBelow(Temporary()),
              (std::vector<std::string>{"SH2014-08-27.day", "SH2014-08-28.day", "SH2014-08-29.day"}));
    // Position equal to total means the progress ends full. The same 33 is expected when the
    // archives fail to be written, and 53 when the block files are fetched as well.
    EXPECT_EQ(page.total, 33);
    EXPECT_EQ(page.pos, 33);
    EXPECT_TRUE(http.Queue().empty());
    // Nothing but the Temporary folder's files stays in the program's data folder.
    EXPECT_EQ(FilesBelow(tree.App("data")).size(), 3u);
}

TEST_F(QuickFixture, FilesThatDoNotArriveWholeOrUnpackJoinTheNamesNotFetchedAndTheRunGoesOn)
{
    // Declared before the downloader, which keeps a pointer to it through the settings: locals go
    // in reverse order, so the clock outlives its user.
    CFakeClock clock;
    const std::string list = "<Settings><KIND><Kind>GP</Kind><TYPE><Type>QDA</Type><Date Datetype=\"DAY\"/>"
                             "</TYPE></KIND><ONEMONTH>"
                             "2014-08-25,2014-08-26,2014-08-27,2014-08-28,2014-08-29</ONEMONTH></Settings>";
    // Each day fails in its own way: 404, 500, an archive whose only entry is README, an archive
    // whose entry climbs out of its folder, and a sound archive sent too slowly to finish. The
    // slow one is last, so the first four are settled before the clock is moved.
    HttpPeer peer("answer /History/data/DOWNLIST/downlist.xml body=file:downlist.xml\n" +
                      DayRoute("2014-08-25", "status=404 body=text:404 Not Found") +
                      DayRoute("2014-08-26", "status=500 body=text:oops") +
                      DayRoute("2014-08-27", "body=file:nodate.zip") +
                      DayRoute("2014-08-28", "body=file:evil.zip") +
                      DayRoute("2014-08-29", "trickle=1/50 body=file:29.zip"),
                  {{"downlist.xml", list},
                   {"nodate.zip", MakeZip({{"README", "x"}})},
                   {"evil.zip", MakeZip({{"../../x.day", "x"}})},
                   {"29.zip", DayZip("2014-08-29")}});
    CHtttpDownThread::CDownloadHttp http(Settings(peer, &clock));
    http.SetPage(&page);
    QuickChoices choices;
    choices.kinds = {"GP"};
    choices.rangeMode = true;
    ASSERT_TRUE(BuildRangeLists({2014, 8, 25}, {2014, 8, 29}, 2014, 9, choices));
    http.OnWorkItem(CHtttpDownThread::kFetchList, choices);
    ASSERT_TRUE(WaitFor([&] { return page.listHandled > 0; }));
    http.OnWorkItem(CHtttpDownThread::kRangeRun, choices);
    // One name left in the queue and bytes arriving mean that the trickling file is under way.
    // Moving the clock earlier could leave that file with a fresh lifetime, and the run would not
    // end in time.
    ASSERT_TRUE(WaitFor([&] { return http.m_download.Received() > 0 && http.Queue().size() == 1; }, 10000));
    clock.Advance(11 * 60 * 1000); // the trickle outlives a file's lifetime
    ASSERT_TRUE(WaitFor([&] { return page.endCount > 0; }));
    ASSERT_EQ(page.ended.size(), 1u);
    // The run still counts as done. The names follow in the order of the queue, each closed by a
    // semicolon, whatever the reason for the failure was.
    EXPECT_EQ(page.ended[0],
              std::string(kDone) + kNotFetched +
                  "2014-08-25.zip;2014-08-26.zip;2014-08-27.zip;2014-08-28.zip;2014-08-29.zip;");
    EXPECT_TRUE(NoticeNames().empty());
    EXPECT_TRUE(FilesBelow(Temporary()).empty()) << "no failed archive leaves a file in Temporary";
    EXPECT_FALSE(fs::exists(tree.host + "/x.day"));
    // From data/Temporary, "../../x.day" leads up two levels into the program folder, which is
    // where an unchecked entry name would land.
    EXPECT_FALSE(fs::exists(tree.App("x.day")));
}

TEST_F(QuickFixture, AListThatCannotBeFetchedEndsTheRun)
{
    HttpPeer peer("answer /History/data/DOWNLIST/downlist.xml status=404\n");
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    Run(http);
    EXPECT_EQ(page.ended, std::vector<std::string>{kListFailed});
    // Also shows that Run returned early and posted no default run, so the single end text comes
    // from the list item.
    EXPECT_EQ(page.listHandled, 0);
}

TEST_F(QuickFixture, AnInvalidListIsShownAndAnEmptyQueueStopsTheRun)
{
    HttpPeer peer("answer /History/data/DOWNLIST/downlist.xml body=text:<Other/>\n");
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    Run(http);
    EXPECT_EQ(page.boxes.size(), 2u);
    // The size check above does not stop the test, so at() is used: with no box shown it throws
    // instead of reading past the end.
    EXPECT_EQ(page.boxes.at(0), "downlist error");
    EXPECT_EQ(page.ended, std::vector<std::string>{kStopped});
}

TEST_F(QuickFixture, AListThatCannotBeWrittenEndsTheRunAndNamesTheList)
{
    // Root writes anywhere: a file standing where the data folder goes blocks it.
    WriteFile(tree.App("data"), "mine");
    HttpPeer peer("answer /History/data/DOWNLIST/downlist.xml body=file:downlist.xml\n",
                  {{"downlist.xml", kList}});
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    // The error line goes to stderr, so capturing must begin before the run and is closed before
    // the checks, which may print messages of their own.
    testing::internal::CaptureStderr();
    Run(http);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(page.ended, std::vector<std::string>{kListFailed});
    EXPECT_EQ(page.listHandled, 0);
    EXPECT_NE(log.find("downlist.xml cannot be written: "), std::string::npos) << log;
    EXPECT_EQ(ReadFile(tree.App("data")), "mine");
}

// Where the run's archives cannot be written, once the list has been fetched:
// each archive joins the names not fetched, the run goes on to the end, and
// whatever stood in the way is left as it was.
TEST_F(QuickFixture, ArchivesThatCannotBeWrittenJoinTheNamesNotFetchedAndNothingIsLost)
{
    // One way of blocking the archives, with the traces it must leave.
    struct Case
    {
        const char* name;
        // Called between the list item and the default run, on a tree where the list has already
        // been handled.
        std::function<void(const HostTree&, const std::string& outside)> block;
        const char* logLine;                   // what the error line of the first archive holds
        // Null where the obstacle is a link and there is no file whose content could be compared.
        const char* blocker;                   // the file that stands in the way, below the program folder
        // Must be in the order FilesBelow returns. The link case expects "keep.txt" alone, so the
        // link itself is not listed as a file.
        std::vector<std::string> programFiles; // below the program folder after the run
    };
    // The first two cases replace the data folder itself, so the archive cannot be written at all.
    // The third leaves it usable and blocks only the Temporary folder below it, which is why its
    // log line takes another form.
    const Case cases[] = {
        {"a file where the data folder goes",
         [](const HostTree& t, const std::string&) {
             fs::remove_all(t.App("data"));
             WriteFile(t.App("data"), "mine");
         },
         "2014-08-27.zip cannot be written: ",
         "data",
         {"data", "keep.txt"}},
        {"a link where the data folder goes",
         [](const HostTree& t, const std::string& outside) {
             // The folder may already stand there after the list was fetched, and a link cannot be
             // created under a name that is taken.
             fs::remove_all(t.App("data"));
             fs::create_directory_symlink(outside, t.App("data"));
         },
         "2014-08-27.zip cannot be written: ",
         nullptr,
         {"keep.txt"}},
        {"a file where the Temporary folder goes",
         [](const HostTree& t, const std::string&) { WriteFile(t.App("data/Temporary"), "mine"); },
         "2014-08-27.zip: ",
         "data/Temporary",
         {"data/Temporary", "keep.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree and page, so an obstacle from one cannot affect the next.
        // The notices still go to the fixture's shared list, which must therefore stay empty
        // through all the cases.
        HostTree t;
        CTempFolder outside;
        WriteFile(t.App("keep.txt"), "kept");
        FakePage p;
        HttpPeer peer(kListRoute + ThreeDayRoutes(), ThreeDayFiles());
        QuickDownSettings settings = Settings(peer);
        // Settings fills in the fixture's folders; both must be replaced or the run would work in
        // the wrong tree.
        settings.programDir = t.app;
        settings.parentDir = t.host;
        CHtttpDownThread::CDownloadHttp http(std::move(settings));
        http.SetPage(&p);
        QuickChoices choices;
        choices.kinds = {"GP"};
        http.OnWorkItem(CHtttpDownThread::kFetchList, choices);
        ASSERT_TRUE(WaitFor([&] { return p.listHandled > 0; }, 10000));
        // The obstacle must come after the list: put there earlier, it would end the run at the
        // list, as in the test before this one, and no archive would be asked for.
        c.block(t, outside.Path());
        testing::internal::CaptureStderr();
        http.OnWorkItem(CHtttpDownThread::kDefaultRun, choices);
        // The result is kept and asserted only after the capture is closed. An ASSERT here would
        // leave the test with stderr still captured.
        const bool ended = WaitFor([&] { return p.endCount > 0; }, 10000);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(p.ended, std::vector<std::string>{std::string(kDone) + kNotFetched +
                                                    "2014-08-27.zip;2014-08-28.zip;2014-08-29.zip;"});
        // Four requests are the list and three archives, so one failed write does not cut the run
        // short.
        EXPECT_EQ(peer.Paths().size(), 4u) << "every archive is still asked for";
        EXPECT_EQ(p.pos, 33);
        EXPECT_TRUE(http.Queue().empty());
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_TRUE(NoticeNames().empty());
        EXPECT_EQ(ReadFile(t.App("keep.txt")), "kept");
        EXPECT_TRUE(FilesBelow(outside.Path()).empty()) << "nothing is written through the link";
        if (c.blocker) {
            EXPECT_EQ(ReadFile(t.App(c.blocker)), "mine");
        }
        EXPECT_EQ(FilesBelow(t.app), c.programFiles) << "no body file stays behind";
    }
}

TEST_F(QuickFixture, AZipLeftInTheTemporaryFolderIsNeitherUnpackedNorTouched)
{
    // The entry carries a day that the list does not name. Were the archive unpacked,
    // "SH2014-01-02.day" would show up in the folder or among the notices.
    const std::string leftover = MakeZip({{"SH2014-01-02.day", "old bars"}});
    WriteFile(Temporary() + "/left.zip", leftover);
    HttpPeer peer(kListRoute + ThreeDayRoutes(), ThreeDayFiles());
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    Run(http);
    ASSERT_EQ(page.ended, std::vector<std::string>{kDone});
    EXPECT_EQ(NoticeNames(),
              (std::vector<std::string>{"SH2014-08-27.day", "SH2014-08-28.day", "SH2014-08-29.day"}));
    // Names are ordered by byte value, so capitals come before small letters and "left.zip" stands
    // last.
    EXPECT_EQ(FilesBelow(Temporary()), (std::vector<std::string>{"SH2014-08-27.day", "SH2014-08-28.day",
                                                                 "SH2014-08-29.day", "left.zip"}));
    EXPECT_EQ(ReadFile(Temporary() + "/left.zip"), leftover);
}

// Gives each test a block folder with four kinds of file: block files with the extension in
// capitals and in small letters, the user's own list, which has the same extension, and a file of
// another type.
class BlockFixture : public QuickFixture
{
protected:
    void SetUp() override
    {
        WriteFile(tree.Host("StkBlock/OLD.SBK"), "old");
        WriteFile(tree.Host("StkBlock/other.sbk"), "other");
        WriteFile(tree.Host(std::string("StkBlock/") + kUserList), "mine");
        WriteFile(tree.Host("StkBlock/notes.txt"), "notes");
    }
    std::vector<std::string> BlockFiles() const { return FilesBelow(tree.Host("StkBlock")); }
    void RunBlocks(CHtttpDownThread::CDownloadHttp& http)
    {
        http.SetPage(&page);
        // Block files need no list, so this one item is the whole run and the choices stay empty.
        http.OnWorkItem(CHtttpDownThread::kBlocksOnly, {});
        ASSERT_TRUE(WaitFor([&] { return page.endCount > 0; }, 10000));
    }
};

TEST_F(BlockFixture, AGoodBlockArchiveReplacesTheBlockFilesButTheUsersList)
{
    HttpPeer peer("answer /History/data/StkBlock/StkBlock.zip body=file:b.zip\n",
                  {{"b.zip", MakeZip({{"NEW.SBK", "new"}, {"HY.SBK", "hy"}})}});
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    RunBlocks(http);
    EXPECT_EQ(page.ended, std::vector<std::string>{kBlocksDone});
    // "OLD.SBK" and "other.sbk" are gone, so the extension is matched in either case; "notes.txt"
    // stays because it is no block file. The user's list comes last, as its first byte is above
    // the ASCII range.
    EXPECT_EQ(BlockFiles(), (std::vector<std::string>{"HY.SBK", "NEW.SBK", "notes.txt", kUserList}));
    EXPECT_EQ(ReadFile(tree.Host(std::string("StkBlock/") + kUserList)), "mine");
    EXPECT_TRUE(page.stop);
}

TEST_F(BlockFixture, ABadBlockArchiveChangesNothing)
{
    const std::vector<std::string> before = {"OLD.SBK", "notes.txt", "other.sbk", kUserList};
    for (const char* answer :
         {"body=text:no zip", "status=404", "body=file:evil.zip", "status=500", "noanswer"}) {
        // The page is shared by all the answers. Without resetting the count, the wait in
        // RunBlocks would succeed at once on the end of the previous round.
        page.ended.clear();
        page.endCount = 0;
        // In "evil.zip" the first entry is harmless and only the second climbs out. Since the
        // folder must stay as it was, one bad entry has to reject the whole archive, and "A.SBK"
        // may not appear either.
        HttpPeer peer(std::string("answer /History/data/StkBlock/StkBlock.zip ") + answer + "\n",
                      {{"evil.zip", MakeZip({{"A.SBK", "a"}, {"../../B.SBK", "b"}})}});
        CHtttpDownThread::CDownloadHttp http(Settings(peer));
        RunBlocks(http);
        EXPECT_EQ(page.ended, std::vector<std::string>{kBlocksFailed}) << answer;
        EXPECT_EQ(BlockFiles(), before) << answer;
    }
}

TEST_F(BlockFixture, BlocksQueuedWithARunAreReplacedWithoutANotice)
{
    HttpPeer peer("answer /History/data/DOWNLIST/downlist.xml body=file:downlist.xml\n"
                  "answer /History/data/StkBlock/StkBlock.zip body=file:b.zip\n" +
                      DayRoute("2014-08-27", "body=file:27.zip") +
                      DayRoute("2014-08-28", "body=file:28.zip") + DayRoute("2014-08-29", "body=file:29.zip"),
                  {{"downlist.xml", kList},
                   {"b.zip", MakeZip({{"NEW.SBK", "new"}})},
                   {"27.zip", DayZip("2014-08-27")},
                   {"28.zip", DayZip("2014-08-28")},
                   {"29.zip", DayZip("2014-08-29")}});
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    http.SetPage(&page);
    QuickChoices choices;
    choices.kinds = {"GP"};
    choices.block = true;
    http.OnWorkItem(CHtttpDownThread::kFetchList, choices);
    ASSERT_TRUE(WaitFor([&] { return page.listHandled > 0; }));
    http.OnWorkItem(CHtttpDownThread::kDefaultRun, choices);
    ASSERT_TRUE(WaitFor([&] { return page.endCount > 0; }, 10000));
    // Only the text of the day run appears: blocks fetched as part of a run do not add the end
    // text they have when fetched alone.
    EXPECT_EQ(page.ended, std::vector<std::string>{kDone});
    // That is 20 more than the 33 of the same three days without blocks.
    EXPECT_EQ(page.total, 53);
    // One notice for each day file and none for "NEW.SBK".
    EXPECT_EQ(NoticeNames().size(), 3u);
    EXPECT_EQ(BlockFiles(), (std::vector<std::string>{"NEW.SBK", "notes.txt", kUserList}));
}

TEST_F(QuickFixture, StopEndsTheDownloadAndNothingMoreIsFetched)
{
    HttpPeer peer("answer /History/data/DOWNLIST/downlist.xml body=file:downlist.xml\n" +
                      DayRoute("2014-08-27", "trickle=1/100 body=file:27.zip") +
                      DayRoute("2014-08-28", "body=file:28.zip") + DayRoute("2014-08-29", "body=file:29.zip"),
                  {{"downlist.xml", kList},
                   {"27.zip", DayZip("2014-08-27")},
                   {"28.zip", DayZip("2014-08-28")},
                   {"29.zip", DayZip("2014-08-29")}});
    CHtttpDownThread::CDownloadHttp http(Settings(peer));
    http.SetPage(&page);
    QuickChoices choices;
    choices.kinds = {"GP"};
    http.OnWorkItem(CHtttpDownThread::kFetchList, choices);
    ASSERT_TRUE(WaitFor([&] { return page.listHandled > 0; }));
    http.OnWorkItem(CHtttpDownThread::kDefaultRun, choices);
    // Waits for the first bytes, so that the stop hits a transfer in progress and not one that has
    // yet to begin.
    ASSERT_TRUE(WaitFor([&] { return http.m_download.Received() > 0; }));
    http.OnWorkItem(CHtttpDownThread::kStop, choices);
    // Checked with no waiting in between: the stop item must have its full effect before
    // OnWorkItem returns.
    EXPECT_TRUE(page.start);
    EXPECT_TRUE(http.Queue().empty());
    EXPECT_EQ(page.ended, std::vector<std::string>{kStopped});
    // Gives late events of the cancelled transfer time to arrive; one that carried on with the
    // queue would show up as a further request below.
    Pump(300);
    // The list and the first day; the other two days were never asked for.
    EXPECT_EQ(peer.Paths().size(), 2u);
    // Covers the partly received archive too, which must not stay on disk after a stop.
    EXPECT_TRUE(FilesBelow(tree.App("data")).empty());
}

TEST_F(QuickFixture, TheWorkerThreadRunsTheItemsThePagePosts)
{
    HttpPeer peer(kListRoute + ThreeDayRoutes(), ThreeDayFiles());
    // The page is handed to the constructor here, and the items go through Post instead of being
    // run on the test thread.
    CHtttpDownThread worker(Settings(peer), &page);
    ASSERT_EQ(worker.Start(300), 1);
    QuickChoices choices;
    choices.kinds = {"GP"};
    ASSERT_EQ(worker.Post(CHtttpDownThread::kFetchList, choices), 1);
    // The default run is posted only after the list has been handled, the same order that Run
    // keeps.
    ASSERT_TRUE(WaitFor([&] { return page.listHandled > 0; }, 10000));
    ASSERT_EQ(worker.Post(CHtttpDownThread::kDefaultRun, choices), 1);
    ASSERT_TRUE(WaitFor([&] { return page.endCount > 0; }, 10000));
    // The worker is stopped before the notices are counted, and the lock is still taken because
    // the callback fills that list under it.
    worker.Stop(true);
    std::lock_guard lock(m_lock);
    EXPECT_EQ(notices.size(), 3u);
}

} // namespace
