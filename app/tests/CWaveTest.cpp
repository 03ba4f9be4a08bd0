// The notification sound: open, play, stop and close over a recording output,
// errors at once without an audio output, a file that cannot be read, a sound
// that cannot start, the destructor's clean-up, and the real output on a
// machine without sound.
#include "app/CWave.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Held by shared pointer because the output that writes to it is destroyed with the CWave, while a
// test may still have to read the calls afterwards.
struct OutputLog
{
    std::vector<std::string> calls;
};

// Notes open, start and close in the order they arrive. HasDevice leaves no entry, so an empty log
// means that no sound was touched, though the device may have been asked for.
class CRecordingOutput : public ISoundOutput
{
public:
    explicit CRecordingOutput(std::shared_ptr<OutputLog> log) : m_log(std::move(log)) {}
    bool HasDevice() const override { return hasDevice; }
    bool Open(const std::string& path) override
    {
        m_log->calls.push_back("open " + path);
        return opens;
    }
    bool Start() override
    {
        m_log->calls.push_back("start");
        return starts;
    }
    void Close() override { m_log->calls.push_back("close"); }

    // Read afresh at each call, so a test can change an answer between two plays.
    bool hasDevice = true;
    bool opens = true;
    bool starts = true;

private:
    std::shared_ptr<OutputLog> m_log;
};

// The wave owns the recording output; `output` only points into it and dangles once `wave` is
// reset.
struct Player
{
    std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>();
    CRecordingOutput* output = nullptr;
    std::unique_ptr<CWave> wave;

    explicit Player(int alias = 7)
    {
        auto recording = std::make_unique<CRecordingOutput>(log);
        // Taken before the move, which leaves `recording` empty.
        output = recording.get();
        wave = std::make_unique<CWave>(std::move(recording), alias);
    }
};

using Calls = std::vector<std::string>;

} // namespace

TEST(CWave, OpensPlaysAndStops)
{
    Player player;
    CWave& wave = *player.wave;
    EXPECT_EQ(wave.OpenDevice(), 0u);
    EXPECT_EQ(wave.GetDeviceId(), 7u);
    EXPECT_EQ(wave.OpenDevice(), 0u) << "an open device stays";
    EXPECT_EQ(wave.Stop(), 0u) << "nothing to stop";
    EXPECT_EQ(wave.Play("/p/notify.wav"), 0u);
    EXPECT_NE(wave.GetElementId(), 0u);
    // Two new-message events: the first sound is stopped, then played again.
    EXPECT_EQ(wave.Stop(), 0u);
    EXPECT_EQ(wave.GetElementId(), 0u);
    EXPECT_EQ(wave.Play("/p/notify.wav"), 0u);
    // The second OpenDevice and the Stop with nothing playing left no entry; the one close comes
    // from the Stop between the two plays.
    EXPECT_EQ(player.log->calls,
              (Calls{"open /p/notify.wav", "start", "close", "open /p/notify.wav", "start"}));
    EXPECT_EQ(wave.CloseDevice(), 0u);
    EXPECT_EQ(wave.GetDeviceId(), 0u);
}

TEST(CWave, WithoutAudioOutputEveryOpeningFailsAtOnce)
{
    Player player;
    player.output->hasDevice = false;
    EXPECT_EQ(player.wave->OpenDevice(), CWave::kNoDevice);
    EXPECT_EQ(player.wave->GetDeviceId(), 0u);
    // The missing device is reported ahead of any file error, and the empty log below shows that
    // the path never reached the output.
    EXPECT_EQ(player.wave->Play("/p/notify.wav"), CWave::kNoDevice);
    EXPECT_FALSE(player.wave->GetLastError().empty());
    EXPECT_TRUE(player.log->calls.empty());
}

TEST(CWave, FilesThatCannotBeReadOrPlayed)
{
    Player player;
    player.output->opens = false;
    // Play needs no OpenDevice call before it.
    EXPECT_EQ(player.wave->Play("/missing.wav"), CWave::kCannotOpenFile);
    EXPECT_EQ(player.wave->GetElementId(), 0u);

    player.output->opens = true;
    player.output->starts = false;
    EXPECT_EQ(player.wave->Play("/bad.wav"), CWave::kCannotPlay);
    EXPECT_EQ(player.wave->GetElementId(), 0u) << "stopped when it cannot start";
    // A failed open is not followed by a close, but a failed start is, since the file was already
    // open by then.
    EXPECT_EQ(player.log->calls, (Calls{"open /missing.wav", "open /bad.wav", "start", "close"}));
}

TEST(CWave, TheDestructorStopsTheSound)
{
    Player player;
    player.wave->OpenDevice();
    player.wave->Play("/p/notify.wav");
    std::shared_ptr<OutputLog> log = player.log;
    player.wave.reset();
    EXPECT_EQ(log->calls.back(), "close");
}

TEST(CWave, AliasesCountUpProcessWide)
{
    int first = CWave::NextAlias();
    // Only a lower bound, as other code in the same process may have drawn aliases before.
    EXPECT_GE(first, 1);
    EXPECT_EQ(CWave::NextAlias(), first + 1);
}

TEST(CWave, TheRealOutputFailsAtOnceOnAMachineWithoutSound)
{
    CSoundEffectOutput real;
    if (real.HasDevice())
        GTEST_SKIP() << "this machine has an audio output";
    CWave wave(std::make_unique<CSoundEffectOutput>(), CWave::NextAlias());
    EXPECT_EQ(wave.OpenDevice(), CWave::kNoDevice);
    QTemporaryDir dir;
    QString path = dir.filePath("notify.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Four bytes make the file exist and readable but no complete sound; without a device the
    // result must still be kNoDevice.
    file.write("RIFF");
    file.close();
    EXPECT_EQ(wave.Play(path.toStdString()), CWave::kNoDevice);
}

TEST(CWave, TheRealOutputRefusesAMissingFile)
{
    CSoundEffectOutput real;
    // Needs no audio output, so unlike the test above it is never skipped.
    EXPECT_FALSE(real.Open("/no/such/notify.wav"));
}
