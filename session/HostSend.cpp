/*
 * Resolves the sender of a SessionContext to a reference, so that sends need no null test, and can
 * redirect those sends for a scope. The redirection swaps the context's host pointer, and its
 * destructor puts the earlier one back. A burst is such a redirection with the burst itself in
 * front.
 */
#include "session/HostSend.h"

#include "foundation/core/DebugCheck.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/IHostSender.h"
#include "session/SessionPeers.h"

namespace HostPayload {

namespace {

// What a context without a host sender sends through: nothing reaches a peer.
class CDroppingSender final : public IHostSender
{
public:
    int Send(std::span<HostMessage>) override { return 0; }
};

} // namespace

IHostSender& HostSenderOf(const SessionContext& context)
{
    static CDroppingSender none;
    return context.host ? *context.host : none;
}

void SendFrame(const SessionContext& context, std::string_view frame, HostPost post, int target)
{
    SendFrame(HostSenderOf(context), frame, post, target);
}

void SendFrame(const SessionContext& context, std::string& frame, HostPost post, int target)
{
    SendFrame(HostSenderOf(context), frame, post, target);
}

CHostInFront::CHostInFront(SessionContext& context, IHostSender& front)
    : m_context(context), m_front(front), m_was(context.host)
{
    context.host = &front;
}

CHostInFront::~CHostInFront()
{
    TP_DEBUG_CHECK(m_context.host == &m_front);
    // A context that had no sender gets its null back, not the dropping sender.
    m_context.host = m_was;
}

// m_burst is declared first, so it takes the sender from before m_inFront replaces it; the other
// way round it would have itself behind it.
CContextBurst::CContextBurst(SessionContext& context)
    : m_burst(HostSenderOf(context)), m_inFront(context, m_burst)
{}

} // namespace HostPayload
