// What a maintenance run that died half-way leaves behind is taken up at the
// next start, before anything else runs: the staging folders of archives
// (".unpack-" and six letters, in the host's "DATA" and "StkBlock" and the
// program's "data/Temporary"; a move-in their journal names is put back
// first), download bodies (".download-" and six letters ".part") and kept
// archives ("f10.zip", "sandpiper.zip") of the program folder, the upgrade's
// staging folders (".upgrade-" and six letters), the temporaries of the files
// written whole here (".NAME." six letters ".new"), an installation journal
// (rolled back) and a clear of the host's data (finished).
#pragma once

#include "maintenance/CDataClearer.h"

#include <string>

class IHostControl;

// Removes the leftovers named above (nothing else: each is ours by its name
// or its journal). Empty folders are taken from the start-up's facts.
void RemoveMaintenanceLeftovers(const std::string& appDir, const std::string& parentDir);

// The start-up's part: the leftovers go, then an interrupted clear of the
// host's data is finished (CDataClearer::FinishInterruptedClear). True when
// start-up ends here (the host was started again).
bool FinishMaintenanceAtStart(IHostControl& host, DataClearPeers peers = {});
