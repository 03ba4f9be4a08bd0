/*
 * Keeps a program folder to one job at a time through an exclusive folder lock that is tried at
 * once and not waited for. Take gets the lock, Claim wraps it in a hold that gives it back, and
 * Release ends it. A process-wide table with its own mutex names the job of this driver that holds
 * a folder, so a refused job can log whom it lost to.
 */
#include "maintenance/CMaintenanceJob.h"

#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"

#include <map>
#include <mutex>

namespace {

// The jobs of this driver that hold a program folder's job lock, by folder:
// a job refused names the holder as it is.
class OwnJobs
{
public:
    void Enter(const std::string& appDir, const std::string& what)
    {
        std::lock_guard lock(m_mutex);
        m_jobs[appDir] = what;
    }
    void Leave(const std::string& appDir)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.erase(appDir);
    }
    std::optional<std::string> Holder(const std::string& appDir) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_jobs.find(appDir);
        if (found == m_jobs.end())
            return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_jobs;
};

OwnJobs& Jobs()
{
    static OwnJobs jobs;
    return jobs;
}

void LogRefusal(const std::string& appDir, const char* what, CMaintenanceJob::WhenBusy whenBusy)
{
    const std::string job = LogHead(what);
    const char* fate = whenBusy == CMaintenanceJob::WhenBusy::Dropped
                           ? "is dropped, not moved in (a later download may fetch it again)"
                           : "is left to it and looked at again later";
    if (auto own = Jobs().Holder(appDir)) {
        LOG_LINE("a job of this driver (%s) works in the program folder %s: %s %s", LogHead(*own).c_str(),
                 appDir.c_str(), job.c_str(), fate);
        return;
    }
    LOG_LINE("another driver upgrades or moves an archive in the program folder %s: %s %s", appDir.c_str(),
             job.c_str(), fate);
}

} // namespace

CMaintenanceJob::CMaintenanceJob(WhenBusy whenBusy) : m_whenBusy(whenBusy)
{
    Jobs(); // made first, so that it outlives every job, a static one's too
}

CMaintenanceJob::~CMaintenanceJob()
{
    Release();
}

bool CMaintenanceJob::Take(const std::string& appDir, const char* what)
{
    m_busy = false;
    if (m_held)
        return true;
    switch (m_lock.TakeAlone(appDir)) {
    case platform::FolderLock::Take::Alone:
        m_refusalLogged = false;
        Jobs().Enter(appDir, what);
        m_appDir = appDir;
        break;
    case platform::FolderLock::Take::HeldElsewhere:
        if (!m_refusalLogged)
            LogRefusal(appDir, what, m_whenBusy);
        m_refusalLogged = true;
        m_busy = true;
        return false;
    case platform::FolderLock::Take::Failed:
    default:
        // m_busy stays false here, so Busy tells a lock that another job holds from one that
        // cannot be taken.
        LOG_ERROR("the job lock of the program folder %s cannot be taken (%s): %s is not done without it",
                  appDir.c_str(), m_lock.Error().c_str(), what);
        return false;
    }
    m_held = true;
    return true;
}

std::optional<CMaintenanceJob::Hold> CMaintenanceJob::Claim(const std::string& appDir, const char* what)
{
    // Read before Take, which sets m_held. The first Claim returns a hold on this object; a nested
    // one returns a null hold, whose end releases nothing, so the lock stays until the outer hold
    // goes. The optional has a value in both cases.
    const bool outer = m_held;
    if (!Take(appDir, what))
        return std::nullopt;
    return Hold(outer ? nullptr : this);
}

void CMaintenanceJob::Release()
{
    // The name goes before the lock: were the lock freed first, another job could take it and
    // enter its own name, which Leave would then erase.
    if (m_lock.Held())
        Jobs().Leave(m_appDir);
    m_lock.Release();
    m_held = false;
}
