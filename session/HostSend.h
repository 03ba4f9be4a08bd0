// How the sessions and services hand their host messages to the process link:
// through the sender in their SessionContext, which the start-up fills with
// the link's sending half (the IHostSender that the process's CWrenComm hands
// out, CWrenComm::Sender(); tests with their recording sender). A context
// without one drops what is sent.
#pragma once

#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/HostPost.h"

#include <string>
#include <string_view>

class IHostSender;
struct SessionContext;

namespace HostPayload {

// The context's host sender; without one, a sender that drops every message.
IHostSender& HostSenderOf(const SessionContext& context);
// Hands the frame to the host link for `target` (every peer or a peer's slot;
// dropped while it is down) with the poster's word on what it is.
void SendFrame(const SessionContext& context, std::string_view frame, HostPost post, int target = kEveryPeer);
// The same for the frame of BeginFrame, handed over without a copy (see
// HostPayload::SendFrame).
void SendFrame(const SessionContext& context, std::string& frame, HostPost post, int target = kEveryPeer);

// For its length, `front` (a sender standing in front of the context's host
// sender, which it outlives) is the context's host sender: whatever is sent
// through the context meanwhile passes through it. Ones within it end before
// it (checked). The context's thread (the user-interface thread).
class CHostInFront
{
public:
    CHostInFront(SessionContext& context, IHostSender& front);
    ~CHostInFront();
    CHostInFront(const CHostInFront&) = delete;
    CHostInFront& operator=(const CHostInFront&) = delete;

private:
    SessionContext& m_context;
    IHostSender& m_front;
    IHostSender* const m_was;
};

// A burst of frames (CFrameBurst) in front of the context's host sender, and
// the context's host sender for its length: every message sent through the
// context meanwhile, whatever it is and whoever it is for, passes through the
// burst, so that none overtakes the frames it holds. One burst per thread at
// a time, as CFrameBurst.
class CContextBurst
{
public:
    explicit CContextBurst(SessionContext& context);

    // The burst, as the context's host sender is while it is open.
    IHostSender& Host() { return m_burst; }

private:
    CFrameBurst m_burst;
    // Ends first: the burst then sends what it holds to the sender behind it.
    CHostInFront m_inFront;
};

} // namespace HostPayload
