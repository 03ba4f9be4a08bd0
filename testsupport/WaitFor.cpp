/*
 * Both waits look at the condition, then run a short nested event loop on the calling thread, so
 * timers and queued calls that may make it true get their turn between two looks.
 */
#include "testsupport/WaitFor.h"

#include "testsupport/WaitForProgress.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

// One short turn of the event loop: whatever is due runs, then it returns.
void Turn(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

bool WaitFor(const std::function<bool()>& condition, int boundMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        // At the bound the condition gets a last look, since it may just have come true.
        if (elapsed.elapsed() >= boundMs)
            return condition();
        Turn(2);
    }
    return true;
}

bool WaitForProgress(const std::function<bool()>& condition, const std::function<long long()>& progress,
                     int stallMs)
{
    QElapsedTimer still;
    still.start();
    long long seen = progress();
    while (!condition()) {
        // Any change of the count, even a fall, restarts the stall clock.
        if (const long long now = progress(); now != seen) {
            seen = now;
            still.restart();
        } else if (still.elapsed() >= stallMs) {
            return condition();
        }
        Turn(2);
    }
    return true;
}

void Pump(int ms)
{
    Turn(ms);
}
