// The host's command handlers with recording neighbours: product switches,
// the compatibility values of older hosts, the status answers, and the
// refusals.
#include "DriverTestSupport.h"
#include "foundation/core/ByteReader.h"
#include "hostlink/wire/HostMessages.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace drivertest;
using platform::RegistryHive;

namespace {

// Products 121 and 123 are checked under this key, product 131 under the next one.
constexpr const char* kSkylarkKey = "SOFTWARE\\Skylark R&D\\System";
constexpr const char* kTambergKey = "SOFTWARE\\Tamberg\\System";

// Builds the command and parses it again, so the driver gets a record that went through the wire
// form. A failed parse is noted with EXPECT, since the fatal ASSERT macros work only in functions
// returning void, and an empty record is returned.
HostInfoRecord HostInfo(std::int32_t product, const std::string& build, const std::string& name = "Wren Host")
{
    auto parsed = ParseHostCommand(BuildHostInfoCommand(product, "p8", "p28", build, name));
    EXPECT_TRUE(parsed.command.has_value());
    return parsed.command ? parsed.command->hostInfo : HostInfoRecord{};
}

bool Has(const Events& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Decodes one answer and checks its code on the way. An answer that cannot be parsed fails the
// test and gives -99, which is none of the values the callers expect, so they fail too instead of
// reading an empty optional.
std::int32_t ReplyValue(const std::string& message, std::int32_t code)
{
    auto reply = ParseHostReply(message);
    EXPECT_TRUE(reply.has_value());
    if (!reply)
        return -99;
    EXPECT_EQ(reply->code, code);
    return reply->value;
}

} // namespace

// For product 66 the start ends after "init": no tabs and no download list. They follow when the
// host user arrives, as a later test shows. The absent hive file proves that no registry value was
// written.
TEST(CWrenStockDriver, HostInformationOfProduct66StartsNoPagesAndTellsTheHost)
{
    CDriverHarness h;
    h.driver->xSetWtInfo(HostInfo(66, "70415"));
    EXPECT_EQ(h.events, (Events{"hostinfo 66 Wren Host", "title Wren Host", "init"}));
    ASSERT_EQ(h.sent.size(), 1u);
    // The length is given because the message holds NUL bytes, at which a plain literal would end.
    // The four bytes are the number 6, lowest byte first.
    EXPECT_EQ(h.sent[0], std::string("\x06\x00\x00\x00", 4));
    EXPECT_FALSE(std::filesystem::exists(h.registry.FilePath(RegistryHive::CurrentUser)));
    EXPECT_EQ(h.settings.keptRecord.size(), HostInfoRecord::kKeptSize);
}

// The lists differ by what is added: product 0 stops after "init", product 2 goes on with tabs and
// download list, and 1561 and 1562 also set the placement. None of the four sends the host a
// message, unlike product 66.
TEST(CWrenStockDriver, ProductsSteerPagesServerListAndNoticePlacement)
{
    struct Case
    {
        std::int32_t product;
        Events events;
    };
    const std::vector<Case> cases = {
        {0, {"hostinfo 0 Wren Host", "title Wren Host", "init"}},
        {2, {"hostinfo 2 Wren Host", "title Wren Host", "init", "tabs", "download list 0"}},
        {1561,
         {"hostinfo 1561 Wren Host", "title Wren Host", "init", "tabs", "download list 0", "placement 2"}},
        {1562,
         {"hostinfo 1562 Wren Host", "title Wren Host", "init", "tabs", "download list 0", "placement 2"}},
    };
    for (const auto& c : cases) {
        CDriverHarness h;
        h.driver->xSetWtInfo(HostInfo(c.product, "80000"));
        EXPECT_EQ(h.events, c.events) << "product " << c.product;
        EXPECT_TRUE(h.sent.empty());
    }
}

// Only certain products with an old enough build get the values. The limits lie between
// neighbouring rows: 70415 still counts for 123 and 70416 does not, 70209 still counts for 131 and
// 70210 does not. An empty build counts as old for 121, while products 2 and 124 get nothing.
TEST(CWrenStockDriver, OlderHostsFindTheDriverInTheRegistry)
{
    struct Case
    {
        std::int32_t product;
        const char* build;
        int values; // written under both keys together
    };
    const std::vector<Case> cases = {
        {123, "70415", 8}, {121, "70415", 8}, {123, "70416", 0}, {121, "", 8},
        {131, "70209", 5}, {131, "70210", 0}, {2, "1", 0},       {124, "70415", 0},
    };
    for (const auto& c : cases) {
        CDriverHarness h;
        h.driver->xSetWtInfo(HostInfo(c.product, c.build));
        // The expected path is the program folder without its last seven characters.
        const std::string appPath = h.folder.Path().substr(0, h.folder.Path().size() - 7);
        int found = 0;
        // Counts the values present under both keys. One key can add at most five, four texts and
        // one number, so the 8 of products 121 and 123 needs both keys, and the 5 of product 131
        // is a full set.
        for (const char* key : {kSkylarkKey, kTambergKey}) {
            for (const char* name : {"Version", "appPath", "Build", "Product"})
                found += h.registry.ReadString(RegistryHive::CurrentUser, key, name) ? 1 : 0;
            found += h.registry.ReadDword(RegistryHive::CurrentUser, key, "ProductID") ? 1 : 0;
        }
        EXPECT_EQ(found, c.values) << c.product << " build " << c.build;
        if (c.values == 0)
            continue;
        const char* key = c.product == 131 ? kTambergKey : kSkylarkKey;
        EXPECT_EQ(h.registry.ReadString(RegistryHive::CurrentUser, key, "Version"), "5.0");
        EXPECT_EQ(h.registry.ReadString(RegistryHive::CurrentUser, key, "appPath"), appPath);
        EXPECT_EQ(h.registry.ReadString(RegistryHive::CurrentUser, key, "Build"), c.build);
        EXPECT_EQ(h.registry.ReadDword(RegistryHive::CurrentUser, key, "ProductID"),
                  static_cast<std::uint32_t>(c.product));
        if (c.product == 131) {
            EXPECT_EQ(h.registry.ReadString(RegistryHive::CurrentUser, key, "Product"),
                      "\xb4\xe4\xd3\xf1\xb0\xe6");
        }
        EXPECT_TRUE(Has(h.events, "tabs")) << "the start goes on";
    }
}

// A hive that another member of the folder's group replaced by a pipe (whose
// open held the start before) is not read nor written: one line says so, not
// one for each of the values, and the start goes on.
TEST(CWrenStockDriver, AHiveThatIsNoPlainFileIsLoggedOnceAndTheStartGoesOn)
{
    // A reader that opens a pipe with nobody at the other end normally waits, so a start that
    // opened this hive could hang. The pipe therefore has to be in place before the driver runs.
    CDriverHarness h;
    const std::string hive = h.registry.FilePath(RegistryHive::CurrentUser);
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/mkfifo", {hive}));
    const logcheck::CLogLines lines;
    h.driver->xSetWtInfo(HostInfo(123, "70415"));
    EXPECT_TRUE(Has(h.events, "tabs")) << "the start goes on";
    const std::string& log = lines.Since();
    std::size_t count = 0;
    // Moving on by one character after each hit finds every mention of the path, so a second line
    // about the same hive would raise the count above 1.
    for (std::size_t at = log.find(hive); at != std::string::npos; at = log.find(hive, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_NE(log.find(hive + " is no regular file"), std::string::npos) << log;
    // The pipe must still be there, which shows that the driver did not put a file of its own in
    // its place. symlink_status looks at the entry without opening it.
    EXPECT_EQ(std::filesystem::symlink_status(hive).type(), std::filesystem::file_type::fifo);
}

TEST(CWrenStockDriver, ShortProgramFolderSkipsTheRegistryValuesButStarts)
{
    // "/opt" has four characters, fewer than the seven that are cut off for appPath, so no values
    // are written although product and build qualify. The events are the ordinary ones of a start.
    CDriverHarness h("/opt");
    h.driver->xSetWtInfo(HostInfo(123, "70415"));
    EXPECT_FALSE(h.registry.ReadString(RegistryHive::CurrentUser, kSkylarkKey, "Version"));
    EXPECT_EQ(h.events,
              (Events{"hostinfo 123 Wren Host", "title Wren Host", "init", "tabs", "download list 0"}));
}

// The build text holds line breaks and what looks like a section with a value. It must come back
// byte for byte under its own name and must not show up as a key "Evil" of its own.
TEST(CWrenStockDriver, HostTextsGoIntoTheRegistryAsData)
{
    CDriverHarness h;
    h.driver->xSetWtInfo(HostInfo(123, "7\r\n[Evil]\nX=1"));
    EXPECT_EQ(h.registry.ReadString(RegistryHive::CurrentUser, kSkylarkKey, "Build"), "7\r\n[Evil]\nX=1");
    EXPECT_FALSE(h.registry.ReadString(RegistryHive::CurrentUser, "Evil", "X"));
}

// The second call repeats only "quit": stopping the services is done once, while the quit itself
// is passed on each time.
TEST(CWrenStockDriver, QuitStopsEverythingOnceAndQuitsEachTime)
{
    CDriverHarness h;
    h.driver->xStock_Quit();
    h.driver->xStock_Quit(); // the host-alive check repeats it
    EXPECT_EQ(h.events, (Events{"stop all", "quit", "quit"}));
}

// The hold is asked on each call. Held calls record nothing and do not use up the single "stop
// all", which still comes with the first quit that is let through. The lambda captures the flag by
// reference, so changing it later takes effect.
TEST(CWrenStockDriver, AHoldingQuitHoldKeepsTheDriverRunning)
{
    CDriverHarness h;
    bool holds = true;
    h.driver->SetQuitHold([&] { return holds; });
    h.driver->xStock_Quit();
    h.driver->xStock_Quit(); // the vanished host repeats it
    EXPECT_TRUE(h.events.empty());
    holds = false;
    h.driver->xStock_Quit();
    EXPECT_EQ(h.events, (Events{"stop all", "quit"}));
}

TEST(CWrenStockDriver, StatusQueriesAnswerTheStartedFlagAndTheDownload)
{
    CDriverHarness h;
    h.driver->xQueryStarted();
    h.window.started = 1;
    h.window.downloading = 1;
    h.driver->xQueryStarted();
    h.driver->xQueryDownloading();
    // Both flags are still 1 at this point, so the zeros in the last two answers come from the
    // missing window and not from its state.
    h.driver->SetMainWindow(nullptr);
    h.driver->xQueryStarted();
    h.driver->xQueryDownloading();
    ASSERT_EQ(h.sent.size(), 5u);
    for (const auto& message : h.sent)
        EXPECT_EQ(message.size(), HostReply::kSize);
    EXPECT_EQ(ReplyValue(h.sent[0], 107), 0) << "before any start";
    EXPECT_EQ(ReplyValue(h.sent[1], 107), 1);
    EXPECT_EQ(ReplyValue(h.sent[2], 108), 1);
    EXPECT_EQ(ReplyValue(h.sent[3], 107), 0) << "no main window";
    EXPECT_EQ(ReplyValue(h.sent[4], 108), 0);
}

// The password must reach both the window that signs in and the settings, but no log line; the one
// line written names the user alone.
TEST(CWrenStockDriver, HostUserOfProduct10001SignsInAndOnlyTheNameIsLogged)
{
    CDriverHarness h;
    h.settings.product = 10001;
    h.driver->xSetInfoUserPass("alice", "s3cret-pw");
    EXPECT_EQ(h.events, (Events{"hide window", "user alice", "sign in alice"}));
    EXPECT_EQ(h.window.signInPassword, "s3cret-pw");
    EXPECT_EQ(h.settings.storedPassword, "s3cret-pw");
    ASSERT_EQ(h.log.size(), 1u);
    EXPECT_EQ(h.log[0], "CWrenStockDriver::xSetInfoUserPass  User:alice\r\n");
    for (const auto& line : h.log)
        EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

// Product 66 picks up here the pages that its host information left out. Products 2 and 0 ignore
// the host user, and their calls leave no event.
TEST(CWrenStockDriver, HostUserOfProduct66ContinuesTheStartAndOthersAreIgnored)
{
    CDriverHarness h;
    h.settings.product = 66;
    h.driver->xSetInfoUserPass("bob", "pw");
    EXPECT_EQ(h.events, (Events{"user bob", "read list", "tabs", "download list 0"}));
    h.events.clear();
    h.settings.product = 2;
    h.driver->xSetInfoUserPass("bob", "pw");
    h.settings.product = 0;
    h.driver->xSetInfoUserPass("bob", "pw");
    EXPECT_TRUE(h.events.empty());
    // A password the settings refuse stops the step there.
    h.settings.product = 10001;
    // The user name is stored before the password is tried, so "user bob" is still recorded, while
    // "sign in" is missing.
    h.settings.acceptPassword = false;
    h.driver->xSetInfoUserPass("bob", "pw");
    EXPECT_EQ(h.events, (Events{"hide window", "user bob"}));
}

// Refusal takes both conditions together: "SH" with -1 is dropped, but a full label with -1 and
// "SH" with 0 both get through.
TEST(CWrenStockDriver, InformationMineRefusesAShortLabelWithANegativeValue)
{
    CDriverHarness h;
    h.Add<CContentService>(2058, "IM");
    h.driver->xGetInfoMine("SH", -1, 5);
    EXPECT_TRUE(h.events.empty());
    h.driver->xGetInfoMine("SH600000", -1, 5);
    h.driver->xGetInfoMine("SH", 0, 5);
    EXPECT_EQ(h.events, (Events{"2058 mine -1 5 SH600000", "2058 mine 0 5 SH"}));
}

TEST(CWrenStockDriver, InformationMineOfAnotherKindIsRefusedWithALine)
{
    CDriverHarness h;
    // The service exists and has the right id, so the request fails on its kind and not on a
    // missing service.
    h.Add<CPlainService>(2058, "IM");
    h.driver->xGetInfoMine("SH600000", 1, 5);
    EXPECT_TRUE(h.events.empty());
    ASSERT_EQ(h.log.size(), 1u);
    EXPECT_EQ(h.log[0].rfind("refused: ", 0), 0u);
}

// Three calls fail in different ways, by a stopped market, an unknown stock and a label too short
// to hold a market, and leave neither event nor log line. The last call shows that the time is
// passed on as the trace value.
TEST(CWrenStockDriver, TradeDataTracesTheStockOfARunningMarket)
{
    CDriverHarness h;
    h.Add<CPlainService>(513, "SH").AddStock("600000", 600000);
    h.Add<CPlainService>(514, "SZ", false).AddStock("000001", 1);
    h.driver->xGetTradeData("SZ000001", 5); // not running
    h.driver->xGetTradeData("SH999999", 5); // unknown stock
    h.driver->xGetTradeData("S", 5);
    EXPECT_TRUE(h.events.empty());
    EXPECT_TRUE(h.log.empty()) << "nothing is logged";
    h.driver->xGetTradeData("SH600000", 93000);
    EXPECT_EQ(h.events, (Events{"513 trace 600000 value 93000"}));
    EXPECT_EQ(h.log, (Events{"code:600000;time:93000\r\n"}));
}

// Resetting sets the resend mark and empties the set of served ticks together. The stopped market
// keeps both as they were, so its one entry is still there.
TEST(CWrenStockDriver, MarketResetMarksTheRunningMarketForAWholeResend)
{
    CDriverHarness h;
    auto& sh = h.Add<CPlainService>(513, "SH");
    auto& sz = h.Add<CPlainService>(514, "SZ", false);
    sh.m_setTickServed = {1, 2};
    sz.m_setTickServed = {3};
    h.driver->xResetMarket("SH");
    h.driver->xResetMarket("SZ");
    EXPECT_EQ(sh.m_bResendMarket, 1);
    EXPECT_TRUE(sh.m_setTickServed.empty());
    EXPECT_EQ(sz.m_bResendMarket, 0);
    EXPECT_EQ(sz.m_setTickServed.size(), 1u);
}

TEST(CWrenStockDriver, SmallCommandsReachTheirPlaces)
{
    CDriverHarness h;
    h.driver->SetPriorMkt("SZ");
    h.driver->xSetupReceiver(1);
    h.driver->xSetupReceiver(0);
    h.driver->xStock_deleteDataDir();
    h.driver->xGetNodeInfo();
    // The length is needed for the NUL bytes in the first four bytes. The settings must keep the
    // record whole, those bytes included, so the same eight bytes are compared below.
    h.driver->xSetMarketLst(std::string("\x08\x00\x00\x00LIST", 8));
    h.driver->xSetInfoDirLst("dirs");
    h.driver->xSetAppSubNameKey("sub");
    EXPECT_EQ(h.events, (Events{"prior SZ", "show window", "hide window", "delete downloaded data",
                                "delete data file"}));
    EXPECT_EQ(h.settings.marketList, std::string("\x08\x00\x00\x00LIST", 8));
    EXPECT_EQ(h.settings.infoDirs, "dirs");
    EXPECT_EQ(h.settings.subNameKey, "sub");
}

// The first call finds no service and the second a stopped one, and together they leave two boxes.
// Once the service runs, the window opens and the number of boxes stays at 2.
TEST(CWrenStockDriver, MessageWindowOnlyWhileTheGroupInformationServiceRuns)
{
    CDriverHarness h;
    h.driver->xShowInfoWnd();
    auto& group = h.Add<CPlainService>(2049, "GI", false);
    h.driver->xShowInfoWnd();
    EXPECT_EQ(h.prompt.boxes.size(), 2u);
    group.m_bRunning = 1;
    h.driver->xShowInfoWnd();
    EXPECT_EQ(h.events, (Events{"message window"}));
    EXPECT_EQ(h.prompt.boxes.size(), 2u);
}

// Compared with the list for product 2 above, "title" and "tabs" are missing, while "download list
// 0" remains and so does not depend on the window. The receiver switch and request 1003 leave no
// event either.
TEST(CWrenStockDriver, WithoutAMainWindowItsStepsAreSkipped)
{
    CDriverHarness h;
    h.driver->SetMainWindow(nullptr);
    h.driver->xSetWtInfo(HostInfo(2, "1"));
    h.driver->xSetupReceiver(1);
    h.driver->xReSend(1003, "");
    EXPECT_EQ(h.events, (Events{"hostinfo 2 Wren Host", "init", "download list 0"}));
}

// The host's build text is the host's own bytes: the line that logs it shows
// them escaped and bounded.
TEST(CWrenStockDriver, TheHostsBuildTextIsLoggedEscapedOnOneLine)
{
    CDriverHarness h;
    const logcheck::CLogLines log;
    // The same marker "w1:" goes into the build text and into the check, so the line that is
    // examined is the one that carries this text.
    h.driver->xSetWtInfo(HostInfo(66, logcheck::Hostile("w1:", 100)));
    log.ExpectOneEscapedLine("w1:");
}
