// The synchronising regional service of the two level-2 markets (service ids
// 101 and 102): level-2 big orders and order and transaction statistics
// (sync types 58-61), open interest (67) and order-by-order data (66), one
// request in flight per kind; the stock table of family 0x7012 (a base node
// and pushed XOR updates in sequence); and, for 102, the notices of family
// 0x7013. A kind or notice whose answer does not come within 30 s gives up so
// that the next request goes out. User-interface thread only.
#pragma once

#include "services/regional/CTWServiceSync.h"
#include "session/L2Requests.h"
#include "session/ServiceKinds.h"

#include <array>
#include <map>
#include <unordered_map>
#include <vector>

class ILocalCalendar;

class CTWServiceSyncForL2 : public CTWServiceSync, public ITWServiceSyncForL2
{
public:
    static constexpr std::size_t kTableRowBytes = 72;
    static constexpr std::size_t kTableValueBytes = 68;
    static constexpr std::size_t kNoticeIndexBytes = 268;
    static constexpr std::size_t kZbwtBytes = 16;
    // The most rows the stock table holds, and the most its updates read at
    // once bring: what one frame of the table takes.
    static std::size_t MaxTableRows();
    static constexpr std::int64_t kNoticeTimeoutMs = 30'000;
    // Notice lines logged per index node before they are only counted.
    static constexpr std::size_t kMaxNoticeLines = 50;
    using TableValue = std::array<std::uint8_t, kTableValueBytes>;

    explicit CTWServiceSyncForL2(SessionContext& context);
    ~CTWServiceSyncForL2() override;

    // ---- slots of CBaseService -----------------------------------------------------
    void OnStart() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void OnServiceTimer() override;
    void ResendStates(int target) override;

    // ---- ITWServiceSyncForL2 ----------------------------------------------------------
    // The router writes the pending request into the slot; inFlight tells it whether to start it.
    RegionalRequestSlot& L2BigOrderSlot() override { return SlotOf(m_bigOrder, m_bigOrderSlot); }
    RegionalRequestSlot& L2OrderStatSlot() override { return SlotOf(m_orderStat, m_orderStatSlot); }
    RegionalRequestSlot& L2TransactStatSlot() override { return SlotOf(m_transactStat, m_transactStatSlot); }
    void StartL2BigOrderRequest() override { StartL2(m_bigOrder, m_bigOrderSlot); }
    void StartL2OrderStatRequest() override { StartL2(m_orderStat, m_orderStatSlot); }
    void StartL2TransactStatRequest() override { StartL2(m_transactStat, m_transactStatSlot); }
    void AddNoticeRequest(std::int32_t number) override;
    void AddZbwtRequest(std::int32_t code, std::int32_t time) override;
    void AddCCLRequest(std::int32_t code, std::int32_t date) override;

    // ---- receipts ----------------------------------------------------------------------
    void OnReceiveL2Data(CL2RequestKind& kind, const NodePath& path);
    void OnReceiveL2UpOTUpdateData(const NodePath& path);
    void OnReceiveL2Zbwt(const NodePath& path);
    void OnReceiveCCL(const NodePath& path);
    // The stock table (536): its rows as the service holds them, a state the
    // service sends again whole (ResendStates).
    void OnReceiveStockTableBase();
    void OnReceiveStockTableUpdate();
    void OnReceiveNoticeIndex(const NodePath& path);
    void OnReceiveNotice(const NodePath& path, std::int32_t number);

    std::int32_t StartZbwtRequest();
    std::int32_t StartCCLRequest();
    // Rows of a stock-table node: unpacked and unchained; empty when it does not unpack.
    static std::string UnpackStockTableNode(std::string_view data);

    // The calendar of the open-interest dates (not owned; null: the machine's).
    void SetCalendar(const ILocalCalendar* calendar) { m_calendar = calendar; }

    // ---- members -----------------------------------------------------------------------
    std::int32_t m_bTableBaseDone = 0;
    std::int32_t m_bTableUpdateSeen = 0;
    std::int32_t m_nTableVersion = 0;
    std::int32_t m_nTableSequence = 0;
    // The base held more rows than a frame of the table takes (those past
    // them left out): an update past them leaves the table as it stands
    // (held) rather than asking for the base again.
    std::int32_t m_bTableCut = 0;
    std::int32_t m_bTableHeld = 0;
    std::unordered_map<std::int32_t, TableValue> m_mapTableRows;
    CL2RequestKind m_bigOrder{"CTWServiceSyncForL2 big orders", l2::kBigOrderType};
    CL2RequestKind m_transactStat{"CTWServiceSyncForL2 transaction statistics", l2::kTransactStatType};
    CL2RequestKind m_orderStat{"CTWServiceSyncForL2 order statistics", l2::kOrderStatType};
    std::int32_t m_bNoticeBusy = 0;
    std::int32_t m_nNoticePending = -1;
    std::int32_t m_nNoticeCurrent = -1;
    CL2RequestKind m_zbwt{"CTWServiceSyncForL2 order-by-order", 66};
    CL2RequestKind m_ccl{"CTWServiceSyncForL2 open interest", l2::kOpenInterestType};
    RegionalRequestSlot m_bigOrderSlot;
    RegionalRequestSlot m_orderStatSlot;
    RegionalRequestSlot m_transactStatSlot;

private:
    using Row = std::pair<std::int32_t, TableValue>;
    static RegionalRequestSlot& SlotOf(const CL2RequestKind& kind, RegionalRequestSlot& slot)
    {
        slot.inFlight = kind.busy;
        return slot;
    }
    std::int32_t StartL2(CL2RequestKind& kind, RegionalRequestSlot& slot);
    NodePath SendL2(L2Request& inFlight, std::int32_t type);
    NodePath SendZbwt(L2Request& inFlight);
    NodePath SendCCL(L2Request& inFlight);
    void NoticeDone();
    void SendNoticeRequest();
    void RequestStockTable();
    void LoadStockTableBase();
    void ApplyStockTableUpdates();
    // False, and nothing applied, when the update's rows would take `changed`
    // or the table past what one frame takes.
    bool ApplyStockTableUpdate(std::string_view data, std::vector<Row>& changed);
    // Updates `from` to `to` left out, one line saying so: the table is asked
    // again, or, its base already cut, held as it stands.
    void RefuseStockTableUpdates(std::int32_t from, std::int32_t to);
    void ResetStockTable();
    void AskStockTableAgain();
    void SendStockTable(const std::vector<Row>& rows, int target = kEveryPeer);
    std::int32_t BiasSeconds() const;
    const ILocalCalendar& Calendar() const;
    std::int64_t NowMs() const;
    // Released after a failed send: the next pending request of the kind goes out.
    void Release(CL2RequestKind& kind);

    const ILocalCalendar* m_calendar = nullptr;
    std::int64_t m_noticeStartedMs = 0;
};
