// The limit-up indicator service: the host's stocks asked for one at a time
// in key order (each head once), the current stock's one-time node, the
// pushes cancelled at a change and at the stop, and the three frames.
#include "services/content/CZT4Service.h"

#include "services/content/tests/ContentTestSupport.h"

#include <algorithm>
#include <cstring>

using namespace content_test;

namespace {

constexpr std::uint16_t kZt4Sid = 2063;

std::string Key(const char* label)
{
    std::string key(label);
    key.resize(12, '\0');
    return key;
}

NodePath Push(std::int32_t market, std::int32_t code)
{
    return CZT4Service::StockPath(market, code, 0xFFFE);
}
NodePath Once(std::int32_t market, std::int32_t code)
{
    return CZT4Service::StockPath(market, code, 0xFFFF);
}

Request R(std::int32_t command, const NodePath& path)
{
    return Request{command, 0, 0, path};
}

std::vector<Request> Removals(const CServiceHarness& s)
{
    std::vector<Request> removals;
    for (const auto& packet : s.peer.packets)
        if (Int32At(packet, 8) == 104)
            removals.push_back(DecodeRequest(packet));
    return removals;
}

std::string Records(int count)
{
    ByteWriter out;
    for (int i = 0; i < count; ++i) {
        out.I32(100 + i);
        out.F32(1.0f + i);
        out.F32(2.0f + i);
        out.F32(3.0f + i);
        out.F32(4.0f + i);
    }
    return out.Take();
}

struct Zt4Rig
{
    CServiceHarness s;
    CZT4Service* service = nullptr;

    Zt4Rig()
    {
        ContentDeps deps;
        deps.clock = &s.h.clock;
        service = &s.Add<CZT4Service>(kZt4Sid, deps);
        EXPECT_TRUE(s.Connect());
        service->Start();
        WaitRequests(s, 2);
    }
    // The node requests (102, 103) a step sends.
    std::vector<Request> After(const std::function<void()>& step)
    {
        const auto before = NodeRequests(s).size();
        step();
        // Under load a request can take a while to reach the peer: wait until
        // nothing more arrives.
        auto count = NodeRequests(s).size();
        for (;;) {
            Pump(150);
            const auto now = NodeRequests(s).size();
            if (now == count)
                break;
            count = now;
        }
        const auto all = NodeRequests(s);
        std::vector<Request> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        for (auto& r : sent)
            r.version = r.sequence = 0;
        return sent;
    }
    void Add(std::initializer_list<std::pair<const char*, ILimitUpIndicatorRequests::Stock>> stocks)
    {
        ILimitUpIndicatorRequests::StockMap map;
        for (const auto& [label, stock] : stocks)
            map[Key(label)] = stock;
        service->AddSorrel4(map);
        Settle();
    }
};

const ILimitUpIndicatorRequests::Stock kSH600000{769, 600000};
const ILimitUpIndicatorRequests::Stock kSZ000001{770, 1};
const ILimitUpIndicatorRequests::Stock kSZ300001{770, 300001};

} // namespace

TEST(CZT4Service, StartAsksForBothMarketNodesWithPush)
{
    Zt4Rig rig;
    const auto requests = NodeRequests(rig.s);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, 103);
    EXPECT_EQ(requests[0].path, (NodePath{kZt4Sid, 1, 0xFFFF}));
    EXPECT_EQ(requests[1].path, (NodePath{kZt4Sid, 2, 0xFFFF}));
}

// Each head is asked for once: answers of other stocks (pushes of stocks
// already asked for, the current stock's one-time answer) ask for nothing
// again; the next head goes out after its predecessor's answer.
TEST(CZT4Service, StocksAreAskedForOneAtATimeInKeyOrderEachOnce)
{
    Zt4Rig rig;
    EXPECT_EQ(rig.After([&] {
        rig.Add({{"SZ300001", kSZ300001}, {"SH600000", kSH600000}, {"SZ000001", kSZ000001}});
    }),
              std::vector<Request>{R(103, Push(769, 600000))});
    EXPECT_EQ(rig.After([&] {
        rig.service->AddSorrel4({{Key("SH600000"), kSH600000}});
    }),
              std::vector<Request>{});

    EXPECT_EQ(rig.After([&] { Answer(*rig.service, Push(769, 600000), Records(1)); }),
              std::vector<Request>{R(103, Push(770, 1))});
    // A second push of the first stock while the second is outstanding: nothing asked again.
    EXPECT_EQ(rig.After([&] { Answer(*rig.service, Push(769, 600000), Records(2), 2, 2); }),
              std::vector<Request>{});
    // The current stock set while stocks wait only waits.
    EXPECT_EQ(rig.After([&] { rig.service->SetCurrentStock(1, 770); }), std::vector<Request>{});
    // An invalid-node notice counts as the answer.
    EXPECT_EQ(rig.After([&] { rig.service->ReceiveInvalidNode(Push(770, 1)); }),
              std::vector<Request>{R(103, Push(770, 300001))});
    // The last answer makes SZ000001 current: its one-time node, and no second
    // push, since it is in the requested set (looked up by market and code).
    EXPECT_EQ(rig.After([&] { Answer(*rig.service, Push(770, 300001), Records(1)); }),
              std::vector<Request>{R(102, Once(770, 1))});
    EXPECT_TRUE(rig.service->Waiting().empty());
    EXPECT_EQ(rig.service->Requested().size(), 3u);
}

TEST(CZT4Service, AnUnansweredHeadIsPassedAfterThirtySeconds)
{
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        Zt4Rig rig;
        auto feed = QuoteFeed(rig.s, session.live);
        rig.Add({{"SH600000", kSH600000}, {"SZ000001", kSZ000001}});
        rig.service->SetCurrentStock(1, 770);
        feed.Run(CZT4Service::kHeadTimeoutMs - 1);
        EXPECT_EQ(rig.After([&] { rig.service->CheckTimeOut(); }), std::vector<Request>{});
        feed.Run(1);
        EXPECT_EQ(rig.After([&] { rig.service->CheckTimeOut(); }),
                  std::vector<Request>{R(103, Push(770, 1))});
        feed.Run(CZT4Service::kHeadTimeoutMs);
        EXPECT_EQ(rig.After([&] { rig.service->CheckTimeOut(); }),
                  std::vector<Request>{R(102, Once(770, 1))});
    }
}

// The current stock's own push is cancelled at the next change only when the
// set does not want it, and at the stop.
TEST(CZT4Service, TheCurrentStocksOwnPushIsCancelledAtAChangeAndAtTheStop)
{
    Zt4Rig rig;
    EXPECT_EQ(rig.After([&] { rig.service->SetCurrentStock(600036, 769); }),
              (std::vector<Request>{R(102, Once(769, 600036)), R(103, Push(769, 600036))}));
    EXPECT_EQ(rig.After([&] { rig.service->SetCurrentStock(600036, 769); }), std::vector<Request>{});
    rig.Add({{"SZ000001", kSZ000001}});
    Answer(*rig.service, Push(770, 1), Records(1));
    EXPECT_EQ(rig.After([&] { rig.service->SetCurrentStock(1, 770); }),
              std::vector<Request>{R(102, Once(770, 1))});
    WaitFor([&] { return !Removals(rig.s).empty(); });
    EXPECT_EQ(Removals(rig.s), std::vector<Request>{R(104, Push(769, 600036))});

    // A current stock of the set keeps the set's push at the next change.
    EXPECT_EQ(rig.After([&] { rig.service->SetCurrentStock(600519, 769); }),
              (std::vector<Request>{R(102, Once(769, 600519)), R(103, Push(769, 600519))}));
    EXPECT_EQ(Removals(rig.s).size(), 1u);
    rig.service->Stop();
    WaitFor([&] { return Removals(rig.s).size() >= 5; });
    Settle();
    const auto removals = Removals(rig.s);
    EXPECT_EQ(removals, (std::vector<Request>{R(104, Push(769, 600036)), R(104, NodePath{kZt4Sid, 1, 0xFFFF}),
                                              R(104, NodePath{kZt4Sid, 2, 0xFFFF}), R(104, Push(770, 1)),
                                              R(104, Push(769, 600519))}));
}

// Mended: the saved push's stock was read from the wrong components of its
// path, so it was never found in the set and its push was cancelled at the
// next change although the host had added the stock to its set since.
TEST(CZT4Service, ACurrentStockAddedToTheSetKeepsItsPushWhenAnotherBecomesCurrent)
{
    Zt4Rig rig;
    const ILimitUpIndicatorRequests::Stock sh600036{769, 600036};
    EXPECT_EQ(rig.After([&] { rig.service->SetCurrentStock(600036, 769); }),
              (std::vector<Request>{R(102, Once(769, 600036)), R(103, Push(769, 600036))}));
    EXPECT_EQ(rig.After([&] {
        rig.Add({{"SH600036", sh600036}});
    }),
              std::vector<Request>{R(103, Push(769, 600036))});
    Answer(*rig.service, Push(769, 600036), Records(1));
    EXPECT_EQ(rig.After([&] { rig.service->SetCurrentStock(1, 770); }),
              (std::vector<Request>{R(102, Once(770, 1)), R(103, Push(770, 1))}));
    EXPECT_TRUE(Removals(rig.s).empty()) << "the set still wants SH600036's push";

    rig.service->Stop();
    WaitFor([&] { return Removals(rig.s).size() >= 4; });
    Settle();
    // The stop: the set's stock once, the current stock's own push, the two market nodes.
    auto removals = Removals(rig.s);
    std::sort(removals.begin(), removals.end(),
              [](const Request& a, const Request& b) { return a.path.ToString() < b.path.ToString(); });
    auto expected =
        std::vector<Request>{R(104, Push(769, 600036)), R(104, Push(770, 1)),
                             R(104, NodePath{kZt4Sid, 1, 0xFFFF}), R(104, NodePath{kZt4Sid, 2, 0xFFFF})};
    std::sort(expected.begin(), expected.end(),
              [](const Request& a, const Request& b) { return a.path.ToString() < b.path.ToString(); });
    EXPECT_EQ(removals, expected);
}

TEST(CZT4Service, StopCancelsEveryStockOnceAndRestartAsksAgain)
{
    Zt4Rig rig;
    rig.Add({{"SH600000", kSH600000}, {"SZ300001", kSZ300001}});
    rig.service->Stop();
    WaitFor([&] { return Removals(rig.s).size() >= 4; });
    Settle();
    EXPECT_EQ(Removals(rig.s).size(), 4u);
    EXPECT_TRUE(rig.service->Requested().empty());
    EXPECT_TRUE(rig.service->Waiting().empty());
    rig.service->Start();
    // The restart asks for the market nodes again and for the stock anew.
    const auto sent = rig.After([&] { rig.Add({{"SH600000", kSH600000}}); });
    EXPECT_EQ(std::count(sent.begin(), sent.end(), R(103, Push(769, 600000))), 1);
    EXPECT_EQ(sent.size(), 3u);
}

TEST(CZT4Service, StockFramesCarryTheRecordsReordered)
{
    struct Case
    {
        int bytes;
        int items; // 0: no frame
    };
    for (const Case c : {Case{60, 4}, Case{59, 3}, Case{19, 0}, Case{0, 0}}) {
        Zt4Rig rig;
        auto data = Records(3).substr(0, static_cast<std::size_t>(c.bytes));
        Answer(*rig.service, Push(770, 1), data);
        const auto frames = Frames(rig.s.h.host);
        if (c.items == 0) {
            EXPECT_TRUE(frames.empty()) << c.bytes;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << c.bytes;
        EXPECT_EQ(frames[0].subType, 532);
        EXPECT_EQ(frames[0].count, c.items);
        EXPECT_EQ(frames[0].size, 72u + 80u * static_cast<std::size_t>(c.items));
        const auto& p = frames[0].payload;
        std::string identity; // "SZ" as the market word, first letter low
        HostFrame::AppendIdentityItem(identity, 0x5A53, 1, 80);
        EXPECT_EQ(p.substr(0, 80), identity);
        for (int i = 0; i + 1 < c.items; ++i) {
            ByteReader item(std::string_view(p).substr(80 + 80 * static_cast<std::size_t>(i), 80));
            EXPECT_EQ(item.I32(), 100 + i);
            EXPECT_EQ(item.F32(), 1.0f + i); // record 4 -> item 4
            EXPECT_EQ(item.F32(), 3.0f + i); // record 12 -> item 8
            EXPECT_EQ(item.F32(), 4.0f + i); // record 16 -> item 12
            EXPECT_EQ(item.F32(), 2.0f + i); // record 8 -> item 16
            EXPECT_EQ(std::string_view(p).substr(80 + 80 * static_cast<std::size_t>(i) + 20, 60),
                      std::string(60, '\0'));
        }
    }
}

TEST(CZT4Service, MarketFramesAndTheStartDataFlag)
{
    Zt4Rig rig;
    ByteWriter flow;
    flow.F32(1.5f);
    flow.F32(-2.0f);
    Answer(*rig.service, NodePath{kZt4Sid, 1, 0xFFFF}, flow.Take());
    EXPECT_TRUE(rig.s.h.starter.startOvers.empty());
    EXPECT_FALSE(rig.service->HasStartData());
    ByteWriter strength;
    strength.I32(7);
    strength.I32(-3);
    Answer(*rig.service, NodePath{kZt4Sid, 2, 0xFFFF}, strength.Take());
    Answer(*rig.service, NodePath{kZt4Sid, 2, 0xFFFF}, "1234567", 2, 2); // under 8 bytes: empty
    Answer(*rig.service, NodePath{kZt4Sid, 1, 0xFFFF}, "", 3, 3);
    EXPECT_TRUE(rig.service->HasStartData());
    EXPECT_EQ(rig.s.h.starter.startOvers, (std::vector<std::pair<int, int>>{{6, kZt4Sid}}));

    const auto frames = Frames(rig.s.h.host);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].subType, 530);
    EXPECT_EQ(frames[0].count, 2);
    EXPECT_EQ(frames[0].size, 232u);
    ByteReader a(std::string_view(frames[0].payload).substr(80));
    EXPECT_EQ(a.F32(), 1.5f);
    EXPECT_EQ(a.F32(), -2.0f);
    EXPECT_EQ(std::string_view(frames[0].payload).substr(88), std::string(72, '\0'));
    EXPECT_EQ(frames[1].subType, 531);
    ByteReader b(std::string_view(frames[1].payload).substr(80));
    EXPECT_EQ(b.I32(), 7);
    EXPECT_EQ(b.I32(), -3);
    EXPECT_EQ(frames[2].subType, 531);
    EXPECT_EQ(frames[2].count, 0);
    EXPECT_EQ(frames[2].size, 72u);
    EXPECT_EQ(frames[3].subType, 530);
    EXPECT_EQ(frames[3].count, 0);
}

TEST(CZT4Service, AnswersOnOtherPathsAreDroppedAndMoveNothing)
{
    Zt4Rig rig;
    rig.Add({{"SH600000", kSH600000}, {"SZ000001", kSZ000001}});
    for (const NodePath& path : {NodePath{kZt4Sid, 3, 0xFFFF}, NodePath{kZt4Sid, 1, 0},
                                 NodePath{kZt4Sid, 769}, NodePath{kZt4Sid, 769, 0x27C0, 9, 0x1234}}) {
        EXPECT_EQ(rig.After([&] { Answer(*rig.service, path, Records(1)); }), std::vector<Request>{})
            << path.ToString();
        EXPECT_EQ(rig.After([&] { rig.service->ReceiveInvalidNode(path); }), std::vector<Request>{});
    }
    EXPECT_TRUE(Frames(rig.s.h.host).empty());
    EXPECT_EQ(rig.service->Waiting().size(), 2u);
}
