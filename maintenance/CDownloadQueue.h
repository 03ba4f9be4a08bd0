// The download page's work without its widgets: the queue of history
// downloads that a 10 ms feed hands to the market services one entry at a
// time, the two automatic downloads of the special rules, and the regional
// edition's archive starts, pauses and stops. The page (app/CDownloadDlg)
// shows it through IDownloadView; the services reach it as the sessions'
// download page (IDownloadPage). User-interface thread only; nothing is locked.
#pragma once

#include "foundation/thread/CTimer.h"
#include "maintenance/DownloadTypes.h"
#include "session/SessionPeers.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CBaseService;
class CDownloadQueue;
class CServiceCatalogue;
class CSettingsManager;
class IClock;

// One automatic download: armed (0), running its download (1), waiting for
// its next day (2). The day of the last download made after the configured
// time is kept as a date, so that a day boundary passed while signed out or
// busy is never missed.
class CAutoDownTimer : public CTimer
{
public:
    static constexpr int kPeriodMs = 15000;
    static constexpr int kSignInPeriodMs = 5000;

    // Each period; public so that tests play the time.
    void OnTimer() override;
    // Today's download after the configured time has been made.
    bool DoneToday() const;
    // Marks today's download as made (or not).
    void SetDoneToday(bool done);
    // Arms the timer: state 0, not done, the next tick skipped.
    void Rearm();

    std::int32_t m_doneDate = 0; // yyyymmdd of the last download after the time; 0 none
    std::uint8_t m_bSkipTick = 1;
    std::int32_t m_startTime = 0; // hour * 100 + minute
    std::int32_t m_autoState = 0;
    CDownloadQueue* m_owner = nullptr;
};

class CDownloadQueue : public IDownloadPage
{
public:
    // The feed timer: window timer 0 of the page, every 10 ms while running.
    class CFeedTimer : public CTimer
    {
    public:
        static constexpr int kPeriodMs = 10;
        CDownloadQueue* m_owner = nullptr;

    protected:
        void OnTimer() override { m_owner->OnTimer(); }
    };

    // The services, their store and the host link are those of `session`;
    // `settings` holds the automatic downloads' rules, the texts and the
    // product. `clock` gives the local time of the automatic downloads (null:
    // the system's).
    CDownloadQueue(CSettingsManager& settings, SessionContext& session, IDownloadView& view,
                   IDownloadOwner& owner, IClock* clock = nullptr);
    ~CDownloadQueue() override;
    CDownloadQueue(const CDownloadQueue&) = delete;
    CDownloadQueue& operator=(const CDownloadQueue&) = delete;

    // The page's initialisation: the initial kind flags of the product, the
    // automatic timers of the special rules (started unless `startTimers` is false).
    void Init(bool startTimers = true);
    // The regional edition's archive downloads (not owned; null: none).
    void SetArchives(IArchiveDownload* f10, IArchiveDownload* month);

    // --- the queue's operations
    void StartDown(int automatic);
    void PauseDown();
    void ContinueDown();
    void StopDown();
    void OnBtnDownload();
    void AddDownOneMarketData(int serviceId) override;
    void AddDownRequests(std::int32_t kind, int groupId, int serviceId);
    void RemoveDownRequests(int serviceId, int kind) override;
    // The feed timer's work.
    void OnTimer();

    // --- the page's other operations
    void FillServiceList() override;
    void StartAutoDownTimers() override;
    void ResetAndStop();
    // The common service's text node {2, 99, 1} to the advertisement pop-up.
    void OnBtnLatestNotice();
    // The text of a kind in section "DownloadDlg"; empty for an unknown kind.
    std::string GetKindText(std::int32_t kind) const;

    // --- state the page and the host commands read
    std::int32_t QueueState() const { return m_queueState; }
    bool IsFeedRunning() const { return m_feed.IsRunning(); }
    const DownloadKinds& Kinds() const { return m_kinds; }
    // Sets the flags (host requests 1003/1004) and shows them; only while idle.
    void SetKinds(const DownloadKinds& kinds);
    CSettingsManager& Settings() const { return m_settings; }
    IDownloadOwner& Owner() const { return m_owner; }
    IDownloadView& View() const { return m_view; }
    // The local time as hour * 100 + minute, and the date as yyyymmdd.
    int LocalHourMinute() const;
    int LocalDate() const;

    // --- members by role (the Parts' names)
    DownloadKinds m_kinds{};
    std::int32_t m_queueState = QueueIdle;
    std::vector<DownRequest> m_downQueue;
    std::int32_t m_nTotal = 0;
    std::int32_t m_nDownCount = 0;
    std::set<std::int32_t> m_queuedServices;
    DownRequest m_lastRequest;
    CAutoDownTimer m_autoHisTimer;
    CAutoDownTimer m_autoSplitTimer;
    IArchiveDownload* m_f10Download = nullptr;
    IArchiveDownload* m_monthDownload = nullptr;
    // How often the latest-notice button reads the store before giving up.
    static constexpr int kNoticeReadTries = 4;

private:
    bool IsProduct(std::int32_t product) const;
    bool IsServiceRunning(int serviceId) const;
    // The completion notice for the run of (kind, service).
    void NoticeCompletion(const DownRequest& request);
    // Whether the service has not yet taken or not yet finished the request.
    bool IsRequestOutstanding(const DownRequest& request) const;
    // Starts one archive (F10 or monthly) from the base URL; `where` names the caller.
    void StartArchive(IArchiveDownload& archive, const char* file, const char* failedKey, const char* where);
    // Step 5 of AddDownOneMarketData and step 3 of the feed's empty queue.
    void StartSelectedArchives(const char* where);
    // A kind of data and a service with markets are ticked (m_kinds read).
    bool AnythingChosen() const;
    bool AnyArchiveSelectedAndOpen() const;
    bool AnySelectedArchiveStarted() const;
    void SetProgress(int total);
    std::string Text(std::string_view key) const;
    CServiceCatalogue& Catalogue() const;
    void SendHostReply(std::int32_t code, std::int32_t value);
    CAutoDownTimer* RunningAutoTimer();

    CSettingsManager& m_settings;
    SessionContext& m_session;
    IDownloadView& m_view;
    IDownloadOwner& m_owner;
    IClock* m_clock;
    CFeedTimer m_feed;
    bool m_bEndNoticeGiven = false;
};
