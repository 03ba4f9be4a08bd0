// What the mainland end-to-end tests share: hostsim --attach as the host of
// the test process's link, its JSON lines, and waiting with the event loop.
#pragma once

#include "hostlink/driver/CWrenComm.h"
#include "tools/hostsim/tests/AttachedHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <optional>
#include <vector>

#ifdef HOSTSIM_PATH

namespace mltest {

// hostsim --attach --json as the host, without its host information lines.
using hostsim_test::CAttachedHost;

inline std::uint16_t MarketOf(const char* label)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(label[0]) |
                                      static_cast<unsigned char>(label[1]) << 8);
}

inline bool WaitUntil(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace mltest

#endif
