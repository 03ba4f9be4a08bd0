// The host messages every content service builds, and the one way they leave:
// an XML document in a record frame (kind 303, count 1, the text from byte 72
// without a terminating zero), a bare head with nothing to carry (count 0),
// and the send through the sessions' host sender.
#pragma once

#include "hostlink/wire/HostPost.h"

#include <cstdint>
#include <string>
#include <string_view>

struct SessionContext;

// Kind 303 of `subType`, count 1, the document text as its payload.
std::string XmlFrame(std::int32_t subType, std::string_view text);
// Kind 303 of `subType`, count 0, no payload (72 bytes).
std::string EmptyFrame(std::int32_t subType);

// Sends one whole message to `target` (a peer's slot, or every peer); 0 when dropped.
int SendToHost(const SessionContext& context, std::string_view message, HostPost post,
               int target = kEveryPeer);
