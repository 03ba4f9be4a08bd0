// The host's requests of the content services through the host-command router
// (CWrenStockDriver) to the real services on a loopback session: each request
// type reaches its service, which asks the server for the node the request
// names.
#include "hostlink/wire/ReSendRequest.h"
#include "platform/Registry.h"
#include "services/content/CIMService.h"
#include "services/content/CServerCalcService.h"
#include "services/content/CTJIndexService.h"
#include "services/content/CTopServices.h"
#include "services/content/CZT4Service.h"
#include "services/content/tests/ContentTestSupport.h"
#include "settings/CWrenStockDriver.h"
#include "settings/tests/ServiceMapSettings.h"

#include <map>

using namespace content_test;

namespace {

// Members are built from the top down and destroyed in reverse. The folder must precede the
// registry opened on its path, and the driver goes before the services, catalogue and registry it
// was given pointers or references to.
struct RoutingRig
{
    CServiceHarness s;
    CTempFolder folder;
    platform::Registry registry{folder.Path()};
    CServiceMapSettings catalogue;
    std::unique_ptr<CWrenStockDriver> driver;
    std::vector<std::string> refusals;

    RoutingRig()
    {
        Add<CTJIndexService>(2062);
        Add<CTop3Service>(2061);
        Add<CZT4Service>(2063);
        Add<CServerCalcService>(2064);
        Add<CIMService>(2058);
        // The label supplies the market part of the volume difference path: "SH" packs to 0x4853,
        // low byte 'S' (0x53) and high byte 'H' (0x48).
        auto& market = s.Kind(14); // the market of the volume differences
        market.SetLabel("SH");
        catalogue.services[14] = &market;
        CWrenStockDriver::Peers peers;
        peers.sendToHost = [](const std::string&) { return 1; };
        peers.registry = &registry;
        peers.programFolder = folder.Path();
        peers.quit = [] {};
        driver = std::make_unique<CWrenStockDriver>(catalogue, peers);
        // rfind with position 0 is a prefix test, so only lines that begin with "refused" are kept
        // for the check at the end of the test.
        driver->SetLogObserver([this](const std::string& line) {
            if (line.rfind("refused", 0) == 0)
                refusals.push_back(line);
        });
        EXPECT_TRUE(s.Connect(kSessionWaitMs));
        for (const auto& [id, service] : catalogue.services)
            if (id != 14)
                service->Start();
        // Requests caused by starting the services must arrive now, or the first step would count
        // them as its own.
        Settle();
    }
    template <class T> void Add(std::int32_t id)
    {
        ContentDeps deps;
        deps.clock = &s.h.clock;
        catalogue.services[id] = &s.Add<T>(id, deps);
    }
    // The node requests the server received during `step`, once `expected` arrived.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        // The count taken before the step marks where its requests begin. The wait ends at the
        // expected number, then Settle gives surplus requests time to arrive, so the result can be
        // longer than expected and fail an exact comparison. After a timeout it is shorter. With 0
        // expected, only Settle waits.
        const auto before = NodeRequests(s).size();
        step();
        WaitRequests(s, before + expected);
        Settle();
        const auto all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    std::vector<NodePath> Paths(std::int32_t type, const std::string& record, std::size_t expected)
    {
        std::vector<NodePath> paths;
        for (const auto& request : After([&] { driver->xReSend(type, record); }, expected))
            paths.push_back(request.path);
        return paths;
    }
    CBaseService& Service(int id) { return *catalogue.services.at(id); }
};

NodePath Text600000()
{
    // The text follows as two characters per part, first character in the low byte: "60" is 0x36,
    // 0x30 and gives 0x3036, and each "00" gives 0x3030.
    return NodePath{2064, 2, 0x3036, 0x3030, 0x3030};
}

} // namespace

TEST(HostRequestRouting, EachRequestTypeReachesItsContentService)
{
    RoutingRig rig;
    // The rights that open the services' requests: ranking code 9, the
    // server-computed content's rights 1 and 2, the mine's agent 7.
    rig.After([&] { rig.Service(2061).ProcessHostRequest(1, 9); }, 4);
    // These results are dropped. Running each grant through After drains the requests it causes,
    // so they don't appear among the paths of the routed requests below.
    rig.After([&] { rig.Service(2064).ProcessHostRequest(1, 1); }, 5);
    rig.After([&] { rig.Service(2064).ProcessHostRequest(1, 2); }, 0);
    rig.After([&] { rig.Service(2058).ProcessHostRequest(1, 7); }, 2);

    EXPECT_EQ(rig.Paths(51, resend::BuildSingleStock("SH000001", 5), 1),
              (std::vector<NodePath>{{2062, 1, 0, 1, 0}}))
        << "the index day history of SH000001, market selector 1";
    EXPECT_EQ(rig.Paths(25, resend::BuildTimeRange(100, 200), 1), (std::vector<NodePath>{{2061, 9, 0xF319}}))
        << "the ranking's range list";
    EXPECT_EQ(rig.Paths(41, resend::BuildSingleStock("SZ000001", 0), 2),
              (std::vector<NodePath>{CZT4Service::StockPath(770, 1, 0xFFFF),
                                     CZT4Service::StockPath(770, 1, 0xFFFE)}))
        << "the indicator's current stock, once and with push";
    EXPECT_EQ(rig.Paths(40, resend::BuildLabelList({"SH600000"}), 1),
              (std::vector<NodePath>{CZT4Service::StockPath(769, 600000, 0xFFFE)}))
        << "an indicator stock with push";
    EXPECT_EQ(rig.Paths(56, resend::BuildTextKey("600000"), 1), (std::vector<NodePath>{Text600000()}))
        << "the text-keyed records of 600000";
    // After the market label come the same three parts as in Text600000, because the code is again
    // sent as text.
    EXPECT_EQ(rig.Paths(59, resend::BuildSingleStock("SH600000", 0), 1),
              (std::vector<NodePath>{{2064, 1, 5, 0x4853, 0x3036, 0x3030, 0x3030, 61443}}))
        << "the day volume difference of SH600000";
    const auto mine = rig.After([&] { rig.driver->xGetInfoMine("SH600000", -1, 7); }, 1);
    ASSERT_EQ(mine.size(), 1u);
    // Here the code is a number split into words, low word first: 600000 is 0x927C0, giving 0x27C0
    // and 0x0009.
    EXPECT_EQ(mine[0].path, (NodePath{2058, 7, 513, 0x27C0, 0x0009, 0xFFFF})) << "SH600000's item list";
    // The streamed message is evaluated only when the expectation fails, so front() is not reached
    // on an empty list.
    EXPECT_TRUE(rig.refusals.empty()) << rig.refusals.front();
}
