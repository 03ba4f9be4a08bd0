// Helpers of the regional service tests: the services with their node
// requests and handler calls recorded, a node store in a private program
// folder, the fake host, and the node formats written from their layouts
// (little-endian words, zlib of the zero-word block) so that expected values
// never come from the decoders under test.
#pragma once

#include "foundation/codec/ZeroCompress.h"
#include "foundation/store/CDataManager.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/CTWStkSnapshotSync.h"
#include "services/regional/RegionalTime.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/StoreTestSupport.h"
#include "tools/hostsim/HostFrameDecoder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace regionaltest {

// Turns hand-written market values into node bytes and runs regional services on them, recording
// what they do. A Quote becomes a plain or chained record, CEntryStream joins records under a
// running key chain, and MarketNode packs the joined stream. CRegionalFixture holds one store that
// Put fills and that services from Make reach through the shared session context. Results are then
// read from the recorded node requests and handler calls, from the frames decoded out of the fake
// host's messages, and from the captured log lines.
inline std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    // The lowest byte goes first whatever the machine's own byte order: 105 in four bytes gives 69
    // 00 00 00. Bits above the requested width are dropped.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
inline std::string Le16(std::uint16_t v)
{
    return Le(v, 2);
}
inline std::string Le32(std::uint32_t v)
{
    return Le(v, 4);
}
inline std::string Le64(std::uint64_t v)
{
    return Le(v, 8);
}

// PackedDecimals worked out by hand: mantissa in bits 0-23, exponent code 64 - decimals.
constexpr std::uint32_t kPd0 = 0x40000000;       // 0
constexpr std::uint32_t kPd10 = 0x40000000 | 10; // 10
// The top byte 0x3F is 63, which is 64 - 1 and so means one decimal; the mantissa 0x69 is 105,
// giving 10.5.
constexpr std::uint32_t kPd10_5 = 0x3F000069;    // 105 x 10^-1
constexpr std::uint32_t kPd10_75 = 0x3E000433;   // 1075 x 10^-2
constexpr std::uint32_t kPd11 = 0x4000000B;      // 11
constexpr std::uint32_t kPd9_5 = 0x3F00005F;     // 95 x 10^-1
constexpr std::uint32_t kPd12_5 = 0x3F00007D;    // 125 x 10^-1
// Three decimals give the top byte 64 - 3 = 61 = 0x3D, and 0x278D is 10125.
constexpr std::uint32_t kPd10_125 = 0x3D00278D;  // 10125 x 10^-3

// A 132-byte quote record as the decoded stream holds it (before the
// in-record XOR chain when `chained`).
struct Quote
{
    std::int32_t time = 93015;
    std::uint32_t open = kPd10, high = kPd11, low = kPd9_5, last = kPd10_5;
    std::int64_t volume = 123456, amount = 987654321;
    std::int32_t tagC = 7;
    std::uint32_t tagJ = kPd12_5;
    std::vector<std::pair<std::uint32_t, std::int32_t>> asks{{kPd10_5, 500}, {kPd11, 600}};
    std::vector<std::pair<std::uint32_t, std::int32_t>> bids{{kPd10, 700}, {kPd9_5, 800}};
    // A value of zero or more is written as it stands, so a test can store a count that disagrees
    // with the levels given.
    std::int32_t askCount = -1; // -1: asks.size()
    std::int32_t bidCount = -1;
};

// The plain 132 bytes (no chain).
inline std::string PlainRecord(const Quote& q)
{
    // The fixed part takes 44 bytes: five words, two 8-byte values and two more words. Both sides
    // add 44 bytes apiece, a count and five 8-byte levels, which makes 132.
    std::string r = Le32(static_cast<std::uint32_t>(q.time)) + Le32(q.open) + Le32(q.high) + Le32(q.low) +
                    Le32(q.last) + Le64(static_cast<std::uint64_t>(q.volume)) +
                    Le64(static_cast<std::uint64_t>(q.amount)) + Le32(static_cast<std::uint32_t>(q.tagC)) +
                    Le32(q.tagJ);
    auto levels = [&](const auto& side, std::int32_t count) {
        // Any negative count means the list's own size. The count isn't limited to 5, although at
        // most five levels are written below.
        r += Le32(static_cast<std::uint32_t>(count < 0 ? static_cast<std::int32_t>(side.size()) : count));
        // Five slots are written whatever the list holds, with zeros for missing levels, so the
        // record keeps its length. Levels past the fifth are left out.
        for (std::size_t i = 0; i < 5; ++i)
            r += i < side.size() ? Le32(side[i].first) + Le32(static_cast<std::uint32_t>(side[i].second))
                                 : std::string(8, '\0');
    };
    // Asks come before bids; both halves have the same layout, so swapping these calls would still
    // give 132 bytes but with the sides exchanged.
    levels(q.asks, q.askCount);
    levels(q.bids, q.bidCount);
    return r;
}

// The record with its in-record chain applied (what a server stores): high,
// low and last XOR open; ask i XOR plain ask i-1; bid i XOR plain bid i+1.
inline std::string ChainedRecord(const Quote& q)
{
    // Works on a copy and takes the XOR partners from the untouched q, so a chained value never
    // feeds into the next one.
    Quote c = q;
    // With the default prices, open 0x4000000A and high 0x4000000B leave 1 here. Open itself stays
    // plain, since a reader needs it to undo the other three.
    c.high ^= q.open;
    c.low ^= q.open;
    c.last ^= q.open;
    // The first ask stays plain, so a reader undoes the asks from the front. By default ask 1
    // becomes 0x4000000B ^ 0x3F000069 = 0x7F000062. With no asks or a single one the loop doesn't
    // run.
    for (std::size_t i = q.asks.size(); i-- > 1;)
        c.asks[i].first = q.asks[i].first ^ q.asks[i - 1].first;
    // Bids chain the other way: the last one stays plain and a reader works back from it. By
    // default bid 0 becomes 0x4000000A ^ 0x3F00005F = 0x7F000055. Writing the test as i + 1 < size
    // keeps an empty list from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < q.bids.size(); ++i)
        c.bids[i].first = q.bids[i].first ^ q.bids[i + 1].first;
    // Volumes, counts and the other fields pass through unchained.
    return PlainRecord(c);
}

// The result has the length of a: bytes past the end of b are copied unchanged, and extra bytes of
// b are ignored. Applying the same b again restores a.
inline std::string XorBytes(const std::string& a, const std::string& b)
{
    std::string out = a;
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

// int32 unpacked size + zlib stream.
inline std::string Sized(const std::string& plain)
{
    // bound goes in as the buffer's capacity and comes back from compress2 as the number of bytes
    // written.
    uLongf bound = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 6);
    // Cuts off the unused tail of the worst-case buffer so that the node ends with the zlib
    // stream.
    packed.resize(bound);
    return Le32(static_cast<std::uint32_t>(plain.size())) + packed;
}

// A whole-market node: Sized(ZeroFlagBlock(entries)).
inline std::string MarketNode(const std::string& entries)
{
    // The size word in front therefore counts the zero-compressed block, not the raw entries.
    return Sized(NS_COMPRESS::ZeroCompress(entries));
}

// Builds entry streams with the key chain (key XOR (previous key + 1)).
class CEntryStream
{
public:
    // Adds 140 bytes: the chained key, the word 1 and the 132-byte chained record.
    void Basic(std::int32_t key, const Quote& q)
    {
        Key(key);
        bytes += Le32(1) + ChainedRecord(q);
    }
    // Adds a key followed by the word 0 and no record. The key still advances the chain for the
    // entry after it.
    void Absent(std::int32_t key)
    {
        Key(key);
        bytes += Le32(0);
    }
    // The body goes in exactly as given, so the caller supplies everything that follows the key,
    // including any leading word such as the 1 and 0 written above.
    void Update(std::int32_t key, const std::string& body)
    {
        Key(key);
        bytes += body;
    }
    // Read this once the entries are added. Appending a key here directly would leave the chain's
    // previous key behind, and the next entry would be encoded against the wrong one.
    std::string bytes;

private:
    void Key(std::int32_t key)
    {
        // From a fresh stream, key 6 is written as 6 ^ 1 = 7, and key 7 after it as 7 ^ 7 = 0.
        // Consecutive keys thus become zero words.
        bytes += Le32(static_cast<std::uint32_t>(key) ^ (m_previous + 1));
        m_previous = static_cast<std::uint32_t>(key);
    }
    // Starts at 0 for a new stream, so use a new object for each node whose chain begins afresh.
    std::uint32_t m_previous = 0;
};

// A 40-byte reference record.
inline std::string RefRecord(std::uint16_t market, std::uint16_t code, std::int32_t date, std::uint32_t close,
                             std::uint32_t p1 = kPd11, std::uint32_t p2 = kPd9_5, std::int64_t q1 = 1000,
                             std::int32_t q2 = 20)
{
    // The fields add up to 40 bytes: two 16-bit values, four zero bytes, four words, an 8-byte
    // value, a word and four closing zero bytes.
    return Le16(market) + Le16(code) + std::string(4, '\0') + Le32(static_cast<std::uint32_t>(date)) +
           Le32(close) + Le32(p1) + Le32(p2) + Le64(static_cast<std::uint64_t>(q1)) +
           Le32(static_cast<std::uint32_t>(q2)) + std::string(4, '\0');
}

// A market definition with the given openclose children.
inline std::string Definition(const std::string& openclose, const std::string& mainIndex = "TSE",
                              const std::string& charset = "BIG5")
{
    // The arguments are inserted without escaping or conversion: openclose must already be
    // well-formed XML, and charset changes the attribute but not the bytes of the text.
    return "<market><general charset=\"" + charset + "\"/><mainindex>" + mainIndex +
           "</mainindex><openclose>" + openclose + "</openclose></market>";
}

// A fixed-offset local calendar for BuildTradeTimes.
class CFixedZone final : public ILocalTimeProvider
{
public:
    // Whole hours, added to UTC; a negative value moves the calendar back.
    explicit CFixedZone(std::int32_t hours) : m_hours(hours) {}
    std::int32_t LocalDate(std::int64_t utc) const override
    {
        // Shifts the time and then takes the UTC date, so the result doesn't depend on the test
        // machine's time zone. With 8 hours, 16:00 UTC already falls on the next day.
        return MakeLocalTimeProvider("UTC")->LocalDate(utc + std::int64_t{m_hours} * 3600);
    }

private:
    std::int32_t m_hours;
};

// Log lines the regional services wrote during the object's life.
class CLogCapture
{
public:
    CLogCapture()
    {
        // The observer belongs to the service class rather than to one service, so lines of all
        // regional services arrive here. It holds this object's address, which is why the
        // destructor must remove it.
        CRegionalServiceBase::SetLogObserver([this](int type, const std::string& line) {
            // The type number leads the line, so Count can match on type and text together.
            lines.push_back(std::to_string(type) + " " + line);
        });
    }
    ~CLogCapture() { CRegionalServiceBase::SetLogObserver({}); }
    // Counts lines, not occurrences: a line holding the text twice adds one. An empty text matches
    // every line.
    int Count(const std::string& part) const
    {
        int n = 0;
        for (const auto& line : lines)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<std::string> lines;
};

// Records node requests as "path version sequence flag" and handler calls.
template <class Base> class CRecorded : public Base
{
public:
    using Base::Base;
    // Replaces the base's request without calling it, so a test sees what would have been asked
    // for and must put the answer in the store itself.
    void RequestNode(const NodePath& path, std::int32_t version, std::int32_t sequence,
                     std::int32_t flag) override
    {
        requests.push_back(path.ToString() + " " + std::to_string(version) + " " + std::to_string(sequence) +
                           " " + std::to_string(flag));
    }
    void RemovePush(const NodePath& path) override { removed.push_back(path.ToString()); }
    std::vector<std::string> requests;
    std::vector<std::string> removed;
};

// The overrides note the call and don't run the base's handler, so tests can check which handler
// is chosen, in what order and with which arguments. Effects of the real handlers, such as changed
// state or follow-up requests, don't happen here.
class CTestSync : public CRecorded<CTWServiceSync>
{
public:
    using CRecorded<CTWServiceSync>::CRecorded;
    void OnReceiveMktFinance(std::int32_t part) override { Call("MktFinance " + std::to_string(part)); }
    void OnReceiveStkSplit(std::int32_t n) override { Call("StkSplit " + std::to_string(n)); }
    void OnReceiveStkFinance(std::int32_t n) override { Call("StkFinance " + std::to_string(n)); }
    void OnReceiveIndexWave(std::int32_t kind) override { Call("IndexWave " + std::to_string(kind)); }
    void OnReceive710D() override { Call("710D"); }
    void OnReceiveAgentStockList(const NodePath&) override { Call("AgentStockList"); }
    void OnReceiveWaveryRateForOP() override { Call("WaveryRate"); }
    void OnReceive7133(const NodePath&) override { Call("7133"); }
    void OnReceiveTFCompTable() override { Call("TFCompTable"); }
    void ReceiveZJLData() override { Call("ZJL"); }
    void OnReceiveHistory(const NodePath&) override { Call("History"); }
    void OnReceiveMultiHistory(const NodePath&) override { Call("MultiHistory"); }
    void OnReceiveListHistory(const NodePath&) override { Call("ListHistory"); }
    void OnReceiveStkTickForSync(const NodePath&, std::int32_t flag) override
    {
        Call("Tick " + std::to_string(flag));
    }
    void OnReceiveChipData(const NodePath&, bool unchanged) override
    {
        // The digit is the unchanged flag: "Chip 1" means the data was reported as unchanged.
        Call(std::string("Chip ") + (unchanged ? "1" : "0"));
    }
    void OnReceiveSyncFinance(const NodePath&) override { Call("SyncFinance"); }
    void OnReceiveSyncSplit(const NodePath&) override { Call("SyncSplit"); }
    void OnReceiveHisTick(const NodePath&, const NodeInfo&) override { Call("HisTick"); }
    void OnReceiveL2OrderQueue(const NodePath&) override { Call("L2OrderQueue"); }
    void OnReceiveTFInst(const NodePath&) override { Call("TFInst"); }
    void OnReceiveStkTradeDetail(std::int32_t key, std::int32_t sub) override
    {
        Call("TradeDetail " + std::to_string(key) + " " + std::to_string(sub));
    }
    void OnReceiveStkType4(std::int32_t key) override { Call("Type4 " + std::to_string(key)); }
    void OnReceiveStkType22(std::int32_t key) override { Call("Type22 " + std::to_string(key)); }
    void OnReceiveStkTickBestAskBid(std::int32_t key, std::int32_t t) override
    {
        Call("BestAskBid " + std::to_string(key) + " " + std::to_string(t));
    }
    void OnReceiveTradeStat(std::int32_t key, std::int32_t t) override
    {
        Call("TradeStat " + std::to_string(key) + " " + std::to_string(t));
    }
    void SendSyncHistory(std::int32_t code, std::int32_t kind, std::string_view records, std::int32_t size,
                         std::int32_t lastDate, bool negative) override
    {
        // The view is copied because it may not outlive the call. Entries here line up in order
        // with the "SendSyncHistory" lines in calls, which leave out the bytes.
        history.push_back(std::string(records));
        Call("SendSyncHistory " + std::to_string(code) + " " + std::to_string(kind) + " " +
             std::to_string(size) + " " + std::to_string(lastDate) + " " + (negative ? "1" : "0"));
    }
    // Takes m_nTick at the moment of the call, so later changes to it don't alter the recorded
    // line.
    void RequestTick() override { Call("RequestTick " + std::to_string(this->m_nTick)); }
    void RequestHist() override { Call("RequestHist " + std::to_string(this->m_hist.code)); }
    void StartNextChipRequest() override { Call("StartNextChip"); }
    void StartBestAskBidRequest() override { Call("StartBestAskBid"); }
    void StartTradeStatRequest() override { Call("StartTradeStat"); }
    void StartTFInstRequest() override { Call("StartTFInst"); }
    void OnHisTickInvalid() override { Call("HisTickInvalid"); }
    void StartL2OrderQueueRequest() override { Call("StartL2OrderQueue"); }

    void Call(std::string text) { calls.push_back(std::move(text)); }
    // One list for all the handlers, so their relative order can be compared.
    std::vector<std::string> calls;
    std::vector<std::string> history;
};

// The older service's variant of the shared code (its own class comes later).
class CTestOlder : public CRecorded<CRegionalServiceBase>
{
public:
    // Fixes the variant so that the constructor needs just the context, as Make expects. No
    // handlers are replaced here, so the shared code's own ones run.
    explicit CTestOlder(SessionContext& context) : CRecorded<CRegionalServiceBase>(context, Variant::Older) {}
};

// A store in a private program folder, the sessions' fakes, and services in them.
class CRegionalFixture : public ::testing::Test
{
protected:
    CRegionalFixture()
    {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and can't be used in
        // a constructor.
        EXPECT_EQ(store.Initialize(), 1);
        // Must precede Make, so that services are created with a context that already has its
        // store.
        h.context.store = &store;
    }
    ~CRegionalFixture() override
    {
        // Drops the services first, while the store, the zone and the log capture they may use are
        // still alive; releasing the store before this would leave them with a closed one.
        h.settings.types.clear();
        store.Release();
    }

    // Creates a service under type 1 and hands its ownership to the session's settings. The
    // returned reference holds until the fixture's destructor clears the types.
    template <class T> T& Make(std::int32_t id)
    {
        auto service = std::make_unique<T>(h.context);
        service->m_nServiceID = id;
        service->SetLabel("TW");
        service->SetLocalTimeProvider(&zone);
        // Taken before the move below, which leaves the unique_ptr empty.
        auto& ref = *service;
        // Type 1 is added for the first service and shared by later ones, so a test can hold
        // several services at once.
        if (!h.settings.types.count(1))
            h.AddType(1, {}, {});
        h.Type(1).AddService(std::move(service));
        return ref;
    }
    CTestSync& Sync(std::int32_t id) { return Make<CTestSync>(id); }
    CTestOlder& Older(std::int32_t id) { return Make<CTestOlder>(id); }

    // Stores raw data in a node in piece mode (kept in memory).
    void Put(const NodePath& path, std::int32_t version, std::int32_t sequence, const std::string& data)
    {
        store.SetDataByPath(path, version, sequence, NodeFlagInMemory, 0, data, 0);
    }

    // Decodes the host's whole message list again on each call, in the order of the list. Messages
    // that don't decode are skipped, so there may be fewer frames than messages.
    std::vector<DecodedFrame> Frames()
    {
        std::vector<DecodedFrame> frames;
        for (const auto& [bytes, target] : h.host.messages)
            if (auto frame = DecodeHostFrame(bytes))
                frames.push_back(*frame);
        return frames;
    }
    // A negative subType matches any sub-type of the kind; the kind itself must match exactly.
    std::vector<DecodedFrame> Frames(std::int32_t kind, std::int32_t subType)
    {
        std::vector<DecodedFrame> found;
        for (auto& frame : Frames())
            if (frame.kind == kind && (subType < 0 || frame.subType == subType))
                found.push_back(frame);
        return found;
    }

    // Declared before the store so that the private folder exists first and is destroyed last.
    CTempHome home;
    CDataManager store;
    CSessionHarness h;
    // Services keep a pointer to this zone, eight hours ahead of UTC.
    CFixedZone zone{8};
    CLogCapture log;
};

} // namespace regionaltest
