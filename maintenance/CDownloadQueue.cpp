/*
 * Builds a queue of history requests, one entry per kind, service and code, and hands it to the
 * market services one entry at a time. StartDown fills the queue through AddDownOneMarketData and
 * starts the feed timer, whose ticks run OnTimer until the queue is empty, the last request is
 * settled and, for the regional product, the selected archives are closed. StopDown is the common
 * way out and resets the state for the next start. Two CAutoDownTimer objects start downloads by
 * themselves and share their m_autoState with the queue: StartDown reads it to choose the kinds,
 * and OnTimer moves it on when a download ends normally. The value of m_queueState decides which
 * calls take effect, so it has to be set before the steps that test it.
 */
#include "maintenance/CDownloadQueue.h"

#include "foundation/core/Clock.h"
#include "foundation/core/Reason.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "platform/LocalTime.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/HostSend.h"
#include "session/ProductIds.h"
#include "settings/CSettingsManager.h"

#include <algorithm>
#include <exception>

namespace {

// The kind flags in the order they are queued, with their kinds.
struct FlagKinds
{
    // Index into m_kinds; the kind beside it is what goes into the queue entries.
    int flag;
    std::int32_t kind;
};
// AddDownOneMarketData walks this table from top to bottom, so its order is the order in which one
// service's data is fetched. The chip kinds and kTWFgnData are missing here because they are
// queued separately, after these, and for the regional product alone.
constexpr FlagKinds kQueuedKinds[] = {
    {KindFlag::kTick, DownKind::kTick},   {KindFlag::kMin1, DownKind::kMin1},
    {KindFlag::kMin5, DownKind::kMin5},   {KindFlag::kDay, DownKind::kDay},
    {KindFlag::kSplit, DownKind::kSplit}, {KindFlag::kFina, DownKind::kFina},
};

// Whether the kind may be queued for the service (every rule that applies allows it).
bool IsKindAllowed(int serviceId, std::int32_t kind, std::int32_t product)
{
    // The rules are refusals tried in turn, and a kind that meets none of them is allowed. For
    // example, service 6 with kSplit passes the first three tests and is refused by noExtras,
    // while service 6 with kDay reaches the end and is accepted.
    const bool chip = kind == DownKind::kChip1 || kind == DownKind::kChip2 || kind == DownKind::kChip3;
    const bool splitOrFina = kind == DownKind::kSplit || kind == DownKind::kFina;
    if (serviceId >= 2050)
        return false;
    if ((serviceId == 515 || serviceId == 516) && kind != DownKind::kDay)
        return false;
    if (serviceId >= 11 && serviceId <= 32 && splitOrFina)
        return false;
    const bool noExtras = (serviceId >= 5 && serviceId <= 8) || (serviceId >= 36 && serviceId <= 45) ||
                          serviceId == 49 || serviceId == 50;
    if (noExtras && (splitOrFina || chip || kind == DownKind::kTWFgnData))
        return false;
    // For the regional product the chip kinds and the other kinds exclude each other by service:
    // 203 and 204 take nothing but chips, and the remaining services take no chips at all. So
    // kTWFgnData is refused for 203 and 204 too.
    if (product == kProductRegional) {
        if (serviceId == 203 || serviceId == 204)
            return chip;
        if (chip)
            return false;
    }
    return true;
}

// The regional orders of labels: the first group, the others, the last group,
// each in ascending byte order.
int LabelRank(int serviceId, const std::string& label)
{
    switch (serviceId) {
    case 3:
    case 4:
    case 203:
    case 204:
        // The size is tested before label[0] is read, so an empty label falls through to rank 1.
        // Worked cases: "TWA" gives 0, "1101" gives 1, "0050" gives 2, and "050" gives 2 because
        // its leading zero fails the first test.
        if (label.size() == 3 && label[0] != '0')
            return 0;
        if (label.size() >= 2 && label[0] == '0')
            return 2;
        return 1;
    case 5:
        return label.rfind("FIT", 0) == 0 ? 0 : 1;
    case 8:
        return label.rfind("TXO", 0) == 0 ? 0 : 1;
    default:
        // One rank for all labels leaves the plain byte order to decide.
        return 0;
    }
}

// The tick companion of a regional market service (0 none).
int TickCompanion(int serviceId)
{
    switch (serviceId) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
        // Service 3 gives 103 and service 8 gives 108. AddDownRequests queues ticks for such a
        // service only while the companion runs.
        return serviceId + 100;
    default:
        return 0;
    }
}

} // namespace

// Returns the text key of a kind, never null: an unknown kind gives an empty string, which
// GetKindText tests by its first character. The three chip kinds share one key, so hints and
// notices read the same for each of them.
const char* DownKindKey(std::int32_t kind)
{
    switch (kind) {
    case DownKind::kTick:
        return "Tick";
    case DownKind::kMin1:
        return "Min1";
    case DownKind::kMin5:
        return "Min5";
    case DownKind::kDay:
        return "Day";
    case DownKind::kSplit:
        return "Split";
    case DownKind::kFina:
        return "Fina";
    case DownKind::kChip1:
    case DownKind::kChip2:
    case DownKind::kChip3:
        return "Chip";
    case DownKind::kTWFgnData:
        return "TWFgnData";
    default:
        return "";
    }
}

// ---------------------------------------------------------------------------
// CAutoDownTimer

bool CAutoDownTimer::DoneToday() const
{
    // Comparing dates lets the mark lapse by itself at midnight. The test against 0 keeps "no
    // date" from matching a LocalDate() that failed and returned 0.
    return m_owner && m_doneDate != 0 && m_doneDate == m_owner->LocalDate();
}

// Stores the date rather than a flag, so nothing has to clear it the next day. Without an owner
// there is no date to take, and the mark becomes 0.
void CAutoDownTimer::SetDoneToday(bool done)
{
    m_doneDate = done && m_owner ? m_owner->LocalDate() : 0;
}

// Changes the state only; the timer itself is neither started nor stopped. Clearing the date
// allows another download on a day that already had one.
void CAutoDownTimer::Rearm()
{
    m_autoState = 0;
    m_doneDate = 0;
    m_bSkipTick = 1;
}

// Moves the automatic download through its states, at most one step per tick. State 0 starts a
// download, state 1 means one was started, and state 2 waits. The normal end is not detected here:
// CDownloadQueue::OnTimer sets state 2 when the queue has run empty.
void CAutoDownTimer::OnTimer()
{
    try {
        // While signed out nothing moves, not even the skip flag, so the skipped tick is the first
        // one after sign-in.
        if (!m_owner || !m_owner->Owner().IsSignedIn())
            return;
        if (m_bSkipTick) {
            m_bSkipTick = 0;
            return;
        }
        // The timer holds still while a download is active, whether it was started by hand or by a
        // timer. State 1 is therefore looked at again only after that download has ended.
        if (m_owner->QueueState() > 0)
            return;
        const int now = m_owner->LocalHourMinute();
        switch (m_autoState) {
        case 0:
            // Must be set before StartDown(1), which looks for a timer in state 1 to choose the
            // kinds.
            m_autoState = 1;
            // A download made before the configured time does not count as today's. With
            // m_startTime 1530, one started at 0900 leaves the date unset, so state 2 arms another
            // after 1530; one started at 1531 is marked and ends the day. The comparison is
            // strict, so 1530 itself is not yet past.
            if (!DoneToday() && now > m_startTime)
                SetDoneToday(true);
            m_owner->StartDown(1);
            break;
        case 1:
            // The download ended before its queue ran empty (stopped by the user
            // or by its services): today's is over, the next day's follows.
            LOG_LINE("the automatic download was stopped; it waits for the next day");
            // Marked even when the configured time is still ahead; otherwise state 2 would start
            // the download again later the same day. StartDown returning early, for instance
            // because nothing was chosen, leads here too on the next tick.
            SetDoneToday(true);
            m_autoState = 2;
            break;
        case 2:
            if (!DoneToday() && now > m_startTime)
                m_autoState = 0;
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("automatic download tick failed: %s", e.what());
    }
}

// ---------------------------------------------------------------------------
// CDownloadQueue: set-up

CDownloadQueue::CDownloadQueue(CSettingsManager& settings, SessionContext& session, IDownloadView& view,
                               IDownloadOwner& owner, IClock* clock)
    : m_settings(settings), m_session(session), m_view(view), m_owner(owner), m_clock(clock)
{
    // The owners are set before any timer can start, because the feed timer calls through m_owner
    // without testing it.
    m_feed.m_owner = this;
    m_autoHisTimer.m_owner = this;
    m_autoSplitTimer.m_owner = this;
    m_kinds = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
}

CDownloadQueue::~CDownloadQueue()
{
    // The timers hold a plain pointer to this object, so none may tick once its members are being
    // destroyed.
    m_feed.Stop();
    m_autoHisTimer.Stop();
    m_autoSplitTimer.Stop();
}

// Sets up both automatic downloads from the settings. With startTimers false the start times and
// states are still set, but nothing ticks until a timer is started elsewhere.
void CDownloadQueue::Init(bool startTimers)
{
    m_kinds = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
    if (IsProduct(kProductRegional))
        m_kinds = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    m_view.ShowKindBoxes(m_kinds);

    const bool his = m_settings.m_nAutoDownHisEnable != 0;
    const bool split = m_settings.m_nAutoDownSplitEnable != 0;
    if (his) {
        m_autoHisTimer.m_startTime = m_settings.m_nAutoDownHisTime;
        // The skip flag is still 1 here, so the first signed-in tick passes and the download
        // starts on the one after it.
        if (startTimers)
            m_autoHisTimer.Start(CAutoDownTimer::kPeriodMs);
    }
    if (split) {
        m_autoSplitTimer.m_startTime = m_settings.m_nAutoDownSplitTime;
        int period = CAutoDownTimer::kPeriodMs;
        // With both downloads enabled, the split one is parked as already done today and waiting
        // in state 2. It becomes due after its start time on a later day, so the two do not both
        // start at sign-in.
        if (his) {
            m_autoSplitTimer.SetDoneToday(true);
            m_autoSplitTimer.m_bSkipTick = 0;
            m_autoSplitTimer.m_autoState = 2;
            period = CAutoDownTimer::kSignInPeriodMs;
        }
        if (startTimers)
            m_autoSplitTimer.Start(period);
    }
}

// The pointers are used later from timer ticks and buttons, so the archives must stay alive until
// they are replaced here or this object is gone.
void CDownloadQueue::SetArchives(IArchiveDownload* f10, IArchiveDownload* month)
{
    m_f10Download = f10;
    m_monthDownload = month;
}

void CDownloadQueue::SetKinds(const DownloadKinds& kinds)
{
    // The flags are read again during a download, for services queued late and for the archive
    // tests, so a change in mid-run would mix two selections.
    if (m_queueState != QueueIdle)
        return;
    m_kinds = kinds;
    m_view.ShowKindBoxes(m_kinds);
}

int CDownloadQueue::LocalHourMinute() const
{
    const IClock& clock = m_clock ? *m_clock : SystemClock();
    const std::string text = platform::FormatLocalTime("%H%M", static_cast<std::time_t>(clock.NowSeconds()));
    // The digits are read as one decimal number: "0905" becomes 905. A failed format gives 0,
    // which is not later than any start time from 0 upwards, so it arms nothing.
    return text.empty() ? 0 : std::atoi(text.c_str());
}

int CDownloadQueue::LocalDate() const
{
    const IClock& clock = m_clock ? *m_clock : SystemClock();
    const std::string text =
        platform::FormatLocalTime("%Y%m%d", static_cast<std::time_t>(clock.NowSeconds()));
    // A failed format gives 0, the value that DoneToday treats as no date.
    return text.empty() ? 0 : std::atoi(text.c_str());
}

// ---------------------------------------------------------------------------
// Small helpers

bool CDownloadQueue::IsProduct(std::int32_t product) const
{
    return m_settings.GetProductID() == product;
}

// The session's catalogue must be set before any call that reaches this; the pointer is not
// tested.
CServiceCatalogue& CDownloadQueue::Catalogue() const
{
    return *m_session.catalogue;
}

// An id that the catalogue does not know counts as not running.
bool CDownloadQueue::IsServiceRunning(int serviceId) const
{
    const CBaseService* service = Catalogue().GetService(serviceId);
    return service && service->m_bRunning;
}

std::string CDownloadQueue::Text(std::string_view key) const
{
    return m_settings.FindLngText("DownloadDlg", key);
}

std::string CDownloadQueue::GetKindText(std::int32_t kind) const
{
    const char* key = DownKindKey(kind);
    return *key ? Text(key) : std::string();
}

void CDownloadQueue::SetProgress(int total)
{
    m_view.SetProgressRange(0, total);
}

// A reply that cannot be sent is logged and given up; the download goes on regardless.
void CDownloadQueue::SendHostReply(std::int32_t code, std::int32_t value)
{
    if (HostPayload::HostSenderOf(m_session).Send(
            HostMessage::Own(HostReply::Build(code, value), HostPost::Other())) == 0)
        LOG_LINE("host reply %d (%d) was dropped", code, value);
}

// Finds the automatic download whose state is 1, testing the history one before the split one.
// Null means that no enabled timer has a download in progress, as with one started by hand.
CAutoDownTimer* CDownloadQueue::RunningAutoTimer()
{
    if (m_settings.m_nAutoDownHisEnable && m_autoHisTimer.m_autoState == 1)
        return &m_autoHisTimer;
    if (m_settings.m_nAutoDownSplitEnable && m_autoSplitTimer.m_autoState == 1)
        return &m_autoSplitTimer;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Queue building

void CDownloadQueue::AddDownRequests(std::int32_t kind, int groupId, int serviceId)
{
    CServiceType* type = Catalogue().FindServiceType(groupId);
    if (!type)
        return;
    const std::int32_t product = m_settings.GetProductID();
    for (const auto& [id, owned] : type->m_mapService) {
        // A serviceId of 0 or less selects the whole group.
        if (!owned || (serviceId > 0 && id != serviceId))
            continue;
        if (!IsKindAllowed(id, kind, product))
            continue;
        CBaseService& service = *owned;
        // Products other than the regional one take the codes in the order of the service's own
        // map, without the warrant filter or the label order.
        if (product != kProductRegional) {
            for (const auto& [code, info] : service.m_mapStkInfo)
                m_downQueue.push_back({kind, id, code});
            continue;
        }
        if (kind == DownKind::kTick) {
            const int companion = TickCompanion(id);
            if (companion != 0 && !IsServiceRunning(companion))
                continue;
        }
        std::vector<std::pair<std::string, std::int32_t>> labels;
        for (const auto& [label, code] : service.m_mapLabelCode)
            if (!service.IsFilteredWarrant(code))
                labels.emplace_back(label, code);
        const int sid = id;
        // Ranks come first, byte order second. For service 3 the labels "0050", "1101" and "TWA"
        // are queued as "TWA", "1101", "0050".
        std::stable_sort(labels.begin(), labels.end(), [sid](const auto& a, const auto& b) {
            const int ra = LabelRank(sid, a.first), rb = LabelRank(sid, b.first);
            return ra != rb ? ra < rb : a.first < b.first;
        });
        for (const auto& [label, code] : labels)
            m_downQueue.push_back({kind, id, code});
    }
}

// Queues the ticked kinds of one service. StartDown calls it for each service of the ticked
// groups, and it can be called again while the download runs, for a service that becomes ready
// later. The set of queued services makes a repeated call harmless.
void CDownloadQueue::AddDownOneMarketData(int serviceId)
{
    try {
        LOG_LINE("Add down one market data, market = %d", serviceId);
        // Entries are taken only during a download, which is why StartDown sets QueueRunning
        // before it calls this.
        if (m_queueState <= 0)
            return;
        CBaseService* service = Catalogue().GetService(serviceId);
        if (!service || !service->m_bRunning || !m_view.IsServiceChecked(service->m_nTypeID) ||
            m_queuedServices.contains(serviceId))
            return;
        // Only a service whose code table has arrived counts as queued: one
        // still waiting for it is queued when the table comes.
        if (!service->m_bCodeTableLoaded)
            return;
        // Recorded even if the rules below yield no entry, so the service is not tried again in
        // this download unless RemoveDownRequests takes it out.
        m_queuedServices.insert(serviceId);

        const int group = service->m_nTypeID;
        for (const auto& [flag, kind] : kQueuedKinds)
            if (m_kinds[flag])
                AddDownRequests(kind, group, serviceId);
        if (IsProduct(kProductRegional)) {
            if (m_kinds[KindFlag::kChip])
                for (std::int32_t kind : {DownKind::kChip1, DownKind::kChip2, DownKind::kChip3})
                    AddDownRequests(kind, group, serviceId);
            if (m_kinds[KindFlag::kTWFgn])
                AddDownRequests(DownKind::kTWFgnData, group, serviceId);
        }

        // Counts what is waiting now, so entries already handed out drop from the total. With 40
        // entries left and 50 added the total is 90, and the bar starts again from 0.
        m_nTotal = static_cast<std::int32_t>(m_downQueue.size());
        SetProgress(m_nTotal);
        m_view.ShowProgress(true);

        // The archives start along with the queue as soon as service 3 or 4 is queued. If they are
        // not started here, the feed tries again once the queue is empty.
        if (serviceId == 3 || serviceId == 4)
            StartSelectedArchives("CDownloadDlg::AddDownOneMarketData");
    } catch (const std::exception& e) {
        LOG_ERROR("queueing service %d failed: %s", serviceId, e.what());
    }
}

// ---------------------------------------------------------------------------
// Archives (regional edition)

void CDownloadQueue::StartArchive(IArchiveDownload& archive, const char* file, const char* failedKey,
                                  const char* where)
{
    // With queue entries the progress bar belongs to them, so it is set up here only when there
    // are none.
    if (m_nTotal == 0) {
        m_view.SetProgressRange(0, 2);
        m_view.SetProgressPos(0);
    }
    archive.SetDownState(ArchiveRunning);
    // The file name brings its own leading slash, so the base URL is expected without a trailing
    // one.
    const std::string url = m_settings.m_strUrl + file;
    if (!archive.StartDownload(url, 60)) {
        // A start that fails ends the archive: the download does not wait for it.
        WriteErrorLog(FormatString("m_http.Download return false. URL=%s.", url.c_str()), __FILE__, where);
        LOG_LINE("m_http.Download return false. URL=%s.", url.c_str());
        archive.SetDownState(ArchiveEnded);
        m_view.SetStatusText(Text(failedKey));
    }
}

// Starts only idle archives. The feed calls this on every tick while it waits for them, and the
// idle test keeps a running, paused or ended one from being started again.
void CDownloadQueue::StartSelectedArchives(const char* where)
{
    if (m_f10Download && m_kinds[KindFlag::kF10] && m_f10Download->DownState() == ArchiveIdle)
        StartArchive(*m_f10Download, "/f10.zip", "DownF10ServerClose", where);
    if (m_monthDownload && m_kinds[KindFlag::kMonth] && m_monthDownload->DownState() == ArchiveIdle &&
        (IsServiceRunning(203) || IsServiceRunning(204)))
        StartArchive(*m_monthDownload, "/sandpiper.zip", "DownMonthServerClose", where);
}

// Tells whether the download still has to wait for an archive. Idle counts as open because a
// selected archive may not have been started yet; ended and complete ones no longer hold the
// download up.
bool CDownloadQueue::AnyArchiveSelectedAndOpen() const
{
    auto open = [](const IArchiveDownload* archive, bool selected) {
        if (!archive || !selected)
            return false;
        const std::int32_t state = archive->DownState();
        return state == ArchiveIdle || state == ArchiveRunning || state == ArchivePaused;
    };
    // The monthly archive is one to wait for only while service 203 or 204
    // runs: without them it can never start, and the download would not end.
    const bool monthSelected = m_kinds[KindFlag::kMonth] && (IsServiceRunning(203) || IsServiceRunning(204));
    return open(m_f10Download, m_kinds[KindFlag::kF10] != 0) || open(m_monthDownload, monthSelected);
}

// Relies on the numeric order of the archive states: ArchiveRunning and everything above it count
// as started.
bool CDownloadQueue::AnySelectedArchiveStarted() const
{
    auto started = [](const IArchiveDownload* archive, int flag) {
        return archive && flag && archive->DownState() >= ArchiveRunning;
    };
    return started(m_f10Download, m_kinds[KindFlag::kF10]) ||
           started(m_monthDownload, m_kinds[KindFlag::kMonth]);
}

// ---------------------------------------------------------------------------
// Start, pause, continue, stop

void CDownloadQueue::StartDown(int automatic)
{
    try {
        m_view.SetStatusText({});
        if (!m_owner.IsSignedIn()) {
            m_view.ShowMessage(m_settings.LngCoded("DownloadDlg", "MsgSignIn"), BoxIcon::Information);
            return;
        }
        // The running timer decides the kinds: the history download turns on ticks, minutes, days,
        // kFina and kSplit, while the split download leaves only kSplit of these. Both turn kF10
        // off. Flags not named here keep their values.
        if (automatic) {
            bool preset = false;
            if (m_settings.m_nAutoDownHisEnable && m_autoHisTimer.m_autoState == 1) {
                for (int flag :
                     {KindFlag::kTick, KindFlag::kMin1, KindFlag::kMin5, KindFlag::kDay, KindFlag::kFina})
                    m_kinds[flag] = 1;
                preset = true;
            } else if (m_settings.m_nAutoDownSplitEnable && m_autoSplitTimer.m_autoState == 1) {
                for (int flag :
                     {KindFlag::kTick, KindFlag::kMin1, KindFlag::kMin5, KindFlag::kDay, KindFlag::kFina})
                    m_kinds[flag] = 0;
                preset = true;
            }
            if (preset) {
                m_kinds[KindFlag::kSplit] = 1;
                m_kinds[KindFlag::kF10] = 0;
                // The preset has to reach the boxes, because the flags are read back from them
                // just below and would otherwise be lost.
                m_view.ShowKindBoxes(m_kinds);
            }
        }

        m_kinds = m_view.ReadKindBoxes();
        // Nothing to download is said as such, never as a download of nothing.
        if (!AnythingChosen()) {
            m_view.SetStatusText(Text("NothingChosen"));
            return;
        }
        // Set before the services are walked, since AddDownOneMarketData ignores calls while the
        // state is 0 or less.
        m_queueState = QueueRunning;
        m_view.EnableChoices(false);
        m_bEndNoticeGiven = false;

        for (const auto& [typeId, type] : Catalogue().Types()) {
            if (!type || typeId == CServiceType::kSystemGroup || !m_view.IsServiceChecked(typeId))
                continue;
            std::vector<int> ids;
            for (const auto& [id, service] : type->m_mapService)
                ids.push_back(id);
            for (int id : ids)
                AddDownOneMarketData(id);
        }

        // Counted again here because AddDownOneMarketData returns before its own count when a
        // service is not ready. If none was queued, the total of an earlier download would remain.
        m_nTotal = static_cast<std::int32_t>(m_downQueue.size());
        SetProgress(m_nTotal);
        m_view.SetProgressPos(0);

        const std::int32_t product = m_settings.GetProductID();
        if (product == 172 || product == 205)
            SendHostReply(kHostReplyDownloadNotice, 0);

        m_feed.Start(CFeedTimer::kPeriodMs);
        m_view.EnableStopButton(true);
        m_view.SetDownloadButtonText(Text("BtnPause"));
        m_view.ShowProgress(true);
    } catch (const std::exception& e) {
        LOG_ERROR("starting the download failed: %s", e.what());
    }
}

// Applies the same group tests as the loop in StartDown, so the two have to be changed together.
// It does not ask whether the services run or have their code tables.
bool CDownloadQueue::AnythingChosen() const
{
    if (std::none_of(m_kinds.begin(), m_kinds.end(), [](std::int32_t ticked) { return ticked != 0; }))
        return false;
    for (const auto& [typeId, type] : Catalogue().Types())
        if (type && typeId != CServiceType::kSystemGroup && m_view.IsServiceChecked(typeId) &&
            !type->m_mapService.empty())
            return true;
    return false;
}

// Keeps the queue and the last request, and stops only the feed. A request already handed to a
// service is not called back.
void CDownloadQueue::PauseDown()
{
    m_queueState = QueuePaused;
    m_view.SetDownloadButtonText(Text("BtnContinue"));
    m_view.SetStatusText(Text("DownPause"));
    m_feed.Stop();
    if (!IsProduct(kProductRegional))
        return;
    if (m_f10Download && m_f10Download->DownState() == ArchiveRunning) {
        m_f10Download->StopDownload(1);
        // Paused, not idle: the download still waits for the archive, StartSelectedArchives leaves
        // it alone, and ContinueDown finds it by this state.
        m_f10Download->SetDownState(ArchivePaused);
    } else if (m_monthDownload && m_monthDownload->DownState() == ArchiveRunning) {
        m_monthDownload->StopDownload(1);
        m_monthDownload->SetDownState(ArchivePaused);
    }
}

// Without sign-in the download stays paused and can be continued later. The feed goes on with the
// queue entry at which it stopped.
void CDownloadQueue::ContinueDown()
{
    if (!m_owner.IsSignedIn()) {
        m_view.ShowMessage(m_settings.LngCoded("DownloadDlg", "MsgSignIn"), BoxIcon::Information);
        return;
    }
    m_view.ShowProgress(true);
    m_queueState = QueueRunning;
    m_view.SetDownloadButtonText(Text("BtnPause"));
    m_feed.Start(CFeedTimer::kPeriodMs);
    if (!IsProduct(kProductRegional))
        return;
    // A paused archive is started through StartArchive again, so a failure ends it just as at a
    // first start.
    if (m_f10Download && m_f10Download->DownState() == ArchivePaused)
        StartArchive(*m_f10Download, "/f10.zip", "DownF10ServerClose", "CDownloadDlg::ContinueDown");
    if (m_monthDownload && m_monthDownload->DownState() == ArchivePaused)
        StartArchive(*m_monthDownload, "/sandpiper.zip", "DownMonthServerClose",
                     "CDownloadDlg::ContinueDown");
}

// One button serves three actions, chosen by the state. In any other state a press does nothing.
void CDownloadQueue::OnBtnDownload()
{
    switch (m_queueState) {
    case QueueIdle:
        StartDown(0);
        break;
    case QueueRunning:
        PauseDown();
        break;
    case QueuePaused:
        ContinueDown();
        break;
    default:
        break;
    }
}

// Ends a download from any state and clears what belongs to it. A second call returns at once
// because the state is idle by then. The automatic timers are left alone, which is how their own
// tick can tell an early stop from a normal end.
void CDownloadQueue::StopDown()
{
    try {
        if (m_queueState == QueueIdle)
            return;
        // Chosen before the state is reset and the queue cleared, since both decide the text.
        // Entries still waiting mean the download was cut short; an empty queue means it finished.
        const char* key = "DownFinished";
        if (m_queueState == QueueStoppedByServer)
            key = "DownStopByServer";
        else if (!m_downQueue.empty() && m_queueState > 0)
            key = "DownStopByUser";

        m_queueState = QueueIdle;
        // A completed archive counts as one item beside the queue entries counted by the feed.
        // Example: 120 entries and one archive are reported as 121.
        if (m_f10Download && m_kinds[KindFlag::kF10] && m_f10Download->DownState() == ArchiveComplete)
            ++m_nDownCount;
        if (m_monthDownload && m_kinds[KindFlag::kMonth] && m_monthDownload->DownState() == ArchiveComplete)
            ++m_nDownCount;
        m_view.SetStatusText(
            FillPlaceholders(Text(key), m_settings.LngPage(), {GbkText(std::to_string(m_nDownCount))}));

        if (IsProduct(kProductRegional)) {
            for (auto [archive, flag] :
                 {std::pair{m_f10Download, KindFlag::kF10}, std::pair{m_monthDownload, KindFlag::kMonth}}) {
                if (!archive || !m_kinds[flag] || archive->DownState() < ArchiveRunning)
                    continue;
                archive->StopDownload(1);
                // Unfinished and ended archives return to idle, the only state from which
                // StartSelectedArchives starts one. A complete archive keeps its state.
                if (archive->DownState() != ArchiveComplete)
                    archive->SetDownState(ArchiveIdle);
            }
        }

        m_view.EnableChoices(true);
        m_feed.Stop();
        m_downQueue.clear();

        // The last service's waiting request is dropped; one already sent stays
        // until its answer or its time-out ends it, so that the service never
        // sends a second request under an outstanding one.
        if (CBaseService* service = Catalogue().GetService(m_lastRequest.serviceId)) {
            // Both code and kind must match the last entry handed out, so a different request
            // waiting at the service is not dropped.
            if (service->m_nDownCodeNew > 0 && service->m_nDownCodeNew == m_lastRequest.code &&
                service->m_nDownKindNew == m_lastRequest.kind)
                service->m_nDownCodeNew = 0;
        }

        // Forgetting the services lets the next download queue them again.
        m_queuedServices.clear();
        m_lastRequest = DownRequest{};
        m_nDownCount = 0;

        m_view.SetDownloadButtonText(Text("BtnDownload"));
        m_view.EnableStopButton(false);
        m_view.ShowProgress(false);
    } catch (const std::exception& e) {
        LOG_ERROR("stopping the download failed: %s", e.what());
    }
}

// Takes a service's entries out of an active download, either of one kind or, with kind 0, of all
// kinds. The feed is stopped while the queue is edited and restarted only if the download is still
// running.
void CDownloadQueue::RemoveDownRequests(int serviceId, int kind)
{
    if (m_queueState <= 0)
        return;
    m_feed.Stop();
    const auto before = m_downQueue.size();
    std::erase_if(m_downQueue, [serviceId, kind](const DownRequest& entry) {
        return entry.serviceId == serviceId && (kind == 0 || entry.kind == kind);
    });
    // Total and queue shrink by the same number, so the position stays put: with total 100 and 60
    // waiting it is 40, and after removing 20 it is 80 - 40 = 40.
    m_nTotal -= static_cast<std::int32_t>(before - m_downQueue.size());
    // Only a full removal lets the service be queued again in this download; after losing a single
    // kind it still counts as queued.
    if (kind == 0)
        m_queuedServices.erase(serviceId);

    if (IsProduct(kProductRegional)) {
        // Narrower than AnyArchiveSelectedAndOpen: an idle archive has nothing to stop, so only
        // running and paused ones count.
        const bool archiveOpen = [this] {
            auto open = [](const IArchiveDownload* archive, int flag) {
                return archive && flag &&
                       (archive->DownState() == ArchiveRunning || archive->DownState() == ArchivePaused);
            };
            return open(m_f10Download, m_kinds[KindFlag::kF10]) ||
                   open(m_monthDownload, m_kinds[KindFlag::kMonth]);
        }();
        // The archives go on only while service 3 or 4 runs. When both are down they are stopped
        // and set to idle, which allows a new start should one of the services return during this
        // download.
        if (archiveOpen && !IsServiceRunning(3) && !IsServiceRunning(4)) {
            for (IArchiveDownload* archive : {m_f10Download, m_monthDownload}) {
                if (!archive)
                    continue;
                archive->StopDownload(1);
                archive->SetDownState(ArchiveIdle);
            }
            if (m_downQueue.empty()) {
                m_queueState = QueueStoppedByServer;
                StopDown();
                return;
            }
        }
    } else if (m_downQueue.empty()) {
        // Set just before StopDown so that it reports a stop by the server; StopDown itself then
        // returns the state to idle.
        m_queueState = QueueStoppedByServer;
        StopDown();
        return;
    }
    // A paused download stays paused, and ContinueDown starts its feed later. For the regional
    // product an empty queue can get this far, and the next tick decides how the download ends.
    if (m_queueState == QueueRunning)
        m_feed.Start(CFeedTimer::kPeriodMs);
}

// ---------------------------------------------------------------------------
// The feed

bool CDownloadQueue::IsRequestOutstanding(const DownRequest& request) const
{
    const CBaseService* service = Catalogue().GetService(request.serviceId);
    if (!service || !service->m_bRunning)
        return false;
    if (service->m_nDownCodeNew > 0 && service->m_nDownCodeNew == request.code &&
        service->m_nDownKindNew == request.kind)
        return true; // not yet taken
    return service->m_nRequestState == CBaseService::kDownRequest && service->m_nDownCode == request.code &&
           service->m_nDownKind == request.kind;
}

// Logs that one kind of one service is done. Nothing is logged if the service has stopped, has no
// group, or the kind has no text.
void CDownloadQueue::NoticeCompletion(const DownRequest& request)
{
    const CBaseService* service = Catalogue().GetService(request.serviceId);
    if (!service || !service->m_bRunning)
        return;
    const CServiceType* type = service->Type();
    const CodedText kindText(GetKindText(request.kind), m_settings.LngPage());
    if (!type || kindText.bytes.empty())
        return;
    const std::int32_t product = m_settings.GetProductID();
    const CodePage page = m_settings.LngPage();
    std::string text;
    // These two products use a text without the group name, so it takes two values instead of
    // three. Each value carries its code page, as the names and the language texts need not share
    // one.
    if (product == kProductRegional || product == kProductNoServerList)
        text = FillPlaceholders(Text("DownOneFinishedForTW"), page, {GbkText(service->m_strName), kindText});
    else
        text = FillPlaceholders(Text("DownOneFinished"), page,
                                {GbkText(type->m_strTypeName), GbkText(service->m_strName), kindText});
    m_settings.ShowLog(text);
}

// Each tick does one step: it hands out at most one entry, or checks whether the download can end.
// An exception is logged, and the next tick tries again from the state that is left.
void CDownloadQueue::OnTimer()
{
    try {
        if (m_queueState < 0) {
            StopDown();
            return;
        }
        // The feed runs only while the download runs.
        if (m_queueState != QueueRunning)
            return;
        if (!m_downQueue.empty()) {
            if (!m_owner.IsSignedIn()) {
                StopDown();
                return;
            }
            const DownRequest head = m_downQueue.front();
            CBaseService* service = Catalogue().GetService(head.serviceId);
            // The head waits until its service has taken the request before it, so a service holds
            // at most one waiting request and the order of the queue is kept.
            if (!service || service->m_nDownCodeNew > 0)
                return;
            const StkInfo info = service->GetStkInfo(head.code);
            m_view.SetStatusText(
                FillPlaceholders(Text("DownloadHint"), m_settings.LngPage(),
                                 {CodedText(info.name, service->StockNamePage()), GbkText(info.label),
                                  CodedText(GetKindText(head.kind), m_settings.LngPage())}));
            // Computed before the head is removed, so the bar shows the entries handed out
            // earlier: the first of 100 gives 100 - 100 = 0.
            m_view.SetProgressPos(m_nTotal - static_cast<int>(m_downQueue.size()));
            service->AddDownRequest(head.code, head.kind);
            // Entries of one kind and service stand together, so a change of either closes a run.
            // With (Tick, service 3) last and (Min1, service 3) now, the notice is for the ticks.
            // Service 0 and kind -1 stand for no earlier entry.
            if ((m_lastRequest.serviceId != 0 && m_lastRequest.serviceId != head.serviceId) ||
                (m_lastRequest.kind != -1 && m_lastRequest.kind != head.kind))
                NoticeCompletion(m_lastRequest);
            m_lastRequest = head;
            // A new entry means a run whose closing notice is still to come.
            m_bEndNoticeGiven = false;
            m_downQueue.erase(m_downQueue.begin());
            ++m_nDownCount;
            return;
        }

        // The queue is empty: the last entry is taken and answered (or timed
        // out) before the download ends, so that it is fetched too.
        if (m_lastRequest.serviceId != 0 && IsRequestOutstanding(m_lastRequest))
            return;

        // Done before StopDown, so the timer's next tick finds state 2 and does not take the end
        // for an early stop.
        if (CAutoDownTimer* timer = RunningAutoTimer())
            timer->m_autoState = 2;
        // The last run has no following entry to trigger its notice. The flag keeps it to one,
        // since this point is reached on every tick while archives are still loading.
        if (m_lastRequest.serviceId != 0 && m_lastRequest.kind != -1 && !m_bEndNoticeGiven) {
            NoticeCompletion(m_lastRequest);
            m_bEndNoticeGiven = true;
        }

        if (IsProduct(kProductRegional)) {
            if (AnyArchiveSelectedAndOpen()) {
                if (IsServiceRunning(3) || IsServiceRunning(4)) {
                    StartSelectedArchives("CDownloadDlg::OnTimer");
                    const bool f10 = m_f10Download && m_f10Download->DownState() == ArchiveRunning;
                    const bool month = m_monthDownload && m_monthDownload->DownState() == ArchiveRunning;
                    // If both archives are loading, the monthly one is named.
                    if (month)
                        m_view.SetStatusText(Text("DowningMonth"));
                    else if (f10)
                        m_view.SetStatusText(Text("DowningF10"));
                    std::int64_t expected = 0, received = 0;
                    for (const IArchiveDownload* archive : {m_f10Download, m_monthDownload}) {
                        if (!archive)
                            continue;
                        expected += archive->ExpectedBytes();
                        received += archive->ReceivedBytes();
                    }
                    // Until a size is known the bar is left as it is. Both figures are sums over
                    // the two archives and are capped to fit an int: 3000000000 expected bytes
                    // become 2147483647.
                    if (expected > 0) {
                        m_view.SetProgressRange(
                            0, static_cast<int>(std::min<std::int64_t>(expected, INT32_MAX)));
                        m_view.SetProgressPos(static_cast<int>(std::min<std::int64_t>(received, INT32_MAX)));
                    }
                    // Returns without stopping, so the download stays running and the next tick
                    // looks at the archives again.
                    return;
                }
                // Services 3 and 4 are both down. If a selected archive had been started, the end
                // is reported as a stop by the server; otherwise as finished.
                if (AnySelectedArchiveStarted())
                    m_queueState = QueueStoppedByServer;
                StopDown();
                return;
            }
            StopDown();
            return;
        }
        StopDown();
        // Sent only when the queue has run empty by itself, and after StopDown has set the state
        // to idle. A stop by button sends nothing here.
        SendHostReply(kHostReplyDownloading, 2);
    } catch (const std::exception& e) {
        LOG_ERROR("download feed failed: %s", e.what());
    }
}

// ---------------------------------------------------------------------------
// The page's other operations

void CDownloadQueue::FillServiceList()
{
    m_view.FillServiceList();
}

// Restarts one timer, the history one if both are enabled, at the shorter sign-in period. Rearm
// makes it skip a tick, so its download starts on the second signed-in tick, about 10 seconds
// later. The start time is the one that Init stored.
void CDownloadQueue::StartAutoDownTimers()
{
    CAutoDownTimer* timer = nullptr;
    if (m_settings.m_nAutoDownHisEnable)
        timer = &m_autoHisTimer;
    else if (m_settings.m_nAutoDownSplitEnable)
        timer = &m_autoSplitTimer;
    if (!timer)
        return;
    timer->Stop();
    timer->Rearm();
    timer->Start(CAutoDownTimer::kSignInPeriodMs);
}

// Rearms the timers as well as stopping. With StopDown alone, a timer in state 1 would see an
// early stop and mark today as done; rearmed, it starts a download again after its skipped tick.
void CDownloadQueue::ResetAndStop()
{
    if (m_settings.m_nAutoDownHisEnable)
        m_autoHisTimer.Rearm();
    if (m_settings.m_nAutoDownSplitEnable)
        m_autoSplitTimer.Rearm();
    StopDown();
}

void CDownloadQueue::OnBtnLatestNotice()
{
    try {
        if (!m_session.store) {
            LOG_ERROR("no node store: the latest notice is not read");
            return;
        }
        CNodeManager& store = *m_session.store;
        const NodePath path{2, 99, 1};
        std::string text;
        NodeInfo info{};
        // Any value other than 2 lets the loop begin; 2 is the result that counts as a complete
        // read.
        int result = 0;
        // The store normally completes the read at once; a few tries bound it.
        for (int i = 0; i < kNoticeReadTries && result != 2; ++i) {
            std::string part;
            result = store.getDataByPath(path, info, part, -1, 0);
            // Each try adds its part to what came before. After the last try the text is shown
            // even if it is incomplete, and the log records that.
            text += part;
        }
        if (result != 2)
            LOG_LINE("the latest notice could not be read whole after %d tries", kNoticeReadTries);
        m_owner.ShowAdPopup(text);
    } catch (const std::exception& e) {
        LOG_ERROR("reading the latest notice failed: %s", e.what());
    }
}
