// The code and value list (sub-type 512): one 80-byte item per pair whose
// code is not 0 (M16 market code at 0, M32 code at 16, M32 value truncated to
// 32 bits at 48), no identity item. The frame goes out even when every pair
// was skipped (count 0). User-interface thread.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/HostRecords.h"

#include <cstdint>
#include <span>

class CBaseService;

constexpr std::int32_t kCodeValueSubType = kHostSubTypeCodeValueList;
constexpr std::size_t kCodeValueItemBytes = 80;

// To `target`: every peer, or the slot of a peer that lost it.
void SendMktCodeValueList(const CBaseService& service, std::span<const CodeValuePair> records,
                          int target = kEveryPeer);
