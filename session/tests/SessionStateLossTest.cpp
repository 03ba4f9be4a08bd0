// The states a session holds for the host (the access list, to every peer, and
// the user record, to the host's own slot), lost by one peer that stood still,
// are made whole for that peer: once the catalogue makes the states whole for
// that peer, it holds the same last message of each kind as a peer that never
// stood still, and they went again to that peer alone.
#include "session/CServiceCatalogue.h"
#include "session/tests/CServerFixture.h"
#include "testsupport/PeerHoldings.h"

namespace sessiontest {

namespace {

struct LostState
{
    std::int32_t kind;
    std::int32_t subType;
    int steadyPeer; // a peer that took it
    int stillPeer;  // the peer that lost it
    int target;     // whom it went to: every peer, or the host's own slot
    const char* what;
};

const LostState kLostStates[] = {
    {kHostFrameRecords, kHostSubTypeAccessList, 0, 2, kEveryPeer, "access list"},
    {kHostUserRecordCode, 0, 0, 0, 0, "user record"},
};

} // namespace

TEST_F(CServer, EachSessionStateIsPostedAsAState)
{
    auto& server = SignedIn({513}, "<L><ReturnState Value=\"1\"/></L>");
    Feed(server, AccessAnswer(513, 1));
    for (const auto& row : kLostStates) {
        SCOPED_TRACE(row.what);
        const std::size_t at = FirstMessageOf(h.host, row.kind, row.subType);
        ASSERT_LT(at, h.host.messages.size()) << "not sent";
        EXPECT_EQ(h.host.posts[at].kind, HostPostKind::kState);
        EXPECT_EQ(h.host.messages[at].second, row.target);
    }
}

TEST_F(CServer, ASessionStateLostByOnePeerIsMadeWholeForThatPeer)
{
    auto& server = SignedIn({513}, "<L><ReturnState Value=\"1\"/></L>");
    Feed(server, AccessAnswer(513, 1));
    const std::size_t started = h.host.messages.size();
    for (const auto& row : kLostStates) {
        SCOPED_TRACE(row.what);
        const std::size_t lost = FirstMessageOf(h.host, row.kind, row.subType);
        ASSERT_LT(lost, started) << "not sent";
        const std::size_t before = h.host.messages.size();
        h.settings.catalogue.MakeWhole(row.stillPeer, link_loss::kLostStates);
        ExpectMadeWhole(h.host, lost, started, before, row.steadyPeer, row.stillPeer);
    }
}

// A peer that had the user record never did: the states made whole for
// another peer leave it out.
TEST_F(CServer, TheUserRecordIsMadeWholeForTheHostsSlotOnly)
{
    auto& server = SignedIn({513}, "<L><ReturnState Value=\"1\"/></L>");
    Feed(server, AccessAnswer(513, 1));
    const std::size_t started = h.host.messages.size();
    h.settings.catalogue.MakeWhole(2, link_loss::kLostStates);
    for (std::size_t i = started; i < h.host.messages.size(); ++i)
        EXPECT_FALSE(ParseHostUserRecord(h.host.messages[i].first)) << i;
}

} // namespace sessiontest
