/*
 * Keeps a regional stock's quote record up to date from the node store and passes each result on
 * to the host. The basic node gives a whole record together with the version and sequence that the
 * update pieces must continue; each piece is XORed onto that record, which is then time-checked,
 * converted and sent or gathered into a list. Pieces are ignored while m_bBasicLoaded is 0, and a
 * break in the chain clears that flag and requests both nodes anew. The supplementary quote runs
 * beside this with its own sequence, and its pieces overwrite parts of the record instead of being
 * XORed.
 */
#include "services/regional/CTWStkSnapshot.h"

#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "foundation/log/Log.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "services/regional/IRegionalSnapshotSource.h"
#include "session/CBaseService.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace RegionalRecord;

// "ConvertSnapshot 返回False，不发送。" in GBK.
constexpr const char kTextConvertFailed[] = "ConvertSnapshot \xb7\xb5\xbb\xd8"
                                            "False\xa3\xac\xb2\xbb\xb7\xa2\xcb\xcd\xa1\xa3";
// "版本变化，重新请求。m_nOldVersion:%d"
constexpr const char kTextVersionChanged[] =
    "\xb0\xe6\xb1\xbe\xb1\xe4\xbb\xaf\xa3\xac\xd6\xd8\xd0\xc2\xc7\xeb"
    "\xc7\xf3\xa1\xa3m_nOldVersion:%d";
// "收到了旧数据,不发送. m_nSequence:%d"
constexpr const char kTextOldPiece[] =
    "\xca\xd5\xb5\xbd\xc1\xcb\xbe\xc9\xca\xfd\xbe\xdd,\xb2\xbb\xb7\xa2\xcb\xcd. "
    "m_nSequence:%d";
// "sequence不连续，重新请求。m_nSequence:%d"
constexpr const char kTextGap[] =
    "sequence\xb2\xbb\xc1\xac\xd0\xf8\xa3\xac\xd6\xd8\xd0\xc2\xc7\xeb\xc7\xf3\xa1\xa3"
    "m_nSequence:%d";

constexpr std::uint16_t kTagBlockA = 'A';
constexpr std::uint16_t kTagBlockB = 'B';
constexpr std::uint16_t kTagTexta = 'a';
constexpr std::uint16_t kTagTextb = 'b';
constexpr std::size_t kLabelField = 10;

// Key 0x00050929 splits into market 5 here and code 0x0929 (2345) in CodeOf.
std::uint16_t MarketOf(std::int32_t stockKey)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(stockKey) >> 16);
}

std::uint16_t CodeOf(std::int32_t stockKey)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(stockKey) & 0xFFFF);
}

void UnzipSizeError(std::size_t size, std::size_t recordSize)
{
    LOG_LINE("Unzip size error! unzipsize=%d;recordsize=%d", static_cast<int>(size),
             static_cast<int>(recordSize));
}

// The data of a ZeroFlagBlock of at least `size` bytes; nothing otherwise.
std::optional<std::string> Unpack(std::string_view data, std::size_t size)
{
    auto unpacked = NS_COMPRESS::UnZeroCompress(data);
    // Data that cannot be unpacked is logged with size 0, so the log does not tell it from data
    // that unpacked to nothing. Longer data than asked for is accepted.
    if (!unpacked || unpacked->size() < size) {
        UnzipSizeError(unpacked ? unpacked->size() : 0, size);
        return std::nullopt;
    }
    return unpacked;
}

} // namespace

// Depth 5 makes DepthRecord yield m_twRecord and QuoteNodeType choose kQuoteNode.
CTWStkSnapshot::CTWStkSnapshot(CBaseService& owner, std::int32_t stockKey)
    : CStkSnapshot(owner, stockKey, 5, 0.0f)
{}

// For derived classes. A depth other than 5 needs overrides of DepthRecord, DecodeDepthRecord and
// ConvertSnapshot, since the ones here serve 5 levels only.
CTWStkSnapshot::CTWStkSnapshot(CBaseService& owner, std::int32_t stockKey, std::int32_t levels,
                               float lastVolume)
    : CStkSnapshot(owner, stockKey, levels, lastVolume)
{}

CTWStkSnapshot::~CTWStkSnapshot() = default;

NodePath CTWStkSnapshot::StockNodePath(std::int32_t serviceId, std::int32_t stockKey, std::uint16_t type,
                                       std::uint16_t sub)
{
    // Service 5, key 0x00020929, type 1 and sub 2 give [5, 0x7002, 2345, 1, 2].
    return NodePath{static_cast<std::uint16_t>(serviceId),
                    static_cast<std::uint16_t>(kNodeFamily + MarketOf(stockKey)), CodeOf(stockKey), type,
                    sub};
}

std::string CTWStkSnapshot::Where(const char* method) const
{
    return std::string(ClassName()) + "::" + method;
}

std::span<std::uint8_t> CTWStkSnapshot::DepthRecord()
{
    // The empty span is the signal on which GetBasicSnapshot and GetUpdateSnapshot return before
    // they touch the store.
    return m_nLevels == 5 ? std::span<std::uint8_t>(m_twRecord.bytes) : std::span<std::uint8_t>();
}

void CTWStkSnapshot::DecodeDepthRecord()
{
    // Works in place and must run once per basic load: update pieces are XORed onto the decoded
    // record, not onto the chained form.
    DecodeLevelXorChain(m_twRecord);
}

std::uint16_t CTWStkSnapshot::QuoteNodeType() const
{
    return m_nLevels == 10 ? kQuoteNode10 : kQuoteNode;
}

bool CTWStkSnapshot::TimeInRange()
{
    // The time is one hhmmss number: 133005 splits into 13, 30 and 5. 240000 fails on the hour and
    // 126000 on the minute. Both callers take a failure as a sign of a spoilt record and request
    // the nodes again.
    const std::int32_t t = I32(DepthRecord(), kTime);
    return t / 10000 <= 23 && (t % 10000) / 100 <= 59 && t % 100 <= 59;
}

void CTWStkSnapshot::ReportTimeError(const char* method)
{
    const auto record = DepthRecord();
    const std::string& label = OwningService().LabelOf(m_nStkCode);
    WriteErrorReport(Where(method), __LINE__,
                     "time error: sequence=%d;label=%s;price=%.3f;volume=%.0f;nTimeStamp=%d\r\n", m_nSequence,
                     label.c_str(), static_cast<double>(Price(record, kNewPrice)),
                     static_cast<double>(I64(record, kVolume)), I32(record, kTime));
}

std::int32_t CTWStkSnapshot::GetBasicSnapshot()
{
    auto record = DepthRecord();
    if (record.empty())
        return 0;
    // Cleared before the read, so that a missing or short node does not leave the bytes of the
    // previous quote behind.
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    NodeInfo info;
    std::string data;
    Store().getDataByPath(StockNodePath(m_nServiceID, m_nStkCode, QuoteNodeType(), kBasic), info, data, -1,
                          0);
    // Both are taken before the data is examined. GetUpdateSnapshot measures each piece against
    // them.
    m_nOldVersion = info.version;
    m_nSequence = info.sequence;
    // Without a whole record the object stays unloaded: the next basic node
    // loads afresh and no update piece is applied to a zero record meanwhile.
    auto unpacked = data.empty() ? std::nullopt : Unpack(data, record.size());
    if (!unpacked) {
        m_bBasicLoaded = 0;
        return 0;
    }
    Assign(record, *unpacked);
    DecodeDepthRecord();
    // Must follow the decoding and precede the conversion, which computes the seconds of the day
    // from this field without checking it.
    if (!TimeInRange()) {
        ReportTimeError("GetBasicSnapshot");
        RequestSnapshotNodes();
        return 0;
    }
    // A failed conversion is only logged. Its cause at 5 levels is a missing session rule, which
    // fresh nodes would not supply, so nothing is requested and m_bBasicLoaded stays as it was.
    if (ConvertSnapshot())
        return 1;
    WritePlainLogLine(LOG_TYPE_LOG, Where("GetBasicSnapshot"), __LINE__, "%s", kTextConvertFailed);
    return 0;
}

void CTWStkSnapshot::GetUpdateSnapshot()
{
    auto record = DepthRecord();
    if (record.empty() || !m_bBasicLoaded)
        return;
    const std::string where = Where("GetUpdateSnapshot");
    // In list mode the converted records are held until the loop ends, so the early returns below
    // leave without sending what was gathered.
    const bool listMode = ListMode();
    std::vector<SnapshotRecord> list;
    std::vector<SnapshotRecord10> list10;

    const NodePath path = StockNodePath(m_nServiceID, m_nStkCode, QuoteNodeType(), kUpdate);
    NodeInfo info;
    Store().getSequence(Store().GetNode(path), info);
    // The sequence goes in as the last one applied and comes back from getDataByPath as that of
    // the piece just read, which is why it is compared anew on each pass.
    info.sequence = m_nSequence;
    int result = CBaseNode::kComplete;
    // A continue in this loop jumps to the condition at the bottom, so a skipped piece still ends
    // the loop when the store reported kComplete.
    do {
        std::string data;
        result = Store().getDataByPath(path, info, data, -1, 0);
        // Compared unsigned so that the count can pass the signed limit: after 2147483647 comes
        // 0x80000000, which is negative as an int32 but still one higher here.
        const auto sequence = static_cast<std::uint32_t>(info.sequence);
        const auto last = static_cast<std::uint32_t>(m_nSequence);
        // Tested before the sequence, because numbers of another version say nothing about the
        // record held here.
        if (info.version != m_nOldVersion) {
            WriteLogLine(LOG_TYPE_LOG, where, __LINE__, "m_nOldVersion:%d; info.version:%d\r\n",
                         m_nOldVersion, info.version);
            WritePlainLogLine(LOG_TYPE_LOG, where, __LINE__, kTextVersionChanged, m_nOldVersion);
            RequestSnapshotNodes();
            return;
        }
        if (sequence <= last) {
            WritePlainLogLine(LOG_TYPE_LOG, where, __LINE__, kTextOldPiece, m_nSequence);
            continue;
        }
        // With 7 applied last, 7 and below were skipped above, 8 goes on, and 9 means that a piece
        // is missing. XOR differences cannot be applied across a hole, so the record has to be
        // rebuilt from a new basic node.
        if (sequence != last + 1) {
            WriteLogLine(LOG_TYPE_LOG, where, __LINE__, "m_nSequence:%d; info.sequence:%d\r\n", m_nSequence,
                         info.sequence);
            WritePlainLogLine(LOG_TYPE_LOG, where, __LINE__, kTextGap, m_nSequence);
            RequestSnapshotNodes();
            return;
        }
        // Advanced before the data is looked at, so an empty piece counts as taken and its
        // successor is not mistaken for a gap.
        m_nSequence = info.sequence;
        if (data.empty())
            continue;
        auto piece = NS_COMPRESS::UnZeroCompress(data);
        if (!piece) {
            UnzipSizeError(0, record.size());
            continue;
        }
        if (piece->size() < record.size())
            UnzipSizeError(piece->size(), record.size());
        // A short piece changes only the bytes it has.
        XorBlock(static_cast<int>(std::min(piece->size(), record.size())), piece->data(), record.data());
        // Checked after every piece, since one wrong difference would carry on into all later
        // states of the record.
        if (!TimeInRange()) {
            ReportTimeError("GetUpdateSnapshot");
            RequestSnapshotNodes();
            return;
        }
        // Each state must be copied or sent before the next pass, because the next conversion
        // overwrites the same snapshot member. AppendConverted does not report a failed
        // conversion; the record is just absent from the list.
        if (listMode) {
            AppendConverted(list, list10);
        } else if (ConvertSnapshot()) {
            if (m_nLevels == 5)
                SendSnapshot();
            else
                SendSnapshot10();
        } else {
            WritePlainLogLine(LOG_TYPE_LOG, where, __LINE__, "%s", kTextConvertFailed);
        }
    } while (result != CBaseNode::kComplete);

    if (!listMode)
        return;
    // The list can be empty here, for instance when all pieces were old, and is handed over all
    // the same.
    if (m_nLevels == 5)
        SendSnapshot(list);
    else
        SendSnapshot10(list10);
}

std::int32_t CTWStkSnapshot::ConvertSnapshot()
{
    if (m_nLevels != 5)
        return 0;
    // Tag C is left out for this class; CTWStkSnapshotSync passes true for it.
    return ConvertRecord(m_twRecord.bytes, RegionalStkSnapshotRecord::kDepth, m_snapshot, false);
}

namespace {

// The values of 1 remain in force when the service offers no IRegionalSnapshotSource.
struct Divisors
{
    std::int32_t total = 1;
    std::int32_t level = 1;
};

// The common part of both depths: time, prices, volumes, J (and C), the book.
template <class Snapshot, class Layout>
bool FillSnapshot(CBaseService& service, std::int32_t stockKey, std::span<const std::uint8_t> record,
                  Snapshot& out, bool withTagC)
{
    // A cast across to an interface that CBaseService itself need not have. A null result means no
    // volume divisors and no session rule, so the function then ends in false.
    auto* source = dynamic_cast<IRegionalSnapshotSource*>(&service);
    Divisors divisors;
    if (source)
        source->GetVolumeUnit(stockKey, divisors.total, divisors.level);
    // Keeps the integer divisions below from dividing by zero or by a negative number.
    divisors.total = divisors.total > 0 ? divisors.total : 1;
    divisors.level = divisors.level > 0 ? divisors.level : 1;

    // Reset first, so that book levels beyond the current counts and tags not filled below keep
    // nothing of an earlier quote.
    out = {};
    const std::int32_t t = I32(record, kTime);
    // 133005 becomes 13 * 3600 + 30 * 60 + 5 = 48605.
    const std::int32_t secondsOfDay = t / 10000 * 3600 + (t % 10000) / 100 * 60 + t % 100;
    StkRefEntry reference;
    // find is used so that a stock without a reference entry does not get one inserted; the
    // default entry then supplies base time and last close.
    if (auto found = service.m_mapStkRef.find(stockKey); found != service.m_mapStkRef.end())
        reference = found->second;
    std::int64_t time = static_cast<std::int64_t>(reference.baseTime) + secondsOfDay;
    // Stored before the rule lookup, so a false return leaves the output reset except for its
    // time.
    out.time = static_cast<std::int32_t>(time);

    const std::string label = service.GetStkInfo(stockKey).label;
    const OpenCloseRule* rule = source ? source->FindOpenClose(label) : nullptr;
    if (!rule)
        return false;
    // A session over midnight: a quote before the open belongs to the next day.
    if (rule->openTime >= rule->closeTime && t < rule->openTime * 100)
        time += 86400;
    // With open 1700 and close 500, a quote at 013000 lies below 170000 and has gained a day by
    // now, while one at 183000 has not. Equal open and close times count as a session over
    // midnight too.
    out.time = static_cast<std::int32_t>(time);

    out.lastClose = reference.lastClose;
    out.open = Price(record, kOpen);
    out.high = Price(record, kHigh);
    out.low = Price(record, kLow);
    out.newPrice = Price(record, kNewPrice);
    // The division is done on integers before the conversion to double, so the remainder is
    // dropped: 12345 with divisor 100 gives 123.
    out.volume = static_cast<double>(I64(record, kVolume) / divisors.total);
    out.amount = static_cast<double>(I64(record, kAmount));
    out.tag_J = Price(record, kTagJ);
    if (withTagC)
        out.tag_C = I32(record, kTagC);

    // A level takes 8 bytes, the price first and the volume 4 bytes on: the third bid has its
    // price at kBidLevels + 16 and its volume at + 20. Bids and asks are counted separately, so
    // one side may be deeper than the other.
    const int bids = LevelCount(record, Layout::kBidCount, Layout::kDepth);
    for (int i = 0; i < bids; ++i) {
        const std::size_t at = Layout::kBidLevels + 8 * static_cast<std::size_t>(i);
        out.bidPrice[static_cast<std::size_t>(i)] = Price(record, at);
        out.bidVolume[static_cast<std::size_t>(i)] = I32(record, at + 4) / divisors.level;
    }
    const int asks = LevelCount(record, Layout::kAskCount, Layout::kDepth);
    for (int i = 0; i < asks; ++i) {
        const std::size_t at = Layout::kAskLevels + 8 * static_cast<std::size_t>(i);
        out.askPrice[static_cast<std::size_t>(i)] = Price(record, at);
        out.askVolume[static_cast<std::size_t>(i)] = I32(record, at + 4) / divisors.level;
    }
    return true;
}

} // namespace

std::int32_t CTWStkSnapshot::ConvertRecord(std::span<const std::uint8_t> record, int depth,
                                           SnapshotRecord& out, bool withTagC)
{
    if (depth != RegionalStkSnapshotRecord::kDepth)
        return 0;
    return FillSnapshot<SnapshotRecord, RegionalStkSnapshotRecord>(OwningService(), m_nStkCode, record, out,
                                                                   withTagC)
               ? 1
               : 0;
}

std::int32_t CTWStkSnapshot::ConvertRecord10(const RegionalStkSnapshotRecord10& record, SnapshotRecord10& out)
{
    std::span<const std::uint8_t> bytes(record.bytes);
    if (!FillSnapshot<SnapshotRecord10, RegionalStkSnapshotRecord10>(OwningService(), m_nStkCode, bytes, out,
                                                                     true))
        return 0;
    // These tags exist only in the ten-level form and are read once the common part has succeeded.
    out.tag_t = I64(bytes, kTag_t);
    out.tag_w = Price(bytes, kTag_w);
    out.tag_I = I64(bytes, kTag_I);
    out.tag_W = Price(bytes, kTag_W);
    out.tag_i = Price(bytes, kTag_i);
    out.tag_m = Price(bytes, kTag_m);
    return 1;
}

void CTWStkSnapshot::Rerequest(CBaseService& service, std::uint16_t type, std::uint16_t sub,
                               std::int32_t flag)
{
    // The stored copy is deleted under the service's own id, but the request may go out under
    // another: with service id 5 and m_nRealMarket 12, [5, ...] is deleted and [12, ...]
    // requested.
    Store().delData(StockNodePath(m_nServiceID, m_nStkCode, type, sub));
    const std::int32_t requestId = service.m_nRealMarket != 0 ? service.m_nRealMarket : m_nServiceID;
    service.RequestNodeData(StockNodePath(requestId, m_nStkCode, type, sub), 0, 0, flag);
}

void CTWStkSnapshot::RequestSnapshotNodes()
{
    // Cleared before the requests, so that GetUpdateSnapshot applies nothing until a basic node
    // has been loaded again.
    m_bBasicLoaded = 0;
    m_bUpdateSeen = 0;
    Rerequest(OwningService(), QuoteNodeType(), kUpdate, 1);
    Rerequest(OwningService(), QuoteNodeType(), kBasic, 0);
}

// ---------------------------------------------------------------------------
// The supplementary quote

void CTWStkSnapshot::LoadSupplement()
{
    NodeInfo info;
    std::string data;
    Store().getDataByPath(StockNodePath(m_nServiceID, m_nStkCode, kSupplementNode, kBasic), info, data, -1,
                          0);
    // Only a newer node replaces the supplement kept so far.
    if (static_cast<std::uint32_t>(info.sequence) <= static_cast<std::uint32_t>(m_nSupplementSeq) ||
        data.empty())
        return;
    // Sequence and record change only after a successful unpacking; otherwise the supplement held
    // so far stays in use.
    auto unpacked = Unpack(data, RegionalStkSupplementRecord::kSize);
    if (!unpacked)
        return;
    m_nSupplementSeq = info.sequence;
    Assign(m_twSupplement.bytes, *unpacked);
    // The basic state goes out before its updates. Each accepted piece then sends again, so a
    // basic node followed by two accepted pieces makes three calls of SendSupplement.
    SendSupplement();
    ApplySupplement();
}

void CTWStkSnapshot::ApplySupplement()
{
    // Without a loaded basic supplement there is nothing to update; LoadSupplement calls back here
    // once there is.
    if (m_nSupplementSeq == 0)
        return;
    CBaseService& service = OwningService();
    const NodePath path = StockNodePath(m_nServiceID, m_nStkCode, kSupplementNode, kUpdate);
    NodeInfo info;
    Store().getSequence(Store().GetNode(path), info);
    // The same reading scheme as in GetUpdateSnapshot, but without a version test: the sequence
    // alone decides.
    info.sequence = m_nSupplementSeq;
    int result = CBaseNode::kComplete;
    do {
        std::string data;
        result = Store().getDataByPath(path, info, data, -1, 0);
        const auto sequence = static_cast<std::uint32_t>(info.sequence);
        const auto last = static_cast<std::uint32_t>(m_nSupplementSeq);
        if (sequence <= last)
            continue;
        if (sequence != last + 1) {
            // Zero stops further pieces and also lets the next basic node through the newer-than
            // test in LoadSupplement, whatever its non-zero sequence.
            m_nSupplementSeq = 0;
            Rerequest(service, kSupplementNode, kUpdate, 1);
            Rerequest(service, kSupplementNode, kBasic, 0);
            return;
        }
        // Advanced even if ApplySupplementPiece drops the piece. Later pieces overwrite their own
        // block and do not build on the dropped one.
        m_nSupplementSeq = info.sequence;
        if (!data.empty())
            ApplySupplementPiece(data);
    } while (result != CBaseNode::kComplete);
}

void CTWStkSnapshot::ApplySupplementPiece(std::string_view piece)
{
    if (piece.size() < 2) {
        LOG_LINE("supplementary piece of %d bytes dropped", static_cast<int>(piece.size()));
        return;
    }
    // The tag is stored low byte first: 0x41 0x00 is 'A'. The casts to unsigned keep a byte of
    // 0x80 or more from being sign-extended into the other half.
    const auto tag = static_cast<std::uint16_t>(static_cast<std::uint8_t>(piece[0]) |
                                                static_cast<std::uint8_t>(piece[1]) << 8);
    piece.remove_prefix(2);
    std::span<std::uint8_t> supplement(m_twSupplement.bytes);
    switch (tag) {
    case kTagBlockA:
    case kTagBlockB: {
        // Blocks A and B arrive compressed, whereas a and b hold plain bytes behind a 16-bit
        // length.
        auto block = NS_COMPRESS::UnZeroCompress(piece);
        if (!block) {
            UnzipSizeError(0, RegionalStkSupplementRecord::kBlockBytes);
            return;
        }
        // A short block is logged but still stored, unlike one that cannot be unpacked.
        if (block->size() < RegionalStkSupplementRecord::kBlockBytes)
            UnzipSizeError(block->size(), RegionalStkSupplementRecord::kBlockBytes);
        const std::size_t at =
            tag == kTagBlockA ? RegionalStkSupplementRecord::kBlockA : RegionalStkSupplementRecord::kBlockB;
        Assign(supplement.subspan(at, RegionalStkSupplementRecord::kBlockBytes), *block);
        break;
    }
    case kTagTexta:
    case kTagTextb: {
        // A piece too short to hold its length gets -1 and so falls into the same rejection as a
        // negative length such as 0xFF 0xFF.
        const std::int32_t length = piece.size() < 2
                                        ? -1
                                        : static_cast<std::int16_t>(static_cast<std::uint8_t>(piece[0]) |
                                                                    static_cast<std::uint8_t>(piece[1]) << 8);
        // The order of the tests matters: the negative length is caught first, so piece.size() - 2
        // is not evaluated for a piece under 2 bytes, where it would wrap to a huge value.
        if (length < 0 || length > static_cast<std::int32_t>(RegionalStkSupplementRecord::kTextBytes) ||
            piece.size() - 2 < static_cast<std::size_t>(length)) {
            LOG_LINE("supplementary piece %c of length %d (%d bytes) dropped", static_cast<char>(tag), length,
                     static_cast<int>(piece.size()));
            return;
        }
        const std::size_t at =
            tag == kTagTexta ? RegionalStkSupplementRecord::kBlocka : RegionalStkSupplementRecord::kBlockb;
        // Only the stated length is taken; bytes beyond it are ignored.
        Assign(supplement.subspan(at, RegionalStkSupplementRecord::kTextBytes),
               piece.substr(2, static_cast<std::size_t>(length)));
        break;
    }
    // An unknown tag changes nothing and so sends nothing, like the dropped pieces above.
    default:
        return;
    }
    SendSupplement();
}

void CTWStkSnapshot::SendSupplement()
{
    // The bytes are not captured here: WriteOwnRecord reads m_twSupplement when it runs, so a
    // delayed frame carries the state of that moment.
    SendOwnRecord();
}

void CTWStkSnapshot::WriteOwnRecord(IHostSender& host, int target)
{
    const CBaseService& service = OwningService();
    auto frame = FrameRoom::BeginRecordFrame(kSupplementSubType, kSupplementFrameBytes - HostFrame::kHeadSize,
                                             1, "supplement", service.LabelOf(m_nStkCode));
    if (!frame)
        return;
    std::uint8_t* payload = frame->AddItem();
    const auto market = static_cast<std::uint16_t>(service.m_nMarket);
    // Written byte by byte, low byte first, whatever the byte order of the machine.
    payload[0] = static_cast<std::uint8_t>(market & 0xFF);
    payload[1] = static_cast<std::uint8_t>(market >> 8);
    const std::string& label = service.LabelOf(m_nStkCode);
    // At most 9 bytes are copied, so a 12-character label is cut and the field's tenth byte is not
    // written here.
    std::memcpy(payload + 2, label.data(), std::min(label.size(), kLabelField - 1));
    // The record starts at byte 12, after 2 bytes of market and 10 of label; 12 + kSize must fit
    // the item size requested above.
    std::memcpy(payload + 2 + kLabelField, m_twSupplement.bytes.data(), RegionalStkSupplementRecord::kSize);
    // The stock's newest supplement replaces its older one while it waits for a peer.
    const QuoteStream stream{kHostFrameRecords, kSupplementSubType, market, true};
    HostPayload::SendFrame(host, frame->Finish(), HostPost::Quote(HostQuote::Stock(stream, m_nStkCode)),
                           target);
}
