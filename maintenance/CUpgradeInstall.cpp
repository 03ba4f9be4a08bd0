// The end of a download (staging and the prompt), the installation and the
// host's stop and restart.
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/Prompt.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CNodeManager.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/CUpgradeInstaller.h"
#include "maintenance/CUpgradeSet.h"
#include "maintenance/CUpgradeStaging.h"
#include "platform/FolderHandle.h"
#include "platform/QueuedCall.h"
#include "session/SessionTools.h"
#include "settings/HostControlPeers.h"

#include <QEventLoop>
#include <QObject>
#include <algorithm>
#include <exception>

namespace {

using platform::EntryType;
using platform::FileError;
using platform::FolderHandle;

const char* OutcomeName(InstallOutcome outcome)
{
    switch (outcome) {
    case InstallOutcome::Installed:
        return "installed";
    case InstallOutcome::NothingPending:
        return "nothing waits";
    case InstallOutcome::LayoutRefused:
        return "the folders are not laid out for it";
    case InstallOutcome::FailedBeforeStop:
        return "failed before the host was stopped";
    case InstallOutcome::HostNotStopped:
        return "the host could not be stopped";
    case InstallOutcome::JobElsewhere:
        return "another job holds the program folder (another driver's upgrade, or an archive's move-in); "
               "nothing changed, the set waits";
    case InstallOutcome::LockRefused:
        return "the upgrade's locks of the program folder cannot be taken; nothing changed, the set waits";
    case InstallOutcome::RolledBack:
    default:
        return "failed after the host was stopped; everything put back";
    }
}

// Everything a new reader gets of the node, read until complete or nothing
// more comes (at most `limit` bytes, a bounded number of reads).
std::string ReadWholeNode(CNodeManager& store, const NodePath& path, std::int32_t limit)
{
    NodeInfo reader{-1, 0, 0, 0, 0};
    std::string all;
    std::string piece;
    for (int i = 0; i < 1 << 16; ++i) {
        piece.clear();
        const int rc = store.getDataByPath(path, reader, piece, -1, 0);
        if (piece.empty())
            break;
        if (all.empty())
            all = std::move(piece);
        else
            all += piece;
        if (rc == CBaseNode::kComplete || all.size() >= static_cast<std::size_t>(std::max(limit, 0)))
            break;
    }
    return all;
}

} // namespace

struct CUpgrade::InstallJob
{
    bool interactive = false;
    std::function<void(InstallOutcome)> done;
    std::unique_ptr<CUpgradeInstaller> installer;
    std::optional<InstallOutcome> outcome;
    bool hostStopped = false;
    UpgradeVersions versions; // what installing the set records
    // Held from the start to the end of the installation, given up at its
    // end or whenever the job goes, however it ends.
    CUpgrade::Turn turn;
    CMaintenanceJob::Hold hold;
};

// --- the end of a download ------------------------------------------------

std::optional<CUpgrade::Turn> CUpgrade::TakeTurn(const char* what)
{
    if (m_turnLock.Held())
        return Turn();
    switch (m_turnLock.TakeAlone(m_folders.appDir)) {
    case platform::FolderLock::Take::Alone:
        m_turnRefusalLogged = false;
        return Turn(&m_turnLock);
    case platform::FolderLock::Take::HeldElsewhere:
        if (!m_turnRefusalLogged)
            LOG_LINE("another driver upgrades the program folder %s (its set is staged, waits for its user's "
                     "answer or is installed): %s is left to it",
                     m_folders.appDir.c_str(), what);
        m_turnRefusalLogged = true;
        return std::nullopt;
    case platform::FolderLock::Take::Failed:
    default:
        LOG_ERROR("the upgrade's lock of the program folder %s cannot be taken (%s): %s does not run",
                  m_folders.appDir.c_str(), m_turnLock.Error().c_str(), what);
        return std::nullopt;
    }
}

std::optional<CMaintenanceJob::Hold> CUpgrade::TakeJob()
{
    return m_job.Claim(m_folders.appDir, "the upgrade");
}

void CUpgrade::DownFinished()
{
    try {
        auto turn = TakeTurn("the download's staging");
        auto hold = turn ? TakeJob() : std::nullopt;
        if (!hold) {
            // Left to the holder (whose set the next check finds waiting), or
            // not done without the locks (each logged why): nothing is staged.
            for (const auto& file : m_downList) {
                Store().delData(UpgradeFilePath(file.ID, kUpgradeFileData));
                Store().delData(UpgradeFilePath(file.ID, kUpgradeSegmentList));
            }
            CloseProgressDlg();
            m_state = Idle;
            return;
        }
        CUpgradeSet set(m_folders);
        // A set that already waits (checked, strays quarantined) takes the new files in.
        UpgradeManifest manifest = set.Verify().value_or(UpgradeManifest{});
        CUpgradeStaging staging(m_folders);
        bool staged = false;
        for (const auto& file : m_downList) {
            if (m_failed.count(file.ID))
                continue;
            const NodePath dataPath = UpgradeFilePath(file.ID, kUpgradeFileData);
            std::string bytes = ReadWholeNode(Store(), dataPath, file.Size);
            Store().delData(dataPath);
            Store().delData(UpgradeFilePath(file.ID, kUpgradeSegmentList));
            if (bytes.empty()) {
                m_failed.insert(file.ID);
                m_notArrived.insert(file.ID);
                LOG_ERROR("upgrade node data is empty. id: %d.", file.ID);
                continue;
            }
            if (bytes.size() != static_cast<std::size_t>(file.Size)) {
                m_failed.insert(file.ID);
                m_notArrived.insert(file.ID);
                LOG_ERROR("upgrade file %d (%s) holds %zu bytes, not its size %d", file.ID,
                          LogHead(file.Name).c_str(), bytes.size(), file.Size);
                continue;
            }
            if (ProgressShown())
                m_progressDlg->SetText(FillUpgradeText("DownProcess", {GbkText(file.Name)}));
            std::string why;
            auto target = ResolveUpgradePath(file.Path, m_folders.AppName(), &why);
            std::vector<StagedFile> files;
            if (!target || !staging.StageArchive(std::move(bytes), *target, files, &why)) {
                m_failed.insert(file.ID);
                LOG_ERROR("upgrade file %d (%s) is not staged: %s", file.ID, LogHead(file.Name).c_str(),
                          why.c_str());
                continue;
            }
            for (auto& one : files)
                manifest.Put(std::move(one));
            staged = true;
        }

        // Installing the set records the server's versions, a failed file's
        // one lower, so that the next check fetches it again.
        manifest.lastFiles.clear();
        for (const auto& [id, info] : m_serverFiles)
            manifest.lastFiles[id] = m_failed.count(id) ? info.Version - 1 : info.Version;

        // Every file failed: what did not arrive is fetched again later, what
        // arrived and was refused is not fetched again by this run.
        const bool retry = !staged && AfterFailedDownload();
        if (staged) {
            m_retryVersions.clear();
            m_failedDownloads = 0;
            m_retryTimer.Stop();
        }
        std::string why;
        const bool waits = (staged || !manifest.Empty()) && set.WriteManifest(manifest, &why);
        // The set is written: the job lock goes before the user is asked.
        hold.reset();
        if (!waits) {
            LOG_ERROR("no file of the upgrade waits for installation%s%s", why.empty() ? "" : ": ",
                      why.c_str());
            // Waiting for the retry, a later check may start again.
            m_state = retry ? Idle : RestartDeclined;
            // The user is told once, on the next turn of the event loop; a
            // retry that fails again is only logged.
            if (m_failedDownloads > 1) {
                CloseProgressDlg();
                return;
            }
            m_downFailed = true;
            m_msgTimer.m_owner = this;
            m_msgTimer.Start(1);
            return;
        }
        m_state = Downloaded;
        // The turn stays with the set while it waits for the user's answer.
        if (*turn)
            m_turn = std::move(*turn);
        m_msgTimer.m_owner = this;
        m_msgTimer.Start(1);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        m_state = RestartDeclined;
    }
}

bool CUpgrade::AfterFailedDownload()
{
    bool missed = false;
    for (const auto& file : m_downList) {
        UpgradeVersions& into = m_notArrived.count(file.ID) ? m_retryVersions : m_refusedThisRun;
        into[file.ID] = std::max(into[file.ID], file.Version);
        missed = missed || m_notArrived.count(file.ID) != 0;
    }
    if (!missed)
        return false;
    ++m_failedDownloads;
    std::int64_t wait = UpgradeLimits::kFirstRetryMs;
    for (int i = 1; i < m_failedDownloads && wait < UpgradeLimits::kLongestRetryMs; ++i)
        wait *= 2;
    wait = std::min(wait, UpgradeLimits::kLongestRetryMs);
    m_retryAtMs = Clock().TickMs() + wait;
    m_retryTimer.Start(kAnswerCheckMs);
    LOG_ERROR("%d download(s) of the upgrade in a row brought no file whole; it is fetched again in %lld s",
              m_failedDownloads, static_cast<long long>(wait / 1000));
    return true;
}

void CUpgrade::CDownFinishedMsgTimer::OnTimer()
{
    Stop();
    m_owner->OnDownFinishedPrompt();
}

void CUpgrade::OnDownFinishedPrompt()
{
    // Whatever the answer, and should anything fail, the turn goes with this call
    // unless the installation takes it on.
    Turn turn = std::move(m_turn);
    try {
        if (m_downFailed) {
            m_downFailed = false;
            CloseProgressDlg();
            Prompt().ShowMessage(Box("ReStartFailure"));
            return;
        }
        if (ProgressShown()) {
            Prompt().ShowMessage(Box("MsgDowned"));
        } else if (!Prompt().AskYesNo(Box("MsgResetHint"))) {
            // The set waits for the user's command or the next start.
            m_state = RestartDeclined;
            return;
        }
        CloseProgressDlg();
        // The installation needs no server: what it installs is on disk.
        InstallInteractive(std::move(turn));
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        m_state = RestartDeclined;
    }
}

void CUpgrade::InstallInteractive(std::optional<Turn> turn)
{
    InstallAsync(
        true, [this](InstallOutcome outcome) { OnInstalled(outcome); }, std::move(turn));
}

void CUpgrade::OnInstalled(InstallOutcome outcome)
{
    try {
        switch (outcome) {
        case InstallOutcome::Installed:
            // Every part of the driver was stopped before the files changed.
            Settings().ReStartWrenTrader();
            if (m_peers.ui)
                m_peers.ui->Quit();
            return;
        case InstallOutcome::RolledBack:
            if (m_hostStopped)
                Settings().ReStartWrenTrader();
            Prompt().ShowMessage(Box("ReStartFailure"));
            if (m_peers.ui)
                m_peers.ui->Quit();
            return;
        case InstallOutcome::FailedBeforeStop:
            m_state = RestartDeclined;
            Prompt().ShowMessage(Box("ReStartFailure"));
            if (Settings().HasServer(m_serverId))
                Settings().StopServer(m_serverId);
            return;
        case InstallOutcome::JobElsewhere:
        case InstallOutcome::LockRefused:
            // The set waits: the next check finds it (or the other driver's installation).
            m_state = RestartDeclined;
            return;
        default:
            // Nothing changed: the driver runs on and obeys the host's quit again.
            m_state = RestartDeclined;
            if (Settings().HasServer(m_serverId))
                Settings().StopServer(m_serverId);
            return;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// --- the installation -----------------------------------------------------

bool CUpgrade::HasPendingUpgrade(const UpgradeFolders& folders)
{
    return CUpgradeSet::HasPending(folders);
}

bool CUpgrade::HasPendingUpgrade() const
{
    return HasPendingUpgrade(m_folders);
}

int CUpgrade::UpgradeOldFile()
{
    try {
        auto hold = TakeJob();
        if (!hold)
            return 1; // the installation that follows leaves the set to the other job too
        CUpgradeInstaller::RecoverJournal(m_folders);
        CUpgradeSet set(m_folders);
        set.QuarantineRegistryFiles();
        FileError error;
        auto app = FolderHandle::Open(m_folders.appDir, &error);
        if (!app || app->Stat(UpgradeFolders::kPackage).type == EntryType::Missing)
            return 1;
        UpgradeManifest manifest = set.Verify().value_or(UpgradeManifest{});
        auto bytes = ReadFileWhole(*app, UpgradeFolders::kPackage, UpgradeLimits::kMaxFileSize, &error);
        std::vector<StagedFile> files;
        std::string why = error.text;
        // Its entries name places below the host's folder.
        if (!bytes || !CUpgradeStaging(m_folders).StageArchive(std::move(*bytes), {}, files, &why)) {
            set.QuarantineProgramFile(UpgradeFolders::kPackage, "the package does not stage: " + why);
            return 1;
        }
        for (auto& one : files)
            manifest.Put(std::move(one));
        if (!set.WriteManifest(manifest, &why)) {
            LOG_ERROR("%s", why.c_str());
            return 1;
        }
        if (!app->Remove(UpgradeFolders::kPackage, &error))
            LOG_ERROR("delete file %s failed. last error %d: %s",
                      app->PathOf(UpgradeFolders::kPackage).c_str(), error.code, error.text.c_str());
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 1;
    }
}

bool CUpgrade::InstallAtStartup()
{
    StartProgressThread();
    if (HasPendingUpgrade()) {
        auto turn = TakeTurn("the installation at start");
        if (turn && UpgradeOldFile() == 1 && UpgradeNewFile() == 1) {
            ReStartWrenTrader();
            return true;
        }
    }
    Reset();
    return false;
}

int CUpgrade::UpgradeNewFile()
{
    InstallOutcome outcome = InstallOutcome::NothingPending;
    bool finished = false;
    QEventLoop loop;
    UpgradeNewFileAsync(false, [&](InstallOutcome result) {
        outcome = result;
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    // Start-up ends after a set that went in or was rolled back: the host is
    // started again whether or not this run stopped it.
    m_restartDue =
        outcome == InstallOutcome::Installed || outcome == InstallOutcome::RolledBack || m_hostStopped;
    return outcome == InstallOutcome::Installed || outcome == InstallOutcome::RolledBack ? 1 : 0;
}

void CUpgrade::UpgradeNewFileAsync(bool interactive, std::function<void(InstallOutcome)> done)
{
    InstallAsync(interactive, std::move(done), std::nullopt);
}

void CUpgrade::InstallAsync(bool interactive, std::function<void(InstallOutcome)> done,
                            std::optional<Turn> turn)
{
    if (m_installing) {
        LOG_LINE("an installation runs already");
        return;
    }
    if (!turn)
        turn = TakeTurn("the installation");
    auto hold = turn ? TakeJob() : std::nullopt;
    if (!hold) {
        // Another holder, or a lock that cannot be taken (each logged why).
        const bool busy = turn ? m_job.Busy() : m_turnLock.BusyElsewhere();
        const InstallOutcome outcome = busy ? InstallOutcome::JobElsewhere : InstallOutcome::LockRefused;
        LOG_LINE("upgrade installation: %s", OutcomeName(outcome));
        if (m_state == Downloaded)
            m_state = RestartDeclined;
        if (done)
            done(outcome);
        return;
    }
    auto job = std::make_shared<InstallJob>();
    job->turn = std::move(*turn);
    job->hold = std::move(*hold);
    job->interactive = interactive;
    job->done = std::move(done);
    Settings(); // the peers it fills in are read on the worker
    RunOnWorker([this, job] { InstallFirstHalf(*job); },
                [this, job] {
                    if (job->outcome || !StopDriverForInstall(*job)) {
                        FinishInstall(job);
                        return;
                    }
                    RunOnWorker(
                        [this, job] {
                            std::string why;
                            const bool ok = job->installer->Commit(&why);
                            CUpgradeSet set(m_folders);
                            // A set that failed is not fetched again before a newer one.
                            if (!ok)
                                set.RecordFailed(job->versions);
                            set.Drop();
                            if (ok)
                                job->installer->Finish();
                            else
                                LOG_ERROR("the upgrade is rolled back: %s", why.c_str());
                            job->outcome = ok ? InstallOutcome::Installed : InstallOutcome::RolledBack;
                        },
                        [this, job] { FinishInstall(job); });
                });
    // Should the worker not start, the job has gone with its locks.
    m_installing = true;
    m_hostStopped = false;
}

bool CUpgrade::StopDriverForInstall(InstallJob& job)
{
    // The host has ended: every part of the driver stops before any file changes.
    if (!job.interactive)
        return true;
    try {
        Settings().StopAll();
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("the driver's parts could not be stopped for the upgrade: %s", e.what());
    }
    // No file changed: the set waits for the next start.
    job.installer->Abandon();
    job.outcome = InstallOutcome::RolledBack;
    return false;
}

void CUpgrade::InstallFirstHalf(InstallJob& job)
{
    CUpgradeInstaller::RecoverJournal(m_folders);
    CUpgradeSet set(m_folders);
    set.QuarantineRegistryFiles();
    auto manifest = set.Verify();
    if (!manifest) {
        job.outcome = InstallOutcome::NothingPending;
        return;
    }
    if (auto why = CheckInstallLayout(m_folders)) {
        LOG_ERROR("the upgrade is not installed: %s", why->c_str());
        job.outcome = InstallOutcome::LayoutRefused;
        return;
    }
    job.installer = std::make_unique<CUpgradeInstaller>(m_folders, m_peers.fault);
    job.versions = manifest->lastFiles;
    std::string why;
    if (!job.installer->Prepare(*manifest, &why)) {
        LOG_ERROR("the upgrade is not installed: %s", why.c_str());
        set.RecordFailed(job.versions);
        set.Drop();
        job.outcome = InstallOutcome::FailedBeforeStop;
        return;
    }
    std::shared_ptr<IHostProcess> host = m_peers.host;
    if (!host && CStartupFacts::Get().host)
        host = std::make_shared<CHostProcess>(CStartupFacts::Get().host);
    const bool running = host && host->IsAlive();
    LOG_ERROR("host process %d %s", host ? host->Pid() : 0, running ? "runs" : "has ended");
    if (!running)
        return;
    if (!StopWrenTrader()) {
        LOG_ERROR("stop wrentrader failed. return false.");
        job.installer->Abandon();
        job.outcome = InstallOutcome::HostNotStopped;
        return;
    }
    job.hostStopped = true;
}

void CUpgrade::FinishInstall(const std::shared_ptr<InstallJob>& job)
{
    job->hold.reset();
    job->turn.reset();
    if (m_worker.joinable())
        m_worker.join();
    m_installing = false;
    m_hostStopped = job->hostStopped;
    const InstallOutcome outcome = job->outcome.value_or(InstallOutcome::NothingPending);
    LOG_LINE("upgrade installation: %s", OutcomeName(outcome));
    if (outcome == InstallOutcome::HostNotStopped) {
        if (m_state == Downloaded)
            m_state = RestartDeclined;
        Prompt().ShowMessage(Box("ReStartFailure"));
    }
    if (job->done)
        job->done(outcome);
}

void CUpgrade::RunOnWorker(std::function<void()> work, std::function<void()> then)
{
    if (m_worker.joinable())
        m_worker.join();
    QObject* context = m_context.get();
    m_worker = std::thread([work = std::move(work), then = std::move(then), context]() mutable {
        try {
            work();
        } catch (const std::exception& e) {
            LOG_ERROR("%s", e.what());
        }
        platform::PostQueued(context, std::move(then));
    });
}

// --- the host -------------------------------------------------------------

int CUpgrade::StopWrenTrader()
{
    int result = 0;
    try {
        std::shared_ptr<IHostProcess> host = m_peers.host;
        if (!host && CStartupFacts::Get().host)
            host = std::make_shared<CHostProcess>(CStartupFacts::Get().host);
        if (!host) {
            LOG_ERROR("the host process is not known; it cannot be stopped");
            m_progressThread.Stop(false);
            return 0;
        }
        const UpgradeStopTimes& times = m_peers.stopTimes;
        m_progressThread.SendThreadData(HostCloseBegin, nullptr, 0);

        // The close request to each of the host's windows, in the order collected.
        int posted = 0;
        if (m_peers.windows && m_peers.postMessage) {
            CMainWindowIterator windows(static_cast<std::uint32_t>(host->Pid()));
            windows.Run(*m_peers.windows);
            for (WindowHandle window = windows.First(); window != 0; window = windows.Next())
                if (m_peers.postMessage(window, kCloseMessage))
                    ++posted;
        }
        if (posted == 0) {
            const bool sent = host->Terminate();
            LOG_ERROR("host %d has no window on the link; SIGTERM %s", host->Pid(), sent ? "sent" : "failed");
        }
        // The host gets its time to save and end before anything is killed.
        host->WaitForExit(times.graceMs);

        for (int check = 0; check < times.checks; ++check) {
            if (!host->IsAlive()) {
                LOG_ERROR("host process %d has ended", host->Pid());
                m_progressThread.SendThreadData(HostCloseDone, nullptr, 0);
                LOG_ERROR("TerminateProcess wrentrader success.");
                result = 1;
                break;
            }
            LOG_ERROR("host process %d still runs", host->Pid());
            m_progressThread.SendThreadData(HostCloseWaiting, nullptr, 0);
            const bool killed = host->Kill();
            LOG_ERROR("TerminateProcess bReturn: %d", killed ? 1 : 0);
            if (!killed)
                LOG_ERROR("TerminateProcess wrentrader failed.");
            host->WaitForExit(times.pauseMs);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    m_progressThread.Stop(false);
    return result;
}

void CUpgrade::ReStartWrenTrader()
{
    if (!m_restartDue) {
        LOG_LINE("the host was not stopped by an installation; it is not started again");
        return;
    }
    Settings().ReStartWrenTrader();
}
