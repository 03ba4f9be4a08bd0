// The finance senders: the stored finance records of one stock (228 bytes:
// int32 time, 224 bytes of values) or of a whole market (232 bytes: int32 code,
// then a stock's record) as one record frame of sub-type 261 with 256-byte
// items. User-interface thread.
#pragma once

#include "hostlink/wire/HostPost.h"

#include <cstdint>
#include <string_view>

class CBaseService;

class CStkFinance
{
public:
    static constexpr std::int32_t kSubType = 261;
    static constexpr std::size_t kItemBytes = 256;

    // The identity item of `code`, then one finance item per record.
    // Each to `target`: every peer, or the slot of a peer that lost them.
    static void SendFinaData(const CBaseService& service, std::string_view records, std::int32_t code,
                             int target = kEveryPeer);
    // Per record: the identity item of the record's code and its finance item.
    static void SendMktFinaData(const CBaseService& service, std::string_view records,
                                int target = kEveryPeer);
};
