// This driver's hold on its program folder, which the drivers of other hosts
// run from one installation may share: taken alone at start while no other
// driver holds it (then what interrupted work left there may be taken up),
// and held shared for the rest of the driver's life (then other drivers'
// starts leave this one's work alone). User-interface thread.
#pragma once

#include "platform/FolderLock.h"

#include <string>

class CProgramFolderLock
{
public:
    // The wait for another driver's start-up that has the folder alone.
    static constexpr int kShareWaitMs = 120000;

    // Takes the folder alone, without waiting. True when this start may take
    // up what interrupted work left in it: it has the folder alone, or the
    // folder cannot be locked at all (then as before there was a lock; logged).
    // False while another driver holds it (logged once).
    bool TakeAlone(const std::string& appDir);
    // The answer of the last TakeAlone.
    bool MayTakeUp() const { return m_takeUp; }
    // Holds the folder shared from now on: a folder held alone becomes
    // shared; else it is taken, waiting at most `waitMs` while another
    // driver's start has it alone. A failure is logged; the driver runs on.
    void Share(int waitMs = kShareWaitMs);
    bool IsShared() const { return m_lock.Held() && !m_lock.IsAlone(); }

private:
    platform::FolderLock m_lock;
    std::string m_appDir;
    bool m_takeUp = false;
};
