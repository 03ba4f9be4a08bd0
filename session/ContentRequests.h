// Requests that reach content services from below them: the host-command
// router hands the host's extended-data request (request type 23) to service
// 2056, the stock list of a time range (type 25) to 2061, the limit-up
// indicator requests (types 40 and 41) to 2063, the index day history request
// (type 51) to 2062, the text-keyed and volume-difference requests (types 56,
// 59, 60) to 2064 and the information-mine command (304) to 2058; a mainland
// market service, once its code table has arrived, asks service 3073 for its
// market's day history. The callers find the service by id (GetService) and
// query it for the interface (ServiceAs, session/ServiceKinds.h); a service of
// another kind is refused with a log line. User-interface thread only.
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

// Service 2062 (the index day history service).
class IIndexHistoryRequests
{
public:
    virtual ~IIndexHistoryRequests() = default;
    // The host's request type 51: the day records of an index code newer than
    // `from` (seconds since 1970). The selector (1 for the label prefix "SH", 2
    // for "SZ", 0 otherwise) names the market of the request.
    virtual void AddIndexHistRequest(std::int32_t marketSelector, std::int32_t code, std::int32_t from) = 0;
};

// Service 2061 (the stock ranking service).
class IRankingRequests
{
public:
    virtual ~IRankingRequests() = default;
    // The host's request type 25: the stock list of the time range [from, to]
    // (seconds since 1970).
    virtual void RequestStockList(std::int32_t from, std::int32_t to) = 0;
};

// Service 2058 (the information mine service).
class IInfoMineRequests
{
public:
    virtual ~IInfoMineRequests() = default;
    // Host command 304: the item list (item -1) or one item's text of a stock
    // label ("SH600000") for an information agent.
    virtual void SetCurrentStock(std::int32_t item, std::int32_t agent, std::string_view label) = 0;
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
    virtual void SetCurrentStock(std::int32_t code, std::int32_t market) = 0;
};
