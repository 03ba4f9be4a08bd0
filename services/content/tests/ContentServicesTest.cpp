// The registration: the factory makes the sector list, extended data and
// market history services for their ids, each with what the start-up gives.
#include "services/content/ContentServices.h"

#include "services/content/CBKService.h"
#include "services/content/CDRQuoteLink.h"
#include "services/content/CExtDataService.h"
#include "services/content/CMktHistService.h"
#include "services/content/ContentFiles.h"
#include "services/content/tests/ContentTestSupport.h"
#include "settings/CServiceFactory.h"

#include <filesystem>
#include <latch>
#include <thread>

using namespace content_test;

TEST(ContentServices, TheFactoryMakesTheContentServicesWithTheirNeeds)
{
    CSessionHarness h;
    CServiceFactory factory;
    CTempFolder host;
    ContentServiceSetup setup;
    setup.services.hostDir = host.Path();
    RegisterContentServices(factory, setup);
    // Two ids share one class, so the test also checks that the created service carries the id it
    // was asked for.
    for (std::int32_t id : {48, 2059}) {
        auto service = factory.Create(id, h.context);
        ASSERT_NE(dynamic_cast<CBKService*>(service.get()), nullptr) << id;
        EXPECT_EQ(service->m_nServiceID, id);
    }
    auto ext = factory.Create(2056, h.context);
    ASSERT_NE(dynamic_cast<CExtDataService*>(ext.get()), nullptr);
    // A cast across from the service base to the interface; it succeeds only while the class
    // derives publicly from both.
    EXPECT_NE(dynamic_cast<IExtDataRequests*>(ext.get()), nullptr) << "the router's query finds it";
    auto history = factory.Create(3073, h.context);
    ASSERT_NE(dynamic_cast<CMktHistService*>(history.get()), nullptr);
    EXPECT_NE(dynamic_cast<IMarketHistoryRequests*>(history.get()), nullptr)
        << "the market services' query finds it";
    EXPECT_TRUE(factory.HasCreator("CKelvanorService")) << "the same registration keeps the quote library's";
    ShutdownContentServices();
}

// Runs a table of raw names through the check. An accepted name has to come back in UTF-8, a
// refused one with a reason.
TEST(ContentServices, HostFileNamesAreCheckedPerGbkCharacter)
{
    struct Case
    {
        std::string name;
        bool ok;
        std::string utf8;
    };
    // The byte 0x5C is refused in "a\b", where it is a character of its own, but accepted after
    // 0x95, where it is the second half of one; a scan byte by byte would refuse both. The last
    // two groups mark the edge of the temporary names: digits after ".new-" are refused, the bare
    // ending is accepted.
    const std::vector<Case> cases = {
        {"a.REG", true, "a.REG"},
        {"\x95\x5c.blk", true, "\xe6\x98\x9e.blk"}, // the second byte is 0x5C
        {G("行业.blk"), true, "\xe8\xa1\x8c\xe4\xb8\x9a.blk"},
        {"", false, ""},
        {".", false, ""},
        {"..", false, ""},
        {"a/b", false, ""},
        {"a\\b", false, ""},
        {"a\x7f", false, ""},
        {"a\tb", false, ""},
        {"\x81", false, ""},         // a first byte alone
        {"\x81\x20", false, ""},     // no GBK second byte
        {"\xff\xfe", false, ""},     // no GBK form
        {"a.blk.new-12", false, ""}, // a write's temporary, which a start removes
        {"a.blk.new-", true, "a.blk.new-"},
    };
    for (const auto& c : cases) {
        std::string utf8, why;
        EXPECT_EQ(CheckHostFileName(c.name, &utf8, &why), c.ok) << c.name << ": " << why;
        if (c.ok)
            EXPECT_EQ(utf8, c.utf8);
        else
            EXPECT_FALSE(why.empty());
    }
}

TEST(ContentServices, FilesAreReplacedWholeThroughATemporaryFile)
{
    CTempFolder folder;
    const auto target = std::filesystem::path(folder.Path()) / "f.blk";
    std::string error;
    // The length is given because a plain literal would end at the NUL; the file has to hold three
    // bytes.
    ASSERT_TRUE(WriteFileReplacing(target, std::string("a\0b", 3), &error)) << error;
    EXPECT_EQ(ReadFileBytes(target.string()), std::string("a\0b", 3));
    // Empty content is a valid write: the old three bytes go and an empty file stays.
    ASSERT_TRUE(WriteFileReplacing(target, "", &error)) << error;
    EXPECT_EQ(ReadFileBytes(target.string()), "");
    // A link at the target is replaced, not followed.
    const auto elsewhere = std::filesystem::path(folder.Path()) / "elsewhere";
    std::filesystem::remove(target);
    // The link points to a file that does not exist, so a write that followed it would create
    // "elsewhere" and be caught below.
    std::filesystem::create_symlink(elsewhere, target);
    ASSERT_TRUE(WriteFileReplacing(target, "c", &error)) << error;
    EXPECT_EQ(ReadFileBytes(target.string()), "c");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        ++entries;
    // The one entry is the target itself; a temporary left by one of the three writes would be
    // counted too.
    EXPECT_EQ(entries, 1u) << "no temporary file stays";
    // A missing parent folder is not created: the write fails and hands back the system's text for
    // the error.
    EXPECT_FALSE(WriteFileReplacing(std::filesystem::path(folder.Path()) / "missing" / "f", "x", &error));
    EXPECT_EQ(error, "No such file or directory");
}

// Two writers of one file at once: each puts its own whole file in place (or
// fails), the file is never the one's partly overwritten by the other's, and
// no temporary stays.
TEST(ContentServices, TwoWritersOfOneFileEachLeaveAWholeFileOrFail)
{
    CTempFolder folder;
    const auto target = std::filesystem::path(folder.Path()) / "block.zip";
    // Each text is 262144 bytes of a single letter, so a file mixed from both writers or cut short
    // equals neither of them.
    const std::string data[2] = {std::string(256 << 10, 'a'), std::string(256 << 10, 'b')};
    // The outcome depends on how the threads interleave, so one round would prove little. From the
    // second round on the target already exists.
    for (int round = 0; round < 20; ++round) {
        // Holds both threads until the second has arrived, so that the writes overlap instead of
        // running one after the other.
        std::latch start(2);
        bool written[2] = {false, false};
        auto write = [&](int k) {
            std::string error;
            start.arrive_and_wait();
            // Each thread sets its own element and keeps its own error text, and the results are
            // read after both joins, so no lock is needed.
            written[k] = WriteFileReplacing(target, data[k], &error);
        };
        std::thread first(write, 0), second(write, 1);
        first.join();
        second.join();
        SCOPED_TRACE("round " + std::to_string(round));
        // One writer may lose to the other, but both failing is an error.
        ASSERT_TRUE(written[0] || written[1]);
        const std::string now = ReadFileBytes(target.string());
        // The content has to belong to a writer that reported success. When both did, either may
        // have come last, so both texts are accepted.
        ASSERT_TRUE((written[0] && now == data[0]) || (written[1] && now == data[1]))
            << now.size() << " bytes, from " << now.substr(0, 1) << " to "
            << (now.empty() ? "" : now.substr(now.size() - 1));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            ++entries;
        ASSERT_EQ(entries, 1u) << "no temporary stays";
    }
}
