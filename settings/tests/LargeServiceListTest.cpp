// A handled answer leaves no copy of its text behind.
#include "CatalogueTestSupport.h"
#include "platform/HeapMemory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct LargeList
{
    LargeList()
    {
        settings.SetSecretStore(&store);
        RegisterRecordingServices(settings.ServiceFactory(), events);
    }

    TempProgramFolder folder;
    CMemorySecretStore store;
    std::vector<std::string> events;
    CSettingsManager settings{"CHS"};
};

} // namespace

// A 3.5 MB answer that is no list: once it is handled, the heap holds no more
// than before it came (the downloader keeps no buffer of its size). The test
// peer keeps the one copy it sent.
TEST(LargeServiceList, AHandledAnswerLeavesNoCopyOfItsText)
{
    const std::size_t before = platform::HeapBytesInUse();
    auto probe = std::make_unique<char[]>(std::size_t{4} << 20);
    std::fill_n(probe.get(), std::size_t{4} << 20, 1);
    if (platform::HeapBytesInUse() < before + (std::size_t{4} << 20))
        GTEST_SKIP() << "this allocator keeps no statistics";
    probe.reset();

    constexpr std::size_t kAnswer = 3'500'000;
    std::string script = "answer /server_v4/serverlist.php type=text/plain body=text:nochange\n"
                         "answer /server_v4/serverlist.php type=text/xml body=text:<Other>";
    script.append(kAnswer, 'x');
    script += "</Other>\n";
    CFixturePeer peer(script);
    script = std::string();
    LargeList list;
    list.settings.SetHostInfo(2, "Host");
    // A first, small answer: the connection and its buffers are set up.
    ASSERT_EQ(list.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(WaitFor([&] { return list.settings.m_nServiceListState != 1; }));
    ASSERT_EQ(list.settings.m_nServiceListState, 2);

    const std::size_t held = platform::HeapBytesInUse();
    ASSERT_EQ(list.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(WaitFor([&] { return list.settings.m_nServiceListState != 1; }));
    EXPECT_EQ(list.settings.m_nServiceListState, 3) << "no list: a retry follows";
    const std::size_t after = platform::HeapBytesInUse();
    EXPECT_LT(after, held + kAnswer + (std::size_t{1} << 20))
        << "held " << held << " bytes before the answer, " << after << " after it";
}
