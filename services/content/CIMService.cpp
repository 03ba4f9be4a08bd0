/*
 * Fetches the information list of a stock, or the body of one list item, and passes each answer to
 * the host as a frame. Stock requests run one at a time: SetCurrentStock fills a single waiting
 * place, StartPendingRequest moves it to the current one, and an answer, an invalid node or a
 * timeout calls Release, which starts the next. Market lists stay outside this queue; they are
 * requested and added to the push paths whenever a right is granted. Nothing is requested before
 * such a grant. Lists also feed the bodies: a stored list supplies the range of a body request,
 * and labels noted while a list frame is built name the body frame.
 */
#include "services/content/CIMService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "services/content/ContentFrames.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace {

constexpr std::uint16_t kSid = 2058;
constexpr std::uint16_t kSH = 513;
constexpr std::uint16_t kSZ = 514;
// "信息地雷" in GBK: the title of a market list without records.
constexpr char kMineTitle[] = "\xD0\xC5\xCF\xA2\xB5\xD8\xC0\xD7";

// The start is clamped to the record's length because substr throws beyond it; a record that is
// too short gives an empty field. The text ends at the first zero byte or at the full width.
std::string_view Field(std::string_view record, std::size_t at, std::size_t width)
{
    const auto field = record.substr(std::min(at, record.size()), width);
    return field.substr(0, field.find('\0'));
}

// Callers check the length first: whole records in the list loops, at least 4 bytes for a body.
std::int32_t IntAt(std::string_view record, std::size_t at)
{
    ByteReader reader(record);
    reader.Seek(at);
    return reader.I32();
}

// Writes `text` into a field of `width` bytes, zero-filled, the last byte zero.
void PutText(ByteWriter& out, std::string_view text, std::size_t width)
{
    // One byte is kept for the closing zero: in a field of 10 a text of 12 bytes keeps 9. The
    // width must be at least 1, or the subtraction wraps.
    const auto used = std::min(text.size(), width - 1);
    out.Bytes(text.substr(0, used));
    out.Zeros(width - used);
}

// Null means the type has no prefix; BuildInfoMine then leaves the record's slot blank.
const char* ExchangePrefix(std::int32_t type)
{
    switch (type) {
    case 1:
    case 4:
    case 8:
        return "SZ";
    case 2:
        return "SH";
    default:
        return nullptr;
    }
}

// A market list has five parts, the last two both kListNode; a stock's list has six, with the two
// halves of the code before the closing kListNode.
bool IsListPath(const NodePath& path)
{
    return (path.size() == 5 && path[3] == CIMService::kListNode && path[4] == CIMService::kListNode) ||
           (path.size() == 6 && path[5] == CIMService::kListNode);
}

// These are the answers that end the current stock request. A pushed market list must not, since
// it can arrive while a stock request is still open.
bool IsStockAnswer(const NodePath& path)
{
    return path.size() == 6 && (path[5] == CIMService::kListNode || path[5] == CIMService::kBodyNode);
}

// Compares without regard to case. The casts matter because toupper is undefined for negative char
// values.
bool SameLabel(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

CIMService::CIMService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps)), m_checkTimer([this] { CheckTimeOut(); })
{}

CIMService::~CIMService() = default;

// The start of a wait and its check both read this clock, so their difference is meaningful.
std::int64_t CIMService::NowMs() const
{
    return m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs();
}

// Two prefix characters, then digits up to the first other character: "SH600000" gives 513 and
// 600000, "SZ000001" gives 514 and 1. Any prefix but "SH" counts as 514, and a label without a
// digit after the prefix gives nothing.
std::optional<std::pair<std::uint16_t, std::int32_t>> CIMService::ParseLabel(std::string_view label)
{
    if (label.size() < 3 || label.size() > kMaxLabel)
        return std::nullopt;
    const std::uint16_t exch = label.substr(0, 2) == "SH" ? kSH : kSZ;
    std::int64_t code = 0;
    std::size_t digits = 0;
    for (std::size_t i = 2; i < label.size() && std::isdigit(static_cast<unsigned char>(label[i]));
         ++i, ++digits)
        code = code * 10 + (label[i] - '0'); // at most 7 digits: no overflow
    if (digits == 0)
        return std::nullopt;
    return std::pair{exch, static_cast<std::int32_t>(code)};
}

// ---------------------------------------------------------------------------
// Requests

void CIMService::SetCurrentStock(std::int32_t item, std::int32_t agent, std::string_view label)
{
    try {
        if (!m_setAgents.contains(agent))
            return;
        if (label.size() > kMaxLabel) {
            LOG_LINE(
                "information mine: the label of agent %d, item %d is longer than %zu characters; refused",
                agent, item, kMaxLabel);
            return;
        }
        // A repeat of the request still outstanding is not sent again; once
        // answered, the same request is a new one.
        if (m_bBusy && SameLabel(label, m_current.label) && item == m_current.item &&
            agent == m_current.agent)
            return;
        // There is one waiting place, and a newer request replaces the older: if B and then C
        // arrive while A is open, only C follows A.
        m_pending = {std::string(label), item, agent};
        StartPendingRequest();
    } catch (const std::exception& e) {
        LOG_LINE("information mine request: %s", e.what());
    }
}

void CIMService::StartPendingRequest()
{
    // The length test also serves as the test for an empty waiting place, since a cleared request
    // has an empty label.
    if (m_bBusy || m_pending.label.size() < 3)
        return;
    m_current = m_pending;
    // Cleared before sending, so a request that cannot be sent is dropped and not tried again.
    m_pending = {};
    // Busy only while an answer was asked for.
    m_bBusy = RequestCurrent();
    if (m_bBusy)
        m_nBusySince = NowMs();
}

bool CIMService::RequestCurrent()
{
    // Item -1 stands for the stock's list; any other value asks for the body of that item.
    if (m_current.item == -1)
        return RequestStockIndexData(m_current.agent, m_current.label);
    return RequestStockBody(m_current.agent, m_current.label, m_current.item);
}

bool CIMService::RequestStockIndexData(std::int32_t agent, const std::string& label)
{
    // Only the lowest granted agent id is served, as the set is ordered: with 3 and 7 granted, a
    // request for 7 returns false here.
    if (m_setAgents.empty() || agent != *m_setAgents.begin())
        return false;
    const auto parsed = ParseLabel(label);
    if (!parsed) {
        LOG_LINE("information mine: label %s names no stock", LogHead(label).c_str());
        return false;
    }
    const auto [exch, code] = *parsed;
    const auto value = static_cast<std::uint32_t>(code);
    // The code is split over two 16-bit path parts, low half first: 600000 becomes 10176 and 9, as
    // 9 * 65536 + 10176 = 600000.
    const NodePath path{kSid,
                        static_cast<std::uint16_t>(agent),
                        exch,
                        static_cast<std::uint16_t>(value & 0xFFFF),
                        static_cast<std::uint16_t>(value >> 16),
                        kListNode};
    LOG_LINE("OH \xC7\xEB\xC7\xF3\xD0\xC5\xCF\xA2\xB5\xD8\xC0\xD7\xCB\xF7\xD2\xFD: nAgentID=%d, Label=%06d",
             agent, code);
    const auto stored = StoredNodeInfo(Store(), path);
    RequestNodeData(path, stored.version, stored.sequence, 0);
    // CheckTimeOut judges lateness by this path together with the start time.
    m_busyPath = path;
    return true;
}

bool CIMService::RequestStockBody(std::int32_t agent, const std::string& label, std::int32_t item)
{
    if (m_setAgents.empty() || agent != *m_setAgents.begin())
        return false;
    const auto parsed = ParseLabel(label);
    if (!parsed) {
        LOG_LINE("information mine: label %s names no stock", LogHead(label).c_str());
        return false;
    }
    const auto [exch, code] = *parsed;
    const auto value = static_cast<std::uint32_t>(code);
    const NodePath list{kSid,
                        static_cast<std::uint16_t>(agent),
                        exch,
                        static_cast<std::uint16_t>(value & 0xFFFF),
                        static_cast<std::uint16_t>(value >> 16),
                        kListNode};
    // The two values that the body request needs stand in the item's list record, so the stock's
    // list must already be in the store.
    const auto data = ReadNode(Store(), list);
    for (std::size_t at = 0; at + kRecordSize <= data.size(); at += kRecordSize) {
        const std::string_view record(data.data() + at, kRecordSize);
        if (IntAt(record, 0) != item)
            continue;
        // The body node is the list's sibling: the first five parts stay and only the last one
        // changes.
        auto body = list.Prefix(5).Child(kBodyNode);
        RequestNodeDataSeg(body, 0, IntAt(record, 356), IntAt(record, 360));
        m_busyPath = std::move(body);
        return true;
    }
    LOG_LINE("information mine: item %d of %s is not in the stored list; not requested", item,
             LogHead(label).c_str());
    // False leaves the service free, so the next request need not wait for a timeout.
    return false;
}

void CIMService::RequestMarketList()
{
    if (m_setAgents.empty())
        return;
    // Both market lists are asked for under the lowest granted id, the same one the stock requests
    // accept.
    const auto agent = static_cast<std::uint16_t>(*m_setAgents.begin());
    for (const std::uint16_t exch : {kSH, kSZ}) {
        const NodePath path{kSid, agent, exch, kListNode, kListNode};
        const auto stored = StoredNodeInfo(Store(), path);
        RequestNodeData(path, stored.version, stored.sequence, 1);
        AddPushPath(m_vecPushPaths, path);
    }
}

// Starts the waiting request at once, so m_current may already describe another request when this
// returns.
void CIMService::Release()
{
    m_bBusy = false;
    StartPendingRequest();
}

void CIMService::CheckTimeOut()
{
    // Runs from the periodic timer. A late request is given up with a log line only; no frame
    // tells the host.
    if (!m_bBusy || !IsAnswerLate(m_nBusySince, m_busyPath, NowMs(), kAnswerTimeoutMs))
        return;
    LOG_LINE("information mine: no answer for %s item %d after %lld ms; passed",
             LogHead(m_current.label).c_str(), m_current.item, static_cast<long long>(kAnswerTimeoutMs));
    Release();
}

// ---------------------------------------------------------------------------
// Lifecycle and answers

void CIMService::OnStart()
{
    // Rights do not outlast a run: until one is granted again, SetCurrentStock turns every request
    // away.
    m_setAgents.clear();
    m_current = {};
    m_pending = {};
    m_bBusy = false;
    m_checkTimer.Start(kCheckPeriodMs);
}

void CIMService::OnStop()
{
    // With no agent left, SetCurrentStock accepts nothing while the service is stopped.
    m_setAgents.clear();
    m_checkTimer.Stop();
}

void CIMService::ProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    if (kind != 1)
        return;
    // The right must be in the set first, because RequestMarketList takes its agent id from there.
    m_setAgents.insert(value);
    RequestMarketList();
}

void CIMService::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        // Lists are read whole: a market list's first record is its title.
        const auto answeredItem = m_current.item;
        // The item was saved above because Release can replace m_current: if item 5 is answered
        // while 9 waits, m_current.item is 9 from here on. Releasing before the read also frees
        // the queue if reading or sending throws.
        if (IsStockAnswer(path))
            Release();
        const auto data = ReadNode(Store(), path);
        SendInfoMine(path, data, answeredItem);
        if (path.size() == 6 && path[5] == kBodyNode)
            Store().delData(path); // every body request starts from an empty node
    } catch (const std::exception& e) {
        LOG_LINE("information mine answer %s: %s", path.ToString().c_str(), e.what());
    }
}

void CIMService::OnReceiveInvalidNode(const NodePath& path)
{
    try {
        // Sent before Release, while m_current still names the refused item. With no data a stock
        // list sends nothing, a market list sends a title slot alone, and a body goes out with an
        // empty text.
        SendInfoMine(path, {}, m_current.item);
        if (IsStockAnswer(path))
            Release();
    } catch (const std::exception& e) {
        LOG_LINE("information mine invalid node %s: %s", path.ToString().c_str(), e.what());
    }
}

// ---------------------------------------------------------------------------
// Frames

void CIMService::SendInfoMine(const NodePath& path, std::string_view data, std::int32_t answeredItem)
{
    if (auto frame = BuildInfoMine(path, data, answeredItem))
        SendToHost(Context(), *frame, HostPost::Answer("information mine"));
}

std::optional<std::string> CIMService::BuildInfoMine(const NodePath& path, std::string_view data,
                                                     std::int32_t answeredItem)
{
    if (path.size() < 2)
        return std::nullopt;
    const std::int32_t agent = path[1];
    if (IsListPath(path)) {
        const bool market = path.size() == 5;
        // Whole records only; the division drops a partial one at the end.
        std::size_t records = data.size() / kRecordSize;
        if (records == 0 && !market) {
            if (!data.empty())
                LOG_LINE("information mine list %s: %zu bytes hold no whole record of %zu; not sent",
                         path.ToString().c_str(), data.size(), kRecordSize);
            return std::nullopt;
        }
        const std::size_t first = market ? 1 : 0;
        // The leading block counts as a slot. A market list spends its first record on the title,
        // so 5 records make 5 slots; a stock's 5 records make 6. An empty market list still has 1.
        const std::size_t recordSlots = market ? std::max<std::size_t>(records, 1) : records + 1;
        ByteWriter out;
        out.I32(agent);
        // The market title comes from the first record, but only when others follow it; otherwise
        // the fixed title is used. A stock list has an empty title.
        if (market && records > 1)
            PutText(out, Field(data, 4, 255), 256);
        else
            PutText(out, market ? std::string_view(kMineTitle) : std::string_view(), 256);
        // Brings the leading block to 4 + 256 + 20 = 280 bytes, the same as a record below: 10 + 2
        // + 4 + 4 + 4 + 256.
        out.Zeros(20);
        for (std::size_t i = first; i < records; ++i) {
            const std::string_view record(data.data() + i * kRecordSize, kRecordSize);
            const char* prefix = ExchangePrefix(IntAt(record, 8));
            if (!prefix) {
                // The slot is filled and not skipped, as the count in the frame head already
                // includes it.
                out.Zeros(kSlotSize);
                continue;
            }
            const std::string label = prefix + std::string(Field(record, 12, 7));
            const auto item = IntAt(record, 0);
            // Remembered for the body frame, as body data carries an item number but no label.
            m_mapLabels[{agent, item}] = label;
            // The prefix and up to 7 code characters make at most 9, which fits the 10 bytes with
            // the closing zero.
            PutText(out, label, 10);
            out.Zeros(2);
            out.I32(item);
            out.I32(IntAt(record, 62));
            out.I32(IntAt(record, 54));
            PutText(out, Field(record, 100, 255), 256);
        }
        std::string frame =
            HostFrame::Head(kHostFrameInfoMine, kSubList, static_cast<std::int32_t>(recordSlots));
        frame += out.Take();
        return frame;
    }
    if (path.size() == 6 && path[5] == kBodyNode) {
        // Used only when the data is shorter than 4 bytes, as with an invalid node.
        std::int32_t item = answeredItem;
        std::string text;
        if (data.size() >= 4) {
            // The last 4 bytes hold the item number and the packed text comes before them: of 100
            // bytes, 96 are unpacked.
            item = IntAt(data, data.size() - 4);
            if (data.size() > 4) {
                text = CCompressManage::UnCompressData(data.substr(0, data.size() - 4), false);
                if (text.empty())
                    LOG_LINE("information mine body %d of agent %d does not unpack", item, agent);
            }
        }
        // An item that no list frame has named goes out with an empty label.
        const auto found = m_mapLabels.find({agent, item});
        const std::string label = found != m_mapLabels.end() ? found->second : std::string();
        ByteWriter out;
        out.I32(agent);
        out.I32(item);
        PutText(out, label, 12);
        out.U32(static_cast<std::uint32_t>(text.size() + 1));
        const auto shown = std::string_view(text).substr(0, text.find('\0'));
        out.Bytes(shown);
        // Text after an embedded zero is blanked, but the size stays the same: a text of 10 bytes
        // with a zero at index 6 writes length 11, 6 bytes and 8 zeros. The bytes after the length
        // are thus always the text size plus 4.
        out.Zeros(text.size() - shown.size() + 4);
        std::string frame = HostFrame::Head(kHostFrameInfoMine, kSubBody, 1);
        frame += out.Take();
        return frame;
    }
    return std::nullopt;
}
