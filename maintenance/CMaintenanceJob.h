// The program folder's job lock: one job at a time stages and installs an
// upgrade or moves an archive into the host's folders, whichever driver runs
// it. The lock is the program folder's file "MaintenanceJob.lock", taken
// exclusively for the whole job and never waited for; the system frees it
// when the job ends or its process dies, so a journal a dead driver left is
// finished or rolled back by the next one that takes the lock. Each job's
// owner has its own object; two of them exclude each other, within one
// process too.
//
// An owner that finds the lock taken leaves the job to the one that holds it
// (logged once until it gets the lock again) and looks again later. The
// object is used by one thread at a time.
#pragma once

#include "platform/FolderLock.h"

#include <string>

class CMaintenanceJob
{
public:
    static constexpr const char* kLockFile = "MaintenanceJob.lock";

    // Takes the job lock of the program folder `appDir` for the job `what`
    // (for the log), at once. True when held (also when already held). False
    // while another job holds it, and when the lock cannot be taken (a user
    // who may only read the folder, a lock file that is not trusted, any
    // failure; logged): no job runs without it.
    bool Take(const std::string& appDir, const char* what);
    // Gives the lock up (the job ended).
    void Release();
    // Runs `work` holding the lock, which goes once it returns or throws.
    // False, without running it, while another job holds the lock.
    template <class Work> bool Run(const std::string& appDir, const char* what, Work&& work)
    {
        if (!Take(appDir, what))
            return false;
        struct Releaser
        {
            CMaintenanceJob& job;
            ~Releaser() { job.Release(); }
        } releaser{*this};
        work();
        return true;
    }
    bool Held() const { return m_held; }

private:
    platform::FolderLock m_lock{kLockFile};
    bool m_held = false;
    bool m_refusalLogged = false;
};
