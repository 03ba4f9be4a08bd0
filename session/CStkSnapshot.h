// The quote object of one stock that a service traces (pushes) for the host.
// A subclass reads the stock's snapshot nodes and fills the current record;
// this base turns a record into a tagged snapshot frame (kind 302) and sends
// it to the host.
//
// Protocol with the owning service (which keeps the object in its
// m_mapStkSnapshot while the stock is traced, and which the object holds):
//   1. the stock's basic node arrived: LoadBasicSnapshot();
//   2. its update node arrived: set m_bUpdateSeen and, only while
//      m_bBasicLoaded is set, GetUpdateSnapshot();
//   3. a subclass that finds its chain broken (a gap, another version, a
//      basic node it cannot load) clears m_bBasicLoaded (and m_bUpdateSeen when
//      it asks for the nodes again); the next basic node loads afresh.
//
// Service id 5 merges bursts of unchanged quotes: a record is held, not sent,
// and goes out when a record with another time or a price moved by more than
// 0.0001 arrives, or when it has waited 1000 ms (the 300 ms cut timer of the
// object's depth).
//
// While the host link is congested no quote record is sent: the record that
// would go out (held records included) becomes the stock's waiting record of
// its depth, a newer one replacing it, and the stock stands once in its
// service's CWaitingQuotes, which sends the waiting records when the link
// clears. Until then the stock's records keep waiting, so none overtakes
// another. The list keeps whether and where the stock stands; the object
// keeps what of it waits. User-interface thread only.
#pragma once

#include "foundation/thread/CTimer.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/SnapshotRecord.h"
#include "session/CWaitingQuotes.h"
#include "session/HostSend.h"

#include <cstddef>
#include <cstdint>
#include <span>

class CBaseService;
class CNodeManager;
class IClock;
struct SessionContext;

class CStkSnapshot
{
public:
    // The service whose single-record sends hold records.
    static constexpr std::int32_t kHoldServiceId = 5;
    static constexpr int kCutTimerMs = 300;
    static constexpr std::uint32_t kHoldFlushMs = 1000;

    class CCutTimer : public CTimer
    {
    public:
        CStkSnapshot* m_pOwner = nullptr;

    protected:
        void OnTimer() override;
    };
    class CCutTimer10 : public CTimer
    {
    public:
        CStkSnapshot* m_pOwner = nullptr;

    protected:
        void OnTimer() override;
    };

    // The quote object of stock `code` of the service `owner`, which owns it
    // (and so outlives it). `levels` is 5 or 10. For service id 5 the cut
    // timer of that depth starts here, on the calling thread (the
    // user-interface thread).
    CStkSnapshot(CBaseService& owner, std::int32_t code, std::int32_t levels, float lastVolume);
    virtual ~CStkSnapshot();
    CStkSnapshot(const CStkSnapshot&) = delete;
    CStkSnapshot& operator=(const CStkSnapshot&) = delete;

    // Reads the stock's basic node into the current record of the depth;
    // non-zero when that record is to be sent. The base reads nothing: 1.
    virtual std::int32_t GetBasicSnapshot() { return 1; }
    // Applies the stock's update node and sends every record it yields.
    virtual void GetUpdateSnapshot() {}

    // Once per load: GetBasicSnapshot, send its record, then the updates seen
    // meanwhile.
    void LoadBasicSnapshot();
    // m_snapshot, with the hold logic of service 5.
    void SendSnapshot();
    // The records as one frame, in order, without the hold logic; a record
    // with time <= 0 ends the call and nothing is sent.
    void SendSnapshot(std::span<const SnapshotRecord> records);
    // m_snapshot10, with the hold logic of service 5.
    void SendSnapshot10();
    // The records as one frame; a record with time <= 0 is skipped.
    void SendSnapshot10(std::span<const SnapshotRecord10> records);

    // The one rule of whether a quote record of the stock goes to the host
    // now: it waits while the host link is congested or while the stock waits
    // already (so that none overtakes a waiting one). An atomic read of the link.
    bool MustWait() const;
    // The newest record of each depth the stock sent or keeps waiting (and its
    // own record) waits as during a congestion, the stock standing once on its
    // service's list; nothing when it sent nothing yet. For
    // CBaseService::MakeWhole.
    void WaitWhole();
    // The newest record of each depth the stock sent or keeps waiting (and
    // its own record) goes to the peer in `slot` alone, at once; nothing when
    // it sent nothing yet. For CBaseService::MakeWhole of one peer.
    void SendNewestTo(int slot);
    // Whether the stock stands on its service's waiting list.
    bool Waits() const { return m_waitPlace.Listed(); }
    // Sends the waiting records to `host` (the drain's open burst; their
    // dates from `dates`), then the subclass's own record when it waits, and
    // ends the wait; for CWaitingQuotes, which has taken the stock off its list.
    void SendWaiting(IHostSender& host, HostPayload::CDateClockCache& dates);

    // The cut timers' work (public so that time can be played in tests).
    void OnCutTimer();
    void OnCutTimer10();

    SnapshotRecord m_snapshot;
    SnapshotRecord10 m_snapshot10;
    SnapshotRecord m_holdSnapshot; // time 0: nothing held yet
    std::uint32_t m_nHoldTick = 0; // 0: nothing waits for the timed flush
    SnapshotRecord10 m_holdSnapshot10;
    std::uint32_t m_nHoldTick10 = 0;
    CCutTimer m_timer;
    CCutTimer10 m_timer10;
    std::int32_t m_nServiceID = 0;
    std::int32_t m_nStkCode = 0;
    std::uint8_t m_bBasicLoaded = 0;
    std::uint8_t m_bUpdateSeen = 0;
    std::int32_t m_nLevels = 5;
    float m_fLastVolume = 0; // volume of the last record the single-record SendSnapshot sent

protected:
    // For the length of one call that sends a burst of records one by one
    // (SendSnapshot, SendSnapshot10): they share one date cache, so records of
    // one day are dated without a local-time conversion each, and their frames
    // go to the host link together, whichever form sends them. The burst is
    // the context's host sender meanwhile (HostPayload::CContextBurst): every
    // frame sent through the context, by the stock or by anything else, goes
    // through it in the order sent. Every burst starts afresh, so a change of
    // the computer's clock or time zone shows from the next one on. One burst
    // at a time.
    class CBurst
    {
    public:
        explicit CBurst(CStkSnapshot& owner);
        ~CBurst() { m_owner.m_pBurst = nullptr; }
        CBurst(const CBurst&) = delete;
        CBurst& operator=(const CBurst&) = delete;

    private:
        friend class CStkSnapshot;
        CStkSnapshot& m_owner;
        HostPayload::CDateClockCache m_dates;
        HostPayload::CContextBurst m_frames;
    };

    // A record of the subclass's own kind (the regional supplement) goes out
    // by the rule of the quote records (MustWait): WriteOwnRecord writes the
    // stock's newest state of it to `host` now or, while the stock waits, in
    // the drain after its waiting quote records (once, however often it
    // changed), for `target` (every peer, or one made whole alone).
    void SendOwnRecord();
    virtual void WriteOwnRecord(IHostSender& /*host*/, int /*target*/) {}

    SessionContext& Context() const { return m_context; }
    // The owning service, which outlives the object.
    CBaseService& OwningService() const { return m_owner; }
    CNodeManager& Store() const;
    IClock& Clock() const;
    std::uint32_t TickCount() const;

private:
    // The records of m_nWaiting that wait; kWaits5Single: the 5-level one
    // came through the single-record SendSnapshot.
    static constexpr std::uint8_t kWaits5 = 1;
    static constexpr std::uint8_t kWaits10 = 2;
    static constexpr std::uint8_t kWaits5Single = 4;
    static constexpr std::uint8_t kWaitsOwn = 8; // the subclass's own record

    template <class Record>
    void SendHeld(Record& current, Record& held, std::uint32_t& holdTick, bool tenLevels);
    // One record as one frame (sub-type of its depth) to `host` for `target`,
    // traced when asked for.
    template <class Record>
    void SendRecord(const Record& record, HostPayload::CDateClockCache& dates, IHostSender& host,
                    int target = kEveryPeer);
    // Where the stock's frames go now: the context's host sender (its open
    // burst, while one is).
    IHostSender& FramesTo() const;
    // The record becomes the newest of its depth (sent or waiting).
    void KeepNewest(const SnapshotRecord& record);
    void KeepNewest(const SnapshotRecord10& record);
    // The record becomes the waiting one of its depth; the stock joins the
    // waiting list when it was not on it.
    void Wait(const SnapshotRecord& record, bool single);
    void Wait(const SnapshotRecord10& record);
    void TraceRecord(CBaseService& service, const char* where, std::int32_t time, double lastClose,
                     double open, double high, double low, double newPrice, double volume,
                     double amount) const;
    void SendRecords(CBaseService& service, std::span<const SnapshotRecord> records);
    void SendRecords10(CBaseService& service, std::span<const SnapshotRecord10> records);

    CBaseService& m_owner;
    SessionContext& m_context;
    CBurst* m_pBurst = nullptr; // set by a CBurst
    // The newest record of each depth, sent or waiting for the congested link.
    SnapshotRecord m_newestSnapshot;
    SnapshotRecord10 m_newestSnapshot10;
    std::uint8_t m_nNewest = 0;  // kWaits5, kWaits10, kWaitsOwn: what of the stock went or waits
    std::uint8_t m_nWaiting = 0; // kWaits* bits; not 0 exactly while the stock is on the list
    // Last: it leaves the list before anything of the object goes.
    CWaitingQuotes::CPlace m_waitPlace{*this};
};
