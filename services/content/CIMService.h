// Service 2058: the information mine. The host asks with command 304 for the
// item list of one stock (item -1) or the text of one item; the service
// fetches the node and answers with an information-mine frame (kind 304):
// 264 for lists, 265 for one text. Every access right subscribes it to the
// market-wide item lists of both exchanges. One stock request is outstanding
// at a time and at most one more waits. User-interface thread.
#pragma once

#include "services/content/ContentDeps.h"
#include "services/content/ContentNodes.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

class CIMService final : public CBaseService, public IInfoMineRequests
{
public:
    static constexpr std::int32_t kSubList = 264;
    static constexpr std::int32_t kSubBody = 265;
    static constexpr std::size_t kRecordSize = 364;
    static constexpr std::size_t kSlotSize = 280;
    static constexpr std::uint16_t kListNode = 0xFFFF;
    static constexpr std::uint16_t kBodyNode = 0xFFFE;
    static constexpr std::size_t kMaxLabel = 9;
    // An unanswered stock request releases the service after this long (logged).
    // Counted from the request or, when later, the last progress of a slow
    // packet on the session (IsAnswerLate).
    static constexpr std::int64_t kAnswerTimeoutMs = 30'000;
    static constexpr int kCheckPeriodMs = 1000;

    struct StockRequest
    {
        std::string label;
        std::int32_t item = 0;
        std::int32_t agent = 0;
    };

    CIMService(SessionContext& context, ContentDeps deps = {});
    ~CIMService() override;

    void SetCurrentStock(std::int32_t item, std::int32_t agent, std::string_view label) override;

    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override;

    void StartPendingRequest();
    void RequestMarketList();
    // The time-out check of the outstanding stock request (the timer's work).
    void CheckTimeOut();

    // The exchange word (513 "SH", 514 others) and the code of a label;
    // nothing for a label without digits from its third character on.
    static std::optional<std::pair<std::uint16_t, std::int32_t>> ParseLabel(std::string_view label);
    // The frames of a list or body node's data (nothing for a stock list
    // without records, logged when it holds a piece of one, or a path of
    // another node). `answeredItem` is the item id of a body shorter than 4
    // bytes.
    std::optional<std::string> BuildInfoMine(const NodePath& path, std::string_view data,
                                             std::int32_t answeredItem);

    bool IsBusy() const { return m_bBusy; }
    const StockRequest& Current() const { return m_current; }
    const StockRequest& Pending() const { return m_pending; }
    const std::set<std::int32_t>& Agents() const { return m_setAgents; }

private:
    bool RequestCurrent();
    bool RequestStockIndexData(std::int32_t agent, const std::string& label);
    bool RequestStockBody(std::int32_t agent, const std::string& label, std::int32_t item);
    void SendInfoMine(const NodePath& path, std::string_view data, std::int32_t answeredItem);
    void Release();
    std::int64_t NowMs() const;

    ContentDeps m_deps;
    std::set<std::int32_t> m_setAgents;
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> m_mapLabels;
    StockRequest m_current;
    StockRequest m_pending;
    bool m_bBusy = false;
    std::int64_t m_nBusySince = 0;
    NodePath m_busyPath; // the answer asked for while busy
    CContentTimer m_checkTimer;
};
