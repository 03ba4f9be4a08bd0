// Requests that reach two content services from below them: the host-command
// router hands the host's extended-data request (request type 23) to service
// 2056, and a mainland market service, once its code table has arrived, asks
// service 3073 for its market's day history. The callers find the service by
// id (GetService) and query it for the interface; a service of another kind
// refuses with a log line. The server-computed content service (2064) takes
// the host's text-keyed and volume-difference requests (types 56, 59, 60)
// the same way. User-interface thread only.
#pragma once

#include <cstdint>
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

// Service 2064 (the server-computed content service).
class IServerCalcRequests
{
public:
    virtual ~IServerCalcRequests() = default;
    // The host's request type 56: the text-keyed records of `key` (the stock
    // code without its market prefix; GBK).
    virtual void SetTextRequest(const std::string& key) = 0;
    // The host's request types 59 (kind 61443, day) and 60 (61441, one
    // minute): the volume difference of `code` (with its market prefix) after
    // the host's last record time `lastTime`.
    virtual void AddNwpcRequest(const std::string& code, std::int32_t kind, std::int32_t lastTime) = 0;
};
