// The market-info update: the market list of the catalogue, the file
// "\marketinfoupdate.xml" and its host notice, the request record, and the
// downloader on its own thread against the HTTP test peer.
#include "CatalogueTestSupport.h"
#include "hostlink/wire/HostMessages.h"
#include "settings/MktInfoFile.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

namespace {

// Both the peer's scripted answers and the expected request lines are built from this path, so the
// two cannot drift apart.
const std::string kPath = "/server_v4/marketinfoupdate.php";
// The markets stand out of id order on purpose: 514 SZ comes before 513 SH, yet the tests expect
// "SH;SZ". The type with ID -1 adds a label, XT, that must never reach the list.
const std::string kTwoMarkets =
    "<Wren V=\"1\" NT=\"1\"><T ID=\"-1\" N=\"s\"><S1 ID=\"99\" L=\"XT\"/></T>"
    "<T ID=\"1\" N=\"a\"><S1 ID=\"514\" L=\"SZ\"/><S1 ID=\"513\" L=\"SH\"/></T></Wren>";

class MktInfoUpdate : public testing::Test
{
protected:
    MktInfoUpdate()
    {
        m_settings.SetSecretStore(&m_store);
        m_settings.SetRuntime(&m_runtime);
        RegisterRecordingServices(m_settings.ServiceFactory(), m_events);
    }
    void Write(const std::string& bytes)
    {
        // An ASSERT in a helper ends only the helper, so the test itself runs on after a failed
        // write, with the failure recorded.
        ASSERT_TRUE(WriteSettingsFile(m_folder.File("marketinfoupdate.xml"), bytes));
    }
    std::string Read()
    {
        std::string bytes;
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value; after
        // a failed read the caller's own checks run on whatever bytes holds.
        EXPECT_TRUE(ReadSettingsFile(m_folder.File("marketinfoupdate.xml"), bytes));
        return bytes;
    }
    bool FileExists() { return SettingsFileExists(m_folder.File("marketinfoupdate.xml")); }
    // Each message the host got is the market-info notice.
    int Notices()
    {
        // The count runs over everything the runtime has recorded since the test began, not since
        // the last call, so tests compare running totals.
        int count = 0;
        for (const auto& message : m_runtime.Sent()) {
            auto frame = ParseHostFrame(message);
            EXPECT_TRUE(frame.has_value());
            // EXPECT_TRUE has recorded the failure but does not stop the loop; without this skip
            // the empty optional would be dereferenced below.
            if (!frame)
                continue;
            EXPECT_EQ(message.size(), 72u);
            EXPECT_EQ(frame->kind, 303);
            EXPECT_EQ(frame->subType, 1034);
            EXPECT_EQ(frame->count, 0);
            EXPECT_TRUE(frame->payload.empty());
            ++count;
        }
        return count;
    }

    TempProgramFolder m_folder;
    CMemorySecretStore m_store;
    CRecordingRuntime m_runtime;
    std::vector<std::string> m_events;
    // Declared last so that it is destroyed first: it was handed pointers to the store and the
    // runtime, and its services were registered with m_events, and all of these must outlive it.
    CSettingsManager m_settings{"CHS"};
};

// The downloader on its thread, sending its notices to a recording runtime.
class Downloader
{
public:
    explicit Downloader(CRecordingRuntime& runtime)
    {
        // The runtime is set before the thread starts, so the thread never runs without it. The
        // caller's runtime must outlive this object, which is why tests declare it first.
        m_down.SetRuntime(&runtime);
        m_down.Start();
    }
    // Some tests have already called StopAll themselves, so this is then a second call on a
    // stopped downloader.
    ~Downloader() { m_down.StopAll(); }
    void Queue(std::int32_t product, const std::string& list)
    {
        auto record = MktInfoRequest::Build(product, list);
        m_down.SendThreadData(CHttpDown::kQueueRequest, record.data(), static_cast<int>(record.size()));
    }
    CHttpDown::Request Request() const { return m_down.RequestOf(CHttpDown::kMarketInfo); }
    // Reaching kDone does not mean that the file is written or the host told, as both come after
    // the state; a test that looks at them must wait for the notice too.
    bool WaitForState(std::int32_t state)
    {
        return WaitFor([&] { return Request().state == state; });
    }
    CHttpDown& Down() { return m_down; }

private:
    CHttpDown m_down;
};

} // namespace

TEST_F(MktInfoUpdate, TheMarketListNamesEachLabelOnceAndLeavesOutTypeMinus1)
{
    EXPECT_EQ(m_settings.CreateMktUpdateInfo(), "");
    ASSERT_EQ(
        m_settings.ParseServiceXML("<Wren V=\"1\" NT=\"1\"><T ID=\"-1\" N=\"s\"><S1 ID=\"99\" L=\"XT\"/></T>"
                                   "</Wren>"),
        1);
    // With no label left there is no list, and the update then creates no file at all.
    EXPECT_EQ(m_settings.CreateMktUpdateInfo(), "") << "only the type -1";
    m_settings.UpdateMktInfo();
    EXPECT_FALSE(FileExists());
    ASSERT_EQ(m_settings.ParseServiceXML(
                  "<Wren V=\"1\" NT=\"1\"><T ID=\"-1\" N=\"s\"><S1 ID=\"99\" L=\"XT\"/></T>"
                  "<T ID=\"3\" N=\"b\"><S1 ID=\"601\" L=\"HK\"/><S1 ID=\"600\" L=\"SH\"/></T>"
                  "<T ID=\"1\" N=\"a\"><S1 ID=\"514\" L=\"SZ\"/><S1 ID=\"513\" L=\"SH\"/></T>"
                  "</Wren>"),
              1);
    // Types and services come in ascending id, not in document order: type 1 gives SH (513) and SZ
    // (514), then type 3 gives SH again (600), which is dropped, and HK (601).
    EXPECT_EQ(m_settings.CreateMktUpdateInfo(), "SH;SZ;HK");
}

TEST_F(MktInfoUpdate, AMissingFileIsCreatedWithVersion0AndTheHostIsTold)
{
    ASSERT_EQ(m_settings.ParseServiceXML(kTwoMarkets), 1);
    m_settings.UpdateMktInfo();
    EXPECT_EQ(m_settings.m_strMarketList, "SH;SZ");
    auto text = Read();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this header.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<WrenTrader V=\"0\">", 0), 0u)
        << text;
    EXPECT_NE(text.find("<MS>SH;SZ</MS>"), std::string::npos) << text;
    EXPECT_EQ(Notices(), 1);

    // The same list again: nothing to do.
    m_settings.UpdateMktInfo();
    EXPECT_EQ(Notices(), 1);
}

TEST_F(MktInfoUpdate, TheSameListInAnotherCaseLeavesTheFile)
{
    const std::string file =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<WrenTrader V=\"4\"><MS>sh;Sz</MS>"
        "</WrenTrader>";
    Write(file);
    ASSERT_EQ(m_settings.ParseServiceXML(kTwoMarkets), 1);
    m_settings.UpdateMktInfo();
    EXPECT_EQ(Read(), file);
    EXPECT_EQ(Notices(), 0);
    // The member is set even when the file needs no change.
    EXPECT_EQ(m_settings.m_strMarketList, "SH;SZ") << "the timer still queues it";
}

TEST_F(MktInfoUpdate, AChangedListReplacesMsAndKeepsTheRest)
{
    // Version 4 and the Market element are what must survive; a file written anew would carry
    // version 0 and no such element.
    Write("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<WrenTrader V=\"4\">\r\n\t<MS>HK</MS>\r\n"
          "\t<Market L=\"HK\"/>\r\n</WrenTrader>\r\n");
    ASSERT_EQ(m_settings.ParseServiceXML(kTwoMarkets), 1);
    m_settings.UpdateMktInfo();
    auto text = Read();
    EXPECT_NE(text.find("<WrenTrader V=\"4\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<MS>SH;SZ</MS>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Market L=\"HK\""), std::string::npos) << text;
    EXPECT_EQ(Notices(), 1);
}

// A file that does not parse, or has another root, is written anew with
// version 0 and the list, and the host is told; the next fetch asks version 0.
TEST_F(MktInfoUpdate, AnUnusableFileIsWrittenAnewAndTheHostIsTold)
{
    // The runtime keeps its messages across both rounds, so the expected total grows by one each
    // time. The first text breaks off inside a closing tag; the second is well formed but has the
    // wrong root.
    int notices = 0;
    for (const std::string& bad :
         {std::string("<WrenTrader V=\"4\"><MS>HK</MS"), std::string("<Other V=\"1\"/>")}) {
        SCOPED_TRACE(bad);
        Write(bad);
        // The list left by the first round is cleared so that the second starts from the same
        // state.
        m_settings.m_strMarketList.clear();
        ASSERT_EQ(m_settings.ParseServiceXML(kTwoMarkets), 1);
        testing::internal::CaptureStderr();
        m_settings.UpdateMktInfo();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("marketinfoupdate.xml"), std::string::npos);
        auto text = Read();
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<WrenTrader V=\"0\">", 0), 0u)
            << text;
        EXPECT_NE(text.find("<MS>SH;SZ</MS>"), std::string::npos) << text;
        EXPECT_EQ(Notices(), ++notices);
    }
}

TEST(MktInfoRequest, CarriesTheProductAndTheWholeList)
{
    auto record = MktInfoRequest::Build(0x01020304, "SH;SZ");
    ASSERT_EQ(record.size(), 260u);
    // The product goes first, low byte first, so 0x01020304 becomes 04 03 02 01. The length 9 is
    // those four bytes plus the five of "SH;SZ", and the added zero is the terminator.
    EXPECT_EQ(record.substr(0, 10), std::string("\x04\x03\x02\x01SH;SZ", 9) + '\0');
    std::int32_t product = 0;
    std::string list;
    ASSERT_TRUE(MktInfoRequest::Parse(record, product, list));
    EXPECT_EQ(product, 0x01020304);
    EXPECT_EQ(list, "SH;SZ");

    // The list field is at least 256 bytes: 255 characters and a terminator just fill it, giving 4
    // + 256 = 260. Beyond that the record grows, so 300 characters give 4 + 300 + 1 = 305.
    EXPECT_EQ(MktInfoRequest::Build(2, std::string(255, 'A')).size(), 260u);
    std::string longList(300, 'B');
    record = MktInfoRequest::Build(2, longList);
    EXPECT_EQ(record.size(), 305u);
    ASSERT_TRUE(MktInfoRequest::Parse(record, product, list));
    EXPECT_EQ(list, longList) << "a list over 255 bytes is carried whole";

    // Four bytes hold a product but no list, and are refused. The explicit length is needed
    // because the literal contains zeros.
    EXPECT_FALSE(MktInfoRequest::Parse(std::string("\x02\0\0\0", 4), product, list));
}

TEST_F(MktInfoUpdate, TheFirstFetchAsksVersion0AndASuccessReplacesTheFile)
{
    CFixturePeer peer(
        "answer " + kPath +
        " type=text/xml body=text:<?xml version=\"1.0\" encoding=\"gb2312\"?><WrenTrader V=\"5\">"
        "<MS>old</MS><Market L=\"SH\"/></WrenTrader>\n");
    ASSERT_EQ(m_settings.ParseServiceXML(kTwoMarkets), 1);
    // This writes the file with version 0 and the list SH;SZ, which is where the version=0 of the
    // first request comes from; its notice is the first of the two.
    m_settings.UpdateMktInfo();
    ASSERT_EQ(Notices(), 1);
    Downloader down(m_runtime);
    down.Queue(2, "SH;SZ");
    ASSERT_TRUE(down.WaitForState(CHttpDown::kDone));
    // The notice follows the write, so once it has arrived the file can be read without a race.
    ASSERT_TRUE(WaitFor([&] { return Notices() == 2; }));
    EXPECT_EQ(peer.RequestLines(), std::vector<std::string>{kPath + "?productid=2&version=0"});
    auto text = Read();
    EXPECT_NE(text.find("<WrenTrader V=\"5\">"), std::string::npos) << text;
    // The answer said "old" in MS; the saved file carries the list that was asked for instead,
    // which lets later requests match the file to their list.
    EXPECT_NE(text.find("<MS>SH;SZ</MS>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Market L=\"SH\""), std::string::npos) << text;

    // The same list in another case is not fetched again; another list is.
    down.Queue(2, "sh;SZ");
    // Time for a wrong second request to show itself before the count is checked.
    Pump(100);
    EXPECT_EQ(peer.Requests(), 1);
    down.Queue(2, "SH");
    ASSERT_TRUE(peer.WaitForRequests(2));
    // The file now holds version 5, but for SH;SZ; a request for SH alone may not use it and asks
    // from 0.
    EXPECT_EQ(peer.RequestLines()[1], kPath + "?productid=2&version=0") << "the file belongs to another list";
}

TEST_F(MktInfoUpdate, TheVersionComesFromAFileOfTheSameList)
{
    CFixturePeer peer("answer " + kPath + " body=text:<WrenTrader V=\"8\"/>\n");
    // The list in the file equals the queued one, so its V, 7, is sent as the version.
    Write("<WrenTrader V=\"7\"><MS>SH;SZ</MS></WrenTrader>");
    Downloader down(m_runtime);
    down.Queue(3, "SH;SZ");
    ASSERT_TRUE(down.WaitForState(CHttpDown::kDone));
    EXPECT_EQ(peer.RequestLines(), std::vector<std::string>{kPath + "?productid=3&version=7"});
}

TEST_F(MktInfoUpdate, EachAnswerEndsTheRequestAsItShould)
{
    struct Case
    {
        const char* name;
        std::string answer;
        std::int32_t state;
        int requests;
        bool saved;
    };
    // Done means only that no retry follows: text that is no XML and a foreign root end as kDone
    // with the old file kept. Only a missing answer or a bad status is retried, up to three
    // attempts in all. The oversized case rests on the announced length, as its body is tiny.
    const Case cases[] = {
        {"an HTML page fails at once", "type=text/html body=text:<html><body>login</body></html>",
         CHttpDown::kFailed, 1, false},
        {"no answer is tried three times", "noanswer", CHttpDown::kFailed, 3, false},
        {"a status other than 200 is tried three times", "status=500 body=text:<WrenTrader V=\"1\"/>",
         CHttpDown::kFailed, 3, false},
        {"text that is no XML counts as done", "body=text:no xml here", CHttpDown::kDone, 1, false},
        {"another root counts as done", "body=text:<Other V=\"1\"/>", CHttpDown::kDone, 1, false},
        {"an oversized answer is refused at once", "length=5000000 body=text:<WrenTrader V=\"1\">",
         CHttpDown::kFailed, 1, false},
        {"a success is saved", "body=text:<WrenTrader V=\"2\"/>", CHttpDown::kDone, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFixturePeer peer("answer " + kPath + " " + c.answer + "\n");
        const std::string file = "<WrenTrader V=\"1\"><MS>SH</MS></WrenTrader>";
        Write(file);
        // A new runtime and a new peer for each case keep notices and requests from adding up
        // across the table.
        CRecordingRuntime runtime;
        Downloader down(runtime);
        down.Queue(2, "SH");
        ASSERT_TRUE(down.WaitForState(c.state));
        // A saved answer is written and announced after its state is set.
        if (c.saved) {
            ASSERT_TRUE(WaitFor([&] { return !runtime.Sent().empty(); }));
        }
        // Leaves time for a retry or notice that should not come, so the exact counts below mean
        // something.
        Pump(50);
        EXPECT_EQ(peer.Requests(), c.requests);
        EXPECT_EQ(down.Request().attempts, c.requests);
        EXPECT_EQ(Read() != file, c.saved);
        EXPECT_EQ(runtime.Sent().size(), c.saved ? 1u : 0u);
    }
}

// Mended: the stop of a running download reported its end on the downloader
// thread, the end made a retry due and the retry started a new download just
// before the thread ended; that download was then stopped from another thread
// and its connection never freed.
TEST_F(MktInfoUpdate, StopAllEndsARunningRequestAndStartsNoOther)
{
    // The long delay keeps the request open, so StopAll surely meets it while running.
    CFixturePeer peer("answer " + kPath + " delay=30000 noanswer\n"); // holds the request
    Downloader down(m_runtime);
    down.Queue(2, "SH;SZ");
    ASSERT_TRUE(peer.WaitForRequests(1));
    ASSERT_EQ(down.Request().state, CHttpDown::kRunning);
    down.Down().StopAll();
    EXPECT_EQ(down.Down().State(), 0);
    // One attempt shows that the stop was not taken for a failure to be retried.
    EXPECT_EQ(down.Request().attempts, 1);
    EXPECT_NE(down.Request().state, CHttpDown::kRunning);
}

TEST_F(MktInfoUpdate, StopAllEndsTheThread)
{
    Downloader down(m_runtime);
    EXPECT_NE(down.Down().State(), 0);
    down.Down().StopAll();
    EXPECT_EQ(down.Down().State(), 0);
}
