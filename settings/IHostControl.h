// Stopping and starting the host program, as the main window's daily restart
// and the data-store reset ask for it. The settings layer implements it.
#pragma once

class IHostControl
{
public:
    virtual ~IHostControl() = default;
    // Asks the host to close, then ends it; 1 when it has ended, 0 when it
    // still runs after every attempt. Blocks the calling thread meanwhile.
    virtual int StopWrenTrader() = 0;
    // Starts the host program again from the path recorded at start-up.
    virtual void ReStartWrenTrader() = 0;
    // Resets the node store after a storage notice and restarts the services.
    virtual void DeleteDataFile() = 0;
};
