#include "hostlink/link/CPeerSignals.h"

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/PeerLoss.h"

#include <gtest/gtest.h>

namespace {

HostPost MarketFrame()
{
    return HostPost::Quote(
        HostQuote::Whole(QuoteStream{kHostFrameSnapshot, kHostSubTypeSnapshot, 18515, false}));
}

HostPost StockRecord()
{
    return HostPost::Quote(
        HostQuote::Stock(QuoteStream{kHostFrameSnapshot, kHostSubTypeSnapshot, 18515, true}, 600000));
}

} // namespace

// What a message for every peer that the link could not hold costs each
// listed peer: a peer being made whole alone owes nothing for a market's
// frame (its make-good carries the stocks' newest state), but everything else
// as the others do; a peer named by the message owes it whatever it is.
TEST(CPeerSignals, AMarketFrameForEveryPeerLostIsOwedToNoPeerMadeWholeAlone)
{
    struct Row
    {
        const char* what;
        HostPost post;
        int target;
        unsigned host;   // what slot 0, reading, owes
        unsigned mended; // what slot 2, being made whole, owes
    };
    const Row rows[] = {
        {"a market's frame for every peer", MarketFrame(), -1, link_loss::kLostQuotes, 0},
        {"a stock's own record", StockRecord(), -1, link_loss::kLostQuotes, link_loss::kLostQuotes},
        {"a state", HostPost::State(), -1, link_loss::kLostStates, link_loss::kLostStates},
        {"a piece of its make-good", MarketFrame(), 2, 0, link_loss::kLostQuotes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CPeerSignals peers;
        for (const int slot : {0, 2})
            peers.At(slot).listed = true;
        peers.At(2).Mend({}); // its driver makes it whole alone
        EXPECT_TRUE(peers.Covered(2, MarketFrame(), false));
        EXPECT_FALSE(peers.Covered(0, MarketFrame(), false));
        peers.NoteLost(row.target, row.post);
        EXPECT_EQ(peers.At(0).lost.load(), row.host);
        EXPECT_EQ(peers.At(2).lost.load(), row.mended);
        peers.At(2).StopMending();
        EXPECT_FALSE(peers.Covered(2, MarketFrame(), false));
    }
}

// The link is congested for the posters of every peer's records while every
// peer they reach is: a peer being made whole alone (sent its make-good, not
// the markets' frames for every peer) keeps nobody's records flowing, unless
// it is congested itself.
TEST(CPeerSignals, APeerBeingMadeWholeDoesNotKeepACongestedHostsRecordsFlowing)
{
    struct Row
    {
        const char* what;
        bool hostCongested;
        bool peerMending;
        bool peerCongested;
        bool all;
    };
    const Row rows[] = {
        {"both read", false, false, false, false},
        {"the host congested beside a reader", true, false, false, false},
        {"the host congested beside a peer made whole", true, true, false, true},
        {"the host reads beside a peer made whole", false, true, false, false},
        {"both congested", true, true, true, true},
        {"only the peer made whole congested", false, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CPeerSignals peers;
        for (const int slot : {0, 2})
            peers.At(slot).listed = true;
        peers.At(0).congested = row.hostCongested;
        peers.At(2).congested = row.peerCongested;
        if (row.peerMending)
            peers.At(2).Mend({}); // its driver makes it whole alone
        EXPECT_EQ(peers.AllCongested(), row.all);
    }
}
