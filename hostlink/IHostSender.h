// What every sender of host messages holds: the process link to the host. The
// process's one is CWrenComm; tests and benchmarks pass their own.
#pragma once

class IHostSender
{
public:
    virtual ~IHostSender() = default;
    // Queues a copy for `target` (a slot, -1 every other peer); 0 when dropped.
    virtual int Send(const void* data, int len, int target) = 0;
};
