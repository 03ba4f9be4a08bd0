// The service's request queue: the setters and adders with their guards, the
// dispatcher that issues one request at a time in a fixed priority order, the
// end of a request (answered, given up or timed out), the reset at Start, and
// the checks of the partner markets and of filtered warrants.
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/ProductIds.h"
#include "session/SessionPeers.h"

#include <algorithm>

namespace {

// Services whose requests wait for their "Real" partner market's access.
bool HasRealPartnerRule(std::int32_t id)
{
    return id == 3 || id == 4 || id == 5 || id == 6 || id == 8;
}

} // namespace

// ---------------------------------------------------------------------------
// Setters and adders

void CBaseService::SetTraceList(std::vector<std::int32_t>& codes, std::int32_t value)
{
    TP_CHECK_UI_THREAD();
    if (m_bRunning != 1 || !IsRealMktReady())
        return;
    // Walking from the back keeps the indexes still to visit valid, since erasing an entry only
    // shifts those behind it. The list is the caller's own, so the caller sees the filtered codes
    // gone after the call.
    for (auto i = codes.size(); i-- > 0;)
        if (IsFilteredWarrant(codes[i]))
            codes.erase(codes.begin() + static_cast<std::ptrdiff_t>(i));
    // A list left empty by the filter is ignored, so the current push list stays in force. The
    // comparison is element by element, so the same codes in another order count as a new list.
    if (codes.empty() || codes == m_vecTrace)
        return;
    m_vecTraceNew = codes;
    m_nTraceValueNew = value;
    // Only an idle service is dispatched from here. Otherwise the list waits in the "New" fields
    // until FinishRequest runs the dispatcher; the other setters and adders work the same way.
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

// A request equal to the outstanding one is answered by it; the current fields
// outlive their request, so a repeat after it has finished is served again.
void CBaseService::SetMinTickRequest(std::int32_t code)
{
    TP_CHECK_UI_THREAD();
    if (!IsRealMktReady() || IsFilteredWarrant(code))
        return;
    if (m_nRequestState == kMinTickRequest && code == m_nMinTick)
        return;
    // There is one waiting slot, so a later code replaces one that has not been issued yet.
    m_nMinTickNew = code;
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::AddHistRequest(std::int32_t code, std::int32_t kind, std::int32_t from)
{
    TP_CHECK_UI_THREAD();
    if (IsFilteredWarrant(code))
        return;
    // The outstanding request covers one of the same code and kind whose start is not below its
    // own. With from = 100 outstanding, 150 is dropped as already covered, while 50 goes on to the
    // waiting slot.
    if (m_nRequestState == kHistRequest && code == m_hist.code && kind == m_hist.kind && from >= m_hist.from)
        return;
    m_histNew = HistRequest{0, code, kind, from};
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::AddLinkedHistRequest(std::int32_t code, std::int32_t kind, std::int32_t value)
{
    TP_CHECK_UI_THREAD();
    if (IsFilteredWarrant(code))
        return;
    // Entries are compared by code and kind only. If code 7, kind 1 waits with value 10, a second
    // call with value 20 adds nothing and the 10 is kept.
    const bool queued =
        std::any_of(m_vecLinkedHist.begin(), m_vecLinkedHist.end(),
                    [&](const LinkedHistRequest& r) { return r.code == code && r.kind == kind; });
    if (!queued)
        m_vecLinkedHist.push_back(LinkedHistRequest{code, kind, value});
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::AddLinkedMinTickRequest(std::int32_t code)
{
    TP_CHECK_UI_THREAD();
    if (!IsRealMktReady() || IsFilteredWarrant(code))
        return;
    // A code waits at most once and keeps its first place. The dispatcher removes an entry before
    // issuing it, so a code already being served can be queued again.
    if (std::find(m_vecLinkedMinTick.begin(), m_vecLinkedMinTick.end(), code) == m_vecLinkedMinTick.end())
        m_vecLinkedMinTick.push_back(code);
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::SetTickRequest(std::int32_t code)
{
    TP_CHECK_UI_THREAD();
    if (!IsRealMktReady() || IsFilteredWarrant(code))
        return;
    if (m_nRequestState == kTickRequest && code == m_nTick)
        return;
    m_nTickNew = code;
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::AddDownRequest(std::int32_t code, std::int32_t kind)
{
    TP_CHECK_UI_THREAD();
    // The comparison is with the waiting slot, whose code is zeroed on issue. The same request can
    // therefore be queued again while its predecessor is outstanding.
    if (IsFilteredWarrant(code) || (code == m_nDownCodeNew && kind == m_nDownKindNew))
        return;
    m_nDownCodeNew = code;
    m_nDownKindNew = kind;
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::SetMultiHistRequest(MultiHistMap codes, std::int32_t kind)
{
    TP_CHECK_UI_THREAD();
    std::erase_if(codes, [this](const auto& entry) { return IsFilteredWarrant(entry.first); });
    // This replaces whatever map was waiting. If nothing is left after the filter, the dispatcher
    // sees an empty map and takes it as no request, so the earlier waiting one is withdrawn.
    m_mapMultiHistNew = std::move(codes);
    m_nMultiHistKindNew = kind;
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::AddMultiHistRequest(MultiHistMap codes, std::int32_t kind)
{
    TP_CHECK_UI_THREAD();
    std::erase_if(codes, [this](const auto& entry) { return IsFilteredWarrant(entry.first); });
    // Unlike SetMultiHistRequest, nothing is replaced here: the maps are served in order of
    // arrival, after a map that waits in the single slot.
    m_vecMultiHistQueue.emplace_back(std::move(codes), kind);
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

void CBaseService::SetListRequest(std::vector<std::int32_t> values, std::int32_t code)
{
    TP_CHECK_UI_THREAD();
    if (IsFilteredWarrant(code))
        return;
    // The dispatcher decides by the code, not by the values: a list is issued only when its code
    // is 1 or more.
    m_vecListNew = std::move(values);
    m_nListCodeNew = code;
    if (m_nRequestState == kNoRequest)
        DispatchRequest();
}

// ---------------------------------------------------------------------------
// The dispatcher

void CBaseService::IssueRequest(std::int32_t state)
{
    // State and start time are set before the request operation runs. One that finishes at once
    // resets them through FinishRequest, and setting them afterwards would mark a finished request
    // as outstanding.
    m_nRequestState = state;
    m_nRequestTick = Clock().TickMs();
    m_bRequestTickSet = true;
}

// Issues at most one waiting request itself and returns 1, or 0 if nothing was issued. Each kind's
// waiting slot is looked at before the test for that kind being outstanding, so a call during a
// request can replace it with one of the same or a higher place, while lower ones wait. During a
// history request, for example, a waiting push list goes out but a waiting tick request does not.
// The linked kinds start only when the service is idle.
std::int32_t CBaseService::DispatchRequest()
{
    if (!m_vecTraceNew.empty()) {
        m_vecTrace = std::move(m_vecTraceNew);
        // A moved-from vector has no guaranteed content, so it is cleared explicitly; a leftover
        // entry would make the dispatcher issue the list again.
        m_vecTraceNew.clear();
        m_nTraceValue = m_nTraceValueNew;
        // A new push list drops the waiting and the current tick request.
        m_nTickNew = 0;
        m_nTick = 0;
        IssueRequest(kTraceRequest);
        if (m_context.settings->GetProductID() != kProductRegional)
            RemoveStkPush(0);
        RequestTrace();
        return 1;
    }
    if (m_nRequestState == kTraceRequest)
        return 0;

    if (m_nMinTickNew >= 1) {
        m_nMinTick = m_nMinTickNew;
        m_nMinTickNew = 0;
        IssueRequest(kMinTickRequest);
        RequestMinTick();
        return 1;
    }
    if (m_nRequestState == kMinTickRequest)
        return 0;

    if (m_histNew.code >= 1) {
        m_hist = m_histNew;
        // Code 0 marks the slot as empty; the other fields may keep their old values.
        m_histNew.code = 0;
        // SendLastHisTimeMsg sends its notice only for a time above 0, so the reset keeps a time
        // left by the previous history request from being reported for this one.
        m_nHisTime = 0;
        IssueRequest(kHistRequest);
        RequestHist();
        return 1;
    }
    if (m_nRequestState == kHistRequest)
        return 0;

    if (!m_vecLinkedHist.empty() && m_nRequestState == kNoRequest) {
        // Taken off the queue before it is issued: a request operation that
        // finishes at once must not be handed the same entry again.
        const auto first = m_vecLinkedHist.front();
        m_vecLinkedHist.erase(m_vecLinkedHist.begin());
        m_nLinkedHistValue = first.value;
        IssueRequest(kLinkedHistRequest);
        RequestLinkedHist(first.code, first.kind);
        return 1;
    }
    if (m_nRequestState == kLinkedHistRequest)
        return 0;

    if (m_nTickNew >= 1) {
        m_nTick = m_nTickNew;
        m_nTickNew = 0;
        IssueRequest(kTickRequest);
        RequestTick();
        return 1;
    }
    if (m_nRequestState == kTickRequest)
        return 0;

    // The single slot goes before the queue. Both use the same state and the same current fields,
    // so the request operation need not know where its map came from.
    if (!m_mapMultiHistNew.empty()) {
        m_mapMultiHist = std::move(m_mapMultiHistNew);
        m_mapMultiHistNew.clear();
        m_nMultiHistKind = m_nMultiHistKindNew;
        m_nMultiHistKindNew = 0;
        IssueRequest(kMultiHistRequest);
        RequestMultiHist();
        return 1;
    }
    if (!m_vecMultiHistQueue.empty()) {
        m_mapMultiHist = std::move(m_vecMultiHistQueue.front().first);
        m_nMultiHistKind = m_vecMultiHistQueue.front().second;
        m_vecMultiHistQueue.erase(m_vecMultiHistQueue.begin());
        IssueRequest(kMultiHistRequest);
        RequestMultiHist();
        return 1;
    }
    if (m_nRequestState == kMultiHistRequest)
        return 0;

    if (m_nListCodeNew >= 1) {
        m_nListCode = m_nListCodeNew;
        m_vecList = std::move(m_vecListNew);
        m_vecListNew.clear();
        m_nListCodeNew = 0;
        IssueRequest(kListRequest);
        RequestList();
        return 1;
    }
    if (m_nRequestState == kListRequest)
        return 0;

    if (!m_vecLinkedMinTick.empty() && m_nRequestState == kNoRequest) {
        const auto code = m_vecLinkedMinTick.front();
        m_vecLinkedMinTick.erase(m_vecLinkedMinTick.begin());
        IssueRequest(kLinkedMinTickRequest);
        RequestLinkedMinTick(code);
        return 1;
    }
    // A down request is tested before its own slot, unlike the kinds above, so a waiting one never
    // replaces the one outstanding.
    if (m_nRequestState == kLinkedMinTickRequest || m_nRequestState == kDownRequest)
        return 0;

    if (m_nDownCodeNew >= 1) {
        m_nDownCode = m_nDownCodeNew;
        m_nDownKind = m_nDownKindNew;
        m_nDownCodeNew = 0;
        IssueRequest(kDownRequest);
        RequestDown();
        return 1;
    }
    return 0;
}

// The state must be cleared before dispatching, or the finished kind would still hold back those
// below it. A request operation that finishes at once calls this from inside the dispatcher; that
// nesting works because each slot is emptied before its request is issued.
void CBaseService::FinishRequest()
{
    m_nRequestState = kNoRequest;
    m_requestPath = FixedNodePath{};
    m_bRequestTickSet = false;
    DispatchRequest();
}

void CBaseService::CheckRequestTimeOut()
{
    if (m_nRequestState == kNoRequest)
        return;
    const auto now = Clock().TickMs();
    if (!m_bRequestTickSet) {
        // Set by the service kind itself: the wait starts now.
        m_nRequestTick = now;
        m_bRequestTickSet = true;
        return;
    }
    // With a limit of 5000 ms and a start at 1000, a check at 5999 still waits and one at 6000
    // gives up.
    if (now - m_nRequestTick < m_nRequestTimeoutMs)
        return;
    // The line is written first because FinishRequest clears the path and may already put the next
    // request's state in place.
    LOG_LINE("service %d: request %d got no answer in %lld ms; path=%s; given up", m_nServiceID,
             m_nRequestState, static_cast<long long>(now - m_nRequestTick),
             m_requestPath.ToNodePath().ToString().c_str());
    FinishRequest();
}

// ---------------------------------------------------------------------------
// The reset at Start

void CBaseService::ResetRequestQueue()
{
    m_nRequestState = kNoRequest;
    m_bRequestTickSet = false;
    if (m_restore == 1)
        RearmRequests();
    else
        DropRequests();
}

// The current fields go as well as the waiting ones. A push list left in m_vecTrace, for instance,
// would make SetTraceList ignore the same list after the start.
void CBaseService::DropRequests()
{
    m_vecTraceNew.clear();
    m_vecTrace.clear();
    m_nMinTickNew = m_nMinTick = 0;
    m_nTickNew = m_nTick = 0;
    m_histNew = HistRequest{};
    m_hist = HistRequest{};
    m_nDownCodeNew = m_nDownCode = 0;
    m_vecLinkedHist.clear();
    m_vecLinkedMinTick.clear();
    m_mapMultiHistNew.clear();
    m_mapMultiHist.clear();
    m_nMultiHistKindNew = m_nMultiHistKind = 0;
    m_vecMultiHistQueue.clear();
    m_vecListNew.clear();
    m_vecList.clear();
    m_nListCodeNew = m_nListCode = 0;
}

// Puts the last issued requests back into the waiting slots, but only where nothing newer waits.
// With 7 as the current min-tick code and 0 waiting, 7 is asked for again; with 9 waiting, 9
// stays. The linked queues and the multi-history queue keep their entries.
void CBaseService::RearmRequests()
{
    if (m_vecTraceNew.empty()) {
        m_vecTraceNew = m_vecTrace;
        m_nTraceValueNew = m_nTraceValue;
    }
    m_vecTrace.clear();
    if (m_nMinTickNew == 0)
        m_nMinTickNew = m_nMinTick;
    if (m_histNew.code == 0)
        m_histNew = m_hist;
    if (m_nTickNew == 0)
        m_nTickNew = m_nTick;
    if (m_mapMultiHistNew.empty()) {
        m_mapMultiHistNew = m_mapMultiHist;
        m_nMultiHistKindNew = m_nMultiHistKind;
    }
    if (m_vecListNew.empty()) {
        m_vecListNew = m_vecList;
        m_nListCodeNew = m_nListCode;
    }
    // Issues the first of the re-armed requests; the rest follow as each one finishes.
    FinishRequest();
}

// ---------------------------------------------------------------------------
// Partner markets and warrants

bool CBaseService::IsRealMktReady() const
{
    // No partner market (0) counts as ready, but one the catalogue does not find counts as not
    // ready. The setters that get false here store nothing, so the request is not made up for once
    // access arrives.
    if (!HasRealPartnerRule(m_nServiceID) || m_nRealMarket == 0)
        return true;
    const auto* real = m_context.catalogue->GetService(m_nRealMarket);
    return real && real->m_nAccess == 3;
}

bool CBaseService::IsChipMktRunning() const
{
    // Only services 3 and 4 depend on this partner. As above, 0 passes and a market not found in
    // the catalogue fails.
    if ((m_nServiceID != 3 && m_nServiceID != 4) || m_nChipMarket == 0)
        return true;
    const auto* chip = m_context.catalogue->GetService(m_nChipMarket);
    return chip && chip->m_bRunning;
}

bool CBaseService::IsFilteredWarrant(std::int32_t code) const
{
    if (m_nServiceID != 3 && m_nServiceID != 4)
        return false;
    const auto& settings = *m_context.settings;
    if (settings.GetProductID() != kProductRegional || !settings.IsWarrantFilterOn())
        return false;
    const auto label = GetStkInfo(code).label;
    // The length test also guards the reads of the first two characters below; an empty or short
    // label is never filtered.
    if (label.size() != 5 && label.size() != 6)
        return false;
    // For service 3, "02345" is filtered, while "01234" passes because of its second character.
    // Service 4 looks at the first character alone, so "712345" is filtered.
    if (m_nServiceID == 3)
        return label[0] == '0' && label[1] != '1';
    return label[0] == '7';
}
