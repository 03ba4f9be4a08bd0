// Turns SIGINT and SIGTERM into a call on the thread that installed the watch
// (which runs a Qt event loop), so a program can clean up before it ends.
#pragma once

#include <functional>

namespace platform {

// Installs the watch; `onSignal` runs on the calling thread for each signal.
// One watch per process; false when it cannot be installed.
bool WatchTerminationSignals(std::function<void(int signal)> onSignal);

} // namespace platform
