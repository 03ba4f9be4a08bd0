#include "testsupport/WaitFor.h"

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
        if (elapsed.elapsed() >= boundMs)
            return condition();
        Turn(2);
    }
    return true;
}

void Pump(int ms)
{
    Turn(ms);
}
