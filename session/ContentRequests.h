// Requests that reach two content services from below them: the host-command
// router hands the host's extended-data request (request type 23) to service
// 2056, and a mainland market service, once its code table has arrived, asks
// service 3073 for its market's day history. The callers find the service by
// id (GetService) and query it for the interface; a service of another kind
// refuses with a log line. User-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Service 2056 (the extended data service).
class IExtDataRequests
{
public:
    virtual ~IExtDataRequests() = default;
    // The host's request type 23: the data set (agent id, data type) of one
    // stock (label: two-letter market prefix and the code in digits) or of the
    // whole market (empty label), read from (known version, known sequence).
    virtual void AddExtDataRequest(std::int32_t agentId, std::int32_t dataType, std::string_view label,
                                   std::int32_t knownVersion, std::int32_t knownSequence) = 0;
};

// Service 3073 (the market history service).
class IMarketHistoryRequests
{
public:
    virtual ~IMarketHistoryRequests() = default;
    // The market service `marketKey` (its service id) has its code table:
    // queue that market's day history.
    virtual void AddMarketRequest(std::int32_t marketKey) = 0;
};

// Service 2063 (the limit-up indicator service).
class ILimitUpIndicatorRequests
{
public:
    struct Stock
    {
        std::int32_t market = 0; // 769 for "SH" labels, 770 for "SZ"
        std::int32_t code = 0;
    };
    // Keys are the host's 12-byte label fields as received (zero-padded).
    using StockMap = std::map<std::string, Stock>;

    virtual ~ILimitUpIndicatorRequests() = default;
    // The host's request type 40: the stocks whose indicator it wants.
    virtual void AddSorrel4(const StockMap& stocks) = 0;
    // The host's request type 41: the stock it shows.
    virtual void SetCurrentStock(std::int32_t market, std::int32_t code) = 0;
};
