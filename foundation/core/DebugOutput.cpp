#include "foundation/core/DebugOutput.h"

#include "platform/DebugStream.h"

#include <atomic>
#include <string>

namespace {

std::atomic<long long> g_dropped{0};

} // namespace

void DebugOutput(std::string_view text)
{
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    if (!platform::WriteStandardErrorNow(line))
        g_dropped.fetch_add(1, std::memory_order_relaxed);
}

long long DroppedDebugOutputLines()
{
    return g_dropped.load(std::memory_order_relaxed);
}
