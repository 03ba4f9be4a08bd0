// The tick senders: one record frame (kind 303) per call, the identity item
// first, then one item per tick that is sent. Stateless; user-interface thread.
//   SendTickData, SendTickDataForTW   sub-type 256, 196-byte items
//   SendTickDataExForLvl3             1024 (1035 for services 769 and 770), 380-byte items
//   SendTickDataForTWKPQvl3           1025, 384-byte items
// Ticks with time <= 0 are skipped, and (but for the partner form) ticks
// priced below 0.001; a call whose ticks are all skipped still sends the
// identity item. An empty list sends nothing, and so does a list of more
// ticks than one frame takes within the host link's room (FrameRoom; logged).
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostRecords.h"

#include <cstdint>
#include <span>

class CBaseService;

class CStkTick
{
public:
    static constexpr std::int32_t kSubTypeTick = kHostSubTypeTick;
    static constexpr std::int32_t kSubTypeLevel3 = 1024;
    static constexpr std::int32_t kSubTypeLevel3Futures = 1035;
    static constexpr std::int32_t kSubTypePartnerLevel3 = 1025;
    static constexpr std::size_t kTickItemBytes = 196;
    static constexpr std::size_t kLevel3ItemBytes = 380;
    static constexpr std::size_t kPartnerItemBytes = 384;

    static void SendTickData(const CBaseService& service, std::span<const TickRecord> records,
                             std::int32_t code);
    // The same frame without trace lines (the older regional service).
    static void SendTickDataForTW(const CBaseService& service, std::span<const TickRecord> records,
                                  std::int32_t code);
    static void SendTickDataExForLvl3(const CBaseService& service, std::span<const Level3TickRecord> records,
                                      std::int32_t code);
    // `firstLevelCompact` 1: bytes 164-203 of each item carry the first level
    // compactly (M16 buy and sell volume, PD buy and sell price).
    static void SendTickDataForTWKPQvl3(const CBaseService& service, std::int32_t code,
                                        std::span<const KPQLevel3TickRecord> records,
                                        std::int32_t firstLevelCompact);
};
