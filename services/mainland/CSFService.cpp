/*
 * Loads a market's code table, ticks, bars and two-part snapshot from the node store and serves
 * the host's trace, history and download requests. OnReceiveNodeData sorts answers by path: two
 * parts are code tables, three parts with kWhole in the middle are market snapshots, other
 * three-part paths belong to a stock. GetMktBasicSnapshot lays down m_mapRawSnapshot, the records
 * in coded form; GetMktUpdateSnapshot XORs changes onto them, so the basic node must be loaded
 * first. Both use ApplyRaw, which decodes a copy into m_mapSnapshot and m_mapStkRef. The
 * code-table loader also serves COFService.
 */
#include "services/mainland/CSFService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "services/mainland/CAddStructedData.h"
#include "services/mainland/MainlandDialect.h"
#include "services/mainland/UpdateDeliveries.h"
#include "session/CStkHistory.h"
#include "session/CStkTick.h"
#include "session/LocalCalendar.h"
#include "session/SessionPeers.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

using namespace mainland;

namespace {

// 收到市场：%s码表
constexpr const char kTextCodeTable[] = "\xca\xd5\xb5\xbd\xca\xd0\xb3\xa1\xa3\xba%s\xc2\xeb\xb1\xed";
// 市场：%s， 码表为空
constexpr const char kTextEmptyCodeTable[] =
    "\xca\xd0\xb3\xa1\xa3\xba%s\xa3\xac \xc2\xeb\xb1\xed\xce\xaa\xbf\xd5";

// Byte offsets of the 152-byte record.
constexpr std::size_t kCode = 0, kTime = 4, kLastClose = 8, kVolume = 28, kAmount = 40, kFurther1 = 56,
                      kFurther2 = 60, kBidPrices = 72, kBidVolumes = 92, kAskPrices = 112, kAskVolumes = 132;
// The price words coded with the last close.
constexpr std::size_t kPriceWords[] = {12, 16, 20, 24, 72, 76, 80, 84, 88, 112, 116, 120, 124, 128};
// Reference values move in steps of 0.01, so this lies below the smallest real change: 10.00 to
// 10.01 counts as changed, an equal value does not.
constexpr double kReferenceTolerance = 0.001;

// Builds the word from single bytes, lowest first, so neither alignment nor the machine's byte
// order matters: bytes 10 27 00 00 (hex) give 10000. The caller keeps offset + 3 inside the
// buffer.
std::uint32_t U32(const std::uint8_t* bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void PutU32(std::uint8_t* bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t b = 0; b < 4; ++b)
        bytes[offset + b] = static_cast<std::uint8_t>((value >> (8 * b)) & 0xFF);
}

// The word counts hundredths and is signed: 1234 gives 12.34 and 0xFFFFFFFF gives -0.01.
float Hundredths(std::uint32_t word)
{
    return static_cast<float>(static_cast<std::int32_t>(word) / 100.0);
}

} // namespace

// Fills the service's label and stock maps from the merged table. A null result means the merge
// failed and changes nothing; an empty table still sets the loaded flag. Records are added or
// overwritten, and none is removed.
void LoadSmallMarketCodeTable(CBaseService& service, CNodeManager& store, SessionContext& context)
{
    const std::int32_t id = service.m_nServiceID;
    auto table = CAddStructedData::ReadCodeTable(store, NodePath{static_cast<std::uint16_t>(id)});
    if (!table) {
        LOG_ERROR("market %d: the code table did not merge; the stock map stays as it was", id);
        return;
    }
    for (const auto& record : *table) {
        StkInfo info;
        info.code = record.code;
        info.name = record.Name(StkInfo::kMaxName);
        info.label = record.Label(9);
        // Written first, because the next line moves the label out of info.
        service.m_mapLabelCode[info.label] = info.code;
        service.m_mapStkInfo[info.code] = std::move(info);
    }
    service.m_bCodeTableLoaded = 1;
    LOG_LINE(kTextCodeTable, LogHead(service.m_strLabel).c_str());
    if (service.m_mapStkInfo.empty())
        LOG_ERROR(kTextEmptyCodeTable, LogHead(service.m_strLabel).c_str());
    if (auto* page = context.downloadPage) {
        page->FillServiceList();
        page->AddDownOneMarketData(id);
    }
}

// ---------------------------------------------------------------------------
// Start, dispatch, requests' ends

void CSFService::OnStart()
{
    auto& store = Store();
    for (const std::uint16_t last : {kUpdate, kWhole}) {
        const NodePath path = CodeTablePath(m_nServiceID, last);
        NodeInfo stored;
        store.getSequence(store.GetNode(path), stored);
        RequestNodeData(path, stored.version, stored.sequence, 1);
        m_vecPushPaths.push_back(path);
    }
    for (const NodePath& path :
         {CodeTablePath(m_nServiceID, 0xFFFD), MktSnapshotPath(m_nServiceID, kUpdate)}) {
        store.delData(path);
        RequestNodeData(path, 0, 0, 1);
        m_vecPushPaths.push_back(path);
    }
    // Asked for once and not kept among the push paths; later changes come through the update
    // node. Deleting it first means that a basic node found by OnReceiveNodeData has arrived since
    // the start.
    const NodePath basic = MktSnapshotPath(m_nServiceID, kWhole);
    store.delData(basic);
    RequestNodeData(basic, 0, 0, 0);
}

void CSFService::FinishIfOutstanding(const NodePath& path)
{
    if (m_requestPath.count == path.size() && IsSameNodePath(m_requestPath, path))
        FinishRequest();
}

void CSFService::Await(const NodePath& path)
{
    if (!SetRequestPath(path))
        FinishRequest();
}

void CSFService::OnReceiveNodeData(const NodePath& path, const NodeInfo& /*before*/,
                                   const NodeInfo& /*after*/)
{
    const std::size_t n = path.size();
    if (n == 2) {
        // Other two-part nodes, such as the 0xFFFD one asked for in OnStart, pass without action.
        if (path[1] == kWhole || path[1] == kUpdate)
            OnReceiveCodeTable();
        return;
    }
    if (n == 3 && path[1] == kWhole) {
        if (path[2] == kWhole) {
            SendAllMktSnapshot();
        } else if (path[2] == kUpdate) {
            m_bUpdateSeen = 1;
            // Updates are XORed onto the basic records, so they wait until those exist. With a
            // basic node stored but not loaded, the full send runs; with none stored, only the
            // flag is set and the basic node's arrival starts the send.
            if (m_bBasicLoaded)
                GetMktUpdateSnapshot();
            else if (Store().getSizeByPath(MktSnapshotPath(m_nServiceID, kWhole), 0, 0, 0) > 0)
                SendAllMktSnapshot(); // a basic node that came first is loaded now
        }
        return;
    }
    if (n != 3) {
        LOG_ERROR("CSFService::OnReceiveNodeData: market %d has no node of the form %s; dropped",
                  m_nServiceID, path.ToString().c_str());
        return;
    }
    const std::int32_t code = path[1];
    const std::int32_t kind = path[2];
    if (kind == kTick)
        OnReceiveStkTick(path, code, kind);
    else if (kind == kMinute1 || kind == kMinute5 || kind == kDay)
        OnReceiveStkHis(path, code, kind);
}

void CSFService::OnReceiveInvalidNode(const NodePath& path)
{
    if (path.size() == 3 && path[1] != kWhole)
        FinishIfOutstanding(path);
}

// ---------------------------------------------------------------------------
// Code table, ticks, bars

void CSFService::OnReceiveCodeTable()
{
    LoadSmallMarketCodeTable(*this, Store(), Context());
}

void CSFService::OnReceiveStkTick(const NodePath& path, std::int32_t code, std::int32_t /*kind*/)
{
    FinishIfOutstanding(path);
    NodeInfo reader;
    std::string data;
    Store().getDataByPath(path, reader, data, -1, 0);
    const std::size_t count = WholeRecords(data, kTickBytes, "CSFService::OnReceiveStkTick", path);
    if (count == 0)
        return;
    std::vector<TickRecord> ticks(count);
    ByteReader reader2(std::string_view(data).substr(0, count * kTickBytes));
    for (auto& tick : ticks) {
        tick.time = reader2.I32();
        tick.price = static_cast<float>(reader2.I32() / 100.0);
        tick.volume = static_cast<float>(reader2.I32());
        tick.amount = reader2.F32();
    }
    CStkTick::SendTickData(*this, ticks, code);
}

std::vector<HistoryRecord28> CSFService::ConvertHistory(std::string_view records)
{
    const std::size_t count = records.size() / kHistoryBytes;
    std::vector<HistoryRecord28> bars(count);
    ByteReader reader(records.substr(0, count * kHistoryBytes));
    for (auto& bar : bars) {
        bar.time = reader.I32();
        bar.open = static_cast<float>(reader.I32() / 100.0);
        bar.high = static_cast<float>(reader.I32() / 100.0);
        bar.low = static_cast<float>(reader.I32() / 100.0);
        bar.close = static_cast<float>(reader.I32() / 100.0);
        bar.volume = static_cast<float>(reader.I32());
        bar.amount = reader.F32();
    }
    return bars;
}

void CSFService::OnReceiveStkHis(const NodePath& path, std::int32_t code, std::int32_t kind)
{
    FinishIfOutstanding(path);
    NodeInfo reader;
    std::string data;
    Store().getDataByPath(path, reader, data, -1, 0);
    const auto bars = ConvertHistory(data);
    CStkHistory::SendHistoryData(*this, bars, code, kind);
}

// Sends bars from one of two sources: for an empty segment the stored node is read, while a filled
// one is unpacked and decoded here. path[1] and path[2] give the stock and the kind, hence the
// length check.
void CSFService::OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment)
{
    if (path.size() < 3) {
        LOG_ERROR("CSFService::OnReceiveNodeDataSeg: segment of %s has no per-stock path; dropped",
                  path.ToString().c_str());
        return;
    }
    std::string records;
    if (segment.empty()) {
        NodeInfo reader;
        Store().getDataByPath(path, reader, records, -1, 0);
    } else {
        records = CCompressManage::UnCompressData(segment, true);
        const std::size_t size = info.datasize;
        if (records.empty() || size == 0 || size > records.size()) {
            LOG_ERROR(
                "CSFService::OnReceiveNodeDataSeg: segment of %s (%zu bytes, %zu unpacked) has record size "
                "%zu; dropped",
                path.ToString().c_str(), segment.size(), records.size(), size);
            return;
        }
        // Each record after the first is stored XORed with the one before, so decoding runs
        // upwards and uses the record just decoded. Stored bytes 7, 3, 1 become 7, 4, 5 (7 ^ 3 =
        // 4, 4 ^ 1 = 5); running downwards would use neighbours that are still coded.
        const std::size_t count = records.size() / size;
        for (std::size_t i = 1; i < count; ++i)
            XorBlock(static_cast<int>(size), records.data() + (i - 1) * size, records.data() + i * size);
    }
    CStkHistory::SendHistoryData(*this, ConvertHistory(records), path[1], path[2]);
}

// ---------------------------------------------------------------------------
// Requests

void CSFService::RequestTrace()
{
    NodePath last;
    const std::vector<std::int32_t> codes = m_vecTrace;
    for (const std::int32_t code : codes) {
        // A path part holds 16 bits: without this test code 65537 would be cut to 1 and ask for
        // another stock. If no code passes, last stays empty and the trace ends at once.
        if (code <= 0 || code > 0xFFFF)
            continue;
        last = NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(code), kTick};
        auto& store = Store();
        NodeInfo stored;
        store.getSequence(store.GetNode(last), stored);
        RequestNodeData(last, stored.version, stored.sequence, 0);
    }
    // The last tick node asked for ends the trace.
    if (last.empty())
        FinishRequest();
    else
        Await(last);
}

void CSFService::RequestHist()
{
    if (m_hist.code <= 0 || m_hist.code > 0xFFFF) {
        FinishRequest();
        return;
    }
    const NodePath path{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(m_hist.code),
                        static_cast<std::uint16_t>(m_hist.kind)};
    auto& store = Store();
    NodeInfo stored;
    store.getSequence(store.GetNode(path), stored);
    const ILocalCalendar& calendar = m_pCalendar ? *m_pCalendar : MachineCalendar();
    const std::int64_t first = HistoryWindowStart(m_hist.kind, Clock().NowSeconds(), calendar);
    // Set before either request goes out, so an answer finds its path already recorded.
    Await(path);
    // A stored sequence older than the start of the history window asks for a segment; a newer one
    // asks for the node itself, continued from what is held. The cast through an unsigned word
    // keeps a sequence with its top bit set large, not negative.
    if (static_cast<std::int64_t>(static_cast<std::uint32_t>(stored.sequence)) < first)
        RequestNodeDataSeg(path, stored.version, stored.sequence, 100);
    else
        RequestNodeData(path, stored.version, stored.sequence, 0);
}

void CSFService::RequestDown()
{
    if (m_nDownKind < kTick || m_nDownKind > kDay || m_nDownCode <= 0 || m_nDownCode > 0xFFFF) {
        FinishRequest();
        return;
    }
    const NodePath path{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(m_nDownCode),
                        static_cast<std::uint16_t>(m_nDownKind)};
    auto& store = Store();
    NodeInfo stored;
    store.getSequence(store.GetNode(path), stored);
    RequestNodeData(path, stored.version, stored.sequence, 0);
    Await(path);
}

// This method and the five after it send nothing and end the request at once, so it does not stay
// open waiting for an answer.
void CSFService::RequestMinTick()
{
    FinishRequest();
}

void CSFService::RequestLinkedMinTick(std::int32_t /*code*/)
{
    FinishRequest();
}

void CSFService::RequestLinkedHist(std::int32_t /*code*/, std::int32_t /*kind*/)
{
    FinishRequest();
}

void CSFService::RequestTick()
{
    FinishRequest();
}

void CSFService::RequestMultiHist()
{
    FinishRequest();
}

void CSFService::RequestList()
{
    FinishRequest();
}

void CSFService::ClearLocalData(std::int32_t code, std::int32_t kind)
{
    // The same limits as in RequestDown. Without them code 65537 would be cut to 1 and that
    // stock's node deleted.
    if (kind < kTick || kind > kDay || code <= 0 || code > 0xFFFF)
        return;
    Store().delData(NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(code),
                             static_cast<std::uint16_t>(kind)});
}

// ---------------------------------------------------------------------------
// Snapshots

MktSnapshotEntry CSFService::ConvertSnapshot(const RawRecord& w)
{
    const std::uint8_t* b = w.data();
    MktSnapshotEntry e;
    e.time = static_cast<std::int32_t>(U32(b, kTime));
    e.lastClose = Hundredths(U32(b, kLastClose));
    e.open = Hundredths(U32(b, 12));
    e.high = Hundredths(U32(b, 16));
    e.low = Hundredths(U32(b, 20));
    e.newPrice = Hundredths(U32(b, 24));
    e.volume = static_cast<float>(static_cast<std::int32_t>(U32(b, kVolume)));
    float amount = 0;
    const std::uint32_t amountBits = U32(b, kAmount);
    // The amount is stored as the bits of a float, so the bits are copied; a cast would convert
    // the integer's value.
    std::memcpy(&amount, &amountBits, sizeof amount);
    e.amount = amount;
    for (std::size_t i = 0; i < 5; ++i) {
        e.bidPrice[i] = Hundredths(U32(b, kBidPrices + 4 * i));
        e.bidVolume[i] = static_cast<float>(U32(b, kBidVolumes + 4 * i));
        e.askPrice[i] = Hundredths(U32(b, kAskPrices + 4 * i));
        e.askVolume[i] = static_cast<float>(U32(b, kAskVolumes + 4 * i));
    }
    return e;
}

// Works on a copy, because raw must stay coded for the next update to be XORed onto it. With
// compareReference off, the reference pair is stored and the result is true; with it on, the
// result tells whether either value changed.
bool CSFService::ApplyRaw(std::int32_t code, const RawRecord& raw, bool compareReference)
{
    RawRecord decoded = raw;
    const std::uint32_t close = U32(decoded.data(), kLastClose);
    // Each listed price is XORed with the last close: close 1000 and stored word 24 give 1008, or
    // 10.08, and a stored 0 means the close itself.
    for (const std::size_t at : kPriceWords)
        PutU32(decoded.data(), at, U32(decoded.data(), at) ^ close);
    m_mapSnapshot[code] = ConvertSnapshot(decoded);
    const float first = Hundredths(U32(decoded.data(), kFurther1));
    const float second = Hundredths(U32(decoded.data(), kFurther2));
    auto [it, created] = m_mapStkRef.try_emplace(code);
    StkRefEntry& reference = it->second;
    if (!compareReference) {
        reference.high = first;
        reference.low = second;
        return true;
    }
    bool changed = false;
    // A new entry counts as changed whatever its value. An old value is kept while the difference
    // stays within the tolerance.
    if (created || std::fabs(reference.high - first) > kReferenceTolerance) {
        changed = true;
        reference.high = first;
    }
    if (created || std::fabs(reference.low - second) > kReferenceTolerance) {
        changed = true;
        reference.low = second;
    }
    return changed;
}

void CSFService::GetMktBasicSnapshot()
{
    const NodePath path = MktSnapshotPath(m_nServiceID, kWhole);
    NodeInfo info;
    std::string data;
    Store().getDataByPath(path, info, data, -1, 0);
    m_nSnapshotSeq = info.sequence;
    // Cleared before the data is tested, so a missing or unreadable basic node leaves no old base
    // for updates.
    m_mapRawSnapshot.clear();
    if (data.empty())
        return;
    const std::string plain = CCompressManage::UnCompressData(data, true);
    if (plain.empty()) {
        LOG_ERROR("CSFService::GetMktBasicSnapshot: node %s (%zu bytes) does not unpack; dropped",
                  path.ToString().c_str(), data.size());
        return;
    }
    const std::size_t count = WholeRecords(plain, kSnapshotBytes, "CSFService::GetMktBasicSnapshot", path);
    std::uint32_t previousCode = 0, previousTime = 0;
    for (std::size_t i = 0; i < count; ++i) {
        RawRecord raw;
        std::memcpy(raw.data(), plain.data() + i * kSnapshotBytes, kSnapshotBytes);
        // Code and time are chained by XOR to the decoded record before. A record whose code
        // decodes to 0 is skipped, but it still becomes the predecessor of the next one.
        if (i > 0) {
            PutU32(raw.data(), kCode, U32(raw.data(), kCode) ^ previousCode);
            PutU32(raw.data(), kTime, U32(raw.data(), kTime) ^ previousTime);
        }
        previousCode = U32(raw.data(), kCode);
        previousTime = U32(raw.data(), kTime);
        const auto code = static_cast<std::int32_t>(previousCode);
        if (code == 0)
            continue;
        m_mapRawSnapshot[code] = raw;
        ApplyRaw(code, raw, false);
    }
    SendStkRef({});
}

void CSFService::GetMktUpdateSnapshot()
{
    const NodePath path = MktSnapshotPath(m_nServiceID, kUpdate);
    std::vector<std::int32_t> changedRefs;
    std::unordered_set<std::int32_t> changedRefSet;
    // previousCode and previousTime start at 0 on every call, so the chain does not run on from
    // one delivery to the next.
    auto apply = [&](std::string_view plain, std::size_t count) {
        std::vector<std::int32_t> changed;
        std::uint32_t previousCode = 0, previousTime = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto* record = reinterpret_cast<const std::uint8_t*>(plain.data()) + i * kSnapshotBytes;
            std::uint32_t code = U32(record, kCode), time = U32(record, kTime);
            if (i > 0) {
                code ^= previousCode;
                time ^= previousTime;
            }
            previousCode = code;
            previousTime = time;
            if (code == 0)
                continue;
            // A code the basic node lacked gets a new zeroed record, so its update bytes stand as
            // they are.
            RawRecord& raw = m_mapRawSnapshot[static_cast<std::int32_t>(code)];
            // Bytes 8 to 151 hold changes against the stored coded record: a close of 1000 with
            // the change 24 becomes 1008. XOR undoes itself, so applying one delivery twice would
            // bring back 1000. Code and time come decoded from the chain and are written whole.
            for (std::size_t b = kLastClose; b < kSnapshotBytes; ++b)
                raw[b] ^= record[b];
            PutU32(raw.data(), kCode, code);
            PutU32(raw.data(), kTime, time);
            // ApplyRaw stands first because it must run for each record; the insert happens only
            // when a reference value changed.
            if (ApplyRaw(static_cast<std::int32_t>(code), raw, true) &&
                changedRefSet.insert(static_cast<std::int32_t>(code)).second)
                changedRefs.push_back(static_cast<std::int32_t>(code));
            changed.push_back(static_cast<std::int32_t>(code));
        }
        if (count > 0)
            SendMktSnapshot(changed, false);
    };
    // When the read fails, both snapshot nodes are restarted and the references gathered so far
    // are not sent.
    if (!ReadUpdateDeliveries(Store(), path, m_nSnapshotSeq, kSnapshotBytes,
                              "CSFService::GetMktUpdateSnapshot", apply)) {
        RestartSnapshots(MktSnapshotPath(m_nServiceID, kUpdate), MktSnapshotPath(m_nServiceID, kWhole));
        return;
    }
    if (!changedRefs.empty())
        SendStkRef(changedRefs);
}
