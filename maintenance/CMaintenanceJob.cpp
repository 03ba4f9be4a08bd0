#include "maintenance/CMaintenanceJob.h"

#include "foundation/log/Log.h"

bool CMaintenanceJob::Take(const std::string& appDir, const char* what)
{
    if (m_held)
        return true;
    switch (m_lock.TakeAlone(appDir)) {
    case platform::FolderLock::Take::Alone:
        m_refusalLogged = false;
        break;
    case platform::FolderLock::Take::HeldElsewhere:
        if (!m_refusalLogged)
            LOG_LINE("another driver upgrades or moves an archive in the program folder %s: %s is left to it "
                     "and looked at again later",
                     appDir.c_str(), what);
        m_refusalLogged = true;
        return false;
    case platform::FolderLock::Take::Failed:
    default:
        LOG_ERROR("the job lock of the program folder %s cannot be taken (%s): %s is not done without it",
                  appDir.c_str(), m_lock.Error().c_str(), what);
        return false;
    }
    m_held = true;
    return true;
}

void CMaintenanceJob::Release()
{
    m_lock.Release();
    m_held = false;
}
