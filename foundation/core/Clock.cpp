/*
 * Supplies the real clocks behind IClock: a steady one for intervals and the system one for wall
 * time.
 */
#include "foundation/core/Clock.h"

#include <chrono>

namespace {

class CSystemClock final : public IClock
{
public:
    std::int64_t TickMs() const override
    {
        using namespace std::chrono;
        // The steady clock's epoch is unspecified, so only the difference between two readings has
        // a meaning.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::int64_t NowSeconds() const override
    {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

IClock& SystemClock()
{
    static CSystemClock clock;
    return clock;
}
