// The self-upgrade: one object per process that checks, through the quote
// server that said hello first, whether the server lists newer files than
// "\LastFiles.xml" records, fetches them as node data segment by segment,
// stages them below TopDir with a manifest, asks the user, stops the host,
// installs the set with a journal (rolled back on any failure), starts the
// host again and ends the driver. A pending set is installed at start-up too.
//
// Nothing here authenticates the server's files: the protocol carries no
// signature. What is checked is that they arrive whole and as announced (sizes,
// segments, zip CRCs), that they stay inside the host's folder, and that the
// staged files are still the ones that were checked when they are installed.
//
// User-interface thread, except the blocking halves of the installation and
// the host stop, which run on a worker thread that reports back by queued calls.
#pragma once

#include "foundation/thread/CTimer.h"
#include "hostlink/driver/CLinkWindowSystem.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/CProgressThread.h"
#include "maintenance/IProgressDlg.h"
#include "maintenance/UpgradeFileList.h"
#include "maintenance/UpgradePeers.h"
#include "maintenance/UpgradeTypes.h"
#include "session/SessionPeers.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QObject;
struct NodeInfo;

// How an installation ended.
enum class InstallOutcome
{
    Installed,        // the set is in place
    NothingPending,   // no set whose files match waited
    LayoutRefused,    // the program folder is not the host's System folder; the set waits
    FailedBeforeStop, // a file could not be written beside its target; nothing changed, the set is dropped
    HostNotStopped,   // the host still ran after every attempt; nothing changed, the set waits
    RolledBack,       // a rename failed after the stop; every file is back, the set is dropped
                      // (or the driver's parts could not be stopped: nothing changed, the set waits)
    JobElsewhere,     // another job holds the program folder (another driver's upgrade, an archive's
                      // move-in); nothing changed, the set waits
    LockRefused,      // the upgrade's locks cannot be taken (a lock file not trusted, a user who may
                      // only read the folder); nothing changed, the set waits
};

class CUpgrade final : public IUpgrader, private IProgressHost
{
public:
    // The lock file of the upgrade's turn in the program folder (TakeTurn).
    static constexpr const char* kTurnLockFile = "UpgradeTurn.lock";
    // The 5 s countdown of an unattended download.
    class CUpgradeTimer : public CTimer
    {
    public:
        explicit CUpgradeTimer(CUpgrade& owner) : m_owner(&owner) {}
        void OnTimer() override;

        std::uint32_t m_startTick = 0; // 0: not begun
        std::int32_t m_delaySeconds = 0;
        CUpgrade* m_owner;
    };

    // The prompt after a download, on the next turn of the event loop.
    class CDownFinishedMsgTimer : public CTimer
    {
    public:
        explicit CDownFinishedMsgTimer(CUpgrade& owner) : m_owner(&owner) {}
        void OnTimer() override;

        CUpgrade* m_owner;
    };

    // Looks every second for an answer that is overdue.
    class CAnswerTimer : public CTimer
    {
    public:
        explicit CAnswerTimer(CUpgrade& owner) : m_owner(&owner) {}
        void OnTimer() override;

        CUpgrade* m_owner;
    };

    // Looks every second whether a failed download is due to be fetched again.
    class CRetryTimer : public CTimer
    {
    public:
        explicit CRetryTimer(CUpgrade& owner) : m_owner(&owner) {}
        void OnTimer() override;

        CUpgrade* m_owner;
    };

    static constexpr int kCountdownPeriodMs = 5000;
    static constexpr int kAnswerCheckMs = 1000;
    static constexpr int kMinDelaySeconds = 300;
    static constexpr int kDelaySpanSeconds = 3301; // 300 to 3600 seconds
    // A hello answer above this version starts the download at once.
    static constexpr int kCommVersion = 772;
    // The host's window message that asks it to close.
    static constexpr std::int32_t kCloseMessage = kWindowCloseMessage;

    // The process's upgrader, built on first use; the start-up gives it its peers.
    static CUpgrade& GetInstance();

    explicit CUpgrade(UpgradePeers peers = {});
    ~CUpgrade() override;
    CUpgrade(const CUpgrade&) = delete;
    CUpgrade& operator=(const CUpgrade&) = delete;

    // Replaces the peers (before use).
    void SetPeers(UpgradePeers peers);

    // --- the sessions' view (IUpgrader)
    int ServerId() const override { return m_serverId; }
    void SetServer(int serverId, int commVersion) override;
    int State() const override { return m_state; }
    void StartProgressThread() override;
    void RequestLastVersion() override;
    void OnReceiveLastVersion(std::string_view packet, int serverId) override;
    void OnReceiveData(std::string_view packet) override;
    void Reset() override;

    // --- check and download
    void StartDownload(bool withProgress);
    void RequestNextFile();
    void DownFinished();
    // The user's upgrade command (the download page's button).
    void Upgrade();
    // Gives up the current file when its answer is overdue (the answer timer).
    void CheckAnswerTimeOut();
    // Checks again once the wait after a download of which no file arrived
    // has passed (the retry timer): the versions it missed are fetched again.
    void CheckDownloadRetry();

    // --- installation
    // Something may wait for installation (class-level; changes nothing).
    static bool HasPendingUpgrade(const UpgradeFolders& folders);
    bool HasPendingUpgrade() const;
    // The older package: a journal left behind is rolled back, the program
    // folder's ".reg" files quarantined, and "WrenTrader.zip" staged into the
    // waiting set (or quarantined when it does not stage). The host is stopped
    // by UpgradeNewFile. Always 1.
    int UpgradeOldFile();
    // Installs the waiting set, blocking the calling (user-interface) thread
    // while an event loop runs. 1 when the host was stopped for it (the set is
    // installed or rolled back): the caller starts the host again and ends;
    // 0 when nothing changed and the host runs on.
    int UpgradeNewFile();
    // The same without blocking: `done` runs on this thread at the end. The
    // interactive form stops every part of the driver (StopAll) once the host
    // has ended, before any file changes.
    void UpgradeNewFileAsync(bool interactive, std::function<void(InstallOutcome)> done);
    bool IsInstalling() const { return m_installing; }

    // The start-up's part (modal start, before the main window): starts the
    // progress thread; when something is pending, the older package and then
    // the staged set are installed. True when start-up ends here (the host was
    // stopped for the set, whether it went in or was rolled back, and has been
    // started again); false when the driver starts as usual (then Reset ran).
    bool InstallAtStartup();

    // --- the host
    // Asks the host to close (message 16 to its windows, else SIGTERM), waits
    // the grace time, then checks up to 20 times, killing it while it runs.
    // 1 when it has ended. Any thread.
    int StopWrenTrader();
    // Starts the host again (once an installation stopped it, or after one).
    void ReStartWrenTrader();

    // The host's quit command and a vanished host are not obeyed while true:
    // a downloaded set is being installed or waits for the user's answer.
    bool HoldsQuit() const { return m_state == Downloaded; }

    const UpgradeFolders& Folders() const { return m_folders; }

    // --- members, as the Parts name them
    CUpgradeTimer m_upgradeTimer;
    CDownFinishedMsgTimer m_msgTimer;
    CAnswerTimer m_answerTimer;
    CRetryTimer m_retryTimer;
    std::int32_t m_serverId = 0;
    std::int32_t m_serverCommVersion = 0;
    std::int32_t m_state = Idle;
    std::map<std::int32_t, UpgradeFileInfo> m_serverFiles;
    std::vector<UpgradeFileInfo> m_downList;
    std::deque<UpgradeSegment> m_segments;
    std::int32_t m_curIndex = -1;
    std::unique_ptr<IProgressDlg> m_progressDlg;
    CProgressThread m_progressThread;
    FailedIdSet m_failed; // of the current download

private:
    // The upgrade's turn in the program folder: taken when a download ends
    // and held while its set is staged, waits for the user's answer and is
    // installed, so that another driver's upgrade leaves that set to this
    // one. Archives never look at it. It goes when its owner lets go; empty
    // when this driver had it already (the outer owner lets go). Nothing
    // while another driver has it (logged once).
    struct TurnReleaser
    {
        void operator()(platform::FolderLock* lock) const { lock->Release(); }
    };
    using Turn = std::unique_ptr<platform::FolderLock, TurnReleaser>;

    enum class Pending
    {
        None,
        List, // the segment list of the current file
        Data, // the first of m_segments
    };
    struct InstallJob;
    // The last component of the path of the answer m_pending waits for.
    std::uint16_t PendingNode() const;

    IUpgradeSettings& Settings();
    IPrompt& Prompt();
    IClock& Clock() const;
    CNodeManager& Store();
    void Notice(const std::string& text);
    // The text of `key` in section "Upgrade" as a box's text.
    CodedText Box(std::string_view key);
    // The text of `key` in section "Upgrade" filled with `values` (FillText),
    // in the table's page.
    std::string FillUpgradeText(std::string_view key, std::initializer_list<CodedText> values);

    void OnCountdownTick();
    void OnDownFinishedPrompt();
    void OnSegmentList(const NodeInfo& info, std::string_view data);
    void OnSegment(const NodeInfo& info, std::string_view data);
    // The current file failed before it arrived whole (no answer, answers
    // that do not fit, the store refused them): a later check fetches it again.
    void FailFile(const std::string& reason);
    // After a download that staged nothing: versions that did not arrive are
    // fetched again after a growing wait, those that arrived and were refused
    // are not fetched again by this run. True when a retry is due later.
    bool AfterFailedDownload();
    void RequestCurrent(int version);
    void ShowDownProgress(std::int32_t reached, std::int32_t total, std::int32_t step);
    bool ProgressShown() const;
    void CloseProgressDlg();

    void InstallInteractive(std::optional<Turn> turn = std::nullopt);
    // UpgradeNewFileAsync holding the upgrade's turn `turn` (none: taken here).
    void InstallAsync(bool interactive, std::function<void(InstallOutcome)> done, std::optional<Turn> turn);
    void OnInstalled(InstallOutcome outcome);
    void RunOnWorker(std::function<void()> work, std::function<void()> then);
    void InstallFirstHalf(InstallJob& job);
    void FinishInstall(const std::shared_ptr<InstallJob>& job);
    // The interactive installation's stop of every part of the driver, once
    // the host has ended; false (the job abandoned, nothing changed) when it fails.
    bool StopDriverForInstall(InstallJob& job);

    // IProgressHost
    std::unique_ptr<IProgressDlg> CreateProgressDlg() override;
    std::optional<UiRect> MainWindowRect() override;
    std::string LngText(std::string_view section, std::string_view key) override;

    // The upgrade's turn in the program folder (Turn).
    std::optional<Turn> TakeTurn(const char* what);
    // The job lock, held only while the upgrade writes: staging, the
    // package's staging at start and the installation. Another job (an
    // archive's move-in, another driver's upgrade) keeps this one's off.
    std::optional<CMaintenanceJob::Hold> TakeJob();

    UpgradePeers m_peers;
    UpgradeFolders m_folders;
    CMaintenanceJob m_job{CMaintenanceJob::WhenBusy::LookedAtLater};
    platform::FolderLock m_turnLock{kTurnLockFile};
    bool m_turnRefusalLogged = false;
    Turn m_turn;                        // while a staged set waits for the user's answer
    bool m_hostPeersTaken = false;      // the settings' host stop peers are filled in
    std::unique_ptr<QObject> m_context; // queued calls back to this thread
    std::thread m_worker;
    bool m_installing = false;
    bool m_hostStopped = false; // the last installation stopped the host
    bool m_restartDue = true;   // the start-up's restart follows an installation that stopped the host
    bool m_downFailed = false;  // the prompt timer tells the user that no file of the download came
    // Versions of which the whole file arrived and was refused (not a zip, a
    // path that escapes): not fetched again by this run.
    UpgradeVersions m_refusedThisRun;
    FailedIdSet m_notArrived; // of m_failed: the files that did not arrive whole
    // Versions of a download of which no file arrived: fetched again at the
    // first check from m_retryAtMs on; the wait doubles with each failed one.
    UpgradeVersions m_retryVersions;
    int m_failedDownloads = 0; // in a row
    std::int64_t m_retryAtMs = 0;

    // The file being fetched.
    Pending m_pending = Pending::None;
    std::int64_t m_requestTick = 0;
    std::int32_t m_storeVersion = 0;
    std::optional<std::int32_t> m_dataVersion; // the server's version of the file's data node
};
