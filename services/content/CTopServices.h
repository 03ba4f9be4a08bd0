// Services 2060 and 2061: the server's ranking tables. Each access right names
// a table code; the service subscribes to that code's table nodes and sends
// each arrival as one XML document (kind 303, count 1): 525-527 from 2060,
// 528 and 529 from 2061, which also answers the host's stock list of a time
// range (request type 25). Each table is a state read from the store, sent
// again to a peer that lost it; the range list is an answer.
// User-interface thread.
#pragma once

#include "services/content/ContentDeps.h"
#include "services/content/ContentNodes.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace Rank {

enum TableKind : std::uint16_t
{
    kDayTable = 0xF313,
    kIndexTable = 0xF314,
    kShTable = 0xF315,
    kStockType1 = 0xF316,
    kStockType0 = 0xF317,
    kStockType2 = 0xF318,
    kStockRange = 0xF319,
    kCodeCounts = 0xF31A,
};

constexpr std::size_t kIndexRecordSize = 54;
constexpr std::size_t kDayRecordSize = 102;
constexpr std::size_t kShRecordSize = 80;
constexpr std::size_t kStockRecordSize = 60;
constexpr std::size_t kStockTimeRecordSize = 16;
constexpr std::size_t kCodeRecordSize = 20;

// The documents of the records in `data` (a remainder shorter than one record
// is ignored); empty when no whole record is there (logged unless `data` is
// empty).
std::string IndexXml(std::string_view data);
std::string DayTableXml(std::string_view data);
std::string ShTableXml(std::string_view data);
// Type 0 (code and time), 1 (with name and prices), 2 and 3 (without name).
std::string StockTypeXml(std::string_view data, int type);
std::string CodeListXml(std::string_view data);
// The stock records of `data` whose time lies in [from, to], in their order,
// as whole records.
std::string FilterByTime(std::string_view data, std::int32_t from, std::int32_t to);
// The data cut to whole records of `size` bytes.
std::string_view WholeRecords(std::string_view data, std::size_t size);

} // namespace Rank

class CTop2Service final : public CBaseService
{
public:
    CTop2Service(SessionContext& context, ContentDeps deps = {});

    void OnStart() override { m_setCodes.clear(); }
    void OnStop() override { m_setCodes.clear(); }
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void ProcessHostRequest(std::int32_t kind, std::int32_t code) override;

    void RequestTables();
    const std::set<std::int32_t>& Codes() const { return m_setCodes; }

protected:
    // The tables that went to the host, as the store holds them now.
    void ResendStates(int target) override;

private:
    // The table of the node to `target`; false for no table or no whole record.
    bool Forward(const NodePath& path, int target);

    ContentDeps m_deps;
    std::set<std::int32_t> m_setCodes;
    // The table nodes whose document went to the host, for ResendStates (three
    // kinds of each 16-bit code at most).
    std::set<NodePath> m_setStateNodes;
};

class CTop3Service final : public CBaseService, public IRankingRequests
{
public:
    // A range list is merged with the type-2 table when its start lies more
    // than this far back.
    static constexpr std::int64_t kRecentSeconds = 2'160'000;
    // An unanswered range list is passed after this long (logged).
    // Counted from the request or, when later, the last progress of a slow
    // packet on the session (IsAnswerLate).
    static constexpr std::int64_t kAnswerTimeoutMs = 30'000;
    static constexpr int kCheckPeriodMs = 1000;

    struct Range
    {
        std::int32_t from = 0;
        std::int32_t to = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    CTop3Service(SessionContext& context, ContentDeps deps = {});
    ~CTop3Service() override;

    void OnStart() override;
    void OnStop() override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void ProcessHostRequest(std::int32_t kind, std::int32_t code) override;

    void RequestTables();
    void RequestStockList(std::int32_t from, std::int32_t to) override;
    void SendRangeListXml(std::string_view data);
    void StartPendingRange();
    // The time-out check of the outstanding range list (the timer's work).
    void CheckTimeOut();

    const std::set<std::int32_t>& Codes() const { return m_setCodes; }
    Range CurrentRange() const { return m_current; }
    Range PendingRange() const { return m_pending; }
    bool IsOutstanding() const { return m_bOutstanding; }
    int Part() const { return m_nPart; }

protected:
    // The tables that went to the host, as the store holds them now.
    void ResendStates(int target) override;

private:
    // The table of the node to `target`; false for no table of the kinds
    // (the range list is not one) or no whole record.
    bool Forward(const NodePath& path, int target);
    std::int64_t NowMs() const;
    std::int64_t NowSeconds() const;
    NodePath TablePath(std::uint16_t kind) const;

    ContentDeps m_deps;
    std::set<std::int32_t> m_setCodes;
    Range m_current;
    Range m_pending;
    bool m_bOutstanding = false;
    std::int64_t m_nOutstandingSince = 0;
    int m_nPart = 1;
    CContentTimer m_checkTimer;
    // The table nodes whose document went to the host, for ResendStates (four
    // kinds of each 16-bit code at most).
    std::set<NodePath> m_setStateNodes;
};
