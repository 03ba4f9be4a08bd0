// How the sessions and services hand their host messages to the process link:
// through the sender in their SessionContext, which the start-up fills with
// the process's CWrenComm (tests with their recording sender). A context
// without one drops what is sent.
#pragma once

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

} // namespace HostPayload
