/*
 * Passes file events to one observer, skipping the lock while none is set.
 */
#include "platform/FileEvents.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> g_observed{false};
std::mutex g_lock;
FileEventObserver g_observer;

} // namespace

void SetFileEventObserver(FileEventObserver observer)
{
    std::lock_guard lock(g_lock);
    g_observer = std::move(observer);
    g_observed = static_cast<bool>(g_observer);
}

void ReportFileEvent(FileEvent event, std::string_view name)
{
    if (!g_observed)
        return;
    std::lock_guard lock(g_lock);
    // Checked again under the lock: the observer may have been removed since the flag was read.
    if (g_observer)
        g_observer(event, std::string(name));
}

} // namespace platform
