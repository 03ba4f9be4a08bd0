/*
 * Holds the program folder, first alone and then shared, so that drivers in one folder do not take
 * up each other's work. TakeAlone tries once and tells whether the work left there may be taken
 * up. Share uses the folder that TakeAlone stored, so it comes second, and starts a retry when
 * another driver has the folder alone. OnRetry first tries to get the folder alone and run
 * m_onAlone, and otherwise settles for sharing.
 */
#include "maintenance/CProgramFolderLock.h"

#include "foundation/core/CStartupFacts.h"
#include "foundation/log/Log.h"

#include <exception>

CProgramFolderLock::CProgramFolderLock()
{
    m_retry.m_owner = this;
}

CProgramFolderLock::~CProgramFolderLock()
{
    // The retry points back to this object, so it must not outlive it.
    m_retry.Stop();
}

bool CProgramFolderLock::TakeAlone(const std::string& appDir)
{
    m_appDir = appDir;
    m_takeUp = false;
    // A user who may only read the folder holds nothing in it (the start-up
    // has said why): no lock is tried, and nothing more is said.
    if (IsReadOnly()) {
        m_lastTake = platform::FolderLock::Take::Failed;
        m_takeError = "this user may not write the program folder";
        return false;
    }
    m_lastTake = m_lock.TakeAlone(appDir);
    m_takeError = m_lock.Error();
    switch (m_lastTake) {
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
        LOG_ERROR("the program folder %s cannot be locked (%s): what lies there is left as it is, as another "
                  "driver may work in it",
                  appDir.c_str(), m_lock.Error().c_str());
        m_takeUp = false;
        break;
    }
    return m_takeUp;
}

bool CProgramFolderLock::IsReadOnly() const
{
    return !CStartupFacts::Get().programFolderWritable;
}

void CProgramFolderLock::Share()
{
    if (IsShared() || IsWaiting() || IsReadOnly())
        return;
    if (ShareNow())
        return;
    // Only a folder held elsewhere is worth waiting for; after another kind of failure no retry is
    // started.
    if (!m_lock.BusyElsewhere()) {
        LOG_ERROR(
            "the program folder %s is not held (%s): another driver's start may take up this driver's work",
            m_appDir.c_str(), m_lock.Error().c_str());
        return;
    }
    LOG_LINE(
        "another driver's start has the program folder %s alone: it is held as soon as that start lets go",
        m_appDir.c_str());
    m_retry.Start(kRetryMs);
}

bool CProgramFolderLock::ShareNow()
{
    return m_lock.Share(m_appDir);
}

void CProgramFolderLock::OnRetry()
{
    try {
        // Once alone, the folder stays so until the take-up has run.
        if (m_lock.IsAlone() || m_lock.TakeAlone(m_appDir) == platform::FolderLock::Take::Alone) {
            if (!m_aloneLogged)
                LOG_LINE("the program folder %s is this driver's alone now: what was left there is taken up",
                         m_appDir.c_str());
            m_aloneLogged = true;
            // While m_onAlone returns false the folder stays alone and the retry goes on: the next
            // OnRetry passes by IsAlone, does not log again and calls it once more. Without a
            // callback the take-up counts as done.
            if (m_onAlone && !m_onAlone())
                return;
            m_retry.Stop();
        }
        // Also reached when the folder could not be had alone. If the others only share it,
        // sharing succeeds and m_onAlone is not run.
        if (ShareNow()) {
            m_retry.Stop();
            LOG_LINE("the program folder %s is held", m_appDir.c_str());
            return;
        }
        if (!m_lock.BusyElsewhere()) {
            m_retry.Stop();
            LOG_ERROR("the program folder %s is not held (%s): another driver's start may take up this "
                      "driver's work",
                      m_appDir.c_str(), m_lock.Error().c_str());
        }
    } catch (const std::exception& e) {
        LOG_ERROR("holding the program folder failed: %s", e.what());
    }
}
