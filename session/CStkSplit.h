// The ex-rights (split) sender: the stored 20-byte records of a stock's split
// node (int32 time, four floats) as one record frame of sub-type 260, an
// 80-byte item per event after the identity item. User-interface thread.
#pragma once

#include "hostlink/wire/HostPost.h"

#include <cstdint>
#include <string_view>

class CBaseService;

class CStkSplit
{
public:
    static constexpr std::int32_t kSubType = 260;
    static constexpr std::size_t kItemBytes = 80;

    // A record with time 0, or whose four values are all (practically) zero, is
    // skipped; a remainder shorter than a record is ignored.
    static void SendSplitData(const CBaseService& service, std::string_view records, std::int32_t code,
                              int target = kEveryPeer);
};
