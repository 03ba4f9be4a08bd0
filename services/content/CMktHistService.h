// The market history service (service id 3073): the whole-market day history
// of the mainland markets, as record frames of sub-type 259. Idle until a
// market service reports its code table (AddMarketRequest): the market's four
// history nodes are queued, the service's own type is started, the nodes are
// fetched one after another, and each answer goes unpacked to the send
// thread, which builds and sends the frames. When the queue runs empty the
// service stops its type again. User-interface thread, but for the send thread.
#pragma once

#include "foundation/thread/CDataThread.h"
#include "services/content/ContentDeps.h"
#include "services/content/ContentNodes.h"
#include "services/content/KelvanorTime.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class IHostSender;

class CMktHistService final : public CBaseService, public IMarketHistoryRequests
{
public:
    // The send thread: one work item is one unpacked history node (type: the
    // market key; bytes: the market id as uint16, then the node). It builds the
    // frames (BuildHistoryFrames) and sends them, pausing after each.
    class CSendThread final : public CDataThread
    {
    public:
        // Both outlive the thread; the zone is used by this thread alone.
        CSendThread(IHostSender& host, const ILocalZone& zone) : m_host(host), m_zone(zone) {}
        ~CSendThread() override { StopBeforeDestroy(); }
        // The pause after each frame sent (ms; 0: none).
        std::atomic<int> m_nPauseMs{1};

    protected:
        void OnData(int type, int len, const char* data) override;

    private:
        IHostSender& m_host;
        const ILocalZone& m_zone;
    };

    static constexpr std::uint16_t kIndexFamily = 3;
    static constexpr std::uint16_t kIndexNode = 0xFFFF;
    static constexpr std::uint16_t kDayNode = 3;
    static constexpr std::size_t kIndexRecordSize = 12;
    // The request outstanding this long is passed.
    // Counted from the request or, when later, the last progress of a slow
    // packet on the session (IsAnswerLate).
    static constexpr std::int64_t kAnswerTimeoutMs = 30'000;
    static constexpr int kCheckPeriodMs = 1000;

    explicit CMktHistService(SessionContext& context, ContentDeps deps = {});
    ~CMktHistService() override;

    void AddMarketRequest(std::int32_t marketKey) override;
    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    // Requests the queue's first node; with the queue empty the service's
    // type is stopped, after the current call has returned.
    void RequestNext();
    // Posts the node's unpacked data to the send thread.
    void ReadHistory(const NodePath& path);
    // The time-out check (every kCheckPeriodMs while running; public so that
    // time can be played in tests).
    void CheckTimeOut();

    std::vector<std::uint16_t> m_vecMarkets; // market keys queued since the type started
    std::deque<FixedNodePath> m_deqRequests; // first in, first served
    std::int32_t m_nDayTarget = 0;           // kept from market to market
    bool m_bAsked = false;                   // the first request is sent and unanswered
    std::int64_t m_nAskedSince = 0;

private:
    std::int64_t Now() const;
    bool IsFirstRequest(const NodePath& path) const;
    void PassFirstRequest();
    void StopOwnType();

    ContentDeps m_deps;
    CSystemZone m_machineZone; // used by the send thread alone
    CSendThread m_sendThread;
    CContentTimer m_checkTimer;
    CContentTimer m_stopTimer;
};
