#include "foundation/thread/EventLoopExit.h"

#include <QCoreApplication>
#include <QMetaObject>

void EndEventLoop(int status)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}
