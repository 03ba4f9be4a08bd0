// The notification sound: a wave-file player with the operations of the
// system's sound interface (open the device, play a file, stop, close), every
// one answering 0 or an error code. The sound goes to an output behind a small
// interface: QSoundEffect in the program, a recorder in tests. Without any
// audio output (a machine without sound) opening and playing fail at once.
#pragma once

#include "services/content/ContentUiPeers.h"

#include <cstdint>
#include <memory>
#include <string>

// Where the sound goes.
class ISoundOutput
{
public:
    virtual ~ISoundOutput() = default;
    // True when the machine has an audio output.
    virtual bool HasDevice() const = 0;
    // Takes the file for playing; false when it cannot be read.
    virtual bool Open(const std::string& path) = 0;
    // Starts the opened file from its beginning; false when it cannot play.
    virtual bool Start() = 0;
    // Ends the sound and forgets the file.
    virtual void Close() = 0;
};

// QSoundEffect on the default audio output. User-interface thread.
class CSoundEffectOutput final : public ISoundOutput
{
public:
    CSoundEffectOutput();
    ~CSoundEffectOutput() override;
    bool HasDevice() const override;
    bool Open(const std::string& path) override;
    bool Start() override;
    void Close() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class CWave final : public IWavePlayer
{
public:
    enum Error : std::uint32_t
    {
        kOk = 0,
        kNoDevice = 1, // no audio output
        kCannotOpenFile = 2,
        kCannotPlay = 3,
    };

    // The next value of the process-wide instance counter (the first is 1).
    static int NextAlias();

    // A player whose device is known by `alias`.
    CWave(std::unique_ptr<ISoundOutput> output, int alias);
    // Stops an open sound and closes an open device.
    ~CWave() override;

    std::uint32_t OpenDevice() override;
    std::uint32_t CloseDevice() override;
    std::uint32_t Play(const std::string& path) override;
    std::uint32_t Stop() override;

    // 0 while no device (no sound) is open.
    std::uint32_t GetDeviceId() const { return m_nDeviceId; }
    std::uint32_t GetElementId() const { return m_nElementId; }
    // The description of the last error ("" after success).
    const std::string& GetLastError() const { return m_strLastError; }

private:
    std::uint32_t Fail(Error error, const char* what);

    std::unique_ptr<ISoundOutput> m_output;
    int m_nAlias;
    std::uint32_t m_nDeviceId = 0;
    std::uint32_t m_nElementId = 0;
    std::uint32_t m_nNextElement = 1;
    std::string m_strLastError;
};
