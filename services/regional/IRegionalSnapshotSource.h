// What the regional quote objects (CTWStkSnapshot, CTWStkSnapshotSync) take of
// their owning service beyond CBaseService: the volume divisors of a stock and
// the trading-session rule of a label. The regional services implement it;
// the objects find it on the service that GetService names.
#pragma once

#include <cstdint>
#include <string>

// The trading-session rule that applies to a label.
struct OpenCloseRule
{
    std::int32_t timeZone = 0;  // whole hours
    std::int32_t dstRule = 0;   // daylight-saving rule number, 0 none
    std::int32_t openTime = 0;  // hhmm
    std::int32_t closeTime = 0; // hhmm; not after openTime: the session runs over midnight
};

class IRegionalSnapshotSource
{
public:
    virtual ~IRegionalSnapshotSource() = default;
    // The divisors of the stock's total volume and of its book volumes (1, 10
    // or 100); both 1 unless the service's rule says otherwise.
    virtual void GetVolumeUnit(std::int32_t code, std::int32_t& totalDivisor, std::int32_t& levelDivisor) = 0;
    // The rule of the label; null when none applies. The rule stays valid
    // while the service runs.
    virtual const OpenCloseRule* FindOpenClose(const std::string& label) = 0;
};
