/*
 * Asks the host link whether it has room for a service's frames and, when it has not, registers
 * the service to be told, once for the link and once per peer slot. The notice ends in
 * OnLinkClear, which drains the waiting quotes first and the finance pieces after them.
 */
#include "session/CLinkWait.h"

#include "foundation/thread/CThreadMark.h"
#include "session/CBaseService.h"
#include "session/HostSend.h"

CLinkWait::~CLinkWait()
{
    if (Waits())
        Host().ForgetClear(*this);
}

IHostSender& CLinkWait::Host() const
{
    return HostPayload::HostSenderOf(m_owner.Context());
}

bool CLinkWait::Clear() const
{
    return !Host().Congested();
}

bool CLinkWait::TakesPiece(int target) const
{
    return target == kEveryPeer ? Host().TakesPiece() : Host().PeerTakes(target, kPieceBytes);
}

void CLinkWait::Wait(int target)
{
    TP_CHECK_UI_THREAD();
    if (target == kEveryPeer) {
        if (m_bWatching)
            return;
        m_bWatching = true;
        Host().WatchClear(*this);
        return;
    }
    // Slot 3 gives 0x8; the mask keeps the shift within the word's 32 bits.
    const std::uint32_t bit = std::uint32_t{1} << (static_cast<unsigned>(target) & 31u);
    if ((m_peers & bit) != 0)
        return;
    m_peers |= bit;
    Host().WatchPeer(*this, target, kPieceBytes);
}

void CLinkWait::OnLinkClear()
{
    TP_CHECK_UI_THREAD();
    // Reset before the drains, since Wait returns early while these are set and would not register
    // again.
    m_bWatching = false;
    m_peers = 0;
    m_owner.m_waitingQuotes.Drain();
    m_owner.m_mktFinancePieces.Drain();
    // A wait asked on the way (a basic snapshot's rest, begun as its first
    // piece went) that the drains then ended is no longer needed.
    if (Waits() && !m_owner.m_waitingQuotes.WaitsForLink() && !m_owner.m_mktFinancePieces.Waits()) {
        Host().ForgetClear(*this);
        m_bWatching = false;
        m_peers = 0;
    }
}
