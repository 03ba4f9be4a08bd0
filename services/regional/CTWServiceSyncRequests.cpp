// The host-request slots 15 to 23 of the synchronising regional service: the
// day's ticks, history (whole or in segments), linked, download, multi-stock
// and list requests, and the per-stock pushed paths a stock's cancel names.
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/RegionalTime.h"
#include "session/ProductIds.h"
#include "session/ServicePaths.h"
#include "session/SessionPeers.h"

#include <cstdlib>

namespace {

// Serves the host's data requests from fields filled in beforehand, such as m_hist, m_nTick or
// m_nDownCode. A request builds the node path, looks up the version and sequence of the stored
// node and passes them on with the request. The path sent is noted with SetRequestPath first, so
// that the receipt can recognise the answer; multi-stock and list requests note the last key and
// kind instead. Start times are lowered to what the store already holds, and the receipts convert
// from there. Where no path can be built, FinishRequest frees the slot at once, except for linked
// history, which waits for its time-out.
std::uint16_t U16(std::int32_t value)
{
    return static_cast<std::uint16_t>(value);
}

NodePath Retargeted(const NodePath& path, std::int32_t target)
{
    // Target 0 means the service's own id stays. The test for an empty path guards the write to
    // ids[0].
    if (target == 0 || path.empty())
        return path;
    std::vector<std::uint16_t> ids(path.ids().begin(), path.ids().end());
    ids[0] = U16(target);
    return NodePath(std::span<const std::uint16_t>(ids));
}

// For the log alone; any kind other than the two minute kinds is shown as day bars.
const char* KindName(std::int32_t kind)
{
    switch (kind) {
    case 0xF001:
        // "1分钟" in GBK.
        return "1\xB7\xD6\xD6\xD3";
    case 0xF002:
        // "5分钟" in GBK.
        return "5\xB7\xD6\xD6\xD3";
    default:
        // "日线" in GBK.
        return "\xC8\xD5\xCF\xDF";
    }
}

// Reads leading decimal digits: "2330" gives 2330, "0050" gives 50 and "TXF1" gives 0. Callers
// therefore test for more than 0 to find numeric labels.
std::int32_t LabelNumberOf(const std::string& label)
{
    return static_cast<std::int32_t>(std::strtol(label.c_str(), nullptr, 10));
}

// For these ids RequestDown addresses kinds 0xF004 and 0xF005 by stock number instead of by a sync
// path.
bool IsFinanceMarket(std::int32_t id)
{
    return id == 1 || id == 2 || id == 101 || id == 102;
}

} // namespace

void CTWServiceSync::RequestSegmented(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                      std::int32_t segment)
{
    RequestNodeDataSeg(path, version, sequence, segment);
}

// The stored sequence of a day-bar node is a date, while that of a minute node is used as a time
// directly. This turns the date into its local midnight so both can be compared with the host's
// last date. Nothing stored gives true and time 0; a date that cannot be converted gives false,
// and the callers then end their request.
bool CTWServiceSync::StoredDayTime(const NodePath& path, std::int32_t& time)
{
    const std::int32_t date = StoredInfo(path).sequence;
    time = 0;
    if (date == 0)
        return true;
    if (LocalMidnight(date, time))
        return true;
    RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::StoredDayTime",
                "stored day date %d of %s is no date: the request ends", date, path.ToString().c_str());
    return false;
}

// Empty for a kind without a bar type, so callers must test the path before using it.
NodePath CTWServiceSync::HistoryPathOf(std::int32_t key, std::int32_t kind) const
{
    const std::int32_t type = BarTypeOfKind(kind);
    return type == 0 ? NodePath{} : SyncPathOf(key, type, 3);
}

void CTWServiceSync::RequestOutstanding(const NodePath& path, std::int32_t target)
{
    // Looked up under the service's own path, before component 0 is replaced; the version and
    // sequence found there go out with the changed path.
    const NodeInfo info = StoredInfo(path);
    const NodePath sent = Retargeted(path, target);
    // Must come before the request, because the receipts compare an incoming node with this path.
    SetRequestPath(sent);
    RequestNode(sent, info.version, info.sequence, 0);
}

void CTWServiceSync::RequestMinTick()
{
    const NodePath path = SyncPathOf(m_nMinTick, 18, 2000);
    if (path.empty()) {
        FinishRequest();
        return;
    }
    RequestOutstanding(path, m_nRealMarket);
}

void CTWServiceSync::RequestLinkedMinTick(std::int32_t key)
{
    const NodePath path = SyncPathOf(key, 18, 2000);
    if (path.empty()) {
        FinishRequest();
        return;
    }
    // Target 0 keeps the service's own id, whereas RequestMinTick sends the same kind of path to
    // m_nRealMarket.
    RequestOutstanding(path, 0);
}

void CTWServiceSync::RequestHist()
{
    const std::int32_t key = m_hist.code;
    const std::int32_t kind = m_hist.kind;
    const std::int32_t id = m_nServiceID;
    const std::int32_t product = Context().settings->GetProductID();
    const std::string& label = LabelOf(key);
    // Extra nodes for numeric stocks of services 3 and 4. They are not set as the request path, so
    // their arrival does not end the history request.
    if ((id == 3 || id == 4) && LabelNumberOf(label) > 0) {
        if (product >= 2)
            if (const NodePath finance = SyncPathOf(key, 41, 0); !finance.empty())
                RequestStored(finance, 0);
        if (const NodePath split = SyncPathOf(key, 42, 0); !split.empty())
            RequestStored(split, 0);
    }
    if (id == 3 && key == m_nMainIndex)
        RequestStored(NodePath{3, 0x710B, 3}, 0);
    const NodePath path = HistoryPathOf(key, kind);
    if (path.empty()) {
        FinishRequest();
        return;
    }
    NodeInfo info{};
    std::int32_t newest = 0;
    // A negative last date drops the stored bars. The info then keeps its defaults and newest
    // stays 0, so the request starts from nothing.
    if (m_hist.from < 0) {
        Store().delData(path);
    } else {
        info = StoredInfo(path);
        if (kind == 0xF003) {
            if (!StoredDayTime(path, newest)) {
                FinishRequest();
                return;
            }
        } else {
            newest = info.sequence;
        }
    }
    // Kept for OnReceiveHistory, which compares it with the version of the node that arrives.
    m_hist.word = info.version;
    // Signed: a stored time before 1970 or a negative last date is no huge time.
    if (m_hist.from > 0 && newest < m_hist.from)
        m_hist.from = newest;
    // "%s ：nLastDate = %d\r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestHist", "%s \xA3\xBAnLastDate = %d\r\n", KindName(kind),
                m_hist.from);
    const std::int32_t segment =
        (product == kProductRegional || product == kProductNoServerList) ? 1500 : 100;
    SetRequestPath(path);
    // If the store is recent enough, little is missing and one plain request will do; an older or
    // empty store is filled in segments.
    if (newest >= HistoryThreshold(kind))
        RequestNode(path, info.version, info.sequence, 0);
    else
        RequestSegmented(path, info.version, info.sequence, segment);
}

std::int32_t CTWServiceSync::HistoryThreshold(std::int32_t kind) const
{
    const std::int64_t now = Clock().NowSeconds();
    // Ten days back at midnight unless the kind says otherwise: one day for 0xF001, three days at
    // 09:31 (second 34260) for 0xF002.
    std::int64_t back = 864000;
    std::int32_t secondOfDay = 0;
    if (kind == 0xF001) {
        back = 86400;
    } else if (kind == 0xF002) {
        back = 259200;
        secondOfDay = 9 * 3600 + 31 * 60;
    }
    std::int64_t utc = 0;
    // If the local time cannot be converted the threshold is 0, so a stored time of 0 or later
    // leads to the plain request.
    if (!LocalTimeProvider().LocalToUtc(LocalDate(now - back), secondOfDay, utc))
        return 0;
    return static_cast<std::int32_t>(utc);
}

void CTWServiceSync::RequestLinkedHist(std::int32_t key, std::int32_t kind)
{
    const std::int32_t id = m_nServiceID;
    if (id == 3 && key == m_nMainIndex)
        RequestStored(NodePath{3, 0x710B, 3}, 0);
    else if (id == 5)
        RequestStored(StockPath(key, {13, 3}), 0);
    NodePath path;
    if (kind == 0xF000) {
        // While the real market is not ready the path stays empty, and no tick request is sent.
        if (IsRealMktReady())
            path = SyncPathOf(key, 18, 3000);
    } else {
        path = HistoryPathOf(key, kind);
    }
    if (path.empty())
        return; // nothing more: the request's time-out ends it
    const NodeInfo info = StoredInfo(path);
    // OnReceiveHistory compares this with the version received and restarts from 0 if they differ.
    m_nLinkedVersion = info.version;
    SetRequestPath(path);
    RequestNode(path, info.version, info.sequence, 0);
    // Keeps the lowest stored sequence seen so far. Compared as unsigned, so a negative sequence
    // counts as a very high one and does not lower it.
    if (static_cast<std::uint32_t>(info.sequence) < m_nLinkedLow)
        m_nLinkedLow = static_cast<std::uint32_t>(info.sequence);
}

void CTWServiceSync::RequestTick()
{
    const std::int32_t key = m_nTick;
    const std::string& label = LabelOf(key);
    const std::int32_t product = Context().settings->GetProductID();
    // The mark is set when the answer arrives, not here, so a repeat is refused only once ticks
    // have come in. The request has to be ended, since no node will answer it.
    if (m_setTickRequested.count(key) != 0 && product != kProductNoServerList) {
        FinishRequest();
        // "已发送过TICK明细啦，不请求了。 Label=%s\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestTick",
                    "\xD2\xD1\xB7\xA2\xCB\xCD\xB9\xFDTICK\xC3\xF7\xCF\xB8\xC0\xB2\xA3\xAC\xB2\xBB\xC7\xEB\xC7"
                    "\xF3\xC1\xCB\xA1\xA3 Label=%s\r\n",
                    label.c_str());
        return;
    }
    // "请求TICK明细。 Label=%s\r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestTick",
                "\xC7\xEB\xC7\xF3TICK\xC3\xF7\xCF\xB8\xA1\xA3 Label=%s\r\n", label.c_str());
    const NodePath path = SyncPathOf(key, 18, 3000);
    if (path.empty()) {
        FinishRequest();
        return;
    }
    const NodeInfo info = StoredInfo(path);
    // Done by hand instead of through RequestOutstanding, because two labels below need a
    // segmented request. As there, the stored info comes from the path before its first component
    // is changed.
    const NodePath sent = Retargeted(path, m_nRealMarket);
    SetRequestPath(sent);
    if ((m_nServiceID == 36 && label == "TXF1") || (m_nServiceID == 38 && label == "TWS1"))
        RequestSegmented(sent, info.version, info.sequence, 12000);
    else
        RequestNode(sent, info.version, info.sequence, 0);
}

void CTWServiceSync::RequestDown()
{
    const std::int32_t key = m_nDownCode;
    const std::int32_t kind = m_nDownKind;
    const std::int32_t id = m_nServiceID;
    const std::string& label = LabelOf(key);
    const std::int32_t number = LabelNumberOf(label);
    const std::int32_t product = Context().settings->GetProductID();
    // The stock number is split into its low and high 16 bits: 2330 gives 2330 and 0, 70000 gives
    // 4464 and 1.
    const NodePath byNumber{U16(id), U16(number & 0xFFFF), U16(static_cast<std::uint32_t>(number) >> 16),
                            U16(kind)};
    NodePath path;
    // A case that sends its own request returns. One that breaks leaves the rest to the code
    // below, which sends the path or, if it is still empty, ends the request.
    switch (kind) {
    case 0xF000:
        path = SyncPathOf(key, 18, 3000);
        if (!path.empty()) {
            RequestOutstanding(path, m_nRealMarket);
            return;
        }
        break;
    case 0xF001:
    case 0xF002:
    case 0xF003:
        path = HistoryPathOf(key, kind);
        break;
    case 0xF004:
        if (IsFinanceMarket(id)) {
            if (number > 0) {
                // RequestFresh is used here in place of RequestOutstanding, so the request path
                // has to be set separately.
                SetRequestPath(byNumber);
                RequestFresh(byNumber, 0);
                return;
            }
            break;
        }
        path = SyncPathOf(key, 42, 0);
        break;
    case 0xF005:
        if (IsFinanceMarket(id)) {
            // Builds of product 2 are compared as text, character by character: "61129" is refused
            // and "61131" is accepted.
            if (number > 0 && (product > 2 || (product == 2 && HostBuildText().compare("61130") >= 0))) {
                RequestOutstanding(byNumber, 0);
                return;
            }
            break;
        }
        path = SyncPathOf(key, 41, 0);
        break;
    case 31:
    case 32:
    case 33:
    case 34: {
        // Kind 31 uses the sync types 31 and 131, and so on up to 34 and 134. Both paths must
        // exist before either is requested; the second becomes the outstanding one.
        const NodePath once = SyncPathOf(key, kind, 0);
        const NodePath pushed = SyncPathOf(key, kind + 100, 0);
        if (once.empty() || pushed.empty())
            break;
        RequestStored(once, 0);
        RequestOutstanding(pushed, 0);
        return;
    }
    default:
        break;
    }
    if (path.empty()) {
        FinishRequest();
        return;
    }
    RequestOutstanding(path, 0);
}

void CTWServiceSync::RequestMultiHist()
{
    // Cleared first, so that a late node of an earlier request does not match the old pair while
    // this one is being built.
    m_nMultiHistLastKey = 0;
    m_nMultiHistLastKind = 0;
    const std::int32_t kind = m_nMultiHistKind;
    // The kind is the same for all stocks, so it is checked once; an empty path in the loop then
    // concerns a single stock.
    if (BarTypeOfKind(kind) == 0) {
        RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::RequestMultiHist",
                    "multi-stock history of kind %d is not served: the request ends", kind);
        FinishRequest();
        return;
    }
    std::int32_t last = 0;
    for (auto& [key, value] : m_mapMultiHist) {
        const NodePath path = HistoryPathOf(key, kind);
        if (path.empty())
            continue; // logged; no answer comes for it
        const NodeInfo info = StoredInfo(path);
        RequestNode(path, info.version, info.sequence, 0);
        std::int32_t newest = info.sequence;
        // Comes after the node request: a stored date that cannot be converted ends the whole
        // request, but nodes already asked for are still forwarded when they arrive.
        if (kind == 0xF003 && !StoredDayTime(path, newest)) {
            FinishRequest();
            return;
        }
        // Changes the map entry itself, which OnReceiveMultiHistory reads as the start. An entry
        // of 500 with a stored end of 300 becomes 300.
        if (newest < value)
            value = newest;
        // Skipped stocks must not count as the last one, or the request would wait for a node that
        // was never asked for.
        last = key;
    }
    if (last == 0) {
        FinishRequest();
        return;
    }
    m_nMultiHistLastKey = last;
    m_nMultiHistLastKind = kind;
}

void CTWServiceSync::RequestList()
{
    const std::int32_t key = m_nListCode;
    m_nListKey = 0;
    m_nListKind = 0;
    // Missing start times become 0; those already given are kept. The slots are types 16, 17 and
    // 24, as OnReceiveListHistory reads them.
    m_vecList.resize(3, 0);
    std::vector<std::int32_t> single{key};
    SetTraceList(single, 0);
    if (IsRealMktReady())
        if (const NodePath ticks = SyncPathOf(key, 18, 2000); !ticks.empty())
            RequestStored(ticks, 0);
    for (std::size_t i = 0; i < 2; ++i) {
        const NodePath path = SyncPathOf(key, i == 0 ? 16 : 17, 3);
        // A missing minute path skips that type alone; the request can still end through the day
        // bars.
        if (path.empty())
            continue;
        const NodeInfo info = StoredInfo(path);
        if (info.sequence < m_vecList[i])
            m_vecList[i] = info.sequence;
        RequestNode(path, info.version, info.sequence, 0);
    }
    const NodePath day = SyncPathOf(key, 24, 3);
    // The day bars end a list request, so without their path nothing could end it later.
    if (day.empty()) {
        FinishRequest();
        return;
    }
    const NodeInfo info = StoredInfo(day);
    RequestNode(day, info.version, info.sequence, 0);
    std::int32_t newest = 0;
    if (!StoredDayTime(day, newest)) {
        FinishRequest();
        return;
    }
    if (newest < m_vecList[2])
        m_vecList[2] = newest;
    // Set last, once the day bars have been requested and their stored date has proved usable.
    // Until then key and kind are 0.
    m_nListKey = key;
    m_nListKind = 0xF003;
}

void CTWServiceSync::OnRemoveStkPush(std::int32_t key, std::vector<NodePath>& paths)
{
    const std::int32_t id = m_nServiceID;
    // Pushed paths carry the real market's id where there is one, otherwise the service's own.
    const auto c0 = U16(m_nRealMarket != 0 ? m_nRealMarket : id);
    // The key's high half goes into the family and its low half is the code: 0x1000A gives 0x7001
    // and 0x000A.
    const auto family = U16(0x7000 + (key >> 16));
    const auto code = U16(key & 0xFFFF);
    const bool ready = IsRealMktReady();
    if (ready)
        paths.push_back(NodePath{c0, family, code, U16((id == 101 || id == 102) ? 10 : 1), 2});
    if (id == 15 && ready)
        paths.push_back(NodePath{c0, family, code, 12, 2});
    if ((id == 3 || id == 4 || id == 34 || id == 35) && key == m_nMainIndex && ready)
        paths.push_back(NodePath{c0, 0x710B, 1});
    if (id == 5 && ready)
        paths.push_back(NodePath{c0, family, code, 13, 2});
    // Added without asking whether the real market is ready, unlike the paths above.
    if (id == 17)
        paths.push_back(NodePath{c0, family, code, 22});
    if (id == 101 || id == 102)
        if (const NodePath ticks = SyncPathOf(key, 51, 0); !ticks.empty())
            paths.push_back(ticks);
}
