// The request operations that only some kinds of service serve, as small
// interfaces beside CBaseService. A service kind derives from CBaseService and
// from the interfaces it serves; the host's data-request router finds them with
// ServiceAs<I>(service), a checked query, and refuses a request (with a log
// line) whose service is of another kind, whatever the service list says.
// User-interface thread only, like the services.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CBaseService;

// The service as the interface, or null when it is of another kind (or null).
template <class Interface> Interface* ServiceAs(CBaseService* service)
{
    return dynamic_cast<Interface*>(service);
}

// The mainland level-2 history service (CSHServiceHisSyns).
class ISHServiceHisSyns
{
public:
    virtual ~ISHServiceHisSyns() = default;
    // A level-2 big-order, order-statistics or transaction-statistics request
    // of the stock, with the time of the newest record the host holds: into
    // the one-deep pending slot of its kind, started when none of the kind is
    // in flight.
    virtual void AddL2BigOrderRequest(std::int32_t code, std::int32_t lastTime) = 0;
    virtual void AddL2OrderStatRequest(std::int32_t code, std::int32_t lastTime) = 0;
    virtual void AddL2TransactStatRequest(std::int32_t code, std::int32_t lastTime) = 0;
    // An open-interest request of the stock on a day (yyyymmdd).
    virtual void AddCCLRequest(std::int32_t code, std::int32_t date) = 0;
};

// One request slot of the regional synchronising services: the pending
// request the router writes, and whether one of the kind is in flight.
struct RegionalRequestSlot
{
    std::int32_t code = 0;
    std::int32_t kind = 0;
    std::int32_t time = 0;
    std::int32_t inFlight = 0;
};

// A chip or main-force holding request: sync type 31 to 34 and its value.
using ChipRequestList = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The regional synchronising service (CTWServiceSync).
class ITWServiceSync
{
public:
    virtual ~ITWServiceSync() = default;
    // Best bid and ask queues, historical tick-by-tick trades, trade counts
    // with inner and outer volume, the level-2 order queue.
    virtual RegionalRequestSlot& BestAskBidSlot() = 0;
    virtual RegionalRequestSlot& HisTickSlot() = 0;
    virtual RegionalRequestSlot& TradeStatSlot() = 0;
    virtual RegionalRequestSlot& L2OrderQueueSlot() = 0;
    // Each moves its slot's pending request to in flight and sends it.
    virtual void StartBestAskBidRequest() = 0;
    virtual void StartHisTickRequest() = 0;
    virtual void StartTradeStatRequest() = 0;
    virtual void StartL2OrderQueueRequest() = 0;
    virtual void AddChipRequest(const ChipRequestList& requests, std::int32_t code) = 0;
    // On the service labelled "TF": the futures figures of the three
    // institutional investor groups.
    virtual void AddTFInstRequest(std::int32_t kind, std::int32_t value, const std::string& name) = 0;
    // The money-flow push, once per connection.
    virtual void RequestZJLData() = 0;
    // The id of the companion service (a CDummyService) that takes the sync
    // types 31 to 33 for product 61; 0 when there is none.
    virtual std::int32_t CompanionServiceId() const = 0;
};

// The regional synchronising service of the ids 101 and 102 (CTWServiceSyncForL2).
class ITWServiceSyncForL2
{
public:
    virtual ~ITWServiceSyncForL2() = default;
    virtual RegionalRequestSlot& L2BigOrderSlot() = 0;
    virtual RegionalRequestSlot& L2OrderStatSlot() = 0;
    virtual RegionalRequestSlot& L2TransactStatSlot() = 0;
    virtual void StartL2BigOrderRequest() = 0;
    virtual void StartL2OrderStatRequest() = 0;
    virtual void StartL2TransactStatRequest() = 0;
    virtual void AddNoticeRequest(std::int32_t sequence) = 0;
    // Order-by-order data of the stock.
    virtual void AddZbwtRequest(std::int32_t code, std::int32_t time) = 0;
    virtual void AddCCLRequest(std::int32_t code, std::int32_t date) = 0;
};

// The companion of a regional market (CDummyService): takes chip requests.
class IDummyService
{
public:
    virtual ~IDummyService() = default;
    virtual void AddChipRequest(const ChipRequestList& requests, std::int32_t code) = 0;
};

// The content services (2056, 2058, 2061, 2062, 2063, 2064, 3073) serve the
// request interfaces of session/ContentRequests.h.
