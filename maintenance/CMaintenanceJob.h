// The program folder's job lock: one job at a time stages and installs an
// upgrade or moves an archive into the host's folders, whichever driver runs
// it. The lock is the program folder's file "MaintenanceJob.lock", taken
// exclusively for the job's writing alone (never while a question waits for
// the user) and never waited for; the system frees it when the job ends or
// its process dies, so a journal a dead driver left is finished or rolled
// back by the next one that takes the lock. Each job's owner has its own
// object; two of them exclude each other, within one process too.
//
// An owner that finds the lock taken leaves the job to the one that holds it
// (logged once until it gets the lock again, naming the holder: a job of this
// driver, or another driver, and what becomes of the job: looked at again
// later, or dropped). The object is used by one thread at a time.
#pragma once

#include "platform/FolderLock.h"

#include <memory>
#include <optional>
#include <string>

class CMaintenanceJob
{
    struct Releaser
    {
        void operator()(CMaintenanceJob* job) const { job->Release(); }
    };

public:
    static constexpr const char* kLockFile = "MaintenanceJob.lock";

    // What becomes of this owner's job when another job holds the lock.
    enum class WhenBusy
    {
        LookedAtLater, // the owner tries again later (a check, a take-up)
        Dropped,       // the owner gives it up (an archive: a later download may fetch it again)
    };

    // The lock for as long as it lives: it gives the lock up when it goes,
    // however its owner's work ends. Empty when the lock was held already
    // (the outer hold gives it up).
    using Hold = std::unique_ptr<CMaintenanceJob, Releaser>;

    explicit CMaintenanceJob(WhenBusy whenBusy);
    ~CMaintenanceJob();
    CMaintenanceJob(const CMaintenanceJob&) = delete;
    CMaintenanceJob& operator=(const CMaintenanceJob&) = delete;

    // Takes the job lock of the program folder `appDir` for the job `what`
    // (for the log), at once. True when held (also when already held). False
    // while another job holds it, and when the lock cannot be taken (a user
    // who may only read the folder, a lock file that is not trusted, any
    // failure; logged): no job runs without it.
    bool Take(const std::string& appDir, const char* what);
    // Takes the lock as Take does, held by what is returned; nothing while
    // another job holds it.
    std::optional<Hold> Claim(const std::string& appDir, const char* what);
    // Gives the lock up (the job ended).
    void Release();
    // Runs `work` holding the lock, which goes once it returns or throws.
    // False, without running it, while another job holds the lock.
    template <class Work> bool Run(const std::string& appDir, const char* what, Work&& work)
    {
        auto hold = Claim(appDir, what);
        if (!hold)
            return false;
        work();
        return true;
    }
    bool Held() const { return m_held; }
    // The last Take found the lock held by another job (of this driver or another one).
    bool Busy() const { return m_busy; }

private:
    platform::FolderLock m_lock{kLockFile};
    WhenBusy m_whenBusy;
    bool m_held = false;
    bool m_busy = false;
    std::string m_appDir; // of the lock held
    bool m_refusalLogged = false;
};
