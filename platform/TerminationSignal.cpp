/*
 * Carries SIGINT and SIGTERM from a signal handler to the Qt event loop through a pipe. OnSignal
 * writes the signal number as one byte, the notifier wakes the loop, and Deliver calls the
 * function with it, outside the handler, where ordinary code may run. The pipe ends and the
 * previous handling are process-wide, so a second watch is refused while g_readEnd is set.
 */
#include "platform/TerminationSignal.h"

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The pipe from the handler to the watch. The handler reads the write end
// atomically; the watch's end takes it away before closing it.
int g_readEnd = -1;
// Atomic because the handler may run on any thread, at any moment, while the watch sets or clears
// it.
std::atomic<int> g_writeEnd{-1};
struct sigaction g_previous[std::size(kSignals)];

void OnSignal(int signal)
{
    // The interrupted code may be about to read errno, which write can change.
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    int fd = g_writeEnd.load();
    if (fd >= 0)
        (void)!write(fd, &byte, 1); // async-signal-safe
    errno = savedErrno;
}

} // namespace

std::unique_ptr<TerminationSignalWatch> WatchTerminationSignals(std::function<void(int signal)> onSignal)
{
    if (g_readEnd >= 0)
        return nullptr;
    auto watch = std::make_unique<TerminationSignalWatch>(TerminationSignalWatch::Key{}, std::move(onSignal));
    if (!watch->Install())
        return nullptr; // the watch's end undoes what was installed
    return watch;
}

TerminationSignalWatch::TerminationSignalWatch(Key, std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal))
{}

bool TerminationSignalWatch::Install()
{
    int ends[2] = {-1, -1};
    // Non-blocking, so that a full pipe cannot hang the handler and Deliver's loop stops once the
    // pipe is empty.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_readEnd = ends[0];
    g_writeEnd.store(ends[1]);
    m_notifier = std::make_unique<QSocketNotifier>(g_readEnd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Deliver(); });

    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // m_handlers counts the handlers replaced so far: if the second sigaction fails it is 1, and
    // the destructor restores SIGINT alone.
    for (; m_handlers < std::size(kSignals); ++m_handlers)
        if (sigaction(kSignals[m_handlers], &action, &g_previous[m_handlers]) != 0)
            return false;
    return true;
}

TerminationSignalWatch::~TerminationSignalWatch()
{
    // The old handling returns first, so new signals no longer reach OnSignal when the pipe goes.
    // The notifier goes before the descriptor it watches is closed.
    for (std::size_t i = 0; i < m_handlers; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    m_notifier.reset();
    int writeEnd = g_writeEnd.exchange(-1);
    if (writeEnd >= 0)
        close(writeEnd);
    if (g_readEnd >= 0)
        close(g_readEnd);
    g_readEnd = -1;
}

void TerminationSignalWatch::Deliver()
{
    unsigned char byte = 0;
    while (read(g_readEnd, &byte, 1) == 1)
        m_onSignal(byte);
}

} // namespace platform
