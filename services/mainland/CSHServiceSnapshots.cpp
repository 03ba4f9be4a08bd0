// The whole-market snapshots of a mainland service: the basic node read into
// the stocks' references and quotes, the numbered update deliveries applied
// in sequence after it.
#include "foundation/codec/CCompressManage.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CNodeManager.h"
#include "services/mainland/CSHService.h"
#include "services/mainland/UpdateDeliveries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <tuple>

using namespace mainland;

namespace {

constexpr std::size_t kLevelPriceWords[] = {9, 11, 13, 15, 17, 19, 21, 23, 25, 27};
// Bid 1-5 and ask 1-5 as {price word, volume word}.
constexpr std::size_t kBidWords[5][2] = {{9, 10}, {11, 12}, {13, 14}, {21, 22}, {23, 24}};
constexpr std::size_t kAskWords[5][2] = {{15, 16}, {17, 18}, {19, 20}, {25, 26}, {27, 28}};
// The price decimals of the reference entries (prices come in thousandths).
constexpr std::int32_t kReferenceDecimals = 3;
constexpr float kReferenceTolerance = 0.0001f;
// Deliveries applied by one update call at most (a store that never answers
// "complete" cannot hold the call).

// How many records ahead of its turn a record's reference, and then its
// snapshot entry, are asked for: far enough for the memory to arrive, near
// enough for it to stay.
constexpr std::size_t kRefAhead = 8;
constexpr std::size_t kEntryAhead = 4;

// Asks the processor to bring the object's memory in ahead of its use.
void Prefetch(const void* object, std::size_t bytes)
{
    constexpr std::size_t kLine = 64;
    const auto* at = static_cast<const char*>(object);
    for (std::size_t offset = 0; offset < bytes; offset += kLine)
        __builtin_prefetch(at + offset);
    __builtin_prefetch(at + bytes - 1);
}

float Price(std::uint32_t word)
{
    return static_cast<float>(static_cast<std::int32_t>(word) / 1000.0);
}

} // namespace

// The level prices are decoded with the last close they were coded with
// (`levelClose`), not with the newest: an update carries no levels (only words
// 2 to 8 of a stock change), so the levels stored from the basic snapshot stay
// coded with its close, and decoding them with an update's changed close would
// turn every level into another price.
void CSHService::DecodePrices(SnapshotWords& words, std::uint32_t levelClose) const
{
    for (std::size_t k = 3; k <= 6; ++k)
        words[k] ^= words[2];
    if (IsExchange(m_nServiceID))
        return;
    for (auto k : kLevelPriceWords)
        words[k] ^= levelClose;
}

MktSnapshotEntry CSHService::ConvertSnapshot(const SnapshotWords& w, StkRefEntry* reference) const
{
    MktSnapshotEntry e;
    e.time = static_cast<std::int32_t>(w[1]);
    e.lastClose = Price(w[2]);
    e.amount = std::bit_cast<float>(w[8]);
    if (static_cast<std::int32_t>(w[3]) == -1) {
        // Before the opening: the matched price and volumes of the auction.
        e.bidPrice[0] = Price(w[4]);
        e.askPrice[0] = Price(w[5]);
        e.bidVolume[0] = static_cast<std::int32_t>(w[6]);
        e.askVolume[0] = static_cast<std::int32_t>(w[6]);
        e.bidVolume[1] = static_cast<std::int32_t>(w[7]);
        e.askVolume[1] = std::bit_cast<float>(w[8]);
        if (reference)
            *reference = StkRefEntry{};
        return e;
    }
    e.open = Price(w[3]);
    e.high = Price(w[4]);
    e.low = Price(w[5]);
    e.newPrice = Price(w[6]);
    e.volume = static_cast<std::int32_t>(w[7]);
    if (HasLevels(m_nServiceID)) {
        for (std::size_t i = 0; i < 5; ++i) {
            e.bidPrice[i] = Price(w[kBidWords[i][0]]);
            e.bidVolume[i] = w[kBidWords[i][1]];
            e.askPrice[i] = Price(w[kAskWords[i][0]]);
            e.askVolume[i] = w[kAskWords[i][1]];
        }
    }
    if (HasReferences(m_nServiceID) && reference) {
        StkRefEntry& r = *reference;
        r = StkRefEntry{};
        r.baseTime = static_cast<std::int32_t>(w[1]);
        r.openingTime = 0;
        r.lastClose = e.askPrice[4];
        r.high = e.askPrice[3];
        r.low = e.bidPrice[3];
        r.volume = 0;
        r.amount = static_cast<float>(e.askVolume[4]);
        r.decimals = kReferenceDecimals;
        e.tag_J = e.bidPrice[4];
        e.bidPrice[4] = 0;
        e.lastClose = r.lastClose;
        e.askPrice[4] = 0;
        e.askPrice[3] = 0;
        e.bidPrice[3] = 0;
    }
    return e;
}

void CSHService::LogReference(const SnapshotWords& w, std::int32_t code) const
{
    LOG_LINE("nSellPrice4:%d; nBuyPrice4:%d; nSellPrice5:%d; nBuyPrice5:%d; label:%s;",
             static_cast<std::int32_t>(w[25]), static_cast<std::int32_t>(w[21]),
             static_cast<std::int32_t>(w[27]), static_cast<std::int32_t>(w[23]),
             LogHead(GetStkInfo(code).label).c_str());
}

void CSHService::GetMktBasicSnapshot()
{
    const NodePath path = MktSnapshotPath(m_nServiceID, kWhole);
    NodeInfo info;
    std::string data;
    Store().getDataByPath(path, info, data, -1, 0);
    m_nSnapshotSeq = info.sequence;
    // The basic node replaces every stock's reference: its stocks' are
    // written afresh (in the memory they had), the others dropped after it.
    const std::uint32_t mark = NextUpdateMark();
    m_setTickDelivered.clear();
    m_mapStkRef.clear();

    const bool references = HasReferences(m_nServiceID);
    std::string plain;
    if (!data.empty()) {
        plain = CCompressManage::UnCompressData(data, true);
        if (plain.empty())
            LOG_ERROR("CSHService::GetMktBasicSnapshot: node %s (%zu bytes) does not unpack; dropped",
                      path.ToString().c_str(), data.size());
    }
    const std::size_t size = SnapshotRecordSize();
    const std::size_t count = WholeRecords(plain, size, "CSHService::GetMktBasicSnapshot", path);
    const std::string_view view(plain);
    std::uint32_t previousCode = 0, previousTime = 0;
    m_mapQuoteRef.Reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        SnapshotWords words = ReadSnapshotWords(view.substr(i * size, size), size);
        if (i > 0) {
            words[0] ^= previousCode;
            words[1] ^= previousTime;
        }
        previousCode = words[0];
        previousTime = words[1];
        if (words[0] == 0) {
            LOG_ERROR("code is zero. market:%d; i=%d;", m_nServiceID, static_cast<int>(i));
            continue;
        }
        const auto code = static_cast<std::int32_t>(words[0]);
        QuoteRef& ref = m_mapQuoteRef[code];
        ref = QuoteRef{};
        ref.delta = words;
        ref.levelClose = words[2];
        ref.changedMark = mark;
        SnapshotWords quote = words;
        DecodePrices(quote, ref.levelClose);
        StkRefEntry reference;
        StoreSnapshot(code, ref, ConvertSnapshot(quote, references ? &reference : nullptr));
        if (references && static_cast<std::int32_t>(quote[3]) != -1) {
            m_mapStkRef[code] = reference;
            LogReference(quote, code);
        }
    }
    m_mapQuoteRef.EraseIf([mark](std::int32_t, const QuoteRef& ref) { return ref.changedMark != mark; });
    if (references)
        SendStkRef({});
}

std::uint32_t CSHService::NextUpdateMark()
{
    if (++m_nUpdateMark == 0) {
        for (auto& [code, ref] : m_mapQuoteRef)
            ref.changedMark = ref.referenceMark = 0;
        m_nUpdateMark = 1;
    }
    return m_nUpdateMark;
}

void CSHService::LookUpAhead(std::string_view view, std::size_t size, std::size_t count,
                             std::vector<QuoteRef*>& known)
{
    known.assign(count, nullptr);
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < count; ++i) {
        code ^= static_cast<std::uint32_t>(I32At(view, i * size));
        if (code != 0)
            known[i] = m_mapQuoteRef.Find(static_cast<std::int32_t>(code));
    }
    for (std::size_t i = 0; i < std::min(kRefAhead, count); ++i)
        if (known[i])
            Prefetch(known[i], sizeof(QuoteRef));
}

void CSHService::PrefetchAhead(const std::vector<QuoteRef*>& known, std::size_t i) const
{
    if (i + kRefAhead < known.size())
        if (const QuoteRef* ref = known[i + kRefAhead])
            Prefetch(ref, sizeof(*ref));
    if (i + kEntryAhead < known.size())
        if (const QuoteRef* ref = known[i + kEntryAhead];
            ref && ref->snapshotErasures == m_mapSnapshot.Erasures())
            Prefetch(&*ref->snapshot, sizeof(*ref->snapshot));
}

CBaseService::SnapshotMap::iterator CSHService::StoreSnapshot(std::int32_t code, QuoteRef& ref,
                                                              const MktSnapshotEntry& entry)
{
    if (ref.snapshotErasures == m_mapSnapshot.Erasures()) {
        ref.snapshot->second = entry;
        return ref.snapshot;
    }
    // The basic node lists its stocks in code order: a code above every
    // stored one goes to the end without a search.
    if (m_mapSnapshot.empty() || std::prev(m_mapSnapshot.end())->first < code)
        ref.snapshot = m_mapSnapshot.emplace_hint(m_mapSnapshot.end(), code, entry);
    else
        ref.snapshot = m_mapSnapshot.insert_or_assign(code, entry).first;
    ref.snapshotErasures = m_mapSnapshot.Erasures();
    return ref.snapshot;
}

bool CSHService::UpdateReference(std::int32_t code, const StkRefEntry& fresh, bool compare)
{
    auto [it, inserted] = m_mapStkRef.try_emplace(code, fresh);
    if (inserted || !compare)
        return true;
    StkRefEntry& stored = it->second;
    if (std::fabs(stored.lastClose - fresh.lastClose) <= kReferenceTolerance &&
        std::fabs(stored.high - fresh.high) <= kReferenceTolerance &&
        std::fabs(stored.low - fresh.low) <= kReferenceTolerance)
        return false;
    stored.lastClose = fresh.lastClose;
    stored.high = fresh.high;
    stored.low = fresh.low;
    return true;
}

void CSHService::GetMktUpdateSnapshot()
{
    const NodePath path = MktSnapshotPath(m_nServiceID, kUpdate);
    const bool references = HasReferences(m_nServiceID);
    const std::size_t size = SnapshotRecordSize();
    // Each call lists a changed stock once, where it was first seen: the
    // stocks listed by this call carry its mark.
    const std::uint32_t mark = NextUpdateMark();
    std::vector<FoundSnapshot> changed;
    std::vector<std::int32_t> changedRefs;
    std::vector<QuoteRef*> known;
    auto apply = [&](std::string_view view, std::size_t count) {
        LookUpAhead(view, size, count, known);
        std::uint32_t previousCode = 0, previousTime = 0;
        for (std::size_t i = 0; i < count; ++i) {
            PrefetchAhead(known, i);
            SnapshotWords words = ReadSnapshotWords(view.substr(i * size, size), size);
            if (i > 0) {
                words[0] ^= previousCode;
                words[1] ^= previousTime;
            }
            previousCode = words[0];
            previousTime = words[1];
            if (words[0] == 0) {
                LOG_ERROR("code is zero. market:%d; i=%d;", m_nServiceID, static_cast<int>(i));
                continue;
            }
            const auto code = static_cast<std::int32_t>(words[0]);
            bool inserted = false;
            QuoteRef* found = known[i];
            if (!found)
                std::tie(found, inserted) = m_mapQuoteRef.TryEmplace(code);
            QuoteRef& ref = *found;
            ref.delta[0] = words[0];
            ref.delta[1] = words[1];
            for (std::size_t k = 2; k <= 8; ++k)
                ref.delta[k] ^= words[k];
            if (inserted) {
                // A stock first seen here takes its levels from this record,
                // coded with this record's last close (from a zero reference
                // every level would read as that close).
                for (std::size_t k = 9; k < kSnapshotWords; ++k)
                    ref.delta[k] = words[k];
                ref.levelClose = ref.delta[2];
            }
            SnapshotWords quote = ref.delta;
            DecodePrices(quote, ref.levelClose);
            StkRefEntry fresh;
            MktSnapshotEntry entry = ConvertSnapshot(quote, references ? &fresh : nullptr);
            if (references && static_cast<std::int32_t>(quote[3]) != -1) {
                if (UpdateReference(code, fresh, true)) {
                    if (ref.referenceMark != mark)
                        changedRefs.push_back(code);
                    ref.referenceMark = mark;
                    LogReference(quote, code);
                }
                entry.lastClose = m_mapStkRef[code].lastClose;
            }
            const auto stored = StoreSnapshot(code, ref, entry);
            if (ref.changedMark != mark)
                changed.push_back(FoundSnapshot{code, stored});
            ref.changedMark = mark;
        }
    };
    if (!ReadUpdateDeliveries(Store(), path, m_nSnapshotSeq, size, "CSHService::GetMktUpdateSnapshot",
                              apply)) {
        RestartSnapshots(MktSnapshotPath(m_nServiceID, kUpdate), MktSnapshotPath(m_nServiceID, kWhole));
        return;
    }
    if (references && !changedRefs.empty())
        SendStkRef(changedRefs);
    SendFoundSnapshots(changed, false);
}
