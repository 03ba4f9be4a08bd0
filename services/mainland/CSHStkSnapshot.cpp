/*
 * Rebuilds one stock's full quote from a compressed base record and the compressed XOR deltas that
 * follow it. GetBasicSnapshot sets the base, version and sequence, and GetUpdateSnapshot checks
 * every piece against the last two. m_shBase is the running state that deltas are XORed into.
 * m_shRecord is derived from it after each applied piece, then converted to m_snapshot and sent. A
 * gap in the sequence or a changed version ends the run through RestartChain, and deltas wait
 * until a basic node has loaded again.
 */
#include "services/mainland/CSHStkSnapshot.h"

#include "foundation/codec/CMyCompress.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CNodeManager.h"
#include "session/CBaseService.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint16_t kBasicNode = 0xFFFF;
constexpr std::uint16_t kUpdateNode = 0xFFFE;

NodePath StockPath(std::int32_t serviceId, std::int32_t code, std::uint16_t last)
{
    // The two halves are the code's bit pattern: 600036 (0x927E4) gives 10212 and 9, and -1 gives
    // 0xFFFF twice.
    const auto key = static_cast<std::uint32_t>(code);
    return NodePath{static_cast<std::uint16_t>(serviceId), static_cast<std::uint16_t>(key & 0xFFFF),
                    static_cast<std::uint16_t>(key >> 16), last};
}

float Price(std::uint32_t word)
{
    // The word is read as signed and divided as double before narrowing: 12345 gives 12.345,
    // 0xFFFFFC18 gives -1.
    return static_cast<float>(static_cast<std::int32_t>(word) / 1000.0);
}

} // namespace

void MainlandStkSnapshotRecord::XorPricesWithClose()
{
    // Word 1 is not among the price words, so the key survives the loop and a second call undoes
    // the first. With a close of 10000, price 10010 becomes 10 and then 10010 again.
    const std::uint32_t key = Word(1);
    for (auto index : kPriceWords)
        SetWord(index, Word(index) ^ key);
}

void MainlandStkSnapshotRecord::Assign(std::string_view data)
{
    bytes.fill(0);
    std::memcpy(bytes.data(), data.data(), std::min(kSize, data.size()));
}

CSHStkSnapshot::CSHStkSnapshot(CBaseService& owner, std::int32_t code) : CStkSnapshot(owner, code, 5, 0.0f) {}

NodePath CSHStkSnapshot::BasicPath(std::int32_t serviceId, std::int32_t code)
{
    return StockPath(serviceId, code, kBasicNode);
}

NodePath CSHStkSnapshot::UpdatePath(std::int32_t serviceId, std::int32_t code)
{
    return StockPath(serviceId, code, kUpdateNode);
}

std::int32_t CSHStkSnapshot::GetBasicSnapshot()
{
    // Cleared before the read, so a failed load leaves zeros here and not the former quote.
    m_shRecord = {};
    m_shBase = {};
    NodeInfo info;
    std::string data;
    Store().getDataByPath(BasicPath(m_nServiceID, m_nStkCode), info, data, -1, 0);
    m_nLastSeq = info.sequence;
    m_nBasicVersion = info.version;
    // Without a whole record the object stays unloaded: the next basic node
    // loads afresh and no update is applied meanwhile.
    if (data.empty()) {
        m_bBasicLoaded = 0;
        return 0;
    }
    const std::string record = CMyCompress::UnCompress(data);
    if (record.size() < MainlandStkSnapshotRecord::kSize) {
        LOG_LINE("Unzip size error! unzipsize=%d;recordsize=%d", static_cast<int>(record.size()),
                 static_cast<int>(MainlandStkSnapshotRecord::kSize));
        m_bBasicLoaded = 0;
        return 0;
    }
    m_shRecord.Assign(record);
    // Deltas apply to the form with XORed prices, so the base is put into that form once and stays
    // in it.
    m_shBase = m_shRecord;
    m_shBase.XorPricesWithClose();
    ConvertSnapshot();
    return 1;
}

void CSHStkSnapshot::GetUpdateSnapshot()
{
    if (!m_bBasicLoaded)
        return;
    const NodePath path = UpdatePath(m_nServiceID, m_nStkCode);
    NodeInfo info;
    const auto node = Store().GetNode(path);
    Store().getSequence(node, info);
    // Must follow getSequence, which fills info: reading has to resume from the last applied
    // piece, not from the node's own position.
    info.sequence = m_nLastSeq;
    const std::int32_t first = m_nLastSeq;
    const CBurst burst(*this); // the records of one call mostly share their day
    int result = CBaseNode::kComplete;
    std::string data; // keeps its memory from piece to piece
    do {
        // The node of the path, found once: the pieces are read from it one by one.
        data.clear();
        result = Store().getData(node, info, data, -1, 0);
        const auto sequence = static_cast<std::uint32_t>(info.sequence);
        const auto last = static_cast<std::uint32_t>(m_nLastSeq);
        // With 7 applied, 8 is taken, 7 is skipped and 9 restarts. The version is tested first, so
        // even an old piece restarts the chain when its version differs.
        if (info.version != m_nBasicVersion || sequence > last + 1) {
            RestartChain(OwningService());
            return;
        }
        if (sequence <= last)
            continue;
        // Advanced before the payload is examined, so an empty piece still uses up its number and
        // the next one is not taken for a gap.
        m_nLastSeq = static_cast<std::int32_t>(sequence);
        if (data.empty())
            continue;
        CMyCompress::UnCompress(data, m_delta);
        const std::string& delta = m_delta;
        if (delta.empty())
            continue;
        if (delta.size() < MainlandStkSnapshotRecord::kSize)
            LOG_LINE("Unzip size error! unzipsize=%d;recordsize=%d", static_cast<int>(delta.size()),
                     static_cast<int>(MainlandStkSnapshotRecord::kSize));
        MainlandStkSnapshotRecord piece;
        piece.Assign(delta); // a short piece changes only the bytes it has
        XorBlock(static_cast<int>(MainlandStkSnapshotRecord::kSize), piece.bytes.data(),
                 m_shBase.bytes.data());
        // The XOR is undone on a copy, because the next delta needs m_shBase unchanged. With close
        // 10000, a base word of 10 and a delta of 30 give 20, and 10000 ^ 20 is 9988, a price of
        // 9.988.
        m_shRecord = m_shBase;
        m_shRecord.XorPricesWithClose();
        ConvertSnapshot();
        SendSnapshot();
    } while (result != CBaseNode::kComplete);
    // What was applied is never read again (a gap or another version deletes
    // the node): the node keeps only the pieces still to come.
    if (node && m_nLastSeq != first)
        node->DropPiecesThrough(static_cast<std::uint32_t>(m_nLastSeq));
}

void CSHStkSnapshot::RestartChain(CBaseService& service)
{
    // Dropped before the requests, so GetUpdateSnapshot returns at once while the base is missing.
    m_bBasicLoaded = 0;
    m_bUpdateSeen = 0;
    const NodePath update = UpdatePath(m_nServiceID, m_nStkCode);
    Store().delData(update);
    service.RequestNodeData(update, 0, 0, 1);
    const NodePath basic = BasicPath(m_nServiceID, m_nStkCode);
    Store().delData(basic);
    service.RequestNodeData(basic, 0, 0, 0);
}

void CSHStkSnapshot::ConvertSnapshot()
{
    m_snapshot = {};
    const auto& r = m_shRecord;
    m_snapshot.time = static_cast<std::int32_t>(r.Word(0));
    m_snapshot.lastClose = Price(r.Word(1));
    m_snapshot.open = Price(r.Word(2));
    m_snapshot.high = Price(r.Word(3));
    m_snapshot.low = Price(r.Word(4));
    m_snapshot.newPrice = Price(r.Word(5));
    m_snapshot.volume = static_cast<std::int32_t>(r.Word(6));
    // The bits are reinterpreted, not converted: 0x3F800000 is 1.0.
    m_snapshot.amount = std::bit_cast<float>(r.Word(7));
    // {price word, level} of each side: levels 1-3 first, 4-5 after them.
    constexpr std::size_t kBid[5] = {8, 10, 12, 20, 22};
    constexpr std::size_t kAsk[5] = {14, 16, 18, 24, 26};
    for (std::size_t level = 0; level < 5; ++level) {
        m_snapshot.bidPrice[level] = Price(r.Word(kBid[level]));
        m_snapshot.bidVolume[level] = r.Word(kBid[level] + 1);
        m_snapshot.askPrice[level] = Price(r.Word(kAsk[level]));
        m_snapshot.askVolume[level] = r.Word(kAsk[level] + 1);
    }
}
