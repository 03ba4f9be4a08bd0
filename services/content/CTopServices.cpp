/*
 * Turns the fixed-size records of ranking nodes into XML and sends it to the host. The Rank
 * functions are plain converters; an empty string from them means there is nothing to send. Both
 * services ask for a code's nodes and register push paths; OnReceiveNodeData reads an arrival from
 * the store, forwards it and remembers the path, so that ResendStates can build the document anew.
 * CTop3Service also runs range lists one at a time: m_current is the one asked for, m_pending the
 * one waiting, and an answer or the timer moves on to the next.
 */
#include "services/content/CTopServices.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "services/content/ContentFrames.h"

#include <charconv>
#include <exception>
#include <pugixml.hpp>
#include <sstream>

namespace {

constexpr std::uint16_t kTop2 = 2060;
constexpr std::uint16_t kTop3 = 2061;

constexpr std::int32_t kSubIndex = kHostSubTypeRankingFirst;
constexpr std::int32_t kSubDay = 526;
constexpr std::int32_t kSubSh = 527;
constexpr std::int32_t kSubStock = 528;
constexpr std::int32_t kSubCodes = kHostSubTypeRankingLast;

// In record order: name i belongs to the 32-bit value at 54 + 4 * i, and the twelve end at byte
// 102, the record size. Another order here would relabel the values.
const char* const kDayFields[] = {"d5jg", "d10jg", "d20jg", "d5fr", "d10fr", "d20fr",
                                  "d5sm", "d10sm", "d20sm", "d5sh", "d10sh", "d20sh"};
// The eighteen values start at byte 8 and end at 80, the size of the record.
const char* const kShFields[] = {"d5jg", "d10jg", "d20jg", "d5fr", "d10fr", "d20fr",
                                 "d5sm", "d10sm", "d20sm", "d5sh", "d10sh", "d20sh",
                                 "d5up", "d10up", "d20up", "d5ex", "d10ex", "d20ex"};

// The text of a zero-terminated field, read within its width.
std::string Text(std::string_view record, std::size_t at, std::size_t width)
{
    // Without a zero in the field, find gives npos and the full width is the text.
    const auto field = record.substr(at, width);
    return std::string(field.substr(0, field.find('\0')));
}

std::int32_t IntAt(std::string_view record, std::size_t at)
{
    ByteReader reader(record);
    reader.Seek(at);
    return reader.I32();
}

double DoubleAt(std::string_view record, std::size_t at)
{
    ByteReader reader(record);
    reader.Seek(at);
    return reader.F64();
}

// "%d" and "%f" as the C locale writes them.
std::string Int(std::int64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string Fixed(double value)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return "0.000000";
    return std::string(buffer, result.ptr);
}

void Child(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

std::string Save(const pugi::xml_document& document)
{
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

template <class Each>
std::string Document(std::uint16_t kind, std::string_view data, std::size_t size, int type, Each each)
{
    // The kind serves only the log line. An empty result, for no whole record, is what SendXml
    // takes as nothing to send.
    const auto whole = Rank::WholeRecords(data, size);
    if (whole.empty()) {
        if (!data.empty())
            LOG_LINE("ranking table 0x%X: %zu bytes hold no whole record of %zu; not sent", kind, data.size(),
                     size);
        return {};
    }
    pugi::xml_document document;
    auto root = document.append_child("root");
    // A negative type leaves the attribute out; 0 is a real type and is written.
    if (type >= 0)
        root.append_attribute("Type").set_value(Int(type).c_str());
    for (std::size_t at = 0; at < whole.size(); at += size)
        each(root, whole.substr(at, size));
    return Save(document);
}

// Type 0 records are 16 bytes: a 12-byte code and the time. The others are 60 bytes, with the name
// at 12, the time at 32 and prices at 36 and 52; bytes 44-51 are not read. The caller must pair
// the type with its record size, as StockTypeXml does, or the offsets would run past the record.
void StockRecord(pugi::xml_node root, std::string_view r, int type)
{
    auto data = root.append_child("data");
    Child(data, "StockCode", Text(r, 0, 12));
    if (type == 0) {
        Child(data, "Time", Int(IntAt(r, 12)));
        return;
    }
    if (type == 1)
        Child(data, "StockName", Text(r, 12, 20));
    Child(data, "Time", Int(IntAt(r, 32)));
    Child(data, "StartPrice", Fixed(DoubleAt(r, 36)));
    Child(data, "MaxMarkup", Fixed(DoubleAt(r, 52)));
}

// The node's data as its kind keeps it: the compressed kinds unpacked.
std::string Unpacked(const std::string& data, std::uint16_t kind)
{
    // A kind missing from this list is passed on as stored, so a new compressed table must be
    // added here or its packed bytes would be parsed as records.
    const bool compressed = kind == Rank::kIndexTable || kind == Rank::kDayTable || kind == Rank::kShTable ||
                            kind == Rank::kCodeCounts;
    if (!compressed || data.empty())
        return data;
    auto unpacked = CCompressManage::UnCompressData(data, false);
    if (unpacked.empty())
        LOG_LINE("ranking table 0x%X: the stored block (%zu bytes) does not unpack", kind, data.size());
    return unpacked;
}

// The document to `target`; false when it is empty (nothing is sent).
bool SendXml(const SessionContext& context, std::int32_t subType, const std::string& text, HostPost post,
             int target = kEveryPeer)
{
    // The false also keeps OnReceiveNodeData from noting the path in m_setStateNodes.
    if (text.empty())
        return false;
    SendToHost(context, XmlFrame(subType, text), post, target);
    return true;
}

NodePath TableOf(std::uint16_t service, std::int32_t code, std::uint16_t kind)
{
    // Only the low 16 bits of the code reach the path: 65537 and 1 name the same node.
    return NodePath{service, static_cast<std::uint16_t>(static_cast<std::uint32_t>(code) & 0xFFFF), kind};
}

} // namespace

// ---------------------------------------------------------------------------
// Documents

std::string_view Rank::WholeRecords(std::string_view data, std::size_t size)
{
    // With records of 60 bytes, 130 bytes hold 130 / 60 = 2 of them, so 120 bytes are kept. The
    // size must not be 0.
    return data.substr(0, data.size() / size * size);
}

std::string Rank::IndexXml(std::string_view data)
{
    return Document(kIndexTable, data, kIndexRecordSize, -1, [](pugi::xml_node root, std::string_view r) {
        auto index = root.append_child("index");
        index.append_attribute("name").set_value(Text(r, 0, 50).c_str());
        index.append_attribute("value").set_value(Int(IntAt(r, 50)).c_str());
    });
}

std::string Rank::DayTableXml(std::string_view data)
{
    return Document(kDayTable, data, kDayRecordSize, -1, [](pugi::xml_node root, std::string_view r) {
        auto node = root.append_child("data");
        Child(node, "time", Int(IntAt(r, 0)));
        Child(node, "name", Text(r, 4, 50));
        for (std::size_t i = 0; i < std::size(kDayFields); ++i)
            Child(node, kDayFields[i], Int(IntAt(r, 54 + 4 * i)));
    });
}

std::string Rank::ShTableXml(std::string_view data)
{
    return Document(kShTable, data, kShRecordSize, -1, [](pugi::xml_node root, std::string_view r) {
        auto node = root.append_child("data");
        Child(node, "time", Int(IntAt(r, 0)));
        Child(node, "label", "SH" + Int(IntAt(r, 4)));
        for (std::size_t i = 0; i < std::size(kShFields); ++i)
            Child(node, kShFields[i], Int(IntAt(r, 8 + 4 * i)));
    });
}

std::string Rank::StockTypeXml(std::string_view data, int type)
{
    const auto size = type == 0 ? kStockTimeRecordSize : kStockRecordSize;
    const std::uint16_t kind = type == 0   ? kStockType0
                               : type == 1 ? kStockType1
                               : type == 2 ? kStockType2
                                           : kStockRange;
    return Document(kind, data, size, type,
                    [type](pugi::xml_node root, std::string_view r) { StockRecord(root, r, type); });
}

std::string Rank::CodeListXml(std::string_view data)
{
    return Document(kCodeCounts, data, kCodeRecordSize, -1, [](pugi::xml_node root, std::string_view r) {
        auto node = root.append_child("data");
        static const char* const kNames[] = {"StockCode", "CN", "N5", "N10", "N20"};
        for (std::size_t i = 0; i < 5; ++i)
            Child(node, kNames[i], Int(IntAt(r, 4 * i)));
    });
}

std::string Rank::FilterByTime(std::string_view data, std::int32_t from, std::int32_t to)
{
    std::string kept;
    const auto whole = WholeRecords(data, kStockRecordSize);
    for (std::size_t at = 0; at < whole.size(); at += kStockRecordSize) {
        const auto record = whole.substr(at, kStockRecordSize);
        const auto time = IntAt(record, 32);
        // Both ends belong to the range. The time is at byte 32, where StockRecord reads it, so
        // this fits the 60-byte records only.
        if (time >= from && time <= to)
            kept += record;
    }
    return kept;
}

// ---------------------------------------------------------------------------
// CTop2Service

CTop2Service::CTop2Service(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps))
{}

void CTop2Service::ProcessHostRequest(std::int32_t kind, std::int32_t code)
{
    if (kind != 1)
        return;
    m_setCodes.insert(code);
    RequestTables();
}

void CTop2Service::RequestTables()
{
    if (m_setCodes.empty())
        return;
    // Takes the smallest code and drops it once its three nodes are asked for, so a call serves
    // one code.
    const auto code = *m_setCodes.begin();
    for (const std::uint16_t kind : {Rank::kIndexTable, Rank::kDayTable, Rank::kShTable}) {
        const auto path = TableOf(kTop2, code, kind);
        const auto stored = StoredNodeInfo(Store(), path);
        RequestNodeData(path, stored.version, stored.sequence, 1);
        AddPushPath(m_vecPushPaths, path);
    }
    m_setCodes.erase(code);
}

void CTop2Service::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        // The size is tested first because Forward reads path[2]. A path is noted only after its
        // document was sent, so ResendStates does not try nodes that had none.
        if (path.size() == 3 && Forward(path, kEveryPeer))
            m_setStateNodes.insert(path);
    } catch (const std::exception& e) {
        LOG_LINE("ranking table %s: %s", path.ToString().c_str(), e.what());
    }
}

bool CTop2Service::Forward(const NodePath& path, int target)
{
    const std::uint16_t kind = path[2];
    if (kind != Rank::kIndexTable && kind != Rank::kDayTable && kind != Rank::kShTable)
        return false;
    const auto data = Unpacked(ReadNode(Store(), path), kind);
    if (kind == Rank::kIndexTable)
        return SendXml(Context(), kSubIndex, Rank::IndexXml(data), HostPost::State(), target);
    if (kind == Rank::kDayTable)
        return SendXml(Context(), kSubDay, Rank::DayTableXml(data), HostPost::State(), target);
    return SendXml(Context(), kSubSh, Rank::ShTableXml(data), HostPost::State(), target);
}

void CTop2Service::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    for (const NodePath& path : m_setStateNodes)
        Forward(path, target);
}

// ---------------------------------------------------------------------------
// CTop3Service

CTop3Service::CTop3Service(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps)), m_checkTimer([this] { CheckTimeOut(); })
{}

CTop3Service::~CTop3Service() = default;

// Ticks measure the wait for an answer, while NowSeconds is compared with the start of the host's
// range; the two are not interchangeable.
std::int64_t CTop3Service::NowMs() const
{
    return m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs();
}

std::int64_t CTop3Service::NowSeconds() const
{
    return m_deps.clock ? m_deps.clock->NowSeconds() : Clock().NowSeconds();
}

NodePath CTop3Service::TablePath(std::uint16_t kind) const
{
    // With several codes the smallest names the node. With none the code is 0, a case
    // RequestTables and RequestStockList rule out by returning early.
    return TableOf(kTop3, m_setCodes.empty() ? 0 : *m_setCodes.begin(), kind);
}

void CTop3Service::OnStart()
{
    // A range list outstanding at the last stop will not be answered: the
    // stop cancelled its push.
    m_setCodes.clear();
    m_bOutstanding = false;
    m_pending = {};
    m_current = {};
    m_checkTimer.Start(kCheckPeriodMs);
}

void CTop3Service::OnStop()
{
    m_setCodes.clear();
    m_checkTimer.Stop();
}

void CTop3Service::ProcessHostRequest(std::int32_t kind, std::int32_t code)
{
    if (kind != 1)
        return;
    // The code stays in the set, unlike in CTop2Service, because TablePath needs it for later
    // range lists.
    m_setCodes.insert(code);
    RequestTables();
}

void CTop3Service::RequestTables()
{
    if (m_setCodes.empty())
        return;
    for (const std::uint16_t kind :
         {Rank::kStockType1, Rank::kStockType0, Rank::kStockType2, Rank::kCodeCounts}) {
        const auto path = TablePath(kind);
        const auto stored = StoredNodeInfo(Store(), path);
        RequestNodeData(path, stored.version, stored.sequence, 1);
        AddPushPath(m_vecPushPaths, path);
    }
}

void CTop3Service::RequestStockList(std::int32_t from, std::int32_t to)
{
    try {
        if (m_setCodes.empty() || from > to)
            return;
        // One list is asked for at a time and one slot waits: if A is outstanding and B and then C
        // arrive, C replaces B and follows A.
        if (m_bOutstanding) {
            m_pending = {from, to};
            return;
        }
        m_current = {from, to};
        m_bOutstanding = true;
        m_nOutstandingSince = NowMs();
        // The limit is 25 days. With the clock at 10000000, a start of 7840000 lies exactly
        // 2160000 back and gives 1; 7839999 gives 2, and SendRangeListXml then puts the type-2
        // table in front.
        m_nPart = NowSeconds() - from > kRecentSeconds ? 2 : 1;
        // The path holds no range: from and to are applied when the answer arrives, by way of
        // m_current. Two open requests could not be told apart, hence the single slot.
        const auto path = TablePath(Rank::kStockRange);
        const auto stored = StoredNodeInfo(Store(), path);
        RequestNodeData(path, stored.version, stored.sequence, 1);
        AddPushPath(m_vecPushPaths, path);
    } catch (const std::exception& e) {
        LOG_LINE("stock list of %d-%d: %s", from, to, e.what());
    }
}

void CTop3Service::SendRangeListXml(std::string_view data)
{
    std::string list;
    // Each part is cut to whole records before joining; a remainder of the first would shift the
    // second off its record boundaries.
    if (m_nPart == 2)
        list = Rank::WholeRecords(ReadNode(Store(), TablePath(Rank::kStockType2)), Rank::kStockRecordSize);
    list += Rank::WholeRecords(data, Rank::kStockRecordSize);
    // With no records at all nothing is sent, but records of which none lies in the range still
    // give a root of Type 3 without data, so the host gets an answer.
    if (list.empty())
        return;
    const auto kept = Rank::FilterByTime(list, m_current.from, m_current.to);
    pugi::xml_document document;
    document.append_child("root").append_attribute("Type").set_value("3");
    std::string text = kept.empty() ? Save(document) : Rank::StockTypeXml(kept, 3);
    // The answer to the host's range: its loss is logged, nothing sends it again.
    SendXml(Context(), kSubStock, text, HostPost::Other());
}

void CTop3Service::StartPendingRange()
{
    // Cleared first, or RequestStockList would see a list outstanding and only put the range back
    // in m_pending.
    m_bOutstanding = false;
    // The default range 0-0 stands for nothing waiting.
    if (m_pending == Range{})
        return;
    const auto next = m_pending;
    m_current = next;
    m_pending = {};
    RequestStockList(next.from, next.to);
}

void CTop3Service::CheckTimeOut()
{
    if (!m_bOutstanding || !IsAnswerLate(m_nOutstandingSince, NowMs(), kAnswerTimeoutMs))
        return;
    LOG_LINE("stock list of %d-%d: no answer after %lld ms; passed", m_current.from, m_current.to,
             static_cast<long long>(kAnswerTimeoutMs));
    // Frees the slot even when nothing waits, so the next request can be asked for at once.
    StartPendingRange();
}

void CTop3Service::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        if (path.size() != 3)
            return;
        if (path[2] == Rank::kStockRange) {
            // The answer goes out before the next range starts, because StartPendingRange may
            // overwrite m_current and m_nPart, which this answer still needs. If the send throws,
            // an outstanding list stays so until CheckTimeOut passes it. The path is not noted in
            // m_setStateNodes, so ResendStates leaves range lists out.
            SendRangeListXml(ReadNode(Store(), path));
            StartPendingRange();
            return;
        }
        if (Forward(path, kEveryPeer))
            m_setStateNodes.insert(path);
    } catch (const std::exception& e) {
        LOG_LINE("ranking table %s: %s", path.ToString().c_str(), e.what());
    }
}

bool CTop3Service::Forward(const NodePath& path, int target)
{
    const std::uint16_t kind = path[2];
    // The three stock tables are read as stored; only the code counts go through Unpacked.
    switch (kind) {
    case Rank::kStockType1:
    case Rank::kStockType0:
    case Rank::kStockType2: {
        const int type = kind == Rank::kStockType1 ? 1 : kind == Rank::kStockType0 ? 0 : 2;
        return SendXml(Context(), kSubStock, Rank::StockTypeXml(ReadNode(Store(), path), type),
                       HostPost::State(), target);
    }
    case Rank::kCodeCounts:
        return SendXml(Context(), kSubCodes, Rank::CodeListXml(Unpacked(ReadNode(Store(), path), kind)),
                       HostPost::State(), target);
    default:
        return false;
    }
}

void CTop3Service::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    for (const NodePath& path : m_setStateNodes)
        Forward(path, target);
}
