// What the link's threads queue to the window on the thread that started it.
#pragma once

enum LinkEvent : int
{
    kLinkThreadsRunning = 0,
    kLinkThreadsEnded = 1,
    kLinkSlotSignalled = 2,
    kLinkMessage =
        3, // a received message waits (the envelope: int32 sender's slot, int32 length, the message)
    kLinkPeerLost = 4, // a peer that lost messages reads again (int32 its slot, uint32 what it lost)
    kLinkClear = 5,    // the link is no longer congested (CLinkSender::WatchClear asked; nothing more)
    // a peer's window no longer listens: the kernel closed it with the
    // peer's end (int32 its slot, uint32 its process id, uint32 its window)
    kLinkPeerGone = 6,
    // the receive window could not be made: the link never becomes linked
    // (nothing more)
    kLinkReceiveWindowFailed = 7,
};
