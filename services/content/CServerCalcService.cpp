/*
 * Turns the access rights the host reports into node requests, and the nodes that arrive into
 * record frames for the host. Some nodes are states: their paths are kept in a set, and a resend
 * builds their frames again from the store. Volume differences and text records instead use slots
 * with one current and one waiting entry, where an answer, an invalid notice or a time-out frees
 * the slot for the waiting one. Block data goes to a file, bulletins to a window, and one family
 * to a companion service. This service's own frames pass through SendFrame, which enforces the
 * size limit.
 */
#include "services/content/CServerCalcService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "services/content/CBlkService.h"
#include "services/content/ContentFiles.h"
#include "services/content/ContentFrames.h"
#include "services/content/KelvanorTime.h"
#include "session/FrameRoom.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace {

// What one frame carries after its head: the room the host link takes of a
// frame. Every frame of the service is kept within it (SendFrame), and so is
// what a node kept in pieces gathers (GatherPieces).
constexpr std::size_t kMaxPayloadBytes = FrameRoom::kBytes - HostFrame::kHeadSize;

// Joins a piece to what the pieces before it gathered.
using PieceJoin = void (*)(std::string& gathered, std::string_view piece);

void AppendPiece(std::string& gathered, std::string_view piece)
{
    gathered.append(piece);
}

// The pieces a node holds after `from` (ReadNodePieces), joined in order by
// `join` within what one frame carries: a piece that would take them past it
// is left out with every piece after it, and one line says how much of `what`
// was left out.
std::string GatherPieces(CNodeManager& store, const NodePath& path, NodeInfo& from, const char* what,
                         PieceJoin join = AppendPiece)
{
    std::string gathered;
    std::size_t leftOut = 0;
    ReadNodePieces(store, path, from, [&gathered, &leftOut, join](std::string_view piece) {
        // Once a piece is refused, later ones are refused too, even if they would fit, so the
        // result is an unbroken beginning without a hole. With room for 100 bytes, pieces of 60,
        // 50 and 10 give the first 60, and the line reports 60 left out.
        if (leftOut > 0 || gathered.size() + piece.size() > kMaxPayloadBytes) {
            leftOut += piece.size();
            return;
        }
        join(gathered, piece);
    });
    if (leftOut > 0)
        LOG_LINE("%s %s: %zu bytes of its pieces would pass the %zu bytes of one frame; left out", what,
                 path.ToString().c_str(), leftOut, kMaxPayloadBytes);
    return gathered;
}

// `text` packed two bytes to a component, the first in the low half; an odd
// last byte is completed with a zero.
void AppendPacked(NodePath& path, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // "600" is the bytes 36 30 30 in hex and becomes the two components 0x3036 and 0x0030. The
        // casts to an unsigned byte keep a GBK byte of 0x80 or more from being sign-extended into
        // the other half.
        const auto low = static_cast<std::uint8_t>(text[i]);
        const auto high = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
        path.push_back(static_cast<std::uint16_t>(low | (high << 8)));
    }
}

// The text of a fixed field: up to its first zero byte, never past the field.
std::string_view FixedText(std::string_view record, std::size_t at, std::size_t width)
{
    const auto field = record.substr(at, width);
    // Without a zero byte, find gives npos and substr keeps the whole field, so a text that fills
    // its field is not cut.
    return field.substr(0, field.find('\0'));
}

// The machine's zone, for a service given none.
const ILocalZone& MachineZone()
{
    // Made at the first call and kept until the program ends, so the reference stays valid for
    // every caller.
    static const CSystemZone zone;
    return zone;
}

} // namespace

CServerCalcService::CServerCalcService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps)), m_checkTimer([this] { CheckTimeOut(); })
{}

CServerCalcService::~CServerCalcService() = default;

std::int64_t CServerCalcService::Now() const
{
    return m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs();
}

std::string CServerCalcService::HostDir() const
{
    return m_deps.hostDir.empty() ? CStartupFacts::Get().parentDir : m_deps.hostDir;
}

// ---------------------------------------------------------------------------
// Life cycle

void CServerCalcService::OnStart()
{
    // Each start begins without rights, so the host has to report them again. A volume difference
    // code still waiting from before is not cleared, and goes out when right 1 arrives.
    m_calcRight = 0;
    m_pickNewFormat = 0;
    m_nwpcDayBusy = 0;
    m_nwpcMinBusy = 0;
    m_textEnabled = 0;
    m_textBusy = 0;
    m_checkTimer.Start(kCheckPeriodMs);
}

void CServerCalcService::OnStop()
{
    try {
        m_calcRight = 0;
        m_pickNewFormat = 0;
        m_nwpcDayBusy = 0;
        m_nwpcMinBusy = 0;
        m_textEnabled = 0;
        m_textBusy = 0;
        // The stop cancelled every push: nothing is current any more, so the
        // same code or key asked for again is requested again. Waiting ones stay.
        m_nwpcDayCode.clear();
        m_nwpcDayTime = 0;
        m_nwpcMinCode.clear();
        m_nwpcMinTime = 0;
        m_textCurrent.clear();
        m_vecPushPaths.clear();
        m_checkTimer.Stop();
        // The companion is stopped but kept; the next right 3 sets its fields again and restarts
        // it.
        if (m_blkService)
            m_blkService->Stop();
    } catch (const std::exception& e) {
        LOG_LINE("stop of service %d failed: %s", m_nServiceID, e.what());
    }
}

// ---------------------------------------------------------------------------
// Rights

void CServerCalcService::ProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    try {
        if (kind != 1)
            return;
        if (value < 0 || value > kMaxRight) {
            LOG_LINE("right %d refused: a path component holds 0 to %d", value, kMaxRight);
            return;
        }
        switch (value) {
        case 1:
            m_calcRight = 1;
            RequestSelectedStkItem(kFamilyCalc);
            RequestOrvelIndiItem(kFamilyCalc);
            RequestExplIndex(kFamilyCalc);
            RequestZcylIndiItem(kFamilyCalc);
            // A code asked for before the right came was only stored as waiting, and this is where
            // it goes out. A busy slot is left alone, so the right reported twice does not disturb
            // a request under way.
            if (m_nwpcDayBusy == 0)
                StartNwpcRequest(kNwpcDay);
            if (m_nwpcMinBusy == 0)
                StartNwpcRequest(kNwpcMinute);
            return;
        case 2:
            // Nothing is requested yet: SetTextRequest ignores keys until this flag is set, and a
            // key it ignored has to be asked for again.
            m_textEnabled = 1;
            return;
        case 3:
            if (!m_blkService)
                m_blkService = std::make_unique<CBlkService>(Context(), m_deps);
            // The companion runs under this service's id and type, with a family of its own. The
            // fields are set before Start on each grant, so a reused companion also gets the
            // present values.
            m_blkService->m_nServiceID = m_nServiceID;
            m_blkService->m_nFamily = kFamilyBlock;
            m_blkService->m_nTypeID = m_nTypeID;
            m_blkService->m_pType = m_pType;
            // A companion: its stops are this service's business, not the start manager's.
            m_blkService->m_bNoStartManager = 1;
            m_blkService->Start();
            return;
        case kFamilyBulletin:
            RequestBulletin();
            return;
        case kFamilyBlockData:
            RequestBlockData();
            return;
        case kFamilyBlockIndex:
            RequestBlockIndex();
            return;
        case kFamilyPartner:
            // The same range 1 to 4 that ReceiveHalvardGPC accepts; the two must change together.
            for (std::int32_t n = 1; n <= 4; ++n)
                RequestHalvardGPC(n);
            return;
        default:
            break;
        }
        // Reached only by rights that have no case above. In this range the host is merely told of
        // the right and no node is requested; any other value requests the node that bears the
        // right's number.
        if (value >= 2001 && value <= 2030)
            SendRightNotice(value);
        else
            RequestByRight(value);
    } catch (const std::exception& e) {
        LOG_LINE("right %d of service %d failed: %s", value, m_nServiceID, e.what());
    }
}

void CServerCalcService::SendRightNotice(std::int32_t right)
{
    SendFrame(kSubRightNotice, 1, ByteWriter().I32(right).Take());
}

// ---------------------------------------------------------------------------
// Answers

void CServerCalcService::OnReceiveNodeData(const NodePath& path, const NodeInfo& before,
                                           const NodeInfo& after)
{
    try {
        if (path.size() < 2)
            return;
        switch (path[1]) {
        case kFamilyCalc:
            // Volume difference answers belong to the current code and have their own path check,
            // so they are neither states nor part of a resend.
            if (path.size() >= 3 && path[2] == kNwpc) {
                ReceiveNwpc(path, before);
                return;
            }
            break;
        case kFamilyText:
            ReceiveText(path);
            return;
        case kFamilyBlock:
            if (m_blkService)
                m_blkService->OnReceiveNodeData(path, before, after);
            return;
        case kFamilyBlockData:
            ReceiveBlockData(path);
            return;
        case kFamilyBulletin:
            ReceiveBulletin(path);
            return;
        default:
            break;
        }
        // The set takes a path only after its receive step reported success, and a repeated
        // arrival adds nothing. Paths of more than three components may be sent but are not
        // remembered.
        if (SendState(path, kEveryPeer) && path.size() <= 3)
            m_setStateNodes.insert(path);
    } catch (const std::exception& e) {
        LOG_LINE("answer %s failed: %s", path.ToString().c_str(), e.what());
    }
}

bool CServerCalcService::SendState(const NodePath& path, int target)
{
    // Used by the first arrival and by ResendStates alike, so both build the same frame from what
    // the store holds now. The path must have at least two components: OnReceiveNodeData checks
    // this, and the set is filled only there.
    switch (path[1]) {
    case kFamilyCalc:
        if (path.size() < 3)
            return false;
        switch (path[2]) {
        case kPicksLegacy:
        case kPicks:
            return ReceiveSelectedStkItem(path, target);
        case kIndicators:
            return ReceiveOrvelIndiItem(path, target);
        case kCommentary:
            return ReceiveExplIndex(path, target);
        case kSupport:
            return ReceiveZcylIndiItem(path, target);
        default:
            return false;
        }
    case kFamilyPartner:
        return ReceiveHalvardGPC(path, target);
    case kFamilyBlockIndex:
        return ReceiveBlockIndex(path, target);
    case kFamilyText:
    // These families have receive steps of their own and no state to send again, so false keeps
    // them out of the set.
    case kFamilyBlock:
    case kFamilyBlockData:
    case kFamilyBulletin:
        return false;
    default:
        // Matches the two-component path that RequestByRight asks for; a longer path under an
        // unhandled family is not sent.
        return path.size() == 2 && ReceiveByRight(path, target);
    }
}

void CServerCalcService::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    for (const NodePath& path : m_setStateNodes)
        SendState(path, target);
    // Its block service's states go with its own; asked within a peer's
    // make-good, which sends what they owe, they tell it nothing back.
    if (m_blkService && m_blkService->m_bRunning)
        m_blkService->SendStatesTo(target);
}

void CServerCalcService::OnReceiveInvalidNode(const NodePath& path)
{
    try {
        if (path.size() < 2)
            return;
        switch (path[1]) {
        case kFamilyCalc: {
            // "ORVEL3_TEST 非法节点, path = %s \r\n" in GBK.
            LOG_LINE("ORVEL3_TEST \xB7\xC7\xB7\xA8\xBD\xDA\xB5\xE3, path = %s \r\n", path.ToString().c_str());
            if (path.size() < 4 || path[2] != kNwpc)
                return;
            // The kind is the path's last component, after the packed code, whose length varies.
            const std::int32_t kind = path[path.size() - 1];
            auto k = Kind(kind);
            if (!k)
                return;
            // A notice may still come for a code that has since been replaced. Letting it through
            // would free the slot while the present code's request is open.
            if (NwpcPath(k->code, kind) != path) {
                LOG_LINE("invalid notice %s is not the current volume difference path: dropped",
                         path.ToString().c_str());
                return;
            }
            k->busy = 0;
            StartNwpcRequest(kind);
            return;
        }
        case kFamilyText:
            // The same check as for codes: only a notice for the current key may release the text
            // slot.
            if (TextPath(m_textCurrent) != path) {
                LOG_LINE("invalid notice %s is not the current text key's path: dropped",
                         path.ToString().c_str());
                return;
            }
            NextTextRequest();
            return;
        case kFamilyBlock:
        case kFamilyBlockData:
        case kFamilyBlockIndex:
            // Notices of all three block families go to the companion once one exists, including
            // those for the two nodes this service requests itself.
            if (m_blkService)
                m_blkService->OnReceiveInvalidNode(path);
            return;
        default:
            return;
        }
    } catch (const std::exception& e) {
        LOG_LINE("invalid notice %s failed: %s", path.ToString().c_str(), e.what());
    }
}

// ---------------------------------------------------------------------------
// Shared steps

void CServerCalcService::RequestPushed(const NodePath& path, bool fromStart)
{
    NodeInfo info;
    if (!fromStart)
        info = StoredNodeInfo(Store(), path);
    // With fromStart the request names version 0 and sequence 0 whatever the store holds;
    // otherwise it names the stored ones. The bulletins are the caller that asks from the start.
    RequestNodeData(path, fromStart ? 0 : info.version, fromStart ? 0 : info.sequence, 1);
    AddPushPath(m_vecPushPaths, path);
}

void CServerCalcService::CancelPush(const NodePath& path)
{
    RequestRemovePush(path);
    // Undoes the second half of RequestPushed: the path must leave the list as well as the
    // server's push, or the list would still name a cancelled one.
    std::erase(m_vecPushPaths, path);
}

void CServerCalcService::SendFrame(std::int32_t subType, std::int32_t count, std::string_view payload,
                                   HostPost post, int target)
{
    // A frame that is too big is dropped whole, never cut, since its count would no longer fit its
    // payload. The caller is not told: a receive step that returns true after this call still has
    // its node remembered as a state.
    if (payload.size() > kMaxPayloadBytes) {
        LOG_LINE("service %d: frame %d of %zu bytes would pass the %zu bytes one frame carries; not sent",
                 m_nServiceID, subType, payload.size(), kMaxPayloadBytes);
        return;
    }
    std::string frame = HostFrame::Head(kHostFrameRecords, subType, count);
    // The count in the head is the caller's and is not checked against the payload. It is a number
    // of records for record frames, 0 for plain texts and unpacked blocks, and a number of bytes
    // for the partner picks.
    frame.append(payload);
    SendToHost(Context(), frame, post, target);
}

// ---------------------------------------------------------------------------
// Picks, indicators, commentary, support and pressure

void CServerCalcService::RequestSelectedStkItem(std::int32_t family)
{
    // "ORVEL3_TEST 请求选股数据\r\n" in GBK.
    LOG_LINE("ORVEL3_TEST \xC7\xEB\xC7\xF3\xD1\xA1\xB9\xC9\xCA\xFD\xBE\xDD\r\n");
    const auto f = static_cast<std::uint16_t>(family);
    // Both forms are requested because it is not known here which one the server will answer;
    // ReceiveSelectedStkItem chooses between them.
    RequestPushed(NodePath{static_cast<std::uint16_t>(m_nServiceID), f, kPicks});
    RequestPushed(NodePath{static_cast<std::uint16_t>(m_nServiceID), f, kPicksLegacy});
}

void CServerCalcService::RequestOrvelIndiItem(std::int32_t family)
{
    // "ORVEL3_TEST 请求指标数据\r\n" in GBK.
    LOG_LINE("ORVEL3_TEST \xC7\xEB\xC7\xF3\xD6\xB8\xB1\xEA\xCA\xFD\xBE\xDD\r\n");
    RequestPushed(
        NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(family), kIndicators});
}

void CServerCalcService::RequestExplIndex(std::int32_t family)
{
    // "ORVEL3_TEST 请求解盘文字\r\n" in GBK.
    LOG_LINE("ORVEL3_TEST \xC7\xEB\xC7\xF3\xBD\xE2\xC5\xCC\xCE\xC4\xD7\xD6\r\n");
    RequestPushed(
        NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(family), kCommentary});
}

void CServerCalcService::RequestZcylIndiItem(std::int32_t family)
{
    // "ORVEL3_TEST 请求股指支撑压力\r\n" in GBK.
    LOG_LINE("ORVEL3_TEST \xC7\xEB\xC7\xF3\xB9\xC9\xD6\xB8\xD6\xA7\xB3\xC5\xD1\xB9\xC1\xA6\r\n");
    RequestPushed(
        NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(family), kSupport});
}

bool CServerCalcService::ReceiveSelectedStkItem(const NodePath& path, int target)
{
    const auto form = path[2];
    // The first arrival of the newer form, even an empty one, switches the service over until its
    // next start or stop. From then on the legacy node is refused, also in a resend, so older data
    // cannot replace the newer list at the host.
    if (m_pickNewFormat == 0 && form == kPicks)
        m_pickNewFormat = 1;
    if (m_pickNewFormat == 1 && form == kPicksLegacy)
        return false;
    const auto data = ReadNode(Store(), path);
    if (data.empty()) {
        // "ORVEL3_TEST 收到选股数据为空\r\n" in GBK.
        LOG_LINE("ORVEL3_TEST \xCA\xD5\xB5\xBD\xD1\xA1\xB9\xC9\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n");
        // An empty list is sent as a frame of zero records and counts as a state, unlike the
        // indicators below, where an empty node sends nothing.
        SendFrame(kSubPicks, 0, {}, HostPost::State(), target);
        return true;
    }
    const std::size_t size = m_pickNewFormat == 1 ? kPickSize : kLegacyPickSize;
    // The division drops an incomplete record at the end; data shorter than one record sends
    // nothing at all.
    const std::size_t n = data.size() / size;
    if (n == 0)
        return false;
    // "ORVEL3_TEST 收到选股数据记录数 = %zu \r\n" in GBK.
    LOG_LINE(
        "ORVEL3_TEST \xCA\xD5\xB5\xBD\xD1\xA1\xB9\xC9\xCA\xFD\xBE\xDD\xBC\xC7\xC2\xBC\xCA\xFD = %zu \r\n", n);
    std::string payload;
    payload.reserve(n * kPickSize);
    for (std::size_t i = 0; i < n; ++i) {
        payload.append(data, i * size, size);
        // Pads a legacy record with zeros to the newer size, so the host sees a single layout. For
        // the newer form the difference is 0 and nothing is added.
        payload.append(kPickSize - size, '\0'); // the legacy form lacks the eighth value
    }
    SendFrame(kSubPicks, static_cast<std::int32_t>(n), payload, HostPost::State(), target);
    return true;
}

bool CServerCalcService::ReceiveOrvelIndiItem(const NodePath& path, int target)
{
    const auto data = ReadNode(Store(), path);
    if (data.empty()) {
        // "ORVEL3_TEST 收到指标数据为空 \r\n" in GBK.
        LOG_LINE("ORVEL3_TEST \xCA\xD5\xB5\xBD\xD6\xB8\xB1\xEA\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5 \r\n");
        return false;
    }
    const std::size_t n = data.size() / kIndicatorSize;
    if (n == 0)
        return false;
    // "ORVEL3_TEST 收到指标数据记录数 = %zu \r\n" in GBK.
    LOG_LINE(
        "ORVEL3_TEST \xCA\xD5\xB5\xBD\xD6\xB8\xB1\xEA\xCA\xFD\xBE\xDD\xBC\xC7\xC2\xBC\xCA\xFD = %zu \r\n", n);
    // The view is cut to whole records, so that the payload's length agrees with the count in the
    // head.
    SendFrame(kSubIndicators, static_cast<std::int32_t>(n),
              std::string_view(data).substr(0, n * kIndicatorSize), HostPost::State(), target);
    return true;
}

// The commentary is the node's whole text. A node kept in pieces (one whose
// server keeps more than one piece) holds it in all of them: they are read in
// order from the first, and the host gets the text once, in one frame. A
// piece's final zero byte ends the text only after the last piece; pieces
// past the room of one frame are left out, with a line. Nothing is read again
// for a failed read: the store answers one it could not make as complete,
// with nothing.
bool CServerCalcService::ReceiveExplIndex(const NodePath& path, int target)
{
    NodeInfo from;
    const std::string text =
        GatherPieces(Store(), path, from, "commentary", [](std::string& gathered, std::string_view piece) {
            // Pieces "ab\0" and "cd\0" become "abcd\0": the zero that ended the first piece is
            // taken off before the second is joined, since a reader of zero-ended text would
            // otherwise stop after "ab".
            if (!gathered.empty() && gathered.back() == '\0')
                gathered.pop_back();
            gathered.append(piece);
        });
    if (text.empty())
        return false;
    SendFrame(kSubCommentary, 0, text, HostPost::State(), target);
    // The server's text may be long and hold line ends: its size and head.
    // "ORVEL3_TEST 收到解盘文字: %s (%zu bytes) \r\n" in GBK.
    LOG_LINE("ORVEL3_TEST \xCA\xD5\xB5\xBD\xBD\xE2\xC5\xCC\xCE\xC4\xD7\xD6: %s (%zu bytes) \r\n",
             LogHead(text).c_str(), text.size());
    return true;
}

bool CServerCalcService::ReceiveZcylIndiItem(const NodePath& path, int target)
{
    const auto data = ReadNode(Store(), path);
    if (data.empty()) {
        // "ORVEL3_TEST 收到股指支撑压力数据为空\r\n" in GBK.
        LOG_LINE("ORVEL3_TEST "
                 "\xCA\xD5\xB5\xBD\xB9\xC9\xD6\xB8\xD6\xA7\xB3\xC5\xD1\xB9\xC1\xA6\xCA\xFD\xBE\xDD\xCE\xAA"
                 "\xBF\xD5\r\n");
        SendFrame(kSubSupport, 0, {}, HostPost::State(), target);
        return true;
    }
    const std::size_t n = data.size() / kSupportRecordSize;
    if (n == 0)
        return false;
    // "ORVEL3_TEST 收到股指支撑压力数据记录数 = %zu \r\n" in GBK.
    LOG_LINE("ORVEL3_TEST "
             "\xCA\xD5\xB5\xBD\xB9\xC9\xD6\xB8\xD6\xA7\xB3\xC5\xD1\xB9\xC1\xA6\xCA\xFD\xBE\xDD\xBC\xC7\xC2"
             "\xBC\xCA\xFD = %zu \r\n",
             n);
    std::string payload;
    payload.reserve(n * (kSupportRecordSize - 4));
    // The first four bytes of each stored record are not sent; the host's record is the remainder,
    // which is why the reserve above counts four bytes less for each.
    for (std::size_t i = 0; i < n; ++i)
        payload.append(data, i * kSupportRecordSize + 4, kSupportRecordSize - 4);
    SendFrame(kSubSupport, static_cast<std::int32_t>(n), payload, HostPost::State(), target);
    return true;
}

// ---------------------------------------------------------------------------
// Volume difference

std::optional<CServerCalcService::NwpcKind> CServerCalcService::Kind(std::int32_t kind)
{
    // The result refers to the chosen kind's own members, so a write through it changes the
    // service's state. The initialisers go by position: busy, next, next time, code, time, since.
    // Swapping two of the same type would compile and mix up the waiting and the current code.
    if (kind == kNwpcDay)
        return NwpcKind{m_nwpcDayBusy, m_nwpcDayNext, m_nwpcDayNextTime,
                        m_nwpcDayCode, m_nwpcDayTime, m_nwpcDaySince};
    if (kind == kNwpcMinute)
        return NwpcKind{m_nwpcMinBusy, m_nwpcMinNext, m_nwpcMinNextTime,
                        m_nwpcMinCode, m_nwpcMinTime, m_nwpcMinSince};
    return std::nullopt;
}

std::optional<NodePath> CServerCalcService::NwpcPath(const std::string& code, std::int32_t kind) const
{
    // No path is also the answer that rejects strays: an empty optional compares unequal to every
    // path, so while no code is current each arriving answer or notice is dropped by its check.
    if (code.empty() || code.size() > kMaxCodeBytes)
        return std::nullopt;
    NodePath path{static_cast<std::uint16_t>(m_nServiceID), kFamilyCalc, kNwpc};
    // The code "600" gives the service id, kFamilyCalc, kNwpc, 0x3036, 0x0030 and then the kind.
    // The day and minute requests of one code differ in that last component alone.
    AppendPacked(path, code);
    path.push_back(static_cast<std::uint16_t>(kind));
    return path;
}

std::optional<NodePath> CServerCalcService::TextPath(const std::string& key) const
{
    if (key.empty() || key.size() > kMaxKeyBytes)
        return std::nullopt;
    NodePath path{static_cast<std::uint16_t>(m_nServiceID), kFamilyText};
    // Packed as the codes are, but with no kind at the end, so the path's length follows from the
    // key alone.
    AppendPacked(path, key);
    return path;
}

void CServerCalcService::AddNwpcRequest(const std::string& code, std::int32_t kind, std::int32_t lastTime)
{
    try {
        // "ORVEL3_TEST 添加内外盘差数据请求 strStkcode = %s,nType = %d,nLastTime=%d\r\n" in GBK.
        LOG_LINE(
            "ORVEL3_TEST \xCC\xED\xBC\xD3\xC4\xDA\xCD\xE2\xC5\xCC\xB2\xEE\xCA\xFD\xBE\xDD\xC7\xEB\xC7\xF3 "
            "strStkcode = %s,nType = %d,nLastTime=%d\r\n",
            LogHead(code).c_str(), kind, lastTime);
        auto k = Kind(kind);
        if (!k)
            return;
        if (code.size() > kMaxCodeBytes) {
            LOG_LINE("code of %zu bytes refused: a volume difference path holds at most %zu", code.size(),
                     kMaxCodeBytes);
            return;
        }
        // The current code keeps its push after it has been answered, so asking for it again needs
        // no new request. OnStop clears the code, after which the same one is requested afresh.
        if (code == k->code) {
            if (kind == kNwpcDay)
                // "ORVEL3_TEST 该股票的内外盘差日线数据正在推送中,不需要再请求" in GBK.
                LOG_LINE("ORVEL3_TEST "
                         "\xB8\xC3\xB9\xC9\xC6\xB1\xB5\xC4\xC4\xDA\xCD\xE2\xC5\xCC\xB2\xEE\xC8\xD5\xCF\xDF"
                         "\xCA\xFD\xBE\xDD\xD5\xFD\xD4\xDA\xCD\xC6\xCB\xCD\xD6\xD0,"
                         "\xB2\xBB\xD0\xE8\xD2\xAA\xD4\xD9\xC7\xEB\xC7\xF3");
            else
                // "ORVEL3_TEST 该股票的内外盘差一分钟数据正在推送中,不需要再请求" in GBK.
                LOG_LINE("ORVEL3_TEST "
                         "\xB8\xC3\xB9\xC9\xC6\xB1\xB5\xC4\xC4\xDA\xCD\xE2\xC5\xCC\xB2\xEE\xD2\xBB\xB7\xD6"
                         "\xD6\xD3\xCA\xFD\xBE\xDD\xD5\xFD\xD4\xDA\xCD\xC6\xCB\xCD\xD6\xD0,"
                         "\xB2\xBB\xD0\xE8\xD2\xAA\xD4\xD9\xC7\xEB\xC7\xF3");
            return;
        }
        // There is a single waiting place, and the newest code takes it. If A is unanswered and B
        // and then C are asked for, C follows A and B is never requested. An empty code withdraws
        // the waiting one.
        k->next = code;
        k->nextTime = lastTime;
        // Otherwise the code just waits: right 1 starts it if that is what was missing, and the
        // end of the open request if the slot was busy.
        if (m_calcRight == 1 && k->busy == 0)
            StartNwpcRequest(kind);
    } catch (const std::exception& e) {
        LOG_LINE("volume difference request failed: %s", e.what());
    }
}

std::int32_t CServerCalcService::StartNwpcRequest(std::int32_t kind)
{
    auto k = Kind(kind);
    if (!k || k->next.empty())
        return 0;
    // Must come before the code is replaced, because the push to cancel is found through the old
    // code. On the first request that code is empty, has no path, and nothing is cancelled.
    RemoveNwpcPush(kind);
    // Taking the code out empties the waiting place, so the next release of the slot does not
    // request the same code again.
    k->code = std::exchange(k->next, {});
    // The last time given along with the code; ReceiveNwpc uses it to leave out the records up to
    // it.
    k->time = k->nextTime;
    k->busy = 1;
    // CheckTimeOut measures from here, so this is set again for each request.
    k->since = Now();
    RequestNwpc(kind);
    return 1;
}

void CServerCalcService::RemoveNwpcPush(std::int32_t kind)
{
    auto k = Kind(kind);
    if (!k)
        return;
    if (auto path = NwpcPath(k->code, kind))
        CancelPush(*path);
}

void CServerCalcService::RequestNwpc(std::int32_t kind)
{
    auto k = Kind(kind);
    if (!k)
        return;
    if (kind == kNwpcDay)
        // "ORVEL3_TEST 请求内外盘差日线数据\r\n" in GBK.
        LOG_LINE("ORVEL3_TEST "
                 "\xC7\xEB\xC7\xF3\xC4\xDA\xCD\xE2\xC5\xCC\xB2\xEE\xC8\xD5\xCF\xDF\xCA\xFD\xBE\xDD\r\n");
    else
        // "ORVEL3_TEST 请求内外盘差一分钟数据\r\n" in GBK.
        LOG_LINE(
            "ORVEL3_TEST "
            "\xC7\xEB\xC7\xF3\xC4\xDA\xCD\xE2\xC5\xCC\xB2\xEE\xD2\xBB\xB7\xD6\xD6\xD3\xCA\xFD\xBE\xDD\r\n");
    if (auto path = NwpcPath(k->code, kind))
        RequestPushed(*path);
}

void CServerCalcService::ReceiveNwpc(const NodePath& path, const NodeInfo& before)
{
    const std::int32_t kind = path[path.size() - 1];
    auto k = Kind(kind);
    if (!k)
        return;
    // An answer to a replaced code can still be on its way when the new one is requested; sent on,
    // it would reach the host as the new code's data.
    if (NwpcPath(k->code, kind) != path) {
        LOG_LINE("volume difference answer %s is not the current code's: dropped", path.ToString().c_str());
        return;
    }
    NodeInfo from = StoredNodeInfo(Store(), path);
    from.sequence = 0;
    // If the version is the one held before this receipt, reading can go on after the last time
    // the host has. Another version means the contents were replaced, so the sequence stays 0 and
    // the whole node is read.
    if (from.version == before.version) {
        // The two kinds count sequences differently: the day node by local date, so the time is
        // converted in the service's zone, and the minute node by the time itself plus a fixed
        // offset. A last time of 0 or less reads everything.
        if (kind == kNwpcDay && m_nwpcDayTime > 0)
            from.sequence = LocalDateAndTime(m_deps.zone ? *m_deps.zone : MachineZone(), m_nwpcDayTime).date;
        else if (kind == kNwpcMinute && m_nwpcMinTime > 0)
            from.sequence = m_nwpcMinTime + kMinuteTimeOffset;
    }
    std::string data = GatherPieces(Store(), path, from, "volume difference");
    const std::size_t n = data.size() / kNwpcRecordSize;
    // "ORVEL3_TEST 发送内外盘差数据记录数=%zu,nType=%d\r\n" in GBK.
    LOG_LINE("ORVEL3_TEST "
             "\xB7\xA2\xCB\xCD\xC4\xDA\xCD\xE2\xC5\xCC\xB2\xEE\xCA\xFD\xBE\xDD\xBC\xC7\xC2\xBC\xCA\xFD=%zu,"
             "nType=%d\r\n",
             n, kind);
    if (n > 0) {
        // Cuts off an incomplete record at the end, so that the payload holds exactly the counted
        // records.
        data.resize(n * kNwpcRecordSize);
        std::int32_t last = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ByteReader reader(std::string_view(data).substr(i * kNwpcRecordSize, 4));
            std::int32_t time = reader.I32();
            // Minute records are stored with the offset that was added above and go to the host
            // without it: a record stored as T + kMinuteTimeOffset is sent as T. Four bytes
            // replace four bytes, so the positions of the later records do not move.
            if (kind == kNwpcMinute) {
                time -= kMinuteTimeOffset;
                const auto bytes = ByteWriter().I32(time).Take();
                data.replace(i * kNwpcRecordSize, 4, bytes);
            }
            last = time;
        }
        // The next push of this code reads on from here instead of sending the same records again.
        // This has to be stored before NextNwpcRequest, which may install another code with a time
        // of its own; afterwards it would overwrite that one.
        k->time = last;
        SendFrame(kind == kNwpcDay ? kSubNwpcDay : kSubNwpcMinute, static_cast<std::int32_t>(n), data);
    }
    // Runs also when the answer held no whole record, as the waiting code would otherwise be held
    // up until the time-out.
    NextNwpcRequest(kind);
}

void CServerCalcService::NextNwpcRequest(std::int32_t kind)
{
    auto k = Kind(kind);
    if (!k)
        return;
    // Only the slot is freed. The code stays current and keeps its push, so while nothing is
    // waiting its later updates still pass the path check in ReceiveNwpc.
    k->busy = 0;
    StartNwpcRequest(kind);
}

// ---------------------------------------------------------------------------
// Text-keyed records

void CServerCalcService::SetTextRequest(const std::string& key)
{
    try {
        if (m_textEnabled != 1)
            return;
        if (key.size() > kMaxKeyBytes) {
            LOG_LINE("text key of %zu bytes refused: a text path holds at most %zu", key.size(),
                     kMaxKeyBytes);
            return;
        }
        // The newest key replaces one still waiting. Unlike a code, the current key may be asked
        // for again, and is then requested anew.
        m_textNext = key;
        if (m_textBusy == 0)
            StartTextRequest();
    } catch (const std::exception& e) {
        LOG_LINE("text request failed: %s", e.what());
    }
}

std::int32_t CServerCalcService::StartTextRequest()
{
    if (m_textNext.empty())
        return 0;
    // A new key ends the previous key's push: its updates would reach the
    // host as the new key's answer.
    if (m_textNext != m_textCurrent)
        if (auto previous = TextPath(m_textCurrent))
            CancelPush(*previous);
    // The push of the former key is cancelled before this line, as its path is built from
    // m_textCurrent. When the same key is asked for again, its push is kept and just the request
    // is repeated.
    m_textCurrent = std::exchange(m_textNext, {});
    m_textBusy = 1;
    m_textSince = Now();
    RequestText();
    return 1;
}

void CServerCalcService::RequestText()
{
    if (auto path = TextPath(m_textCurrent))
        RequestPushed(*path);
}

void CServerCalcService::ReceiveText(const NodePath& path)
{
    // Cancelling a push does not recall an answer already on its way, so one for an earlier key is
    // dropped here. It does not free the slot either, since the current key is still unanswered.
    if (TextPath(m_textCurrent) != path) {
        LOG_LINE("text answer %s is not the current key's: dropped", path.ToString().c_str());
        return;
    }
    m_textBusy = 0;
    if (!m_textNext.empty())
        StartTextRequest();
    const auto data = ReadNode(Store(), path);
    const std::size_t n = data.size() / kTextRecordSize;
    // An answer without one whole record has already freed the slot above, but gives no frame.
    if (n == 0)
        return;
    SendFrame(kSubText, static_cast<std::int32_t>(n), std::string_view(data).substr(0, n * kTextRecordSize));
}

void CServerCalcService::NextTextRequest()
{
    // Shared by the invalid notice and the time-out. With no key waiting, StartTextRequest does
    // nothing and the slot is simply free for the next SetTextRequest.
    m_textBusy = 0;
    StartTextRequest();
}

// ---------------------------------------------------------------------------
// Rights without a handler

void CServerCalcService::RequestByRight(std::int32_t right)
{
    RequestPushed(NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(right)});
}

// Each piece of the node (a node kept in pieces may hold several) is a block
// of its own: each goes to the host once, in order (one that unpacks past the
// room of a frame does not, SendFrame).
bool CServerCalcService::ReceiveByRight(const NodePath& path, int target)
{
    bool sent = false;
    NodeInfo from;
    ReadNodePieces(Store(), path, from, [this, &path, target, &sent](std::string_view data) {
        const auto unpacked = CCompressManage::UnCompressData(data, false);
        if (unpacked.empty())
            LOG_LINE("answer %s of %zu bytes does not unpack", path.ToString().c_str(), data.size());
        SendFrame(kSubByRight, 0, unpacked, HostPost::State(), target);
        // Set once for each piece, so a node that yields no piece returns false and is not
        // remembered as a state.
        sent = true;
    });
    return sent;
}

// ---------------------------------------------------------------------------
// Partner picks, block index, block package, bulletins

void CServerCalcService::RequestHalvardGPC(std::int32_t n)
{
    RequestPushed(
        NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyPartner, static_cast<std::uint16_t>(n)});
}

bool CServerCalcService::ReceiveHalvardGPC(const NodePath& path, int target)
{
    const auto data = ReadNode(Store(), path);
    if (data.empty())
        // "ReceiveHalvardGPC收到选股数据为空 \r\n" in GBK.
        LOG_LINE("ReceiveHalvardGPC\xCA\xD5\xB5\xBD\xD1\xA1\xB9\xC9\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5 \r\n");
    // The last component selects the frame's sub-type below, so it is checked before use: node 1
    // gives kSubPartnerFirst and node 4 gives kSubPartnerFirst + 3.
    if (path.size() != 3 || path[2] < 1 || path[2] > 4)
        return false;
    // "ReceiveHalvardGPC收到指标数据记录数 = %zu \r\n" in GBK.
    LOG_LINE("ReceiveHalvardGPC\xCA\xD5\xB5\xBD\xD6\xB8\xB1\xEA\xCA\xFD\xBE\xDD\xBC\xC7\xC2\xBC\xCA\xFD = "
             "%zu \r\n",
             data.size());
    // The content is passed on as it is, and the count is its length in bytes, not in records. An
    // empty node is still sent, with a count of 0.
    SendFrame(kSubPartnerFirst + path[2] - 1, static_cast<std::int32_t>(data.size()), data, HostPost::State(),
              target);
    return true;
}

void CServerCalcService::RequestBlockIndex()
{
    RequestPushed(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyBlockIndex});
    // "【增值服务】请求板块指数计算数据" in GBK.
    LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBF\xC7\xEB\xC7\xF3\xB0\xE5\xBF\xE9\xD6\xB8\xCA"
             "\xFD\xBC\xC6\xCB\xE3\xCA\xFD\xBE\xDD");
}

bool CServerCalcService::ReceiveBlockIndex(const NodePath& path, int target)
{
    const auto data = ReadNode(Store(), path);
    if (data.empty())
        // "【增值服务】ReceiveBlockIndex收到板块指数数据为空 \r\n" in GBK.
        LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBFReceiveBlockIndex\xCA\xD5\xB5\xBD\xB0\xE5"
                 "\xBF\xE9\xD6\xB8\xCA\xFD\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5 \r\n");
    const auto unpacked = CCompressManage::UnCompressData(data, false);
    // "【增值服务】收到板块指数计算数据, Len=%zu" in GBK.
    LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBF\xCA\xD5\xB5\xBD\xB0\xE5\xBF\xE9\xD6\xB8\xCA"
             "\xFD\xBC\xC6\xCB\xE3\xCA\xFD\xBE\xDD, Len=%zu",
             unpacked.size());
    // Records are counted only when the size is an exact multiple of the record size: two records'
    // worth of bytes gives 2, and one byte more gives 0. The payload goes out unchanged in either
    // case.
    const std::size_t n =
        unpacked.size() % kBlockIndexRecordSize == 0 ? unpacked.size() / kBlockIndexRecordSize : 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The loop serves the log alone. It reads two texts of 51 bytes at 0 and 51, a float at
        // 102 and a text of 9 bytes at 142; the rest of the record is not looked at.
        const std::string_view record = std::string_view(unpacked).substr(i * kBlockIndexRecordSize);
        const auto first = FixedText(record, 0, 51);
        const auto second = FixedText(record, 51, 51);
        const auto lead = FixedText(record, 142, 9);
        ByteReader rise(record.substr(102, 4));
        // "【增值服务】[BLOCK] %s-%s-平均涨幅%.2f-领涨股%s\r\n" in GBK.
        LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBF[BLOCK] "
                 "%s-%s-\xC6\xBD\xBE\xF9\xD5\xC7\xB7\xF9%.2f-\xC1\xEC\xD5\xC7\xB9\xC9%s\r\n",
                 LogHead(first).c_str(), LogHead(second).c_str(), static_cast<double>(rise.F32()),
                 LogHead(lead).c_str());
    }
    SendFrame(kSubBlockIndex, static_cast<std::int32_t>(n), unpacked, HostPost::State(), target);
    return true;
}

void CServerCalcService::RequestBlockData()
{
    RequestPushed(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyBlockData});
    // "【增值服务】请求板块数据" in GBK.
    LOG_LINE(
        "\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBF\xC7\xEB\xC7\xF3\xB0\xE5\xBF\xE9\xCA\xFD\xBE\xDD");
}

void CServerCalcService::ReceiveBlockData(const NodePath& path)
{
    const auto data = ReadNode(Store(), path);
    if (data.empty()) {
        // "【增值服务】ReceiveBlockData收到板块数据为空 \r\n" in GBK.
        LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBFReceiveBlockData\xCA\xD5\xB5\xBD\xB0\xE5"
                 "\xBF\xE9\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5 \r\n");
        return;
    }
    // "【增值服务】收到板块数据, Len=%zu" in GBK.
    LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBF\xCA\xD5\xB5\xBD\xB0\xE5\xBF\xE9\xCA\xFD\xBE"
             "\xDD, Len=%zu",
             data.size());
    const auto unpacked = CCompressManage::UnCompressData(data, false);
    const auto target = std::filesystem::path(HostDir()) / "StkBlock" / "block.zip";
    std::string error;
    // The file must be in place before the frame goes out, because the frame carries no data and
    // only signals that the package has arrived. If the write fails, no frame is sent and the host
    // is not pointed at an old or missing file.
    if (!WriteFileReplacing(target, unpacked, &error)) {
        LOG_LINE("block package not written to %s: %s", target.c_str(), error.c_str());
        return;
    }
    SendFrame(kSubBlockData, 0, {});
}

void CServerCalcService::RequestBulletin()
{
    // The product number's low 16 bits form the last path component, so 70000 becomes 4464.
    // Without settings the number is 0.
    const auto product = Context().settings ? Context().settings->GetProductID() : 0;
    RequestPushed(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyBulletin,
                           static_cast<std::uint16_t>(product & 0xFFFF)},
                  true);
    // "【增值服务】请求公告数据" in GBK.
    LOG_LINE(
        "\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBF\xC7\xEB\xC7\xF3\xB9\xAB\xB8\xE6\xCA\xFD\xBE\xDD");
}

void CServerCalcService::ReceiveBulletin(const NodePath& path)
{
    const auto data = ReadNode(Store(), path);
    if (data.empty()) {
        // "【增值服务】ReceiveBulletin收到公告数据为空 \r\n" in GBK.
        LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBFReceiveBulletin\xCA\xD5\xB5\xBD\xB9\xAB\xB8"
                 "\xE6\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5 \r\n");
        return;
    }
    // "【增值服务】收到公告数据, Len=%zu" in GBK.
    LOG_LINE("\xA1\xBE\xD4\xF6\xD6\xB5\xB7\xFE\xCE\xF1\xA1\xBF\xCA\xD5\xB5\xBD\xB9\xAB\xB8\xE6\xCA\xFD\xBE"
             "\xDD, Len=%zu",
             data.size());
    std::string problem;
    // A parse problem does not discard everything: the entries read before it are still shown, and
    // the method ends early only when there are none.
    const auto bulletins = ParseBulletins(CCompressManage::UnCompressData(data, false), &problem);
    if (!problem.empty())
        LOG_LINE("bulletins of %s: %s; the whole entries before it are kept", path.ToString().c_str(),
                 problem.c_str());
    if (bulletins.empty())
        return;
    // The window is made when the first bulletins arrive and then reused, so a service that
    // receives none creates no window.
    if (!m_dlgBulletin && m_deps.makeBulletinWindow)
        m_dlgBulletin = m_deps.makeBulletinWindow();
    if (!m_dlgBulletin) {
        LOG_LINE("%zu bulletins and no bulletin window to show them", bulletins.size());
        return;
    }
    m_dlgBulletin->ShowBulletins(bulletins);
}

// ---------------------------------------------------------------------------
// Time-outs

void CServerCalcService::CheckTimeOut()
{
    try {
        const auto now = Now();
        // Kind has an answer for both of these values, which is why the result is used below
        // without a check.
        for (const auto kind : {kNwpcDay, kNwpcMinute}) {
            auto k = Kind(kind);
            if (k->busy != 1 || !IsAnswerLate(k->since, now, kAnswerTimeoutMs))
                continue;
            LOG_LINE("volume difference of %s (kind %d) unanswered after %lld ms: released",
                     LogHead(k->code).c_str(), kind, static_cast<long long>(kAnswerTimeoutMs));
            // The slot goes to the waiting code, whose start cancels the late one's push; an
            // answer to the old code is then dropped. If nothing waits, the late code stays
            // current and its answer is still taken.
            NextNwpcRequest(kind);
        }
        // The text slot has its own start time and is checked independently of the two kinds
        // above, so one late request does not hold up another.
        if (m_textBusy == 1 && IsAnswerLate(m_textSince, now, kAnswerTimeoutMs)) {
            LOG_LINE("text key %s unanswered after %lld ms: released", LogHead(m_textCurrent).c_str(),
                     static_cast<long long>(kAnswerTimeoutMs));
            NextTextRequest();
        }
    } catch (const std::exception& e) {
        LOG_LINE("time-out check failed: %s", e.what());
    }
}
