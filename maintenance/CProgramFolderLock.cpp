#include "maintenance/CProgramFolderLock.h"

#include "foundation/log/Log.h"

bool CProgramFolderLock::TakeAlone(const std::string& appDir)
{
    m_appDir = appDir;
    switch (m_lock.TakeAlone(appDir)) {
    case platform::FolderLock::Take::Alone:
        m_takeUp = true;
        break;
    case platform::FolderLock::Take::HeldElsewhere:
        LOG_LINE("another driver works in the program folder %s: what lies there is left to it",
                 appDir.c_str());
        m_takeUp = false;
        break;
    case platform::FolderLock::Take::Failed:
    default:
        LOG_ERROR("the program folder %s cannot be locked (%s): its leftovers are taken up as if no other "
                  "driver worked in it",
                  appDir.c_str(), m_lock.Error().c_str());
        m_takeUp = true;
        break;
    }
    return m_takeUp;
}

void CProgramFolderLock::Share(int waitMs)
{
    if (IsShared())
        return;
    if (!m_lock.Share(m_appDir, waitMs))
        LOG_ERROR(
            "the program folder %s is not held (%s): another driver's start may take up this driver's work",
            m_appDir.c_str(), m_lock.Error().c_str());
}
