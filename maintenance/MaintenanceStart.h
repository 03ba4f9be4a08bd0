// What a maintenance run that died half-way leaves behind is taken up at the
// next start, before anything else runs: the staging folders of archives
// (".unpack-" and six letters, in the host's "DATA" and "StkBlock" and the
// program's "data/Temporary"; a move-in their journal names is put back
// first), download bodies (".download-" and six letters ".part") and kept
// archives ("f10.zip", "sandpiper.zip") of the program folder, the upgrade's
// staging folders (".upgrade-" and six letters), the temporaries of the files
// written whole here (".NAME." six letters ".new"), an installation journal
// (rolled back) and a clear of the host's data (finished).
//
// Two hosts may run from one installation, each with its driver in the same
// program folder: every driver holds the folder shared for its life, and the
// start takes up leftovers only when it has the folder alone. While another
// driver holds it, what lies there may be that driver's work under way, and
// it is left alone; should a start find another start holding the folder
// alone, it takes up what is left once that one let go and it finds itself
// alone (CProgramFolderLock). Only the temporaries of whole-file writes
// ("<file>.new-<pid>": settings files, registry hives, the host's rates.xml)
// name their writer: those of processes that are gone are removed either way.
#pragma once

#include "maintenance/CDataClearer.h"

#include <string>

class CProgramFolderLock;
class IHostControl;

// Removes the leftovers named above (nothing else: each is ours by its name
// or its journal; a body one of this driver's downloads writes stays). Empty
// folders are taken from the start-up's facts. The caller has the program
// folder alone and its job lock.
void RemoveMaintenanceLeftovers(const std::string& appDir, const std::string& parentDir);

// Removes the temporaries of whole-file writes whose writing process is gone,
// from the folders such files are written in: the program folder, its "User"
// folder and the host's "DATA" and "StkBlock".
void RemoveDeadWritersTemporaries(const std::string& appDir, const std::string& parentDir);

// How a take-up of interrupted work ended.
enum class TakeUp
{
    Done,        // what was left is taken up (or nothing could be: logged)
    HostStarted, // a clear was finished: the host was stopped and started again (the driver then ends)
    Later,       // a job holds the program folder's job lock: nothing was touched; tried again once it ended
};

// Takes up what interrupted work left (the leftovers, then an interrupted
// clear of the host's data), holding the program folder's job lock, and
// leaves what this driver itself works on: the bodies its downloads write
// and a clear of its own under way. The caller has the program folder alone,
// so no other driver works there.
TakeUp TakeUpInterruptedWork(IHostControl& host, DataClearPeers peers = {});

// The start-up's part: takes the program folder alone through `folder`
// (CProgramFolderLock::TakeAlone). When it may take up leftovers, they go and
// then an interrupted clear of the host's data is finished
// (CDataClearer::FinishInterruptedClear); while another driver holds the
// folder they are left to it. The temporaries of gone writers go either way.
// `folder` stays as taken: the start-up's installation runs only while
// MayTakeUp, then the folder is shared for the driver's life. True when
// start-up ends here (the host was started again).
bool FinishMaintenanceAtStart(IHostControl& host, CProgramFolderLock& folder, DataClearPeers peers = {});

// Whether the start-up installs a waiting upgrade: only with the program
// folder alone (`folder`'s last TakeAlone). Otherwise the log says why in one
// line: another driver works there (the upgrade is left to it), or the folder
// cannot be locked (and why: no upgrade is installed while it cannot); for a
// user who may only read the folder none, as the start-up said why.
bool MayInstallUpgradeAtStart(const CProgramFolderLock& folder);
