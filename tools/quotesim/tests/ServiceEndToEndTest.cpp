// Services against quotesim on 127.0.0.1: the common service's subscription,
// pop-up pages and push cancel; history answers in segments landing in the
// node store byte-exact; and a withheld answer given up by the request time-out.
// The layers above the sessions are fakes; the time-out runs on a fake clock.
#include "session/CCommonService.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"

namespace {

// A service that serves history requests: the node of the request in
// segments of 100, from the version and sequence the store holds.
class CHistoryService final : public CBaseService
{
public:
    using CBaseService::CBaseService;

    void RequestHist() override
    {
        // The request carries the version and sequence already in the store, so the server is told
        // how far this client's copy of the node reaches.
        NodeInfo stored;
        Store().getSequence(Store().GetNode(historyPath), stored);
        RequestNodeDataSeg(historyPath, stored.version, stored.sequence, 100);
        SetRequestPath(historyPath);
    }
    // Sends nothing and only counts, so a test can see when the base service lets a waiting tick
    // request go.
    void RequestTick() override { ++ticks; }
    void OnReceiveNodeDataSeg(const NodePath&, const NodeInfo&, std::string_view segment) override
    {
        // Copies the bytes into a string of its own, so they can still be compared after the
        // view's buffer has gone.
        segments.emplace_back(segment);
    }
    void OnHisNodeFinished(const NodePath& path, const NodeInfo& info) override
    {
        finished.push_back(path);
        // The override replaces the base handler, so this call has to stay for the base service to
        // do its own work on a finished request.
        CBaseService::OnHisNodeFinished(path, info);
    }

    NodePath historyPath;
    std::vector<std::string> segments;
    std::vector<NodePath> finished;
    int ticks = 0;
};

std::function<bool(const QJsonObject&)> Received(int command, const char* path)
{
    // The lambda keeps the path pointer, not a copy of the text, so callers must pass a string
    // that outlives the predicate, such as a literal.
    return [command, path](const QJsonObject& l) {
        return l["dir"] == "recv" && l["cmd"] == command && l["path"] == path;
    };
}

int CountLog(const SimProcess& sim, const std::function<bool(const QJsonObject&)>& match)
{
    // Held in one local so that begin and end belong to the same list.
    auto lines = sim.Log();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), match));
}

// The fixture's records: the key, then AA AA AA and AA + key - 1.
std::string Records(std::initializer_list<std::uint32_t> keys)
{
    // Key 3, for example, gives 03 00 00 00 AA AA AA AC, the last byte being AA + 3 - 1.
    ByteWriter out;
    for (auto key : keys)
        out.U32(key).U8(0xAA).U8(0xAA).U8(0xAA).U8(static_cast<std::uint8_t>(0xAA + key - 1));
    return out.Take();
}

} // namespace

TEST(ServiceEndToEnd, CommonServiceShowsTheNewestPageAndCancelsItsPushAtStop)
{
    SimProcess sim;
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    auto& common = s.Add<CCommonService>(99);
    ASSERT_TRUE(s.Connect());

    common.Start();
    ASSERT_TRUE(WaitFor([&] { return !s.h.ui.adPages.empty(); }));
    EXPECT_EQ(s.h.ui.adPages.back(), (std::pair<std::string, int>{"<p>first notice</p>", 0}));
    EXPECT_EQ(common.m_bBasicLoaded, 1);
    auto request = sim.WaitForLog(Received(CmdNodeDataEx, "99,1"));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["nodeVersion"].toInt(), 0);
    EXPECT_EQ((*request)["sequence"].toInt(), 0);
    EXPECT_EQ((*request)["len"].toInt(), 26);
    // This predicate ignores the path, so a node request for any other node would also raise the
    // count and fail the test.
    EXPECT_EQ(
        CountLog(sim, [](const QJsonObject& l) { return l["dir"] == "recv" && l["cmd"] == CmdNodeDataEx; }),
        1);

    sim.Control("push 99,1");
    ASSERT_TRUE(WaitFor([&] { return s.h.ui.adPages.size() == 2; }));
    EXPECT_EQ(s.h.ui.adPages.back().first, "<p>second notice</p>");

    common.Stop();
    ASSERT_TRUE(WaitFor([&] { return CountLog(sim, Received(CmdRemovePush, "99,1")) == 1; }));
    // Counted without the path: once the cancel for 99,1 has been logged, it must be the only one
    // the simulator received.
    EXPECT_EQ(
        CountLog(sim, [](const QJsonObject& l) { return l["dir"] == "recv" && l["cmd"] == CmdRemovePush; }),
        1);
}

TEST(ServiceEndToEnd, SegmentedHistoryAnswersLandByteExactAndFinishTheRequest)
{
    SimProcess sim;
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    auto& growing = s.Add<CHistoryService>(513);
    auto& records = s.Add<CHistoryService>(515);
    // RequestHist reads historyPath, so both paths are set before any history request is added.
    growing.historyPath = NodePath{513, 5, 1};
    records.historyPath = NodePath{515, 1, 3, 0};
    ASSERT_TRUE(s.Connect());
    growing.Start();
    records.Start();

    growing.AddHistRequest(600000, 61443, 0);
    growing.SetTickRequest(600000); // waits for the history request
    records.AddHistRequest(600001, 61443, 0);
    // Both services share one connection to the simulator, so the test waits for both to finish
    // and assumes no order between them.
    ASSERT_TRUE(WaitFor([&] { return growing.finished.size() == 1 && records.finished.size() == 1; }));

    EXPECT_EQ(s.ReadAll(growing.historyPath), "ABCDEFGHIJKL");
    EXPECT_EQ(s.Info(growing.historyPath), (NodeInfo{2, 12, 0x5000000, 0, 0}));
    // The newest bytes arrive first: IJKL is the first segment but ends the stored data, so the
    // store must place each segment in front of the ones before it to read back ABCDEFGHIJKL.
    EXPECT_EQ(growing.segments, (std::vector<std::string>{"IJKL", "EFGH", "ABCD", ""}));
    EXPECT_EQ(growing.ticks, 1) << "the finished request let the waiting one go";

    EXPECT_EQ(s.ReadAll(records.historyPath), Records({1, 2, 3, 4, 5, 6}));
    // The sequence of 6 matches the six records read back, and the last field is their size of 8
    // bytes: a four-byte key and four data bytes.
    EXPECT_EQ(s.Info(records.historyPath), (NodeInfo{7, 6, 0x1090000, 100, 8}));
    EXPECT_EQ(records.m_nRequestState, 0);
    EXPECT_EQ(records.segments.size(), 4u);
}

TEST(ServiceEndToEnd, WithheldAnswerIsFinishedByTheRequestTimeOut)
{
    SimProcess sim({"--hold", "105"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    auto& service = s.Add<CHistoryService>(513);
    service.historyPath = NodePath{513, 5, 1};
    ASSERT_TRUE(s.Connect());
    service.Start();
    service.AddHistRequest(600000, 61443, 0);
    service.SetTickRequest(600000);
    // Waits until the simulator has logged the request as held, so the time-out is tested on a
    // request that did reach the server.
    ASSERT_TRUE(WaitFor([&] {
        return CountLog(sim, [](const QJsonObject& l) { return l["event"] == "held" && l["cmd"] == 105; }) >
               0;
    }));

    // Tests both sides of the limit: one millisecond short of it the history request is still
    // current, and the next millisecond ends it. OnCutTimer is called by hand because moving the
    // fake clock is a separate step from checking it.
    s.h.clock.Advance(CBaseService::kRequestTimeoutMs - 1);
    service.OnCutTimer();
    EXPECT_EQ(service.m_nRequestState, CBaseService::kHistRequest);
    s.h.clock.Advance(1);
    service.OnCutTimer();
    EXPECT_EQ(service.m_nRequestState, CBaseService::kTickRequest)
        << "given up; the waiting request went out";
    EXPECT_EQ(service.ticks, 1);
    // Giving up does not pass through OnHisNodeFinished, so code that relies on that callback
    // hears nothing of a request that timed out.
    EXPECT_TRUE(service.finished.empty());
    EXPECT_EQ(s.ReadAll(service.historyPath), "");
}
