#include "session/CLinkWait.h"

#include "session/CBaseService.h"
#include "session/HostSend.h"

CLinkWait::~CLinkWait()
{
    if (m_bWatching)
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

bool CLinkWait::TakesPiece() const
{
    return Host().TakesPiece();
}

void CLinkWait::Wait()
{
    if (m_bWatching)
        return;
    m_bWatching = true;
    Host().WatchClear(*this);
}

void CLinkWait::OnLinkClear()
{
    m_bWatching = false;
    m_owner.m_waitingQuotes.Drain();
    m_owner.m_mktFinancePieces.Drain();
    // A wait asked on the way (a basic snapshot's rest, begun as its first
    // piece went) that the drains then ended is no longer needed.
    if (m_bWatching && !m_owner.m_waitingQuotes.WaitsForLink() && !m_owner.m_mktFinancePieces.Waits()) {
        Host().ForgetClear(*this);
        m_bWatching = false;
    }
}
