// Bounded waiting for the tests of this folder: spins the calling thread's event
// loop until a condition holds or the time is up.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>

template <class Condition> bool WaitFor(Condition&& condition, int timeoutMs = 2000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the event loop for about ms milliseconds.
inline void Pump(int ms)
{
    WaitFor([] { return false; }, ms);
}
