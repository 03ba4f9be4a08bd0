#include "platform/TerminationSignal.h"

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int signal)
{
    unsigned char byte = static_cast<unsigned char>(signal);
    (void)!write(g_pipe[1], &byte, 1); // async-signal-safe
}

} // namespace

bool WatchTerminationSignals(std::function<void(int signal)> onSignal)
{
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read); // lives as long as the process
    QObject::connect(notifier, &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
        unsigned char byte = 0;
        while (read(g_pipe[0], &byte, 1) == 1)
            onSignal(byte);
    });
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace platform
