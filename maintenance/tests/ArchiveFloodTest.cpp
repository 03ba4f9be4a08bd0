// An archive server that floods: a body announced at 2 GB is read at the pace
// the body file takes it, up to the archive's cap, and the process's memory
// stays within its bound meanwhile. FLOOD_ARCHIVE_CAP (bytes) replaces the
// test's cap of 128 MiB; scripts/flood runs it with the program's own.
#include "maintenance/CArchiveDownload.h"
#include "maintenance/tests/ArchiveTestSupport.h"
#include "testsupport/ProcessMemory.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace download_test;

class QuietOwner final : public IArchiveOwner
{
public:
    CodedText ArchiveText(const char* key) override { return GbkText(key); }
    void ShowLog(const std::string&) override {}
    void ShowStatus(const std::string&) override {}
    void ShowMessageBox(const CodedText&) override {}
};

constexpr std::int64_t kMemoryBound = kFloodGrowthBoundBytes;

std::uint64_t Cap()
{
    const char* text = std::getenv("FLOOD_ARCHIVE_CAP");
    const std::uint64_t cap = text ? std::strtoull(text, nullptr, 10) : 0;
    return cap > 0 ? cap : std::uint64_t{128} << 20;
}

} // namespace

TEST(ArchiveFlood, ABodyAnnouncedAtTwoGigabytesIsReadWithinTheMemoryBound)
{
    HostTree tree;
    QuietOwner owner;
    const std::uint64_t cap = Cap();
    HttpPeer peer("answer /f10.zip flood=2000000000\n");
    CDownloadHttpF10 download;
    download.SetOwner(&owner);
    download.SetFolders({tree.app, tree.host});
    download.SetLimits(cap, ArchiveLimits{});
    const std::int64_t idle = ResidentBytes();
    std::int64_t peak = idle;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, ResidentBytes()); });
    sampler.start(10);
    ASSERT_TRUE(download.Start(peer.Base()));
    ASSERT_TRUE(WaitFor([&] { return download.State() != kArchiveRunning; }, 110000));
    peak = std::max(peak, ResidentBytes());
    EXPECT_EQ(download.State(), kArchiveEnded);
    EXPECT_EQ(download.ExpectedBytes(), 2000000000);
    EXPECT_GE(static_cast<std::uint64_t>(download.ReceivedBytes()), cap);
    EXPECT_LT(peak - idle, kMemoryBound);
    std::printf(
        "archive flood: announced 2000000000 bytes, read %lld (cap %llu); RSS before %lld MB, peak %lld "
        "MB, growth %lld MB\n",
        static_cast<long long>(download.ReceivedBytes()), static_cast<unsigned long long>(cap),
        static_cast<long long>(idle >> 20), static_cast<long long>(peak >> 20),
        static_cast<long long>((peak - idle) >> 20));
}
