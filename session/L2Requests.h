// The level-2 statistics and open-interest requests of the synchronising
// services: per kind one pending request (one deep) and one in flight, the
// answer filter and the host frames of big orders (533), order statistics
// (534), transaction statistics (535) and open interest (562). Shared by the
// mainland history service and the regional level-2 service.
//
// A kind in flight waits for the answer of the path it asked for: the answer
// (or invalid answer) of that path ends it, an answer of another path (a late
// one of an earlier request) is still forwarded but ends nothing, and a kind
// that got no answer in kTimeoutMs gives up (logged) so that the pending
// request goes out. User-interface thread only.
#pragma once

#include "foundation/store/NodePath.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ILocalCalendar;
struct SessionContext;

// {reserved 0, stock code (0 = none), reserved 0, last-data value: a time in
// seconds, for open interest a date yyyymmdd}.
struct L2Request
{
    std::int32_t reserved1 = 0;
    std::int32_t code = 0;
    std::int32_t reserved2 = 0;
    std::int32_t last = 0;

    friend bool operator==(const L2Request&, const L2Request&) = default;
};

// The sync types, host sub-types and record sizes of the level-2 kinds.
namespace l2 {
constexpr std::int32_t kOrderStatType = 58;
constexpr std::int32_t kTransactStatType = 59;
constexpr std::int32_t kBigOrderType = 60;
constexpr std::int32_t kStatUpdateType = 61;
constexpr std::int32_t kOpenInterestType = 67;

constexpr std::int32_t kBigOrderSubType = 533;
constexpr std::int32_t kOrderStatSubType = 534;
constexpr std::int32_t kTransactStatSubType = 535;
constexpr std::int32_t kOpenInterestSubType = 562;

constexpr std::size_t kBigOrderBytes = 220;
constexpr std::size_t kOrderStatBytes = 332;
constexpr std::size_t kTransactStatBytes = 100;
constexpr std::size_t kStatUpdateBytes = kOrderStatBytes + kTransactStatBytes;
constexpr std::size_t kOpenInterestBytes = 16;
constexpr std::size_t kOpenInterestItemBytes = 80;
} // namespace l2

// One request kind.
class CL2RequestKind
{
public:
    static constexpr std::int64_t kTimeoutMs = 30'000;
    // Sends the in-flight request and returns the path it asked for.
    using Sender = std::function<NodePath(L2Request& inFlight)>;

    CL2RequestKind(const char* name, std::int32_t syncType) : m_name(name), m_syncType(syncType) {}

    // Start of the service: nothing pending, nothing in flight (the in-flight
    // record keeps its content).
    void Reset();
    // The pending request becomes `request` (one still pending is replaced).
    void SetPending(const L2Request& request) { pending = request; }
    // A pending request with a code above 0 goes in flight: the in-flight
    // record takes it, the pending one is cleared, `send` asks for it and its
    // path is kept. 1 when a request was started, 0 when none was pending.
    std::int32_t Start(std::int64_t nowMs, const Sender& send);
    // Pending when idle, else nothing: Start.
    std::int32_t StartIfIdle(std::int64_t nowMs, const Sender& send);
    // The answer or invalid answer of `path`: true (and idle) when it is the
    // in-flight request's; false for any other path and while idle.
    bool Answers(const NodePath& path);
    // True (and idle, logged) when the in-flight request waited kTimeoutMs or more.
    bool TimedOut(std::int64_t nowMs);

    bool Busy() const { return busy != 0; }
    const NodePath& InFlightPath() const { return m_path; }
    const char* Name() const { return m_name; }
    std::int32_t SyncType() const { return m_syncType; }

    std::int32_t busy = 0;
    L2Request pending;
    L2Request inFlight;
    std::int64_t timeoutMs = kTimeoutMs;

private:
    const char* m_name;
    std::int32_t m_syncType;
    NodePath m_path;
    std::int64_t m_startedMs = 0;
};

// Node data of fixed-size level-2 records: every record's time (its first
// int32) plus `biasSeconds`; the records from the first whose new time is
// above `last` on, all of them when none is. A remainder shorter than a
// record is ignored.
std::string FilterL2Records(std::string_view data, std::size_t recordBytes, std::int32_t biasSeconds,
                            std::int32_t last);
// One record frame (kind 303) of the sub-type: the identity item (-1, the
// market, the code) padded to `itemBytes`, then the records as they are; the
// identity item alone when the records would pass the room of one frame
// (FrameRoom::kBytes).
std::string BuildL2Frame(std::int32_t subType, std::size_t itemBytes, std::uint16_t market, std::int32_t code,
                         std::string_view records);

// The open-interest items of 16-byte records: the records from the first
// whose date is after `lastDate` on (all when none is), each an 80-byte item
// {local midnight of its date, the three values, zeros}. A record whose date
// fails the calendar check (HostMidnight) is dropped and its date added to
// `refusedDates`.
std::string OpenInterestItems(std::string_view data, std::int32_t lastDate, const ILocalCalendar& calendar,
                              std::vector<std::int32_t>* refusedDates = nullptr);
