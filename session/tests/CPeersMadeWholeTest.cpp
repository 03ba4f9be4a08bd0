// A peer of the host link made whole alone (after it lost quote records, or
// as it joins): what goes, to whom, and at whose pace; the cover of its
// markets' frames and when it ends.
#include "session/CPeersMadeWhole.h"

#include "session/CServiceCatalogue.h"
#include "session/CStkFinance.h"
#include "session/CStkSnapshot.h"
#include "session/tests/MarketTestSupport.h"
#include "testsupport/PeerHoldings.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace market_test;

namespace {

constexpr int kPeer = 2;       // the peer made whole
constexpr int kSteadyPeer = 0; // a peer that lost nothing
constexpr std::uint32_t kStill = 1u << kPeer;
using Covers = std::vector<std::pair<int, bool>>;

// The market frames (kind 302) the host sender got from message `from` on,
// with their targets.
std::vector<std::pair<DecodedFrame, int>> FramesFrom(const CRecordingHostSender& host, std::size_t from)
{
    std::vector<std::pair<DecodedFrame, int>> frames;
    for (std::size_t i = from; i < host.messages.size(); ++i)
        if (auto frame = DecodeHostFrame(host.messages[i].first); frame && frame->kind == 302)
            frames.emplace_back(std::move(*frame), host.messages[i].second);
    return frames;
}

std::vector<std::int64_t> CodesOf(const DecodedFrame& frame)
{
    std::vector<std::int64_t> codes;
    for (const auto& record : frame.records)
        codes.push_back(record.Int("F"));
    return codes;
}

// Two markets (SH and SZ) of `stocks` stocks each, in services 1 and 2 of
// `s`: each one's code table, references and their volumes, and its basic
// snapshot gone to every peer.
void SendTwoMarkets(CServiceHarness& s, std::int32_t stocks)
{
    for (const std::int32_t id : {1, 2}) {
        auto& service = s.Add<CMarketKind>(id, id);
        service.SetLabel(id == 1 ? "SH" : "SZ");
        service.Start();
        for (std::int32_t code = 1; code <= stocks; ++code) {
            service.basicEntries[code] = Entry(kQuoteTime, 10.0f + static_cast<float>(code));
            service.m_mapStkInfo[code] = StkInfo{code, "n", std::to_string(code), ""};
            service.m_mapStkRef[code].volume = 100.0 * code;
        }
        service.m_bCodeTableLoaded = 1;
        service.SendStkInfoEx2({});
        service.SendStkRef({});
        service.m_bUpdateSeen = 1;
        service.SendAllMktSnapshot();
    }
}

// The large market, its whole basic snapshot gone to every peer.
struct SentMarket
{
    SentMarket()
    {
        m.service->m_bUpdateSeen = 1;
        m.service->SendAllMktSnapshot();
        host.ClearLink(); // its pieces after the first
    }
    CServiceCatalogue& Catalogue() { return m.s.h.settings.catalogue; }

    LargeMarket large;
    Market& m = large.m;
    CRecordingHostSender& host = m.s.h.host;
};

} // namespace

// A peer that lost quote records is made whole alone: the market's whole
// state goes to it and to no other peer, in pieces only as it takes them (none
// while it takes none, though the link takes pieces), the first marked as the
// whole market's (R), each within a piece's stocks and together every stock
// once. The link covers its markets' frames from the start until the last
// piece went, once.
TEST(CPeersMadeWhole, AMakeGoodGoesToThePeerAloneInPiecesAsItTakesThem)
{
    SentMarket sent;
    const std::size_t before = sent.host.messages.size();
    ASSERT_EQ(before, 3u) << "the basic snapshot in three pieces";
    sent.host.stillPeers = kStill;
    sent.Catalogue().MakeWhole(kPeer, link_loss::kLostQuotes);
    EXPECT_EQ(sent.host.messages.size(), before) << "nothing while the peer takes no piece";
    EXPECT_EQ(sent.host.covers, (Covers{{kPeer, true}}));
    EXPECT_NE(std::find(sent.host.watchedPeers.begin(), sent.host.watchedPeers.end(), kPeer),
              sent.host.watchedPeers.end());

    sent.host.stillPeers = 0;
    sent.host.ClearLink();
    const auto frames = FramesFrom(sent.host, before);
    ASSERT_EQ(frames.size(), 3u);
    std::multiset<std::int64_t> codes;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].second, kPeer) << "to the peer alone";
        EXPECT_EQ(frames[i].first.head.Names(), i == 0 ? "MR" : "M");
        EXPECT_LE(frames[i].first.records.size(), CLinkWait::kPieceStocks);
        for (const std::int64_t code : CodesOf(frames[i].first))
            codes.insert(code);
    }
    EXPECT_EQ(codes.size(), kLargeStocks);
    EXPECT_EQ(std::set<std::int64_t>(codes.begin(), codes.end()).size(), kLargeStocks) << "each once";
    EXPECT_EQ(sent.host.covers, (Covers{{kPeer, true}, {kPeer, false}})) << "whole: covered no longer";
    EXPECT_FALSE(sent.Catalogue().PeersMadeWhole().Making(kPeer));
}

// While a peer is made whole its markets' frames for every peer do not reach
// it (the link covers them): each stock they carried after a piece of the
// peer had carried it waits, once, and goes to the peer after its pieces,
// newest; a stock a piece still to come carries waits for nothing. The peer
// then holds every stock as the peer that lost nothing does, and the pieces
// and the stocks after them went to it alone.
TEST(CPeersMadeWhole, StocksUpdatedMeanwhileReachThePeerNewestAfterItsPieces)
{
    SentMarket sent;
    auto& host = sent.host;
    host.stillPeers = kStill;
    const std::size_t before = host.messages.size();
    sent.Catalogue().MakeWhole(kPeer, link_loss::kLostQuotes);
    // One piece, then the peer takes none.
    host.stillPeers = 0;
    host.onSend = [&](std::string_view) { host.stillPeers = kStill; };
    host.ClearLink();
    host.onSend = nullptr;
    ASSERT_EQ(host.messages.size(), before + 1);
    const std::size_t covered = host.messages.size();

    // Updates for every peer: stocks of the first piece (one twice) and of the last.
    const std::int32_t early = kLargeFirst + 1, late = kLargeFirst + 2 * CLinkWait::kPieceStocks;
    for (const auto& [code, price] :
         {std::pair{early, 20.0f}, std::pair{late, 30.0f}, std::pair{early, 21.0f}}) {
        sent.m.service->m_mapSnapshot[code] = Entry(kQuoteTime, price);
        sent.m.service->SendMktSnapshot({code}, false);
    }
    ASSERT_EQ(host.messages.size(), covered + 3) << "live to every peer";
    EXPECT_EQ(sent.m.service->StocksWaitingFor(kPeer), 1u) << "the early stock, once";

    host.stillPeers = 0;
    host.ClearLink();
    ASSERT_FALSE(sent.Catalogue().PeersMadeWhole().Making(kPeer));
    const auto frames = FramesFrom(host, covered + 3);
    ASSERT_EQ(frames.size(), 3u) << "the last two pieces, then the stock updated meanwhile";
    EXPECT_EQ(CodesOf(frames[2].first), (std::vector<std::int64_t>{early}));
    EXPECT_FLOAT_EQ(static_cast<float>(frames[2].first.records[0].Price("N")), 21.0f);
    for (const auto& frame : frames)
        EXPECT_EQ(frame.second, kPeer);

    // What each peer holds: the peer made whole got none of the frames for
    // every peer posted while it was covered.
    CPeerHoldings mended(kPeer), steady(kSteadyPeer);
    mended.Take(host, 0, [&](std::size_t i) { return i >= covered && i < covered + 3; });
    steady.Take(host, 0, [&](std::size_t i) { return host.messages[i].second == kPeer; });
    EXPECT_EQ(mended.held, steady.held);
}

// A peer that joins gets every service's states and then both markets whole,
// all to it alone, each message as it takes it (one at each clearing here,
// where it takes one and then none): a service's several states (its code
// table, its references and their volumes) never go together, each
// service's states go before its market's quotes, and nothing goes while it
// takes nothing.
TEST(CPeersMadeWhole, AJoiningPeerGetsEachStateAndThenTheMarketsAMessageAtATime)
{
    CServiceHarness s;
    auto& host = s.h.host;
    SendTwoMarkets(s, 3);
    const std::size_t before = host.messages.size();
    ASSERT_EQ(before, 8u) << "each market's code table, references, volumes and snapshot";
    host.stillPeers = kStill;
    s.h.settings.catalogue.MakeWhole(kPeer, link_loss::kLostBoth);
    EXPECT_EQ(host.messages.size(), before) << "nothing while the peer takes nothing";
    std::vector<std::size_t> rounds{before};
    for (int round = 0; round < 20 && s.h.settings.catalogue.PeersMadeWhole().Making(kPeer); ++round) {
        host.stillPeers = 0;
        host.onSend = [&](std::string_view) { host.stillPeers = kStill; };
        host.ClearLink();
        rounds.push_back(host.messages.size());
        EXPECT_LE(rounds.back() - rounds[rounds.size() - 2], 1u) << "a message at a time, round " << round;
    }
    host.onSend = nullptr;
    ASSERT_FALSE(s.h.settings.catalogue.PeersMadeWhole().Making(kPeer));

    // By market: its states' last (those that name it in their head) and its
    // quotes' first message.
    std::map<std::int64_t, std::size_t> lastState, firstQuote;
    for (std::size_t i = before; i < host.messages.size(); ++i) {
        EXPECT_EQ(host.messages[i].second, kPeer) << "to the peer alone";
        const auto frame = DecodeHostFrame(host.messages[i].first);
        ASSERT_TRUE(frame);
        const std::int64_t market = frame->head.Int("M"); // 0: a list of code-value items, none in its head
        if (host.posts[i].kind != HostPostKind::kState)
            firstQuote.emplace(market, i);
        else if (market != 0)
            lastState[market] = i;
    }
    ASSERT_EQ(lastState.size(), 2u);
    ASSERT_EQ(firstQuote.size(), 2u);
    EXPECT_EQ(host.messages.size() - before, 8u) << "every state and snapshot again, once";
    for (const auto& [market, at] : lastState)
        EXPECT_LT(at, firstQuote.at(market)) << "the states before the market's quotes";
    EXPECT_EQ(host.covers, (Covers{{kPeer, true}, {kPeer, false}}));
}

// A joining peer that takes everything still gets one service's states in a
// turn of the event loop (the link telling that it takes): the second
// market's states are built only once the link told, so what waits on the
// thread goes between; the peer is whole all the same, every state and
// snapshot once (a list of code-value items names no market in its head: it
// goes with its market's code table).
TEST(CPeersMadeWhole, AJoiningPeerGetsOneServicesStatesInATurn)
{
    CServiceHarness s;
    auto& host = s.h.host;
    SendTwoMarkets(s, 1);
    const std::size_t before = host.messages.size();
    // The markets whose states went from message `from` on.
    const auto statesOf = [&](std::size_t from) {
        std::set<std::int64_t> markets;
        for (std::size_t i = from; i < host.messages.size(); ++i)
            if (const auto frame = DecodeHostFrame(host.messages[i].first);
                frame && host.posts[i].kind == HostPostKind::kState && frame->head.Int("M") != 0)
                markets.insert(frame->head.Int("M"));
        return markets;
    };
    auto& catalogue = s.h.settings.catalogue;
    catalogue.MakeWhole(kPeer, link_loss::kLostBoth);
    std::vector<std::set<std::int64_t>> turns{statesOf(before)};
    for (int round = 0; round < 10 && catalogue.PeersMadeWhole().Making(kPeer); ++round) {
        const std::size_t from = host.messages.size();
        host.ClearLink();
        turns.push_back(statesOf(from));
    }
    ASSERT_FALSE(catalogue.PeersMadeWhole().Making(kPeer));
    EXPECT_EQ(host.messages.size() - before, 8u) << "every state and snapshot again, once";
    std::set<std::int64_t> all;
    for (std::size_t turn = 0; turn < turns.size(); ++turn) {
        EXPECT_LE(turns[turn].size(), 1u) << "one market's states in turn " << turn;
        all.insert(turns[turn].begin(), turns[turn].end());
    }
    EXPECT_EQ(all.size(), 2u);
}

namespace {

// Two markets with their code tables, references and snapshots sent; `peers`
// join the link at once, every one of them taking nothing at first; then
// the link lets one message go at a time, to any of them, until all are
// whole. The most bytes of states the make-goods held at once, and the
// messages each peer got.
struct Joins
{
    std::int64_t mostHeld = 0;
    std::map<int, std::size_t> got;
    bool whole = false;
};
Joins JoinAtOnce(const std::vector<int>& peers)
{
    CServiceHarness s;
    auto& host = s.h.host;
    SendTwoMarkets(s, 200);
    const std::size_t before = host.messages.size();
    std::uint32_t all = 0;
    for (const int peer : peers)
        all |= 1u << peer;
    CPeersMadeWhole& made = s.h.settings.catalogue.PeersMadeWhole();
    Joins joins;
    host.stillPeers = all;
    for (const int peer : peers) {
        s.h.settings.catalogue.MakeWhole(peer, link_loss::kLostBoth);
        joins.mostHeld = std::max(joins.mostHeld, made.HeldBytes());
    }
    host.onSend = [&](std::string_view) {
        host.stillPeers = all;
        joins.mostHeld = std::max(joins.mostHeld, made.HeldBytes());
    };
    const auto making = [&] {
        return std::any_of(peers.begin(), peers.end(), [&](int peer) { return made.Making(peer); });
    };
    for (int round = 0; round < 400 && making(); ++round) {
        host.stillPeers = 0;
        host.ClearLink();
        joins.mostHeld = std::max(joins.mostHeld, made.HeldBytes());
    }
    host.onSend = nullptr;
    joins.whole = !making();
    for (std::size_t i = before; i < host.messages.size(); ++i)
        ++joins.got[host.messages[i].second];
    return joins;
}

} // namespace

// Peers that join at once are made whole holding the states of one service
// at a time among them, as one peer alone does, never a copy for each:
// eight peers joining a driver of two markets of 100,000 stocks held some
// 100 MB. Each is made whole all the same, with every state and snapshot.
TEST(CPeersMadeWhole, PeersJoiningAtOnceHoldOneServicesStatesAtATime)
{
    const Joins alone = JoinAtOnce({kPeer});
    ASSERT_TRUE(alone.whole);
    ASSERT_GT(alone.mostHeld, 0) << "its states were held: nothing was tested";
    const Joins eight = JoinAtOnce({2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_TRUE(eight.whole);
    EXPECT_LE(eight.mostHeld, alone.mostHeld);
    for (int peer = 2; peer <= 9; ++peer)
        EXPECT_EQ(eight.got.count(peer) != 0 ? eight.got.at(peer) : 0u, alone.got.at(kPeer))
            << "slot " << peer;
}

// A loss told while the peer is made whole joins what is under way: its
// pieces start again from the first, the link covers it still (told once),
// and it is whole once, when the last went.
TEST(CPeersMadeWhole, ALossWhileThePeerIsMadeWholeJoinsIt)
{
    SentMarket sent;
    auto& host = sent.host;
    host.stillPeers = kStill;
    sent.Catalogue().MakeWhole(kPeer, link_loss::kLostQuotes);
    host.stillPeers = 0;
    host.onSend = [&](std::string_view) { host.stillPeers = kStill; };
    host.ClearLink();
    host.onSend = nullptr;
    const std::size_t before = host.messages.size();
    sent.Catalogue().MakeWhole(kPeer, link_loss::kLostQuotes);
    host.stillPeers = 0;
    host.ClearLink();
    const auto frames = FramesFrom(host, before);
    ASSERT_EQ(frames.size(), 3u) << "every piece again";
    EXPECT_EQ(frames[0].first.head.Names(), "MR");
    EXPECT_EQ(host.covers, (Covers{{kPeer, true}, {kPeer, false}}));
}

// A traced stock's newest record (the market's index) reaches a peer made
// whole after its market's whole-market frames, never before: their first
// (R) starts the market afresh at the peer, which would hold every stock but
// the index. Whether it joins (states and quotes) or lost quote records.
TEST(CPeersMadeWhole, ATracedStocksRecordReachesThePeerAfterItsMarketsWholeFrames)
{
    constexpr std::int32_t kIndex = kLargeFirst - 1;
    for (const bool states : {false, true}) {
        SCOPED_TRACE(testing::Message() << "states " << states);
        SentMarket sent;
        auto& host = sent.host;
        auto& index = sent.m.service->m_mapStkSnapshot[kIndex];
        index = std::make_unique<CStkSnapshot>(*sent.m.service, kIndex, 5, 0.0f);
        index->m_snapshot.time = kQuoteTime;
        index->m_snapshot.newPrice = 3000.0f;
        index->m_snapshot.volume = 100;
        index->SendSnapshot();
        const std::size_t before = host.messages.size();
        sent.Catalogue().MakeWhole(kPeer, states ? link_loss::kLostBoth : link_loss::kLostQuotes);
        host.ClearLink();
        ASSERT_FALSE(sent.Catalogue().PeersMadeWhole().Making(kPeer));

        std::vector<std::size_t> wholeFrames, indexRecords;
        const auto frames = FramesFrom(host, before);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].second, kPeer) << "to the peer alone";
            const auto codes = CodesOf(frames[i].first);
            if (codes == std::vector<std::int64_t>{kIndex})
                indexRecords.push_back(i);
            else
                wholeFrames.push_back(i);
        }
        ASSERT_EQ(wholeFrames.size(), 3u) << "the market's whole state in three pieces";
        EXPECT_EQ(frames[wholeFrames[0]].first.head.Names(), "MR");
        ASSERT_EQ(indexRecords.size(), 1u) << "the index, once";
        EXPECT_GT(indexRecords[0], wholeFrames.back()) << "after the whole-market frames";
    }
}

// A peer that leaves while it is made whole gets nothing more, and the link
// covers it no longer (a new peer in its slot starts afresh).
TEST(CPeersMadeWhole, APeerThatLeavesIsForgotten)
{
    SentMarket sent;
    auto& host = sent.host;
    host.stillPeers = kStill;
    sent.Catalogue().MakeWhole(kPeer, link_loss::kLostQuotes);
    const std::size_t before = host.messages.size();
    sent.Catalogue().ForgetPeer(kPeer);
    EXPECT_EQ(host.covers, (Covers{{kPeer, true}, {kPeer, false}}));
    host.stillPeers = 0;
    host.ClearLink();
    EXPECT_EQ(host.messages.size(), before);
    EXPECT_FALSE(sent.m.service->OwesPiecesTo(kPeer));
}

namespace {

// A market whose states are its code table alone (no stock references, which
// would carry its quotes with them), its code table and basic snapshot gone
// to every peer.
// A market whose states are its code table, sent twice: two messages.
class CTwoTablesKind : public CMarketKind
{
public:
    using CMarketKind::CMarketKind;

protected:
    void ResendStates(int target) override
    {
        CMarketKind::ResendStates(target);
        SendStkInfoEx2({}, target);
    }
};

struct CodeTableMarket
{
    CodeTableMarket()
    {
        service.SetLabel("SH");
        service.Start();
        for (std::int32_t code = 1; code <= 3; ++code) {
            service.basicEntries[code] = Entry(kQuoteTime, 10.0f + static_cast<float>(code));
            service.m_mapStkInfo[code] = StkInfo{code, "n", std::to_string(code), ""};
        }
        service.m_bCodeTableLoaded = 1;
        service.SendStkInfoEx2({});
        service.m_bUpdateSeen = 1;
        service.SendAllMktSnapshot();
    }
    CServiceCatalogue& Catalogue() { return s.h.settings.catalogue; }

    CServiceHarness s;
    CTwoTablesKind& service = s.Add<CTwoTablesKind>(1, 1);
    CRecordingHostSender& host = s.h.host;
};

} // namespace

// A loss told while a service's states go to the peer (held for it, the
// peer taking the first and then none) is made good by that service too,
// once its states went: lost quotes bring its market's whole state after
// them (the cover ends only then), lost states its states once more.
TEST(CPeersMadeWhole, ALossToldWhileAServicesStatesGoIsMadeGoodByThatService)
{
    struct Case
    {
        link_loss::PeerLoss lost;
        std::size_t codeTables; // the code tables the peer gets (two each time)
    };
    for (const Case& c :
         {Case{link_loss::kLostQuotes, 2}, Case{link_loss::kLostStates, 4}, Case{link_loss::kLostBoth, 4}}) {
        SCOPED_TRACE(testing::Message() << "lost " << c.lost);
        const bool quotes = (c.lost & link_loss::kLostQuotes) != 0;
        CodeTableMarket market;
        auto& host = market.host;
        const std::size_t before = host.messages.size();
        ASSERT_EQ(before, 2u) << "the code table and the basic snapshot";
        host.onSend = [&](std::string_view) { host.stillPeers = kStill; };
        market.Catalogue().MakeWhole(kPeer, link_loss::kLostStates); // its states are held
        ASSERT_EQ(host.messages.size(), before + 1) << "a code table; the other held";
        host.onSend = nullptr;
        market.Catalogue().MakeWhole(kPeer, c.lost);
        host.stillPeers = 0;
        host.ClearLink();
        ASSERT_FALSE(market.Catalogue().PeersMadeWhole().Making(kPeer));

        std::size_t codeTables = 0, lastState = 0;
        for (std::size_t i = before; i < host.messages.size(); ++i) {
            EXPECT_EQ(host.messages[i].second, kPeer) << "to the peer alone";
            if (host.posts[i].kind == HostPostKind::kState) {
                ++codeTables;
                lastState = i;
            }
        }
        EXPECT_EQ(codeTables, c.codeTables);
        const auto frames = FramesFrom(host, lastState);
        if (quotes) {
            EXPECT_EQ(frames.size(), 1u) << "the market's whole state after its states";
            if (!frames.empty()) {
                EXPECT_EQ(CodesOf(frames[0].first), (std::vector<std::int64_t>{1, 2, 3}));
            }
            EXPECT_EQ(host.covers, (Covers{{kPeer, true}, {kPeer, false}}));
        } else {
            EXPECT_TRUE(frames.empty());
            EXPECT_TRUE(host.covers.empty());
        }
    }
}

// A peer that stops reading while its states are held gives its hold up to
// a peer that reads: that one is made whole meanwhile, and the first once it
// reads again, its service's states going again from the first.
TEST(CPeersMadeWhole, APeerThatStopsReadingWithItsStatesHeldHoldsNoOtherBack)
{
    constexpr int kOther = 3;
    CodeTableMarket market;
    auto& host = market.host;
    CPeersMadeWhole& made = market.Catalogue().PeersMadeWhole();
    const std::size_t before = host.messages.size();
    host.onSend = [&](std::string_view) { host.stillPeers = kStill; };
    market.Catalogue().MakeWhole(kPeer, link_loss::kLostStates);
    host.onSend = nullptr;
    ASSERT_EQ(host.messages.size(), before + 1) << "a code table; the other held";
    ASSERT_GT(made.HeldBytes(), 0);
    market.Catalogue().MakeWhole(kOther, link_loss::kLostStates);
    for (int round = 0; round < 20 && made.Making(kOther); ++round)
        host.ClearLink();
    EXPECT_FALSE(made.Making(kOther)) << "made whole while the other stands still";
    EXPECT_TRUE(made.Making(kPeer));
    host.stillPeers = 0;
    for (int round = 0; round < 20 && made.Making(kPeer); ++round)
        host.ClearLink();
    EXPECT_FALSE(made.Making(kPeer));
    std::map<int, std::size_t> codeTables;
    for (std::size_t i = before; i < host.messages.size(); ++i)
        if (host.posts[i].kind == HostPostKind::kState)
            ++codeTables[host.messages[i].second];
    EXPECT_EQ(codeTables[kOther], 2u);
    EXPECT_EQ(codeTables[kPeer], 3u) << "one before it stopped, then both again";
}

namespace {

// A market whose states are its market finance, of three pieces.
class CFinanceStatesKind : public CMarketKind
{
public:
    using CMarketKind::CMarketKind;
    std::string finance;

protected:
    void ResendStates(int target) override
    {
        CStkFinance::SendMktFinaData(*this, finance, target);
        CMarketKind::ResendStates(target);
    }
};

} // namespace

// A peer that leaves while its market's finance goes to it in pieces gets no
// more of them: none waits for its slot, and a later drain of the pieces
// (for another peer) sends none there, where a new peer may have joined.
TEST(CPeersMadeWhole, APeerThatLeavesLeavesNoFinancePieceForItsSlot)
{
    CServiceHarness s;
    auto& host = s.h.host;
    auto& service = s.Add<CFinanceStatesKind>(1, 1);
    service.SetLabel("SH");
    service.Start();
    for (std::size_t i = 0; i < kLargeStocks; ++i)
        service.finance +=
            ByteWriter().I32(kLargeFirst + static_cast<std::int32_t>(i)).I32(kQuoteTime).Take() +
            std::string(224, 'f');
    CServiceCatalogue& catalogue = s.h.settings.catalogue;
    // The peer joins and takes its first finance piece, then no more.
    host.stillPeers = kStill;
    catalogue.MakeWhole(kPeer, link_loss::kLostStates);
    host.stillPeers = 0;
    host.onSend = [&](std::string_view) { host.stillPeers = kStill; };
    host.ClearLink();
    host.onSend = nullptr;
    ASSERT_EQ(host.messages.size(), 1u) << "the first piece";
    ASSERT_TRUE(service.m_mktFinancePieces.WaitsFor(kPeer));

    catalogue.ForgetPeer(kPeer);
    EXPECT_FALSE(service.m_mktFinancePieces.WaitsFor(kPeer));
    host.stillPeers = 0;
    constexpr int kOtherPeer = 3;
    CStkFinance::SendMktFinaData(service, service.finance, kOtherPeer); // it lost them
    for (std::size_t i = 1; i < host.messages.size(); ++i)
        EXPECT_EQ(host.messages[i].second, kOtherPeer) << i;
    EXPECT_EQ(host.messages.size(), 4u) << "the other peer's three pieces alone";
    EXPECT_FALSE(service.m_mktFinancePieces.Waits());
}
