// What a peer lost while the link could not hold its messages (or it was
// given up), by the poster's word on them (HostPost), reported to
// CProcComm::OnPeerLost once it reads again; the services that make a peer
// good read it here. An answer or another message lost
// is logged, nothing owed.
#pragma once

namespace link_loss {

enum PeerLoss : unsigned
{
    kLostQuotes = 1u, // quote records: the markets' newest whole state replaces them
    kLostStates = 2u, // states the services hold (code tables, references, lists): sent again
    kLostBoth = kLostQuotes | kLostStates, // a peer that joins is owed both
};

} // namespace link_loss
