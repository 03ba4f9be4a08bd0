// Service 2062: the index day history. The request queue hands it the host's
// history request of one index code (RequestHist); it asks the server for the
// code's day node once and answers with one record frame of sub-type 1027,
// an item per day newer than the requested start. User-interface thread.
#pragma once

#include "services/content/ContentDeps.h"
#include "services/content/KelvanorTime.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CTJIndexService final : public CBaseService, public IIndexHistoryRequests
{
public:
    static constexpr std::int32_t kSubType = 1027;
    static constexpr std::size_t kRecordSize = 44;
    static constexpr std::size_t kItemSize = 104;
    static constexpr std::int32_t kCloseTime = 150000;

    CTJIndexService(SessionContext& context, ContentDeps deps = {});

    // The host's index history request (request type 51): the selector fills
    // the path's third word and the frame's market (1 "SH", 2 "SZ", 0 others).
    void AddIndexHistRequest(std::int32_t marketSelector, std::int32_t code, std::int32_t from) override;
    std::int32_t MarketSelector() const { return m_nMarketSelector; }

    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void RequestHist() override;

    // The frame of a day node's data for a request from `from` (seconds since
    // 1970); nothing when the data holds no whole record (logged when some
    // bytes are there). Records whose date is no calendar day, or whose 15:00
    // local time cannot be formed, are skipped.
    static std::optional<std::string> BuildFrame(std::string_view data, std::uint16_t market,
                                                 std::int32_t code, std::int64_t from,
                                                 const ILocalZone& zone);
    // The seconds since 1970 of 15:00:00 local time on the day yyyymmdd; nothing
    // for a date that is no calendar day or a moment before 1970.
    static std::optional<std::int64_t> CloseOfDay(std::int32_t yyyymmdd, const ILocalZone& zone);

private:
    NodePath PathOf(std::int32_t code) const;
    bool IsRequestPath(const NodePath& path) const;

    ContentDeps m_deps;
    CSystemZone m_machineZone;
    // Fills the path's third word; set only by the host's request type 51.
    std::int32_t m_nMarketSelector = 0;
};
