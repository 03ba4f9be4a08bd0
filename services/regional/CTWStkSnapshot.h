// The quote object of a regional stock (older regional service; always 5
// levels; every update sent as soon as it is converted), and the base of
// CTWStkSnapshotSync. The stock key is (market << 16) | code; its nodes are
// [service id, 0x7000 + market, code, T, S] with T 1 (5 levels), 10 (10 levels)
// or 12 (supplementary quote) and S 1 (basic) or 2 (update).
//
// The basic node holds the stock's RegionalStkSnapshotRecord with its prices
// XOR-chained; each piece of the update node is the XOR of the new record with
// the one before. A piece applies only with the basic node's version and the
// next sequence; an old piece is skipped; another version, a gap or a time out
// of range asks for both nodes again (RequestSnapshotNodes) and waits for the
// next basic node. A basic node without a whole record leaves the object
// unloaded: no piece is applied to a zero record.
//
// The supplementary quote (LoadSupplement, ApplySupplement) goes to the host as
// a frame of its own (kind 303, sub-type 768); while the stock's quote records
// wait for a congested link it waits with them, as the stock's newest
// supplement, and goes after them. User-interface thread only.
#pragma once

#include "foundation/store/NodePath.h"
#include "hostlink/wire/HostMessages.h"
#include "services/regional/RegionalStkSnapshotRecord.h"
#include "session/CStkSnapshot.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class IRegionalSnapshotSource;
struct StkRefEntry;

class CTWStkSnapshot : public CStkSnapshot
{
public:
    static constexpr std::uint16_t kNodeFamily = 0x7000;
    static constexpr std::uint16_t kQuoteNode = 1;
    static constexpr std::uint16_t kQuoteNode10 = 10;
    static constexpr std::uint16_t kSupplementNode = 12;
    static constexpr std::uint16_t kBasic = 1;
    static constexpr std::uint16_t kUpdate = 2;
    // The supplementary frame: 72 bytes of head, 300 of payload.
    static constexpr std::int32_t kSupplementSubType = kHostSubTypeSupplementQuote;
    static constexpr std::size_t kSupplementFrameBytes = 372;

    CTWStkSnapshot(CBaseService& owner, std::int32_t stockKey);
    ~CTWStkSnapshot() override;

    // [serviceId, 0x7000 + market, code, type, sub] of the stock key.
    static NodePath StockNodePath(std::int32_t serviceId, std::int32_t stockKey, std::uint16_t type,
                                  std::uint16_t sub);

    std::int32_t GetBasicSnapshot() override;
    void GetUpdateSnapshot() override;
    // The record of the depth into m_snapshot (m_snapshot10); 0 without a
    // trading-session rule for the stock.
    virtual std::int32_t ConvertSnapshot();
    // Clears both load flags and asks for the depth's update and basic nodes again.
    void RequestSnapshotNodes();

    // The supplementary basic node arrived: load it when it is newer than the
    // piece last applied, send it, apply the update pieces after it.
    void LoadSupplement();
    // The supplementary update node arrived: apply the pieces that follow.
    void ApplySupplement();
    // The supplement's frame, now or once the stock's waiting records went.
    void SendSupplement();

    RegionalStkSnapshotRecord m_twRecord; // decoded
    RegionalStkSupplementRecord m_twSupplement;
    std::int32_t m_nSupplementSeq = 0; // 0: none loaded; compared unsigned
    std::int32_t m_nSequence = 0;      // compared unsigned
    std::int32_t m_nOldVersion = 0;

protected:
    CTWStkSnapshot(CBaseService& owner, std::int32_t stockKey, std::int32_t levels, float lastVolume);

    virtual const char* ClassName() const { return "CTWStkSnapshot"; }
    // The supplement's frame of m_twSupplement as it is now.
    void WriteOwnRecord(IHostSender& host, int target) override;
    // The record of the object's depth; empty for a depth it does not serve.
    virtual std::span<std::uint8_t> DepthRecord();
    virtual void DecodeDepthRecord();
    // Updates of one call go out as one list (the synchronising form).
    virtual bool ListMode() const { return false; }
    // List mode: converts the record of the depth and appends it to its list.
    virtual void AppendConverted(std::vector<SnapshotRecord>& /*list*/,
                                 std::vector<SnapshotRecord10>& /*list10*/)
    {}

    // A regional record into a snapshot record; 0 as ConvertSnapshot says.
    std::int32_t ConvertRecord(std::span<const std::uint8_t> record, int depth, SnapshotRecord& out,
                               bool withTagC);
    std::int32_t ConvertRecord10(const RegionalStkSnapshotRecord10& record, SnapshotRecord10& out);
    std::string Where(const char* method) const;

private:
    std::uint16_t QuoteNodeType() const;
    // Time of day of the depth's record within 00:00:00..23:59:59 (no lower bound).
    bool TimeInRange();
    void ReportTimeError(const char* method);
    // Deletes the node's stored data and asks for it (Real market id first).
    void Rerequest(CBaseService& service, std::uint16_t type, std::uint16_t sub, std::int32_t flag);
    void ApplySupplementPiece(std::string_view piece);
};
