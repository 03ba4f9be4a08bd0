// Turns SIGINT and SIGTERM into a call on the thread that installed the watch
// (which runs a Qt event loop), so a program can clean up before it ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class TerminationSignalWatch;

// Installs the watch; `onSignal` runs on the calling thread for each signal.
// Null when a watch is already installed or the signals cannot be watched.
std::unique_ptr<TerminationSignalWatch> WatchTerminationSignals(std::function<void(int signal)> onSignal);

// One watch per process at a time. While it lives, each SIGINT or SIGTERM
// becomes a call of its function on the thread that installed it; its end puts
// back the handling the two signals had before. Its owner ends it before the
// application object and before whatever the function refers to: main() keeps
// it beside the application, a test in the test's frame.
class TerminationSignalWatch
{
    struct Key
    {
    };

public:
    TerminationSignalWatch(Key, std::function<void(int)> onSignal);
    ~TerminationSignalWatch();
    TerminationSignalWatch(const TerminationSignalWatch&) = delete;
    TerminationSignalWatch& operator=(const TerminationSignalWatch&) = delete;

private:
    friend std::unique_ptr<TerminationSignalWatch> WatchTerminationSignals(std::function<void(int)> onSignal);
    bool Install();
    void Deliver();

    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::size_t m_handlers = 0; // signals whose handling this watch replaced
};

} // namespace platform
