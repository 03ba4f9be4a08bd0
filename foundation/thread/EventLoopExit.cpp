/*
 * Posts the exit call to the application object, carrying the status by value.
 */
#include "foundation/thread/EventLoopExit.h"

#include "platform/QueuedCall.h"

#include <QCoreApplication>

void EndEventLoop(int status)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    platform::PostQueued(app, [status] { QCoreApplication::exit(status); });
}
