// The limit-up indicator service (service id 2063): the indicator of the
// stocks the host names (request type 40), subscribed one at a time in key
// order, the current stock's indicator asked for once more (request type 41),
// and two market-wide series (money flow, market strength) subscribed at
// start. Every answer reaches the host as a record frame (303/532, 530, 531).
// User-interface thread only.
#pragma once

#include "services/content/ContentDeps.h"
#include "services/content/ContentNodes.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class CZT4Service final : public CBaseService, public ILimitUpIndicatorRequests
{
public:
    static constexpr std::uint16_t kMoneyFlow = 1;
    static constexpr std::uint16_t kStrength = 2;
    static constexpr std::uint16_t kPushNode = 0xFFFE;
    static constexpr std::uint16_t kOnceNode = 0xFFFF;
    static constexpr std::size_t kRecordSize = 20;
    static constexpr std::size_t kKeySize = 12;
    static constexpr std::int32_t kMarketSH = 769;
    // A head unanswered this long counts as answered.
    // Counted from the request or, when later, the last progress of a slow
    // packet on the session (IsAnswerLate).
    static constexpr std::int64_t kHeadTimeoutMs = 30'000;
    static constexpr int kCheckPeriodMs = 1000;

    explicit CZT4Service(SessionContext& context, ContentDeps deps = {});
    ~CZT4Service() override;

    void AddSorrel4(const StockMap& stocks) override;
    void SetCurrentStock(std::int32_t code, std::int32_t market) override;

    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    // 1 when it asked for (or still waits on) the first waiting stock, else 0.
    int RequestSorrel4();
    void NextRequest();
    void RequestCurrentStock();
    void SendPMZJData(std::string_view data);
    void SendSCQRData(std::string_view data);
    void SendSorrel4Data(std::int32_t market, std::int32_t code, std::string_view data);
    // The time-out check of the outstanding head (run by the service's timer).
    void CheckTimeOut();

    static NodePath StockPath(std::int32_t market, std::int32_t code, std::uint16_t last);

    const StockMap& Requested() const { return m_requested; }
    const StockMap& Waiting() const { return m_waiting; }
    bool HasStartData() const { return m_bStartData; }

private:
    enum class PathKind
    {
        MoneyFlow,
        Strength,
        Stock,
        Other
    };
    PathKind KindOf(const NodePath& path) const;
    void OnStockAnswer(std::int32_t market, std::int32_t code);
    bool IsRequested(std::int32_t market, std::int32_t code) const;
    // The code of a stock path ({2063, market, code low, code high, node}).
    static std::int32_t CodeOf(const NodePath& path);
    // Whether the saved path is the current stock's own push, one the set
    // does not hold: it is cancelled when the current stock changes or stops.
    bool IsSavedPathOwn() const;
    void Ask(const NodePath& path, bool push);
    std::int64_t Now() const;

    ContentDeps m_deps;
    StockMap m_requested;
    StockMap m_waiting;
    Stock m_current;
    Stock m_pending;
    NodePath m_savedPath;
    std::int32_t m_nState = 0; // 2 while the head of the waiting set is asked for
    std::string m_askedKey;    // the head asked for and not answered yet
    std::int64_t m_askedAt = 0;
    bool m_bStartData = false;
    CContentTimer m_checkTimer;
};
