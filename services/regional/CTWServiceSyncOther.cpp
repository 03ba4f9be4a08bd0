// The other receipts of the synchronising regional service: splits and
// finance (per stock and of the whole market), the main index's trade
// detail, the packed text families, the rates file, the futures comparison
// table, the agent stock list as XML and the money-flow push.
#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/DecodeBudget.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/log/LogText.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/HostRecords.h"
#include "platform/File.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/SyncRecordIO.h"
#include "session/CStkFinance.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/ServicePaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <utility>

using namespace syncio;

namespace {

// Keeps the low 16 bits, the width of one path component: -1 becomes 0xFFFF and 65537 becomes 1.
std::uint16_t U16(std::int32_t value)
{
    return static_cast<std::uint16_t>(value);
}

// Bytes of one money-flow record: a 16-byte head (a number at 0, the code text at 4 to 15) and six
// groups of 16 bytes, 16 + 6 * 16 = 112. SendZJLFrame reads the groups by these offsets, so the
// size and the offsets must change together.
constexpr std::size_t kMoneyFlowBytes = 112;
constexpr std::size_t kLoggedTextBytes = 512;
constexpr std::int32_t kSubType710D = 769;
constexpr std::int32_t kSubTypeAgentStockList = 770;
constexpr std::int32_t kSubType7133 = 771;
constexpr std::int32_t kSubTypeRates = 777;
constexpr std::int32_t kSubTypeTFCompTable = 1033;
// The futures month table's node.
const NodePath kTFCompTablePath{5, 120};

// The code text of a money-flow record: up to its first zero, within its 12 bytes.
std::string_view CodeText(std::string_view record)
{
    // A code that fills all 12 bytes has no closing zero, so the search stays inside this slice
    // and does not run on into the numbers that follow. The view points into the record and lives
    // no longer than it.
    std::string_view code = record.substr(4, 12);
    const auto end = code.find('\0');
    return end == std::string_view::npos ? code : code.substr(0, end);
}

// Collects what pugixml writes. The library may hand a document over in several chunks, so write()
// appends and does not replace.
struct XmlText : pugi::xml_writer
{
    std::string text;
    void write(const void* data, std::size_t size) override
    {
        text.append(static_cast<const char*>(data), size);
    }
};

} // namespace

// ---- splits and finance ----------------------------------------------------------------------------

std::int32_t CRegionalServiceBase::CodeOfLabelNumber(std::int32_t number) const
{
    // Turns a numeric label into a stock code by trying its text padded to six digits and then
    // unpadded: 50 is looked up as "000050", then as "50". The result is 0 when neither is known,
    // and callers take 0 as "no such stock". Sixteen bytes hold the longest 32-bit number with its
    // sign and closing zero.
    char label[16];
    std::snprintf(label, sizeof label, "%06d", number);
    std::int32_t code = GetStkInfoByLabel(label).code;
    if (code != 0)
        return code;
    std::snprintf(label, sizeof label, "%d", number);
    return GetStkInfoByLabel(label).code;
}

void CRegionalServiceBase::SendSplitOrFinance(const NodePath& path, std::string_view data, std::int32_t key,
                                              bool finance)
{
    const std::size_t size = finance ? StoredRecordSize::kFinance : StoredRecordSize::kSplit;
    // A node shorter than one record, which includes an empty one, or a stock that was not found
    // (key 0) sends nothing. Longer data is passed on whole.
    if (data.size() < size || key == 0)
        return;
    SendStockRecords(finance ? StockRecords::kFinance : StockRecords::kSplit, key, path, data);
}

void CRegionalServiceBase::OnReceiveStkSplit(std::int32_t labelNumber)
{
    // The request is finished before the node is looked at, because SendSplitOrFinance may return
    // without sending and the request must not stay open for that.
    if (m_nRequestState == kDownRequest)
        FinishRequest();
    // The label number is spread over two path components, low half first: 600000 is 0x927C0,
    // which gives 0x27C0 and then 0x0009. The finance receipt builds the same path with 0xF005 at
    // its end.
    const NodePath path{U16(m_nServiceID), U16(labelNumber & 0xFFFF),
                        U16(static_cast<std::uint32_t>(labelNumber) >> 16), 0xF004};
    SendSplitOrFinance(path, ReadNode(path), CodeOfLabelNumber(labelNumber), false);
}

void CRegionalServiceBase::OnReceiveStkFinance(std::int32_t labelNumber)
{
    if (m_nRequestState == kDownRequest)
        FinishRequest();
    const NodePath path{U16(m_nServiceID), U16(labelNumber & 0xFFFF),
                        U16(static_cast<std::uint32_t>(labelNumber) >> 16), 0xF005};
    SendSplitOrFinance(path, ReadNode(path), CodeOfLabelNumber(labelNumber), true);
}

void CTWServiceSync::OnReceiveSyncSplit(const NodePath& path)
{
    if (m_nRequestState == kDownRequest)
        FinishRequest();
    // Here the stock comes from the path itself, not from a label number; the size and key checks
    // are those of SendSplitOrFinance.
    SendSplitOrFinance(path, ReadNode(path), GetStkCodeFromSyncPath(path), false);
}

void CTWServiceSync::OnReceiveSyncFinance(const NodePath& path)
{
    if (m_nRequestState == kDownRequest)
        FinishRequest();
    SendSplitOrFinance(path, ReadNode(path), GetStkCodeFromSyncPath(path), true);
}

void CRegionalServiceBase::OnReceiveMktFinance(std::int32_t part)
{
    // The market's finance comes in two parts, 0xFFFF and 0xFFFE. Until part 0xFFFF has come,
    // SendMktFinance returns at its first check. A 0xFFFE that came earlier is not lost, since
    // both parts are read from the store at every send; from then on either part sends the merged
    // list again.
    if (part == 0xFFFF)
        m_bMktFinanceSent = 1;
    SendMktFinance(kEveryPeer);
}

void CRegionalServiceBase::SendMktFinance(int target)
{
    if (m_bMktFinanceSent == 0)
        return;
    constexpr std::size_t kSize = StoredRecordSize::kMarketFinance;
    // Keyed by label number, so a label found in both parts goes out once. The values are views
    // into `parts`, which is therefore declared outside the loop and must not be changed until the
    // list is built.
    std::map<std::int32_t, std::string_view> merged;
    std::string parts[2];
    // The order decides which record wins: 0xFFFE is read second, so its record replaces the one
    // of 0xFFFF for the same label.
    const std::uint16_t ids[2] = {0xFFFF, 0xFFFE};
    for (int i = 0; i < 2; ++i) {
        const NodePath path{U16(m_nServiceID), 0xFFFF, 0xF005, ids[i]};
        NodeInfo info;
        const std::string stored = ReadNode(path, &info);
        parts[i] =
            CStkFinance::UnpackMktFinance(*this, path, info.version, stored, m_mktFinancePastBudget).records;
        // The first four bytes of a record are its label number. The bound leaves out a last piece
        // shorter than a record.
        for (std::size_t at = 0; at + kSize <= parts[i].size(); at += kSize)
            merged[I32(parts[i], at)] = std::string_view(parts[i]).substr(at, kSize);
    }
    // Records of labels the stock table does not hold are left out (no zero slots).
    std::string list;
    list.reserve(merged.size() * kSize);
    for (const auto& [number, record] : merged) {
        const std::int32_t code = CodeOfLabelNumber(number);
        if (code == 0)
            continue;
        const std::size_t at = list.size();
        list.append(record);
        // The copy's label number is overwritten with the stock code, so the host gets codes where
        // the node had labels. The stored node is untouched.
        PutLe32(reinterpret_cast<std::uint8_t*>(list.data() + at), static_cast<std::uint32_t>(code));
    }
    CStkFinance::SendMktFinaData(*this, std::move(list), target);
}

void CTWServiceSync::OnReceiveIndexWave(std::int32_t kind)
{
    // The kind is remembered when a frame went out, and ResendStates repeats just the kinds
    // remembered here.
    if (SendIndexWave(kind, kEveryPeer))
        m_setIndexWaveSent.insert(U16(kind));
}

bool CTWServiceSync::SendIndexWave(std::int32_t kind, int target)
{
    const std::string data = ReadNode(NodePath{U16(m_nServiceID), 0x710B, U16(kind)});
    return SendTradeDetailFrame(m_nMainIndex, data, kind == 3 ? 272 : 266, target);
}

// ---- texts -----------------------------------------------------------------------------------------

void CRegionalServiceBase::SendTextFrame(std::int32_t subType, std::int32_t count, std::string_view text,
                                         HostPost post, int target)
{
    // The count in the frame is the caller's and is not worked out from the text: 0x710D and the
    // agent stock list give 1, while 0x7133, the rates and the futures table give 0.
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, subType, text.size());
    frame.append(text);
    HostPayload::SetFrameCount(frame, count);
    HostPayload::SendFrame(Context(), frame, post, target);
}

void CRegionalServiceBase::OnReceive710D()
{
    if (Send710D(kEveryPeer))
        m_b710DSent = true;
}

bool CRegionalServiceBase::Send710D(int target)
{
    const std::string data = ReadNode(NodePath{U16(m_nServiceID), 0x710D});
    if (data.empty())
        return false;
    // An empty node sends nothing, but one that does not inflate still goes out, as an empty text,
    // and counts as sent. Send7133 differs: it sends nothing in that case.
    std::string text;
    if (!InflateSized(data, text))
        text.clear();
    SendTextFrame(kSubType710D, 1, text, HostPost::State(), target);
    return true;
}

bool CRegionalServiceBase::Is7133VersionNoted(std::int32_t) const
{
    // No version counts as noted here, so with this answer OnReceive7133 goes on to send the node.
    return false;
}

void CRegionalServiceBase::OnReceive7133(const NodePath&)
{
    NodeInfo info{};
    // The node is read from its fixed path, whatever path the receipt was called with.
    const std::string data = ReadNode(NodePath{U16(m_nServiceID), 0x7133}, &info);
    if (data.empty())
        return;
    if (Is7133VersionNoted(info.version)) {
        RegionalLog(LOG_TYPE_LOG, "CTWService::OnReceive7133",
                    "service %d: the 0x7133 node of version %d is the one held at start: not sent again",
                    m_nServiceID, info.version);
        return;
    }
    if (Send7133(data, kEveryPeer))
        m_b7133Sent = true;
}

bool CRegionalServiceBase::Send7133(std::string_view data, int target)
{
    std::string text;
    if (!InflateSized(data, text) || text.empty())
        return false;
    SendTextFrame(kSubType7133, 0, text, HostPost::State(), target);
    return true;
}

bool CTWServiceSync::ReadRates(std::string& text)
{
    // Read and inflated anew for the receipt and for each resend. False covers a missing node, one
    // that does not inflate and one that inflates to nothing.
    const std::string data = ReadNode(NodePath{U16(m_nServiceID), 0x710F});
    return !data.empty() && InflateSized(data, text) && !text.empty();
}

void CTWServiceSync::OnReceiveWaveryRateForOP()
{
    std::string text;
    if (!ReadRates(text))
        return;
    const QString path =
        QDir(QString::fromStdString(m_strHostFolder)).filePath(QStringLiteral("DATA/rates.xml"));
    // Replaced whole, on the disk before and after its rename. A file of the
    // host's that holds no secret: it keeps the mode it had.
    std::string error = "no host folder";
    // The folder is tested first: with an empty one the path would be relative and the file would
    // land in the working directory. The write is then skipped and `error` keeps its first text
    // for the log line.
    const bool written =
        !m_strHostFolder.empty() && platform::ReplaceFileWhole(QFile::encodeName(path).toStdString(), text,
                                                               &error, platform::WholeFileMode::KeepMode);
    // Set both ways: a failed write also clears an earlier success, so ResendStates stops sending
    // rates until a later write succeeds. The frame goes out after the file is in place.
    m_bRatesSent = written;
    if (!written) {
        RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::OnReceiveWaveryRateForOP",
                    "open %s failed. error message: %s.", LogText(path).c_str(), error.c_str());
        return;
    }
    SendTextFrame(kSubTypeRates, 0, text, HostPost::State());
}

void CTWServiceSync::OnReceiveTFCompTable()
{
    const std::string data = ReadNode(kTFCompTablePath);
    // Follows the latest node, so an empty one also ends the resending of an earlier table.
    m_bTFCompTableSent = !data.empty();
    if (data.empty()) {
        // "台湾期货当月对照表数据: null \r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::OnReceiveTFCompTable",
                    "\xCC\xA8\xCD\xE5\xC6\xDA\xBB\xF5\xB5\xB1\xD4\xC2\xB6\xD4\xD5\xD5\xB1\xED\xCA\xFD\xBE\xDD"
                    ": null \r\n");
        return;
    }
    // "台湾期货当月对照表数据: %s" in GBK.
    RegionalLog(
        LOG_TYPE_LOG, "CTWServiceSync::OnReceiveTFCompTable",
        "\xCC\xA8\xCD\xE5\xC6\xDA\xBB\xF5\xB5\xB1\xD4\xC2\xB6\xD4\xD5\xD5\xB1\xED\xCA\xFD\xBE\xDD: %s",
        LogHead(data, kLoggedTextBytes).c_str());
    // Sent as stored, without inflating, unlike the other texts.
    SendTextFrame(kSubTypeTFCompTable, 0, data, HostPost::State());
}

void CTWServiceSync::ResendStates(int target)
{
    // Each step below depends on a flag or set of what was sent before, so a target gets no state
    // that was never sent. The rates go out as a frame alone; their file is not written again.
    CRegionalServiceBase::ResendStates(target);
    // The rates, the futures month table, the trade detail and the type-22
    // records it sent, as the store holds them now.
    if (std::string rates; m_bRatesSent && ReadRates(rates))
        SendTextFrame(kSubTypeRates, 0, rates, HostPost::State(), target);
    if (const std::string table = m_bTFCompTableSent ? ReadNode(kTFCompTablePath) : std::string();
        !table.empty())
        SendTextFrame(kSubTypeTFCompTable, 0, table, HostPost::State(), target);
    for (const std::uint16_t kind : m_setIndexWaveSent)
        SendIndexWave(kind, target);
    for (const auto& [key, sub] : m_setTradeDetailSent)
        SendStkTradeDetail(key, sub, target);
    for (const std::int32_t key : m_setType22Sent)
        SendStkType22(key, target);
}

void CRegionalServiceBase::OnReceiveAgentStockList(const NodePath& path)
{
    if (path.size() < 3)
        return;
    if (SendAgentStockList(path[2], kEveryPeer))
        m_setAgentListsSent.insert(path[2]);
}

bool CRegionalServiceBase::SendAgentStockList(std::uint16_t agent, int target)
{
    const std::string data = ReadNode(NodePath{U16(m_nServiceID), 0x710E, agent});
    if (data.empty())
        return false;
    // Each element is taken from the budget before it is made: two bytes of the
    // node make one, which the XML library holds in two nodes (about 64 bytes
    // each) and the copies of its name and text.
    constexpr std::size_t kElementBytes = 144;
    const std::string what = "agent stock list " + std::to_string(agent);
    CDecodeBudget budget(FrameRoom::kBytes, what.c_str(), data.size());
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Wren");
    root.append_child("ID").text().set(static_cast<int>(agent));
    // The node is a run of 16-bit words; an odd last byte is ignored.
    const std::size_t words = data.size() / 2;
    std::size_t at = 0;
    // Gives the next word, signed, so that 0xFFFF reads as the end mark -1. At the end of the data
    // it returns false and leaves `value` as it was.
    auto word = [&](std::int32_t& value) {
        if (at >= words)
            return false;
        value = I16(data, 2 * at++);
        return true;
    };
    // Layout: a tag 'B' or 'S', then entries of number, count and that many values, closed by -1.
    // The words 'B', 5, 2, 10, 20, -1 give <B><s5><e>10</e><e>20</e></s5></B>. Any other tag ends
    // the list.
    std::int32_t tag = 0;
    while (word(tag) && (tag == 'B' || tag == 'S')) {
        // Running out of budget drops the whole list: nothing is sent, and OnReceiveAgentStockList
        // does not remember the agent.
        if (!budget.Take(kElementBytes))
            return false;
        pugi::xml_node group = root.append_child(tag == 'B' ? "B" : "S");
        std::int32_t number = 0;
        bool ended = false;
        while (!ended && word(number)) {
            if (number == -1) {
                ended = true;
                break;
            }
            std::int32_t count = 0;
            if (!word(count))
                break;
            if (!budget.Take(kElementBytes))
                return false; // its line said so; nothing of it goes to the host
            pugi::xml_node entry = group.append_child(("s" + std::to_string(number)).c_str());
            // A count of zero or less leaves the entry without values.
            for (std::int32_t i = 0; i < count; ++i) {
                std::int32_t value = 0;
                // This leaves just the value loop. The words are used up, so the next read of a
                // number fails too and the group ends without its mark. What was read up to there
                // is still sent.
                if (!word(value))
                    break;
                if (!budget.Take(kElementBytes))
                    return false;
                entry.append_child("e").text().set(value);
            }
        }
        if (!ended)
            break;
    }
    XmlText writer;
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_latin1);
    SendTextFrame(kSubTypeAgentStockList, 1, writer.text, HostPost::State(), target);
    return true;
}

// ---- money flow ----------------------------------------------------------------------------------------

void CTWServiceSync::RequestZJLData()
{
    if (m_bZJLRequested) {
        // "已经请求过市场%d的资金流数据推送.\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestZJLData",
                    "\xD2\xD1\xBE\xAD\xC7\xEB\xC7\xF3\xB9\xFD\xCA\xD0\xB3\xA1%"
                    "d\xB5\xC4\xD7\xCA\xBD\xF0\xC1\xF7\xCA\xFD\xBE\xDD\xCD\xC6\xCB\xCD.\r\n",
                    m_nServiceID);
        return;
    }
    const NodePath path{U16(m_nServiceID), 0xFFFF, 0xF00D, 1};
    // Dropped before the request, so that ReceiveZJLData does not take an earlier copy for the
    // answer.
    Store().delData(path);
    RequestNode(path, 0, 0, 1);
    m_bZJLRequested = 1;
    m_vecPushPaths.push_back(path);
}

void CTWServiceSync::ReceiveZJLData()
{
    const std::string stored = ReadNode(NodePath{U16(m_nServiceID), 0xFFFF, 0xF00D, 1});
    const std::string data = stored.empty() ? std::string() : CCompressManage::UnCompressData(stored, false);
    if (data.empty()) {
        // "资金流数据为空,market:%d\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::ReceiveZJLData",
                    "\xD7\xCA\xBD\xF0\xC1\xF7\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5,market:%d\r\n", m_nServiceID);
        return;
    }
    // One stray byte refuses the whole node: 224 bytes are two records, 230 are none.
    if (data.size() % kMoneyFlowBytes != 0) {
        // "资金流数据有误,market:%d, size:%d, datasize:%d\r\n" in GBK.
        RegionalLog(
            LOG_TYPE_LOG, "CTWServiceSync::ReceiveZJLData",
            "\xD7\xCA\xBD\xF0\xC1\xF7\xCA\xFD\xBE\xDD\xD3\xD0\xCE\xF3,market:%d, size:%d, datasize:%d\r\n",
            m_nServiceID, static_cast<int>(data.size()), static_cast<int>(kMoneyFlowBytes));
        return;
    }
    SendZJLFrame(data);
}

void CTWServiceSync::SendZJLFrame(std::string_view data)
{
    const std::size_t n = data.size() / kMoneyFlowBytes;
    // Room is asked for one item more than the records, for the identity that goes in ahead of
    // them. Without a frame nothing is sent or logged.
    auto frame = FrameRoom::BeginRecordFrame(561, kMoneyFlowBytes, n + 1, "money flow", m_strLabel);
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(m_nMarket), 0);
    // The records are the frame's items as they stand.
    frame->AddItems(data.substr(0, n * kMoneyFlowBytes));
    // The loop below serves the log alone, so its formatting is skipped when logging is off; the
    // frame is already filled.
    const bool logged = IsLogEnabled() != 0;
    for (std::size_t r = 0; logged && r < n; ++r) {
        const std::string_view record = data.substr(r * kMoneyFlowBytes, kMoneyFlowBytes);
        // Group g starts at 16 + 16 * g with a double, then a 32-bit and two 16-bit numbers; the
        // last group covers bytes 96 to 111. The 16-bit ones are shown unsigned, so -1 prints as
        // 65535. Text past 95 characters is cut by snprintf.
        char groups[6][96];
        for (std::size_t g = 0; g < 6; ++g)
            std::snprintf(groups[g], sizeof groups[g], "%f/%d/%d/%d", F64(record, 16 + 16 * g),
                          I32(record, 24 + 16 * g), static_cast<std::uint16_t>(I16(record, 28 + 16 * g)),
                          static_cast<std::uint16_t>(I16(record, 30 + 16 * g)));
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::ReceiveZJLData",
                    "zzl_time=%d, zzl_code=%s, zzl_val=%s %s %s %s %s %s\r\n", I32(record, 0),
                    LogHead(CodeText(record), 12).c_str(), groups[0], groups[1], groups[2], groups[3],
                    groups[4], groups[5]);
    }
    // Posted as Other, not as State like the texts above, and the ResendStates above has no step
    // for it.
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::Other());
}
