// The external quote library as the program wires it: start-up registers the
// content services, the kelvanor files name type 8888 and its markets, the
// start gate starts the type, and the simulated library (beside the program
// folder) delivers both code tables and a quote to the host; at exit the
// library is quit once.
#include "app/tests/WiredWindow.h"
#include "services/content/tests/KelvanorTestSupport.h"
#include "session/CServiceType.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

using namespace app_test;
using namespace kelvanor_test;

namespace {

constexpr int kLocalPartnerType = 8888;
constexpr int kPartnerServer = 888801; // the first server of the directory list
constexpr std::uint16_t kMarketWH = 0x4857;
constexpr std::uint16_t kMarketSQ = 0x5153;

// A stock's code: its index in the market's table above the market code.
std::int32_t Code(std::uint16_t index, std::uint16_t market)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(index) << 16) | market);
}

} // namespace

TEST(KelvanorEndToEnd, TheGateStartsTheLibrarysMarketsAndTheExitQuitsItOnce)
{
    CHostFolder host;
    host.Install(MarketsFixture("quote SQ 1 1409275845 4.5 4.6 4.9 4.4 4.75 1200 5000 0 "
                                "4.7 4.69 4.68 4.67 4.66 1 2 3 4 5 4.8 4.81 4.82 4.83 4.84 6 7 8 9 10\n"));
    ASSERT_TRUE(WriteSettingsFile(host.Program() + "/kelvanor.xml",
                                  "<kelvanor name=\"Partner\" autorun=\"1\"><WH name=\"wh\"/><SQ "
                                  "name=\"sq\"/></kelvanor>"));
    CRecordingHostSender sent;
    {
        WiredWindow wired(1, host.Program());
        wired.settings.Session().host = &sent;
        ASSERT_EQ(wired.settings.ReadKelvanorSettings(), 1);
        // The directory list names the partner's server.
        ASSERT_EQ(wired.settings.ReadKelvanorServices(
                      "<servers><server name=\"k1\" ip=\"127.0.0.1\" port=\"7709\" type=\"1\"/></servers>"),
                  1);
        CServiceType* type = wired.settings.GetServiceType(kLocalPartnerType);
        ASSERT_NE(type, nullptr);
        ASSERT_EQ(type->m_mapService.size(), 2u) << "WH and SQ, made by the registered factory";

        // The start manager lets the markets start one after the other, on its own tick.
        wired.startManager.SetTickPeriod(0);
        // The partner's server as the status page's Start on its row names it
        // (the type chooses only among servers that the speed test measured).
        wired.dlg->StartServiceType(kLocalPartnerType, kPartnerServer);
        EXPECT_EQ(type->m_bStarted, 1);
        ASSERT_TRUE(WaitFor([&] { return sent.messages.size() >= 3; }, 30000));
        const std::vector<TaggedFrame> frames = TaggedFrames(sent);
        std::set<std::uint16_t> tables;
        const TaggedFrame* quote = nullptr;
        for (const TaggedFrame& frame : frames) {
            if (frame.kind == kHostFrameSnapshot) {
                quote = &frame;
                continue;
            }
            if (!frame.Values('M').empty())
                tables.insert(*JoinBitPairSplit16(Bytes(frame.Values('M')[0])));
        }
        EXPECT_EQ(tables, (std::set<std::uint16_t>{kMarketWH, kMarketSQ})) << "both code tables";
        ASSERT_NE(quote, nullptr);
        EXPECT_EQ(Nibbles(quote->Values('F')[0]), Code(1, kMarketSQ));
        EXPECT_FLOAT_EQ(Decimal(quote->Values('N')[0]), 4.75f);
        EXPECT_EQ(host.Calls("DRInit"), 1);
        EXPECT_EQ(host.Calls("DRQuit"), 0);

        // The host's quit: the types stop, then start-up's counterpart quits the library.
        wired.settings.StopAll();
        wired.wiring->AtExit();
        wired.wiring.reset();
    }
    EXPECT_EQ(host.Calls("DRQuit"), 1);
    EXPECT_EQ(CDRQuoteLink::Existing(), nullptr);
}
