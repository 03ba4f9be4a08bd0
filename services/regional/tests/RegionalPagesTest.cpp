// The record pages of the older regional service decoded by storage form:
// what a page unpacks is asked of its budget before it is built, a record
// too short for the word each one is raised by is refused, and the line of
// the pages one frame leaves out names pages at the ends of their range.
#include "services/regional/RegionalPages.h"

#include "foundation/codec/DecodeBudget.h"
#include "services/regional/CFramePages.h"
#include "services/regional/tests/RegionalTestSupport.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/ProcessMemory.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

// A bound of the size of one frame's records, which the pages below pass.
constexpr std::size_t kBarFrameBound = 60000;
constexpr std::size_t kBarRecordSize = 32;
// What decoding such a page may add to the process at its peak: its budget
// (twice, the packed stage beside the records) and room for the allocator;
// the pages below made 1.8 and 17 MB before they were refused.
constexpr std::int64_t kDecodePeakBound = std::int64_t{1} << 20;

// Zero-word flags whose data is `flags` * 28 bytes of zero words: bit 7 on
// every flag byte but the last, no word present.
std::string ZeroWordFlags(std::size_t flags)
{
    std::string block(flags - 1, '\x80');
    block.push_back('\0');
    return block;
}

} // namespace

// Mended: a page of form 3 was inflated and its zero-word block unpacked
// whole before its records were taken from the budget (608 bytes of page
// made 17 MB before they were refused against a frame's 60,000), and a delta
// of form 1 was unpacked whole before its record was (a 65,535-byte page
// made 1.8 MB). Each stage is now asked of the budget before it is built.
TEST(RegionalPages, WhatAPageUnpacksIsAskedOfItsBudgetBeforeItIsBuilt)
{
    struct Case
    {
        const char* name;
        std::string page;
        std::int32_t form;
    } cases[] = {
        // Its block declares 599,186 bytes, whose data is 16.8 MB of zero words.
        {"form 3 of 608 bytes", regionaltest::Sized(ZeroWordFlags(599186)), 3},
        // Its block alone passes what the decode may add (3 MB, whose data is
        // 84 MB of zero words): the budget is asked before it is inflated.
        {"form 3 of a 3 MB block", regionaltest::Sized(ZeroWordFlags(3000000)), 3},
        // One record, then one delta whose data is 1.8 MB of zero words.
        {"form 1 of 65,535 bytes",
         std::string(kBarRecordSize, '\x01') + ZeroWordFlags(65535 - kBarRecordSize), 1},
    };
    ASSERT_LE(cases[0].page.size(), 700u);
    ASSERT_LE(cases[1].page.size(), 4000u);
    // The first refusal's line starts the log's thread, which is no part of a
    // decode's cost: it is written before the peaks are measured.
    std::string none;
    RegionalPages::DecodePage(std::string(8, '\x01'), 0, 4, 0, 0, "page before the measured ones", none);
    for (const Case& c : cases) {
        logcheck::CLogLines lines;
        std::string records;
        const bool measured = ResetPeakResident();
        const std::int64_t before = ResidentBytes();
        const RegionalPages::Decoded decoded =
            RegionalPages::DecodePage(c.page, c.form, kBarRecordSize, 0, kBarFrameBound, "bar page", records);
        const std::int64_t growth = PeakResidentBytes() - before;
        EXPECT_EQ(decoded, RegionalPages::Decoded::kRefused) << c.name;
        EXPECT_TRUE(records.empty()) << c.name;
        if (measured) {
            EXPECT_LT(growth, kDecodePeakBound * kResidentPerTouchedByte)
                << c.name << ": " << growth << " bytes";
        }
        EXPECT_NE(lines.Since().find("bar page of " + std::to_string(c.page.size()) +
                                     " bytes refused: what it decodes to would pass 60000 bytes"),
                  std::string::npos)
            << c.name << ": " << lines.Since();
    }
}

// The asking refuses no page whose records fit: a packed page of records
// whose every byte is non-zero (the longest block for its records) that
// fills the budget to its last byte decodes whole, and one byte less of
// budget refuses it.
TEST(RegionalPages, APackedPageThatFillsItsBudgetDecodesWhole)
{
    constexpr std::size_t kSize = 28;
    constexpr std::size_t kRecords = 100;
    std::string plain;
    for (std::size_t i = 0; i < kSize * kRecords; ++i)
        plain.push_back(static_cast<char>(1 + i % 250));
    const std::string page = regionaltest::Sized(NS_COMPRESS::ZeroCompress(plain));
    std::string records;
    EXPECT_EQ(RegionalPages::DecodePage(page, 3, kSize, 0, kSize * kRecords, "bar page", records),
              RegionalPages::Decoded::kRecords);
    EXPECT_EQ(records.size(), kSize * kRecords);
    EXPECT_EQ(records.substr(0, kSize), plain.substr(0, kSize));
    EXPECT_EQ(RegionalPages::DecodePage(page, 3, kSize, 0, kSize * kRecords - 1, "bar page", records),
              RegionalPages::Decoded::kRefused);
    EXPECT_TRUE(records.empty());
}

// A page holds at most 61/28 of its budget at once: a packed page's block
// is at most 33/28 of the records it could make (28 bytes of non-zero words
// take 33 in the block) and stands beside the records as they are made. A
// page of the longest block for its records, which fill its budget, is the
// most a page may hold; the measure keeps the decoder's word true.
TEST(RegionalPages, APageHoldsAtMost61Over28OfItsBudgetAtOnce)
{
    constexpr std::size_t kSize = 28;
    constexpr std::size_t kBudget = (std::size_t{8} << 20) / kSize * kSize;
    std::string plain;
    plain.reserve(kBudget);
    for (std::size_t i = 0; i < kBudget; ++i)
        plain.push_back(static_cast<char>(1 + i % 250));
    const std::string block = NS_COMPRESS::ZeroCompress(plain);
    ASSERT_EQ(block.size(), kBudget / 28 * 33) << "the longest block for its records";
    const std::string page = regionaltest::Sized(block);
    std::string records;
    const bool measured = ResetPeakResident();
    const std::int64_t before = ResidentBytes();
    EXPECT_EQ(RegionalPages::DecodePage(page, 3, kSize, 0, kBudget, "bar page", records),
              RegionalPages::Decoded::kRecords);
    const std::int64_t growth = PeakResidentBytes() - before;
    EXPECT_EQ(records.size(), kBudget);
    if (measured) {
        // Beside the page's own bytes: the allocator's and zlib's own room,
        // and the shadow a sanitizer keeps of what was touched. Under
        // AddressSanitizer also its redzones, and what the decode frees on
        // its way stays in its quarantine, resident: an eighth more (the
        // suite's run once grew 22.2 MB against 21.6 MB without it).
#ifdef TP_PROCESS_MEMORY_ASAN
        constexpr std::int64_t kSanitizerPart = 4;
#else
        constexpr std::int64_t kSanitizerPart = 8;
#endif
        constexpr auto kHeld = static_cast<std::int64_t>(kBudget / 28 * 61);
        EXPECT_LT(growth,
                  (kHeld + kHeld / kSanitizerPart + (std::int64_t{1} << 20)) * kResidentPerTouchedByte)
            << growth << " bytes for a budget of " << kBudget;
    }
}

// Mended: a record size under 4 bytes was taken, and each record of forms 1
// and 3 after the first was raised by writing 4 bytes at its start, past its
// end. Every form refuses such a size as damaged, before it reads the page.
TEST(RegionalPages, ARecordSizeUnderTheWordItIsRaisedByIsDamaged)
{
    const std::string twoRecords(8, '\x01');
    const std::string delta = NS_COMPRESS::ZeroCompress(std::string(4, '\x01'));
    const std::string chain = std::string(3, '\x01') + delta + delta;
    const std::string packed = regionaltest::Sized(NS_COMPRESS::ZeroCompress(std::string(12, '\x01')));
    for (std::size_t size = 0; size < 4; ++size) {
        for (std::int32_t form : {0, 1, 3}) {
            const std::string& page = form == 1 ? chain : form == 3 ? packed : twoRecords;
            std::string records = "left over";
            EXPECT_EQ(RegionalPages::DecodePage(page, form, size, 7, 1000, "bar page", records),
                      RegionalPages::Decoded::kDamaged)
                << "size " << size << ", form " << form;
            EXPECT_TRUE(records.empty());
        }
    }
    std::string records;
    EXPECT_EQ(RegionalPages::DecodePage(twoRecords, 1, 4, 7, 1000, "bar page", records),
              RegionalPages::Decoded::kRecords);
}

// Mended: the line of the pages one frame leaves out found a run by adding 1
// to a page's number, which a peer's index may give as 2147483647 (signed
// overflow). Every number an index may hold is named.
TEST(FramePages, TheLeftOutPagesAreNamedAtTheEndsOfTheirRange)
{
    logcheck::CLogLines lines;
    CFramePages frame("bar index of stock 2330", 0);
    std::string records;
    for (std::int32_t page : {INT_MAX, INT_MAX, INT_MAX - 1, INT_MIN, INT_MIN + 1, -1, 0, 1})
        EXPECT_EQ(frame.Decode(page, std::string(4, 'r'), 0, 4, 0, records), RegionalPages::Decoded::kRefused)
            << page;
    frame.Finish();
    EXPECT_NE(lines.Since().find("bar index of stock 2330: 8 of 8 pages left out (-2147483648--2147483647, "
                                 "-1-1, 2147483646-2147483647, 2147483647)"),
              std::string::npos)
        << lines.Since();
}
