// The codecs' one budget: whatever a block declares, no reader makes more of
// it than the longest packet a server sends (16 MiB), and a block that would
// unpack to more is refused, with a line, before its output is allocated.
#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/CMyCompress.h"
#include "foundation/codec/ZeroCompress.h"
#include "testsupport/CodecTestUtil.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/ProcessMemory.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr std::size_t kLongestPacket = std::size_t{16} << 20;
constexpr std::size_t kDeclared = std::size_t{256} << 20;

std::string LeU32(std::size_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// A CompressedBlock around `stream` that declares `unpacked` bytes.
std::string DeclaredBlock(const std::string& stream, std::size_t unpacked)
{
    return LeU32(stream.size()) + LeU32(unpacked) + stream + '\0';
}

// A real zlib stream of 256 MiB of tiny elements (about 260 KB: one packet).
const std::string& DeclaredStream()
{
    static const std::string stream = codec_test::DeflateRepeated("<a/>", kDeclared);
    return stream;
}

// Zero-word flags of `words` zero words (no byte stage): bit 7 set on every
// flag byte but the last, `highFirst` the readers' order of the quote servers'
// blocks (which end a run the same way).
std::string ZeroWordFlags(std::size_t words)
{
    std::string flags((words + 6) / 7 - 1, '\x80');
    flags.push_back('\0');
    return flags;
}

struct Reader
{
    const char* name;
    std::function<bool()> taken; // unpacks the case's block; whether anything came of it
};

// How much the resident set grew at its peak while `fn` ran; -1 when the
// peak cannot be measured here.
std::int64_t PeakGrowth(const std::function<void()>& fn)
{
    if (!ResetPeakResident())
        return -1;
    const std::int64_t before = ResidentBytes();
    fn();
    return PeakResidentBytes() - before;
}

} // namespace

// Mended: the bound was 256 MiB, four times the whole program's growth, and a
// 260 KB block of tiny elements became a 256 MiB string before anything read it.
TEST(CodecBudget, ABlockThatDeclaresMoreThanTheLongestPacketIsRefusedBeforeItsOutputIsAllocated)
{
    const std::string& stream = DeclaredStream();
    ASSERT_LT(stream.size(), kLongestPacket);
    const std::string block = DeclaredBlock(stream, kDeclared);
    const std::string wordFlags = ZeroWordFlags(kLongestPacket / 4 + 7); // one flag byte past 16 MiB
    const Reader readers[] = {
        {"CompressedBlock", [&] { return !CCompressManage::UnCompressData(block, false).empty(); }},
        {"CompressedBlock of zero words",
         [&] { return !CCompressManage::UnCompressData(block, true).empty(); }},
        {"bare zlib stream",
         [&] {
             std::string out;
             return CCompressManage::UnCompressRaw(out, stream, kDeclared);
         }},
        {"ZeroWordBlock", [&] { return !CMyCompress::UnCompress(wordFlags).empty(); }},
        {"ZeroFlagBlock", [&] { return NS_COMPRESS::UnZeroCompress(wordFlags).has_value(); }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        logcheck::CLogLines lines;
        bool taken = true;
        const std::int64_t growth = PeakGrowth([&] { taken = reader.taken(); });
        EXPECT_FALSE(taken);
        if (growth >= 0) {
            EXPECT_LT(growth, std::int64_t{8} << 20);
        }
        EXPECT_NE(lines.Since().find("refused"), std::string::npos) << lines.Since();
    }
}

// The largest block any reader takes: 16 MiB, a whole-market snapshot of more
// than 100,000 stocks (116 bytes each), unpacks whole through every reader.
TEST(CodecBudget, ABlockOfTheLongestPacketsSizeUnpacksWhole)
{
    const std::string data = codec_test::SmallIntegerRecords(kLongestPacket / 116, 116, 5) +
                             std::string(kLongestPacket % 116, '\x01');
    ASSERT_EQ(data.size(), kLongestPacket);
    const std::string packed = CCompressManage::CompressData(data);
    EXPECT_EQ(CCompressManage::UnCompressData(packed, true), data);
    const std::string stream = codec_test::Deflate(data);
    EXPECT_EQ(CCompressManage::UnCompressData(DeclaredBlock(stream, data.size()), false), data);
    std::string out;
    EXPECT_TRUE(CCompressManage::UnCompressRaw(out, stream, data.size()));
    EXPECT_EQ(out, data);
    EXPECT_EQ(CMyCompress::UnCompress(CMyCompress::Compress(data)), data);
    // A ZeroFlagBlock's data is whole flag bytes of 28 bytes each.
    const std::string words = data.substr(0, data.size() - data.size() % 28);
    EXPECT_EQ(NS_COMPRESS::UnZeroCompress(NS_COMPRESS::ZeroCompress(words)), words);
}

// A reader says why a block gave nothing: its size (the block declares more
// than the budget, or its zero words would make more) or its damage. A
// zero-word block whose flags make just its declared length is one with a
// length, and a length past the budget refuses it: read again without a
// length, its first bytes made words of nothing (28 zero bytes here).
TEST(CodecBudget, TheReadersSayWhetherABlockWasRefusedForItsSize)
{
    bool pastBudget = false;
    EXPECT_TRUE(CCompressManage::UnCompressData(DeclaredBlock(DeclaredStream(), kDeclared), true, &pastBudget)
                    .empty());
    EXPECT_TRUE(pastBudget);

    const std::uint32_t length = 0x01000100; // one byte of 0x00 first
    ASSERT_GT(length, kLongestPacket);
    const std::string words = LeU32(length) + ZeroWordFlags((length + 27) / 28 * 7);
    std::string out = "stale";
    CMyCompress::UnCompress(words, out, &pastBudget);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(pastBudget);
    // Within a CompressedBlock stored as it stands (its stored length its unpacked one).
    EXPECT_TRUE(
        CCompressManage::UnCompressData(DeclaredBlock(words, words.size()), true, &pastBudget).empty());
    EXPECT_TRUE(pastBudget);

    for (const std::string& damaged : {std::string("not a block"), DeclaredBlock("zz", 100)}) {
        EXPECT_TRUE(CCompressManage::UnCompressData(damaged, true, &pastBudget).empty());
        EXPECT_FALSE(pastBudget);
    }
    const std::string data = codec_test::SmallIntegerRecords(1000, 232, 3);
    EXPECT_EQ(CCompressManage::UnCompressData(CCompressManage::CompressData(data), true, &pastBudget), data);
    EXPECT_FALSE(pastBudget);
}
