// The bar senders: one record frame (kind 303) per call of 208-byte bar items
// after the identity item, sorted by time. Sub-type by DataKind: 61441 257,
// 61442 258, 61443 259, any other 0; the bars of a history synchronisation
// (`sync` non-zero) 1039, 1040, 1041. More bars than one frame takes within
// the host link's room (FrameRoom) are not sent (logged). User-interface thread.
#pragma once

#include "hostlink/wire/HostRecords.h"

#include <cstdint>
#include <span>

class CBaseService;

class CStkHistory
{
public:
    static constexpr std::size_t kBarItemBytes = 208;

    // Bars with time 0 are left out (and not counted).
    static void SendHistoryData(const CBaseService& service, std::span<const HistoryRecord28> records,
                                std::int32_t code, std::int32_t kind);
    // With `filter`: duplicate and implausible bars are dropped and logged, and
    // (with `sync` 0) the stock's stored bars of that kind are cleared so that
    // they are fetched again. With `sync`: the service's newest synchronised
    // bar time follows the last bar sent (-1 after dropped bars).
    static void SendHistoryDataEx(CBaseService& service, std::int32_t code, std::int32_t kind,
                                  std::span<const HistoryRecord> records, std::int32_t sync,
                                  std::int32_t filter);

    static std::int32_t SubTypeOf(std::int32_t kind, std::int32_t sync);
};
