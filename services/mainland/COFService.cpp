/*
 * Requests a market's nodes and turns the stored answers into records for the host. OnStart sends
 * the market-wide requests; OnReceiveNodeData then picks a handler by the length of the answered
 * path, and the handler reads the data back from the node store. Host requests build a stock path,
 * send it and hand it to Await; FinishIfOutstanding ends the request when the same path comes
 * back, valid or not. The snapshot passes through m_mapSnapshot, while bars and split lists go out
 * straight from their handlers.
 */
#include "services/mainland/COFService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/mainland/CSFService.h"
#include "services/mainland/MainlandDialect.h"
#include "session/CStkHistory.h"

#include <cstdio>

using namespace mainland;

// ---------------------------------------------------------------------------
// Start and dispatch

void COFService::OnStart()
{
    RequestMarketData();
}

// The three whole-market nodes are asked for with the version and sequence already held, and their
// paths are kept in m_vecPushPaths; the two stock nodes of code 1 are not kept there.
void COFService::RequestMarketData()
{
    auto& store = Store();
    for (const NodePath& path : {CodeTablePath(m_nServiceID, kUpdate), CodeTablePath(m_nServiceID, kWhole),
                                 MktSnapshotPath(m_nServiceID, kWhole)}) {
        NodeInfo stored;
        store.getSequence(store.GetNode(path), stored);
        RequestNodeData(path, stored.version, stored.sequence, 1);
        m_vecPushPaths.push_back(path);
    }
    const NodePath splits = StockPath(m_nServiceID, 1, kSplit);
    // The stored list goes first because the request below starts from version 0 and sequence 0,
    // as if nothing were held.
    store.delData(splits);
    RequestNodeData(splits, 0, 0, 0);
    const NodePath days = StockPath(m_nServiceID, 1, kDay);
    NodeInfo stored;
    store.getSequence(store.GetNode(days), stored);
    RequestNodeData(days, stored.version, stored.sequence, 0);
}

void COFService::FinishIfOutstanding(const NodePath& path)
{
    if (m_requestPath.count == path.size() && IsSameNodePath(m_requestPath, path))
        FinishRequest();
}

// When SetRequestPath refuses the path, no later answer could be matched to it, so the request
// ends here and does not stay open.
void COFService::Await(const NodePath& path)
{
    if (!SetRequestPath(path))
        FinishRequest();
}

void COFService::OnReceiveNodeData(const NodePath& path, const NodeInfo& /*before*/,
                                   const NodeInfo& /*after*/)
{
    const std::size_t n = path.size();
    if (n == 2) {
        OnReceiveCodeTable();
        return;
    }
    if (n == 3) {
        if (path[2] == kWhole) {
            // Every pushed version of the snapshot goes to the host as the first did.
            m_bUpdateSeen = 1;
            m_bBasicLoaded = 0;
            SendAllMktSnapshot();
        }
        return;
    }
    if (n != 4) {
        LOG_ERROR("COFService::OnReceiveNodeData: market %d has no node of the form %s; dropped",
                  m_nServiceID, path.ToString().c_str());
        return;
    }
    // Only day bars and splits have a handler; a stock node of another kind is passed over without
    // a log line.
    const std::int32_t code = CodeOfStockPath(path);
    if (path[3] == kDay)
        OnReceiveStkHis(path, code);
    else if (path[3] == kSplit)
        OnReceiveStkSplit(path, code);
}

// Await is given stock paths only, so an invalid market-wide node has no request to end.
void COFService::OnReceiveInvalidNode(const NodePath& path)
{
    if (path.size() == 4)
        FinishIfOutstanding(path);
}

void COFService::OnReceiveCodeTable()
{
    LoadSmallMarketCodeTable(*this, Store(), Context());
}

// ---------------------------------------------------------------------------
// Snapshot, bars, splits

void COFService::GetMktBasicSnapshot()
{
    const NodePath path = MktSnapshotPath(m_nServiceID, kWhole);
    NodeInfo info;
    std::string data;
    Store().getDataByPath(path, info, data, -1, 0);
    // Taken before the data is tested, so it follows the node even when the node is empty or does
    // not unpack.
    m_nSnapshotSeq = info.sequence;
    if (data.empty())
        return;
    const std::string plain = CCompressManage::UnCompressData(data, true);
    if (plain.empty()) {
        LOG_ERROR("COFService::GetMktBasicSnapshot: node %s (%zu bytes) does not unpack; dropped",
                  path.ToString().c_str(), data.size());
        return;
    }
    const std::size_t count = WholeRecords(plain, kSnapshotBytes, "COFService::GetMktBasicSnapshot", path);
    ByteReader reader(std::string_view(plain).substr(0, count * kSnapshotBytes));
    std::uint32_t previousCode = 0, previousTime = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = reader.U32();
        std::uint32_t time = reader.U32();
        const float current = reader.F32();
        const float previous = reader.F32();
        // A zero code word ends the records.
        if (code == 0)
            break;
        // Code and time are stored XORed with the decoded values of the record before. Codes 100
        // and 101 are stored as 100 and 1, and 1 ^ 100 gives 101 back. The first record is stored
        // plain.
        if (i > 0) {
            code ^= previousCode;
            time ^= previousTime;
        }
        previousCode = code;
        previousTime = time;
        MktSnapshotEntry entry;
        entry.time = static_cast<std::int32_t>(time);
        entry.lastClose = previous;
        entry.open = entry.high = entry.low = entry.newPrice = current;
        // The map is not cleared in this method, so a stock absent from this node is left with its
        // earlier entry.
        m_mapSnapshot[static_cast<std::int32_t>(code)] = entry;
    }
}

std::vector<HistoryRecord28> COFService::ConvertHistory(std::string_view records)
{
    // The division drops a cut-off last record: 20 bytes give 2 bars and the last 4 bytes are
    // ignored.
    const std::size_t count = records.size() / kHistoryBytes;
    std::vector<HistoryRecord28> bars(count);
    ByteReader reader(records.substr(0, count * kHistoryBytes));
    for (auto& bar : bars) {
        bar.time = reader.I32();
        bar.open = bar.high = bar.low = bar.close = reader.F32();
    }
    return bars;
}

void COFService::OnReceiveStkHis(const NodePath& path, std::int32_t code)
{
    // Ended before the data is read, so an empty node finishes the request too.
    FinishIfOutstanding(path);
    NodeInfo reader;
    std::string data;
    Store().getDataByPath(path, reader, data, -1, 0);
    CStkHistory::SendHistoryData(*this, ConvertHistory(data), code, kDay);
}

void COFService::OnReceiveStkSplit(const NodePath& path, std::int32_t code)
{
    FinishIfOutstanding(path);
    NodeInfo reader;
    std::string data;
    Store().getDataByPath(path, reader, data, -1, 0);
    const std::size_t count = data.size() / kSplitBytes;
    if (count == 0)
        return;
    char label[16];
    // The stock is looked up by a label of at least six digits, so code 1234 is looked for as
    // 001234. When the result has code 0, nothing is sent.
    std::snprintf(label, sizeof label, "%06d", code);
    const StkInfo stock = GetStkInfoByLabel(label);
    if (stock.code == 0)
        return;
    SendStockRecords(StockRecords::kSplit, stock.code, path, data);
}

// ---------------------------------------------------------------------------
// Requests

void COFService::RequestTrace()
{
    NodePath last;
    // Copied so that the loop does not depend on m_vecTrace staying the same while requests go
    // out.
    const std::vector<std::int32_t> codes = m_vecTrace;
    for (const std::int32_t code : codes) {
        last = StockPath(m_nServiceID, code, kSplit);
        Store().delData(last);
        RequestNodeData(last, 0, 0, 0);
    }
    // The last split list asked for ends the trace.
    if (last.empty())
        FinishRequest();
    else
        Await(last);
}

void COFService::RequestHist()
{
    const NodePath path = StockPath(m_nServiceID, m_hist.code, static_cast<std::uint16_t>(m_hist.kind));
    auto& store = Store();
    NodeInfo stored;
    store.getSequence(store.GetNode(path), stored);
    RequestNodeData(path, stored.version, stored.sequence, 0);
    Await(path);
}

void COFService::RequestDown()
{
    if (m_nDownKind != kDay) {
        FinishRequest();
        return;
    }
    const NodePath path = StockPath(m_nServiceID, m_nDownCode, kDay);
    auto& store = Store();
    NodeInfo stored;
    store.getSequence(store.GetNode(path), stored);
    RequestNodeData(path, stored.version, stored.sequence, 0);
    Await(path);
}

void COFService::RequestMinTick()
{
    FinishRequest();
}

void COFService::RequestLinkedMinTick(std::int32_t /*code*/)
{
    FinishRequest();
}

void COFService::RequestLinkedHist(std::int32_t /*code*/, std::int32_t /*kind*/)
{
    FinishRequest();
}

void COFService::RequestTick()
{
    FinishRequest();
}

void COFService::RequestMultiHist()
{
    FinishRequest();
}

void COFService::RequestList()
{
    FinishRequest();
}

void COFService::ClearLocalData(std::int32_t code, std::int32_t kind)
{
    // Split lists are left alone here; RequestTrace deletes them itself before it asks again.
    if (kind == kDay)
        Store().delData(StockPath(m_nServiceID, code, kDay));
}
