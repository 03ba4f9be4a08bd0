// The quote object of the synchronising regional services: 5 or 10 levels
// (the service's book depth), tag C filled, and for every service but 5 the
// updates read in one call sent as one list frame. Service 5 sends each update
// through the hold logic of CStkSnapshot.
#pragma once

#include "services/regional/CTWStkSnapshot.h"

#include <vector>

class CTWStkSnapshotSync : public CTWStkSnapshot
{
public:
    // `levels` 5 or 10; `lastVolume` the volume kept from the stock's last trace.
    CTWStkSnapshotSync(CBaseService& owner, std::int32_t stockKey, std::int32_t levels, float lastVolume);
    ~CTWStkSnapshotSync() override;

    std::int32_t ConvertSnapshot() override;
    // ConvertSnapshot of the depth, then (only on success) a copy of the record
    // appended to the list.
    std::int32_t ConvertToList(std::vector<SnapshotRecord>& list);
    std::int32_t ConvertToList10(std::vector<SnapshotRecord10>& list);

    RegionalStkSnapshotRecord10 m_twRecord10;

protected:
    const char* ClassName() const override { return "CTWStkSnapshotSync"; }
    std::span<std::uint8_t> DepthRecord() override;
    void DecodeDepthRecord() override;
    bool ListMode() const override { return m_nServiceID != kHoldServiceId; }
    void AppendConverted(std::vector<SnapshotRecord>& list, std::vector<SnapshotRecord10>& list10) override;
};
