// This driver's hold on its program folder, which the drivers of other hosts
// run from one installation may share: taken alone at start while no other
// driver holds it (then what interrupted work left there may be taken up),
// and held shared for the rest of the driver's life (then other drivers'
// starts leave this one's work alone). The lock is the folder's file
// "ProgramFolder.lock", which only a user who may write the folder opens.
//
// Nothing waits for it: while another driver's start has the folder alone,
// this driver runs on (its host is linked at once) and a timer takes the
// folder as soon as that start lets go; should it then be alone in the
// folder, it takes up what was left there first, once no job of its own
// works there (its own downloads and jobs go on meanwhile). User-interface
// thread.
#pragma once

#include "foundation/thread/CTimer.h"
#include "platform/FolderLock.h"

#include <functional>
#include <string>

class CProgramFolderLock
{
public:
    static constexpr const char* kLockFile = "ProgramFolder.lock";
    // How often a folder held alone by another driver is tried again.
    static constexpr int kRetryMs = 500;

    CProgramFolderLock();
    ~CProgramFolderLock();
    CProgramFolderLock(const CProgramFolderLock&) = delete;
    CProgramFolderLock& operator=(const CProgramFolderLock&) = delete;

    // Takes the folder alone, without waiting. True when this start may take
    // up what interrupted work left in it: it has the folder alone. False
    // while another driver holds it, and when the folder cannot be locked (a
    // lock file that is not trusted, any failure): nothing shows that no
    // other driver works there (logged once). A user who may only read the
    // folder (IsReadOnly) tries nothing and says nothing: the start-up has
    // said why.
    bool TakeAlone(const std::string& appDir);
    // The answer of the last TakeAlone.
    bool MayTakeUp() const { return m_takeUp; }
    // Why the last TakeAlone did not have the folder alone, for the lines of
    // what is left undone: HeldElsewhere while another driver holds it,
    // Failed when it cannot be locked (TakeError says why).
    platform::FolderLock::Take LastTake() const { return m_lastTake; }
    const std::string& TakeError() const { return m_takeError; }
    // Holds the folder shared from now on, without waiting: a folder held
    // alone becomes shared; else it is taken, and while another driver has it
    // alone the timer tries again (logged once). A failure is logged; the
    // driver runs on. Nothing for a user who may only read the folder.
    void Share();
    // The start-up found that this user may only read the program folder
    // (CStartupFacts): it holds nothing there.
    bool IsReadOnly() const;
    bool IsShared() const { return m_lock.Held() && !m_lock.IsAlone(); }
    // The timer tries again.
    bool IsWaiting() const { return m_retry.IsRunning(); }
    // What the timer does when it finds the folder alone (another driver's
    // start that had it ended and nobody else holds it): what was left there
    // is taken up before the folder is shared. False when the take-up has to
    // wait (a job of this driver works there): the folder stays alone and the
    // timer tries again.
    void SetTakeUp(std::function<bool()> takeUp) { m_onAlone = std::move(takeUp); }

private:
    class CRetryTimer : public CTimer
    {
    public:
        CProgramFolderLock* m_owner = nullptr;

    protected:
        void OnTimer() override { m_owner->OnRetry(); }
    };

    void OnRetry();
    bool ShareNow();

    platform::FolderLock m_lock{kLockFile};
    CRetryTimer m_retry;
    std::string m_appDir;
    bool m_takeUp = false;
    platform::FolderLock::Take m_lastTake = platform::FolderLock::Take::Failed;
    std::string m_takeError = "the program folder was not taken yet";
    std::function<bool()> m_onAlone;
    bool m_aloneLogged = false;
};
