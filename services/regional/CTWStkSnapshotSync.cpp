/*
 * Extends the base quote object to ten levels by overriding the hooks that its read loops call.
 * The base fetches and patches whatever DepthRecord returns, and ConvertSnapshot then fills
 * m_snapshot or m_snapshot10 according to m_nLevels. In list mode AppendConverted stores a copy of
 * each converted state.
 */
#include "services/regional/CTWStkSnapshotSync.h"

CTWStkSnapshotSync::CTWStkSnapshotSync(CBaseService& owner, std::int32_t stockKey, std::int32_t levels,
                                       float lastVolume)
    : CTWStkSnapshot(owner, stockKey, levels, lastVolume)
{}

CTWStkSnapshotSync::~CTWStkSnapshotSync() = default;

std::span<std::uint8_t> CTWStkSnapshotSync::DepthRecord()
{
    if (m_nLevels == 5)
        return m_twRecord.bytes;
    if (m_nLevels == 10)
        return m_twRecord10.bytes;
    return {};
}

void CTWStkSnapshotSync::DecodeDepthRecord()
{
    // Must choose the same record as DepthRecord, or the bytes just loaded would stay chained.
    if (m_nLevels == 10)
        DecodeLevelXorChain10(m_twRecord10);
    else
        DecodeLevelXorChain(m_twRecord);
}

std::int32_t CTWStkSnapshotSync::ConvertSnapshot()
{
    if (m_nLevels == 5)
        return ConvertRecord(m_twRecord.bytes, RegionalStkSnapshotRecord::kDepth, m_snapshot, true);
    if (m_nLevels == 10)
        return ConvertRecord10(m_twRecord10, m_snapshot10);
    return 0;
}

std::int32_t CTWStkSnapshotSync::ConvertToList(std::vector<SnapshotRecord>& list)
{
    // The depth is tested before converting, so a call for the wrong depth alters neither snapshot
    // nor list.
    if (m_nLevels != 5 || !ConvertSnapshot())
        return 0;
    list.push_back(m_snapshot);
    return 1;
}

std::int32_t CTWStkSnapshotSync::ConvertToList10(std::vector<SnapshotRecord10>& list)
{
    if (m_nLevels != 10 || !ConvertSnapshot())
        return 0;
    list.push_back(m_snapshot10);
    return 1;
}

void CTWStkSnapshotSync::AppendConverted(std::vector<SnapshotRecord>& list,
                                         std::vector<SnapshotRecord10>& list10)
{
    if (m_nLevels == 5)
        ConvertToList(list);
    else
        ConvertToList10(list10);
}
