/*
 * Plays a sound file through an exchangeable output and turns the output's yes-or-no answers into
 * error codes with a text. CWave itself keeps only ids, where 0 means closed, and these decide
 * what Stop and the destructor still have to do. Play looks for an audio output on its own and
 * does not need OpenDevice first.
 */
#include "app/CWave.h"

#include "foundation/log/Log.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <atomic>

struct CSoundEffectOutput::Impl
{
    QSoundEffect effect;
};

CSoundEffectOutput::CSoundEffectOutput() : m_impl(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
CSoundEffectOutput::~CSoundEffectOutput() = default;

bool CSoundEffectOutput::HasDevice() const
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

bool CSoundEffectOutput::Open(const std::string& path)
{
    QFileInfo file(QString::fromStdString(path));
    if (!file.isFile() || !file.isReadable())
        return false;
    m_impl->effect.setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    // Loading may still be under way, so true does not yet prove that the file can be decoded;
    // Start looks at the status again.
    return m_impl->effect.status() != QSoundEffect::Error;
}

bool CSoundEffectOutput::Start()
{
    if (m_impl->effect.status() == QSoundEffect::Error)
        return false;
    m_impl->effect.play(); // plays once loaded
    return true;
}

void CSoundEffectOutput::Close()
{
    m_impl->effect.stop();
    m_impl->effect.setSource(QUrl());
}

int CWave::NextAlias()
{
    // Atomic, so that two threads cannot draw the same number.
    static std::atomic<int> counter{0};
    return ++counter;
}

CWave::CWave(std::unique_ptr<ISoundOutput> output, int alias) : m_output(std::move(output)), m_nAlias(alias)
{}

CWave::~CWave()
{
    if (m_nElementId != 0)
        Stop();
    if (m_nDeviceId != 0)
        CloseDevice();
}

std::uint32_t CWave::Fail(Error error, const char* what)
{
    m_strLastError = what;
    LOG_LINE("sound %d: %s", m_nAlias, what);
    return error;
}

std::uint32_t CWave::OpenDevice()
{
    if (m_nDeviceId != 0)
        return kOk;
    if (!m_output->HasDevice())
        return Fail(kNoDevice, "no audio output");
    // The alias serves as the id, so it must not be 0, which would read as closed; NextAlias
    // starts at 1.
    m_nDeviceId = static_cast<std::uint32_t>(m_nAlias);
    m_strLastError.clear();
    return kOk;
}

std::uint32_t CWave::CloseDevice()
{
    // Clears the id only; a sound that is playing goes on until Stop.
    m_nDeviceId = 0;
    return kOk;
}

std::uint32_t CWave::Play(const std::string& path)
{
    if (!m_output->HasDevice())
        return Fail(kNoDevice, "no audio output");
    if (!m_output->Open(path))
        return Fail(kCannotOpenFile, "the sound file cannot be read");
    // Given before Start, because Stop does nothing while the id is 0 and a failed start would
    // then leave the file open in the output.
    m_nElementId = m_nNextElement++;
    if (!m_output->Start()) {
        Stop();
        return Fail(kCannotPlay, "the sound cannot be played");
    }
    m_strLastError.clear();
    return kOk;
}

std::uint32_t CWave::Stop()
{
    if (m_nElementId == 0)
        return kOk;
    m_output->Close();
    m_nElementId = 0;
    return kOk;
}
