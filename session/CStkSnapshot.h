// The quote object of one stock that a service traces (pushes) for the host.
// The service owns it while the stock is traced; what the base class reads of
// it when the trace ends is the volume of the last quote, handed to the
// stock's next object.
#pragma once

class CStkSnapshot
{
public:
    CStkSnapshot() = default;
    virtual ~CStkSnapshot() = default;
    CStkSnapshot(const CStkSnapshot&) = delete;
    CStkSnapshot& operator=(const CStkSnapshot&) = delete;

    float m_fLastVolume = 0; // volume of the last quote sent
};
