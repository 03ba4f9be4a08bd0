// The link to the external quote library: loading and its checks, the connect
// count, the callback's threads, the answers' bounds, status notices.
#include "services/content/DRBlocks.h"
#include "services/content/KelvanorTime.h"
#include "services/content/tests/KelvanorTestSupport.h"

#include <cstring>
#include <thread>

using namespace kelvanor_test;

namespace {

// The receive window's queue drained as the event loop would.
void Drain(CDRQuoteLink& link)
{
    // Runs on the test's own thread, so a test decides when queued answers are handled and can
    // look at the state before that.
    link.Window().GetDataFromList();
}

} // namespace

// ---------------------------------------------------------------------------
// Loading

TEST(CDRQuoteLink, FirstStartConnectsOnceSecondCountsLastStopQuits)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture());
    auto& wh = k.AddService("WH");
    auto& sq = k.AddService("SQ");
    wh.Start();
    // The count is of connected markets, not of calls into the library: the second start raises it
    // to 2 while DRInit and DRConnectServer stay at one call each.
    EXPECT_EQ(k.link.ConnectCount(), 1);
    sq.Start();
    EXPECT_EQ(k.link.ConnectCount(), 2);
    EXPECT_EQ(k.host.Calls("DRInit"), 1);
    EXPECT_EQ(k.host.Calls("DRConnectServer"), 1);
    EXPECT_EQ(k.link.ServerId(), kServerId);
    // One market is still counted, so the library must stay loaded; the stop that brings the count
    // to 0 is the one that quits and unloads it.
    wh.Stop();
    EXPECT_EQ(k.host.Calls("DRQuit"), 0);
    EXPECT_TRUE(k.link.Dll().IsLoaded());
    sq.Stop();
    EXPECT_EQ(k.host.Calls("DRQuit"), 1);
    EXPECT_FALSE(k.link.Dll().IsLoaded());
    // The function pointers are cleared with the unload, as they would otherwise point into code
    // that is no longer mapped.
    EXPECT_EQ(k.link.Dll().DRAskData, nullptr);
    EXPECT_EQ(k.link.ConnectCount(), 0);
    // The user (never the password) reaches the library's connect.
    auto log = k.host.CallLog();
    EXPECT_TRUE(Contains(log, "\"address\":\"127.0.0.1\",\"port\":7709,\"user\":\"alice\""));
}

TEST(CDRQuoteLink, InitBlockCarriesTokenMessageCallbackAndContext)
{
    DRInitBlock block;
    block.identification = 0x11223344;
    block.token = 0xA1B2C3D4;
    // The two 64-bit arguments use a different value for each byte, so a swapped pair or a wrong
    // byte order shows up in the comparison.
    auto bytes = block.CallBytes(0x0102030405060708ull, 0x1112131415161718ull);
    // Little-endian and without padding: 2 + 5 bytes, then identification at offset 7, token at 11
    // and the message number 0x2AFD at 15, which makes 19; the two 8-byte values bring it to 35.
    // The length is given explicitly because the text contains zero bytes.
    const std::string expected("\x01\x20"
                               "\0\0\0\0\0"
                               "\x44\x33\x22\x11"
                               "\xD4\xC3\xB2\xA1"
                               "\xFD\x2A\0\0"
                               "\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x18\x17\x16\x15\x14\x13\x12\x11",
                               35);
    EXPECT_EQ(bytes, expected);
    // Bytes is the same block without the two 64-bit values, hence the first 19 bytes.
    EXPECT_EQ(block.Bytes(), expected.substr(0, 19));
}

TEST(CDRQuoteLink, AskBlockLayout)
{
    DRAskBlock block;
    block.market = kWH;
    block.index = 3;
    block.period = 2;
    block.start = 0xAABBCCDD;
    // After 7 leading bytes come market, index and period with 2 bytes each, start with 4, and 4
    // bytes left at zero: 7 + 6 + 4 + 4 = 21.
    const std::string expected("\x01\x25\x01\x01\0\0\0"
                               "\x57\x48\x03\0\x02\0"
                               "\xDD\xCC\xBB\xAA"
                               "\0\0\0\0",
                               21);
    EXPECT_EQ(block.Bytes(), expected);
    auto back = DRAskBlock::Parse(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->index, 3);
    // One byte short of 21 is refused rather than parsed in part.
    EXPECT_FALSE(DRAskBlock::Parse(expected.substr(0, 20)).has_value());
}

TEST(CDRQuoteLink, PackDRDateKeepsHourAndMinute)
{
    // The clock has the minute in bits 0 to 5 and the hour from bit 6, so this is 15:05. The
    // packed value keeps both there and adds the day from bit 11, the month from bit 16 and the
    // year from bit 20.
    const std::uint32_t clock = 5 | (15u << 6);
    const auto packed = PackDRDate(20140829, clock);
    EXPECT_EQ(packed & 0x3F, 5u);
    EXPECT_EQ((packed >> 6) & 0x1F, 15u);
    EXPECT_EQ((packed >> 11) & 0x1F, 29u);
    EXPECT_EQ((packed >> 16) & 0xF, 8u);
    EXPECT_EQ(packed >> 20, 2014u);
    // With all clock bits set, the 11 bits of hour and minute must come through unchanged.
    EXPECT_EQ(PackDRDate(20141231, 0xFFFFFFFF) & 0x7FF, 0x7FFu);
}

TEST(CDRQuoteLink, RegistryValueNamesTheLibraryWhenNoneIsBesideTheProgram)
{
    CKelvanorHarness k;
    // Installed in a folder other than the program's, so the registry value is the only way to
    // find it.
    auto path = k.host.Install(MarketsFixture(), KELVANORSIM_PATH, k.host.Other());
    k.registry.values["SOFTWARE\\zaravEza|Driver"] = path;
    std::string reason;
    EXPECT_EQ(k.link.Dll().Locate(&reason), path);
    EXPECT_TRUE(k.link.Connect(kWH, kServerId, "127.0.0.1", 7709));
    // Counted for that folder alone, which proves that the copy named by the registry was the one
    // initialised.
    EXPECT_EQ(k.host.Calls("DRInit", k.host.Other()), 1);
    // A library beside the program wins over the registry.
    k.host.Install(MarketsFixture());
    // Locate searches afresh and reports the file beside the program even though the other copy is
    // loaded at this point.
    EXPECT_EQ(k.link.Dll().Locate(&reason), k.host.Tickpump() + "/libkelvanor.so");
}

TEST(CDRQuoteLink, RefusesFilesThatAreNotSafeToLoad)
{
    // Each row breaks one rule and names the part of the log that must explain the refusal, so a
    // row cannot pass because some other check failed first.
    struct Case
    {
        const char* what;
        unsigned fileMode;
        unsigned folderMode;
        const char* driver; // registry value; null: the library beside the program
        const char* reason; // part of the logged reason
    };
    const Case cases[] = {
        {"file 0666", 0666, 0755, nullptr, "writable by group or others"},
        {"file 0775", 0775, 0755, nullptr, "writable by group or others"},
        {"folder 0777", 0755, 0777, nullptr, "folder is writable by others"},
        {"relative Driver", 0755, 0755, "Tickpump/libkelvanor.so", "not an absolute path"},
        {"bare Driver", 0755, 0755, "libkelvanor.so", "not an absolute path"},
        {"no library", 0755, 0755, "", "no library beside the program folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CKelvanorHarness k;
        // Rows with a registry value install nothing; the others install a library and then change
        // the mode of the file and of its folder, which exist only after Install.
        if (c.driver) {
            k.registry.values["SOFTWARE\\zaravEza|Driver"] = c.driver;
        } else {
            auto path = k.host.Install(MarketsFixture());
            SetMode(path, c.fileMode);
            SetMode(k.host.Tickpump(), c.folderMode);
        }
        std::string log =
            CapturedLog([&] { EXPECT_FALSE(k.link.Connect(kWH, kServerId, "127.0.0.1", 7709)); });
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("cannot load DRDriver dll"), std::string::npos);
        EXPECT_FALSE(k.link.Dll().IsLoaded());
        // A refused file must leave no trace: nothing loaded, no market counted and DRInit not
        // called.
        EXPECT_EQ(k.link.ConnectCount(), 0);
        EXPECT_EQ(k.host.Calls("DRInit"), 0);
        SetMode(k.host.Tickpump(), 0755);
    }
}

// CheckFile judges facts handed to it, so owners such as root or a stranger can be tried without
// creating files that belong to them.
TEST(CDRQuoteLink, OwnerRuleOfTheFileCheck)
{
    const unsigned me = 1000;
    auto file = [](unsigned owner, unsigned mode, bool regular = true) {
        platform::FileFacts facts;
        facts.regular = regular;
        facts.owner = owner;
        facts.mode = mode;
        return facts;
    };
    platform::FileFacts folder;
    folder.directory = true;
    folder.owner = 0;
    folder.mode = 0775; // a group-writable folder is acceptable; others may not write
    struct Case
    {
        platform::FileFacts file;
        bool accepted;
    };
    // The file must belong to the user (1000 here) or to root (0), and neither group nor others
    // may write to it. 0644 passes, so the execute bit is not required; 1001 is refused even with
    // 0755, and so is anything that is not a regular file.
    const Case cases[] = {
        {file(me, 0755), true},         {file(0, 0755), true},   {file(1001, 0755), false},
        {file(me, 0644), true},         {file(me, 0757), false}, {file(me, 0775), false},
        {file(me, 0755, false), false},
    };
    // CheckFile returns the reason for a refusal, so an empty text means the file is accepted.
    for (const auto& c : cases)
        EXPECT_EQ(CDRQuoteDll::CheckFile(&c.file, &folder, me).empty(), c.accepted)
            << "owner " << c.file.owner << " mode " << std::oct << c.file.mode;
    auto mine = file(me, 0755);
    platform::FileFacts open = folder;
    open.mode = 0777;
    EXPECT_FALSE(CDRQuoteDll::CheckFile(&mine, &open, me).empty());
    // Missing facts, for the folder or for the file, count as a refusal and not as nothing to
    // check.
    EXPECT_FALSE(CDRQuoteDll::CheckFile(&mine, nullptr, me).empty());
    EXPECT_FALSE(CDRQuoteDll::CheckFile(nullptr, &folder, me).empty());
}

TEST(CDRQuoteLink, LoadFailureBoxShownOnceUntilALoadSucceeds)
{
    CKelvanorHarness k;
    EXPECT_FALSE(k.link.Connect(kWH, kServerId, "127.0.0.1", 7709));
    // The second market fails in the same way but must not bring up a second box; the flag belongs
    // to the link, not to the market.
    EXPECT_FALSE(k.link.Connect(kSQ, kServerId, "127.0.0.1", 7709));
    ASSERT_EQ(k.h.ui.messages.size(), 1u);
    EXPECT_EQ(k.h.ui.messages[0], "cannot load DRDriver dll");
    k.host.Install(MarketsFixture());
    EXPECT_TRUE(k.link.Connect(kWH, kServerId, "127.0.0.1", 7709));
    // Releasing the only market unloads the library. Without this the next Connect would reuse the
    // loaded copy and not notice that the file is gone.
    k.link.Release(kWH);
    std::filesystem::remove(k.host.Tickpump() + "/libkelvanor.so");
    EXPECT_FALSE(k.link.Connect(kWH, kServerId, "127.0.0.1", 7709));
    // The successful load in between armed the box again, so this failure shows the second one.
    EXPECT_EQ(k.h.ui.messages.size(), 2u);
}

TEST(CDRQuoteLink, MissingExportsTakeTheFailurePaths)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture(), KELVANORSIM_NOASK_PATH);
    // DRAskData and DRQuit are absent from this library, but connecting needs neither, so it
    // succeeds.
    EXPECT_TRUE(k.link.Connect(kWH, kServerId, "127.0.0.1", 7709));
    EXPECT_NE(k.link.Dll().DRInit, nullptr);
    EXPECT_EQ(k.link.Dll().DRAskData, nullptr);
    EXPECT_EQ(k.link.Dll().DRQuit, nullptr);
    EXPECT_NE(k.link.Dll().DRConnect, nullptr);
    EXPECT_NE(k.link.Dll().DRGetInfo, nullptr);
    // A missing export has to end in false here, not in a call through a null pointer.
    EXPECT_FALSE(k.link.AskData(DRAskBlock{}.Bytes()));
    // Without DRQuit the last release only frees it (the library joins its thread on unloading).
    k.link.Release(kWH);
    EXPECT_FALSE(k.link.Dll().IsLoaded());
}

// ---------------------------------------------------------------------------
// The count (faults: a failed connect was released too; Load loaded again)

TEST(CDRQuoteLink, FailedConnectCountsNothingAndItsReleaseQuitsNothing)
{
    CKelvanorHarness k;
    // The first fixture line makes DRInit fail, so the connect ends before DRConnectServer and the
    // market is not counted.
    k.host.Install("init 0\n" + MarketsFixture());
    EXPECT_FALSE(k.link.Connect(kWH, kServerId, "127.0.0.1", 7709));
    EXPECT_EQ(k.link.ConnectCount(), 0);
    EXPECT_EQ(k.host.Calls("DRConnectServer"), 0);
    // The failed start leaves the library loaded; the next Connect calls DRInit on the same copy
    // instead of loading another.
    EXPECT_TRUE(k.link.Dll().IsLoaded());
    const auto path = k.link.Dll().Path();
    k.host.WriteFixture("init 1\n" + MarketsFixture());
    EXPECT_TRUE(k.link.Connect(kSQ, kServerId, "127.0.0.1", 7709));
    EXPECT_EQ(k.link.Dll().Path(), path); // the loaded library was reused
    EXPECT_EQ(k.link.ConnectCount(), 1);
    k.link.Release(kWH); // the failed one: SQ keeps the library
    EXPECT_EQ(k.host.Calls("DRQuit"), 0);
    EXPECT_TRUE(k.link.Dll().IsLoaded());
    EXPECT_EQ(k.link.ConnectCount(), 1);
    k.link.Release(kSQ);
    // The first release of SQ took the count from 1 to 0 and quit the library. These repeats find
    // no counted market, so they must neither quit again nor push the count below 0.
    k.link.Release(kSQ);
    k.link.Release(kWH);
    EXPECT_EQ(k.host.Calls("DRQuit"), 1);
    EXPECT_EQ(k.link.ConnectCount(), 0);
    // Connecting again loads and initialises again.
    EXPECT_TRUE(k.link.Connect(kSQ, kServerId, "127.0.0.1", 7709));
    // One call that failed, one on the same loaded copy, and one after the unload and reload.
    EXPECT_EQ(k.host.Calls("DRInit"), 3);
}

TEST(CDRQuoteLink, ExitQuitsTheLibraryBeforeFreeingIt)
{
    // Declared outside the inner block so that its call log can still be read once the link is
    // gone.
    CHostFolder host;
    host.Install(MarketsFixture());
    {
        CSessionHarness h;
        // Declared after the harness and therefore destroyed before it, while the context it was
        // given still exists. No Release is called: the destructor itself has to quit the library.
        CDRQuoteLink link;
        link.SetContext(&h.context);
        link.Dll().SetProgramFolder(host.Program());
        ASSERT_TRUE(link.Connect(kWH, kServerId, "127.0.0.1", 7709));
        ASSERT_EQ(host.Calls("DRConnectServer"), 1);
    }
    EXPECT_EQ(host.Calls("DRQuit"), 1);
}

// ---------------------------------------------------------------------------
// The callback

TEST(CDRQuoteLink, PushesFromTheLibrarysThreadArriveThroughTheQueue)
{
    CKelvanorHarness k;
    k.host.Install(
        MarketsFixture("status 2 \"linked\"\n"
                       "quote WH 1 1409275845 1.1 1.2 1.3 1.0 1.25 100 200 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
                       "1 1 1 1 1\n"));
    auto& wh = k.AddService("WH");
    k.AddService("SQ").Start();
    wh.Start();
    // Both services run before the wait; the three messages are the two code tables and the
    // snapshot with the one WH quote.
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 3; }));
    auto frames = TaggedFrames(k.h.host);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].subType, 1); // WH's code table
    EXPECT_EQ(frames[0].count, 2);
    EXPECT_EQ(frames[1].subType, 1); // SQ's
    EXPECT_EQ(frames[2].kind, kHostFrameSnapshot);
    EXPECT_EQ(frames[2].count, 1);
    EXPECT_TRUE(Contains(k.h.settings.rows, "8888|888801|" + Gbk("接收数据") + "|Kelvanor One"));
    // The lookup key is the market text followed by the label. The code has the market in its low
    // half, 0x57 for W and 0x48 for H, and the stock's index in the high half, here 0.
    EXPECT_EQ(wh.GetStkInfoByLabel("WHEURUSD").code, 0x4857);
}

TEST(CDRQuoteLink, WithoutAnInitialisedLibraryEveryAnswerIsDropped)
{
    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    k.link.Register(kWH, &wh);
    // The block is well formed and its market registered, so nothing but the token can be the
    // reason for dropping it.
    auto block = QuotesBlock(kWH, {Quote{0, 1409275845, {}}});
    // No library initialised: every token is wrong.
    EXPECT_EQ(CDRQuoteLink::Callback(k.link.ContextId(), 7, 0x2AFD, 0x2201, block.data(),
                                     static_cast<std::int32_t>(block.size())),
              0);
    EXPECT_TRUE(k.h.host.messages.empty());
}

TEST(CDRQuoteLink, DropsWhatTheLibraryMustNotSend)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture("fault no-answer\n"));
    auto& wh = k.AddService("WH");
    wh.Start();
    // The code table still arrives with this fixture. It is awaited and cleared so that any later
    // message must come from the direct calls below.
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 1; }));
    k.h.host.messages.clear();
    const auto token = k.link.ActiveToken();
    // The token must not be zero, or the row with a zero token would carry the right one.
    ASSERT_NE(token, 0u);
    auto quotes = QuotesBlock(kWH, {Quote{0, 1409275845, {}}});
    const auto size = static_cast<std::int32_t>(quotes.size());
    struct Case
    {
        const char* what;
        std::uint64_t context;
        std::uint32_t token;
        std::uint32_t message;
        const void* block;
        std::int32_t length;
        const char* logged;
    };
    // Each row spoils one argument of an otherwise valid call, and the valid call after the loop
    // shows that the remaining arguments were right. The last row is just one byte short of what
    // its record count needs.
    const Case cases[] = {
        {"unknown receiver", k.link.ContextId() + 1000, token, 0x2AFD, quotes.data(), size,
         "unknown receiver"},
        {"wrong token", k.link.ContextId(), token + 1, 0x2AFD, quotes.data(), size, "wrong token"},
        {"zero token", k.link.ContextId(), 0, 0x2AFD, quotes.data(), size, "wrong token"},
        {"other message", k.link.ContextId(), token, 0x2AFE, quotes.data(), size, "message 0x2afe"},
        {"null lParam", k.link.ContextId(), token, 0x2AFD, nullptr, size, "without a block"},
        {"negative length", k.link.ContextId(), token, 0x2AFD, quotes.data(), -1, "without a block"},
        {"shorter than head", k.link.ContextId(), token, 0x2AFD, quotes.data(), 10,
         "shorter than their head"},
        {"shorter than count", k.link.ContextId(), token, 0x2AFD, quotes.data(), size - 1, "1 records need"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t result = -1;
        auto log = CapturedLog([&] {
            result = CDRQuoteLink::Callback(c.context, c.token, c.message, 0x2201, c.block, c.length);
        });
        // Matching the logged text makes sure that the intended check caught the call, and not an
        // earlier one.
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_TRUE(k.h.host.messages.empty());
    }
    // The same block, whole and correct, goes through.
    EXPECT_EQ(CDRQuoteLink::Callback(k.link.ContextId(), token, 0x2AFD, 0x2201, quotes.data(), size), 1);
    EXPECT_EQ(k.h.host.messages.size(), 1u);
}

TEST(CDRQuoteLink, AnswersFromAnotherThreadAreCopiedAndQueued)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture("fault no-answer\n"));
    auto& wh = k.AddService("WH");
    wh.Start();
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 1; }));
    k.h.host.messages.clear();
    const auto token = k.link.ActiveToken();
    std::int32_t result = 0;
    std::thread other([&] {
        // The block dies with the call: the link must have copied it.
        auto quotes = QuotesBlock(kWH, {Quote{0, 1409275845, {}}});
        result = CDRQuoteLink::Callback(k.link.ContextId(), token, 0x2AFD, 0x2201, quotes.data(),
                                        static_cast<std::int32_t>(quotes.size()));
        // Overwrites the block once the callback has returned. If the link had kept only the
        // pointer, the drain below would meet these bytes instead of the quote.
        std::memset(quotes.data(), 0x55, quotes.size());
    });
    // Joining first makes it correct to read result here without a lock, and it guarantees that
    // the callback is over before the queue is looked at.
    other.join();
    // 1 means accepted, which is not the same as handled: the frame appears only after the drain.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(k.h.host.messages.empty()); // not handled on the library's thread
    Drain(k.link);
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    EXPECT_EQ(Decode(k.h.host.messages[0].first).count, 1);
}

TEST(CDRQuoteLink, AnswerInsideDRAskDataIsQueuedAndFinishesTheRequestLater)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture("answers inline\n"
                                  "tick WH 1 1409275845 1.5 10 15\n"));
    auto& wh = k.AddService("WH");
    wh.Start();
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 1; }));
    k.h.host.messages.clear();
    // The index sits in the high half and the market in the low half, so this is stock 1 of WH,
    // the one the tick line above belongs to.
    std::vector<std::int32_t> codes{0x10000 | kWH};
    wh.SetTraceList(codes, 0);
    // The request stays in the service's queue although the library has answered already, because
    // the answer waits in the link's queue. Handling it inside DRAskData would finish a request
    // while it is still being made.
    EXPECT_EQ(wh.m_queue.size(), 1u); // answered inside DRAskData, converted later
    EXPECT_TRUE(k.h.host.messages.empty());
    Drain(k.link);
    EXPECT_TRUE(wh.m_queue.empty());
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    auto frame = Decode(k.h.host.messages[0].first);
    EXPECT_EQ(frame.subType, 256);
    EXPECT_EQ(frame.count, 2);
}

TEST(CDRQuoteLink, CallbackAfterReleaseIsDropped)
{
    CKelvanorHarness k;
    k.host.Install(
        MarketsFixture("quote WH 1 1409275845 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"
                       "fault after-quit\n"));
    auto& wh = k.AddService("WH");
    wh.Start();
    // The code table and the pushed quote have both arrived by now, so after the clear only the
    // late callback could add a message.
    ASSERT_TRUE(WaitFor([&] { return k.h.host.messages.size() >= 2; }));
    k.h.host.messages.clear();
    auto log = CapturedLog([&] { wh.Stop(); });
    EXPECT_EQ(k.host.Calls("DRQuit"), 1);
    // Counted while the library is unloaded (its threads may be joined under
    // the loader's lock then) and told once it is gone.
    EXPECT_NE(log.find("1 answers of the released library were dropped"), std::string::npos) << log;
    // A late answer is told in the summary alone and not also reported as one with a wrong token.
    EXPECT_EQ(log.find("with a wrong token dropped"), std::string::npos) << log;
    // The library's own log shows that the callback returned 0, so the caller learns that its
    // answer was refused.
    EXPECT_TRUE(Contains(k.host.CallLog(), "{\"callback\":\"0x2201\",\"length\":131,\"result\":0}"));
    // Draining proves that the late answer was not left in the queue for later.
    Drain(k.link);
    EXPECT_TRUE(k.h.host.messages.empty());
}

// ---------------------------------------------------------------------------
// The answers' bounds

TEST(CDRQuoteLink, HistoryItemSizesAndBounds)
{
    // 96 bytes, exactly the largest copy below, 3 records of 32 bytes.
    std::vector<char> records(32 * 3, 'r');
    struct Case
    {
        std::uint16_t period;
        std::int32_t count;
        const void* address;
        bool accepted;
        std::size_t size;
    };
    // An item has a head of 6 bytes for market, index and period, then the records: 16 bytes each
    // for period 3, 32 each for 0 and 1, none for 7. Three records of period 3 give 6 + 48 = 54. A
    // null address is accepted when there is nothing to copy, as with count 0 or period 7, and
    // refused for period 2 with 2 records. The count may be 1,000,000 but not one more; period 7
    // tests this without needing memory for the records.
    const Case cases[] = {
        {3, 3, records.data(), true, 6 + 16 * 3},
        {1, 3, records.data(), true, 6 + 32 * 3},
        {0, 2, records.data(), true, 6 + 32 * 2},
        {7, 3, records.data(), true, 6},
        {3, 0, nullptr, true, 6},
        {7, 1'000'000, nullptr, true, 6},
        {7, 1'000'001, nullptr, false, 0},
        {3, -1, records.data(), false, 0},
        {2, 2, nullptr, false, 0},
    };
    for (const auto& c : cases) {
        std::string item, error;
        auto ok =
            CDRQuoteLink::BuildHistoryItem(HistoryBlock(kWH, 4, c.period, c.count, c.address), item, &error);
        EXPECT_EQ(ok, c.accepted) << c.period << "/" << c.count << ": " << error;
        if (ok) {
            EXPECT_EQ(item.size(), c.size);
            // The head is compared with one built from the same market, index and period, so the
            // fields must keep both order and width.
            EXPECT_EQ(item.substr(0, 6), HistoryItem(kWH, 4, c.period, ""));
        }
    }
    // A block cut to 24 bytes is refused, and the null in place of the error text shows that a
    // caller may leave the reason out.
    std::string item;
    EXPECT_FALSE(
        CDRQuoteLink::BuildHistoryItem(HistoryBlock(kWH, 4, 3, 0, nullptr).substr(0, 24), item, nullptr));
}

TEST(CDRQuoteLink, PeriodSevenItemIsDroppedAndUnregisteredMarketsAreIgnored)
{
    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    // Only WH is registered and no library is loaded; the messages are handed straight to the
    // link's handlers.
    k.link.Register(kWH, &wh);
    // Five inputs that must send nothing: a WH item of period 7, an item and a code table of the
    // unregistered SQ, and a WH code table and a WH quotes block without entries.
    k.link.OnWindowData(0x2501, HistoryItem(kWH, 0, 7, ""));
    k.link.OnWindowData(0x2501, HistoryItem(kSQ, 0, 3, TickRecords({{1409275845, 1.5f, 1, 1}})));
    k.link.OnDllMessage(0x2131, CodeTableBlock("SQ", 8, {}, {{"au", "Gold"}}));
    k.link.OnDllMessage(0x2131, CodeTableBlock("WH", 8, {}, {}));
    k.link.OnDllMessage(0x2201, QuotesBlock(kWH, {}));
    EXPECT_TRUE(k.h.host.messages.empty());
    // The same record as the one ignored for SQ, now for WH. It goes through, so the silence
    // before was not due to the record.
    k.link.OnWindowData(0x2501, HistoryItem(kWH, 0, 3, TickRecords({{1409275845, 1.5f, 1, 1}})));
    EXPECT_EQ(k.h.host.messages.size(), 1u);
}

TEST(CDRQuoteLink, CodeTableSessionsCutToFiveAndTextsStayInTheirFields)
{
    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    k.link.Register(kWH, &wh);
    // Five sessions are filled in while the block built below announces 7, so the link has to cut
    // the count before reading them.
    std::vector<std::pair<int, int>> five{{100, 200}, {300, 400}, {500, 600}, {700, 800}, {900, 1000}};
    // The market text fills its 24 bytes, the label its 10, the name its 34:
    // none of them ends inside its field. Guard bytes follow the block.
    auto block = CodeTableBlock(std::string("WH") + std::string(22, 'm'), 0, five,
                                {{"ABCDEFGHIJ", std::string(34, 'n')}}, 7);
    // The guard text stands directly behind the block, while the view handed over ends at the
    // block. Reading a text on to a zero byte would pull the guard into the result.
    std::string memory = block + "GUARDGUARD";
    std::string log =
        CapturedLog([&] { k.link.OnDllMessage(0x2131, std::string_view(memory.data(), block.size())); });
    EXPECT_NE(log.find("7 sessions cut to 5"), std::string::npos);
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    auto frame = Decode(k.h.host.messages[0].first);
    // Each time is written with four digits and the sessions follow each other without a
    // separator, so 100 to 200 becomes 0100-0200.
    EXPECT_EQ(frame.Values('T').at(0), "0100-02000300-04000500-06000700-08000900-1000");
    // The host's frame gets shortened texts, 9 of the 10 label characters and 31 of the 34 in the
    // name, whereas the stored label below keeps all 10.
    EXPECT_EQ(frame.Values('L').at(0), "ABCDEFGHI");
    EXPECT_EQ(frame.Values('N').at(0), std::string(31, 'n'));
    EXPECT_EQ(frame.payload.find("GUARD"), std::string::npos);
    auto info = wh.GetStkInfo(kWH);
    EXPECT_EQ(info.label, "ABCDEFGHIJ");
    EXPECT_EQ(info.prefix, "WHmmmmm");
    // The lookup uses the whole 24-character market text before the label, not the 7 characters
    // kept as prefix.
    EXPECT_EQ(wh.GetStkInfoByLabel("WH" + std::string(22, 'm') + "ABCDEFGHIJ").code, kWH);
    // A table shorter than its stock count is dropped.
    k.h.host.messages.clear();
    // One byte less than the single stock needs. The whole table is dropped; no shorter one is
    // sent in its place.
    log = CapturedLog([&] { k.link.OnDllMessage(0x2131, block.substr(0, block.size() - 1)); });
    EXPECT_NE(log.find("1 stocks need 100 bytes"), std::string::npos) << log;
    EXPECT_TRUE(k.h.host.messages.empty());
}

// ---------------------------------------------------------------------------
// Status notices

TEST(CDRQuoteLink, StatusNoticesShowStateAndRemark)
{
    struct Case
    {
        std::int32_t code;
        const char* state;  // UTF-8, empty: nothing shown
        const char* remark; // UTF-8
    };
    // Codes 0 and 1 put the state in front of the notice's text, 3 shows the text alone, and 2
    // ignores it and shows another one. Codes outside 0 to 3 show nothing.
    const Case cases[] = {
        {0, "登录失败", "登录失败：bad user"},
        {1, "登录失败", "登录失败：bad user"},
        {2, "接收数据", "Kelvanor One"},
        {3, "重新连接", "bad user"},
        {4, "", ""},
        {-1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CKelvanorHarness k;
        // The comma operator installs the library first and tests only the result of Connect; the
        // extra parentheses keep the macro from taking the comma as a separator between arguments.
        ASSERT_TRUE((k.host.Install(MarketsFixture()), k.link.Connect(kWH, kServerId, "x", 1)));
        k.link.OnDllMessage(0x2801, StatusBlock(c.code, "bad user"));
        if (!*c.state) {
            EXPECT_TRUE(k.h.settings.rows.empty());
            EXPECT_TRUE(k.h.settings.logPage.empty());
            continue;
        }
        ASSERT_EQ(k.h.settings.rows.size(), 1u);
        EXPECT_EQ(k.h.settings.rows[0], "8888|888801|" + Gbk(c.state) + "|" + Gbk(c.remark));
        ASSERT_EQ(k.h.settings.logPage.size(), 1u);
        EXPECT_EQ(k.h.settings.logPage[0], Gbk(c.remark));
    }
}

TEST(CDRQuoteLink, UnterminatedStatusTextEndsWithItsBlock)
{
    CKelvanorHarness k;
    std::string memory = StatusBlock(3, "lost", false) + "GUARD";
    // 8 bytes are the 4-byte code and the four letters of the text. With no zero byte inside, the
    // text must end where the view ends, before the guard.
    k.link.OnDllMessage(0x2801, std::string_view(memory.data(), 8));
    ASSERT_EQ(k.h.settings.rows.size(), 1u);
    // The second field is 0 because no Connect was made here; after a connect it reads 888801.
    EXPECT_EQ(k.h.settings.rows[0], "8888|0|" + Gbk("重新连接") + "|lost");
    // Three bytes cannot hold the code, so the notice is ignored and the number of rows stays at
    // 1.
    k.link.OnDllMessage(0x2801, std::string_view(memory.data(), 3));
    EXPECT_EQ(k.h.settings.rows.size(), 1u);
}

// ---------------------------------------------------------------------------
// Secrets

TEST(CDRQuoteLink, PasswordAndIdentificationReachNoLog)
{
    CKelvanorHarness k;
    k.host.Install(MarketsFixture("status 1 \"refused\"\nstatus 2 \"ok\"\n"));
    auto& wh = k.AddService("WH");
    // The capture spans start, status notices, a data request and stop, so all of these steps are
    // searched for the strings below.
    std::string log = CapturedLog([&] {
        wh.Start();
        WaitFor([&] { return k.h.settings.rows.size() >= 3; });
        std::vector<std::int32_t> codes{kWH};
        wh.SetTraceList(codes, 0);
        wh.Stop();
    });
    // Without a real connect the password would not have been used, and finding it nowhere would
    // prove nothing.
    ASSERT_EQ(k.host.Calls("DRConnectServer"), 1);
    std::string simLog;
    for (const auto& line : k.host.CallLog())
        simLog += line + "\n";
    // Each string is looked for in three places: the captured log, the library's own call log and
    // the log page shown to the user.
    const std::string secrets[] = {kPassword, "13572468", "324478056", "68245713"};
    for (const auto& secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(simLog.find(secret), std::string::npos) << secret;
        for (const auto& line : k.h.settings.logPage)
            EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    }
}
