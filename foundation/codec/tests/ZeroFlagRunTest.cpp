// The vectorised expansion of the zero-unit packings against a plain model of
// the layouts, on well-formed and on random (mostly malformed) input, with the
// vector path on and off.
#include "foundation/codec/ZeroFlagRun.h"

#include "foundation/codec/CMyCompress.h"
#include "foundation/codec/ZeroCompress.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Unit by unit, as the layout reads: flag bytes until one has bit 7 clear, then
// for each flag bit a unit taken from the data or a zero unit.
struct Model
{
    // True reads flag bits from bit 6 down, as NS_COMPRESS does; false reads them from bit 0 up,
    // as CMyCompress does.
    bool highFirst;

    // j runs from 0 to 6, so bit 7, the "more flags follow" mark, is never tested. Flag 0x21
    // selects units 1 and 6 when high first, units 0 and 5 when low first.
    bool Bit(std::uint8_t flag, unsigned j) const { return flag & (highFirst ? 0x40u >> j : 1u << j); }

    // Leaves pos just past the closing flag byte, where the data starts. On failure pos has
    // already moved to the end of the buffer, so callers must not go on from it.
    std::optional<std::vector<std::uint8_t>> Flags(std::string_view buf, std::size_t& pos) const
    {
        std::vector<std::uint8_t> flags;
        for (;;) {
            if (pos >= buf.size())
                return std::nullopt;
            const auto f = static_cast<std::uint8_t>(buf[pos++]);
            flags.push_back(f);
            if (!(f & 0x80))
                return flags;
        }
    }

    // One stage with single bytes as units: 7 output bytes for each flag byte, all flags standing
    // before the data. High first, 81 40 05 06 gives 14 bytes with 05 at index 6 and 06 at index
    // 7, and pos moves by 4.
    std::optional<std::string> Stage(std::string_view buf, std::size_t& pos) const
    {
        auto flags = Flags(buf, pos);
        if (!flags)
            return std::nullopt;
        std::string out;
        for (auto f : *flags)
            for (unsigned j = 0; j < 7; ++j) {
                if (!Bit(f, j)) {
                    out.push_back('\0');
                    continue;
                }
                if (pos >= buf.size())
                    return std::nullopt;
                out.push_back(buf[pos++]);
            }
        return out;
    }

    // Word flags come first, then a byte stage that unpacks to the flagged words; each word flag
    // byte yields 28 bytes. High first, 40 40 01 flags word 0, the stage gives 01 and six zeros,
    // and the first four of those become the word. Staged bytes left over, three here, are
    // ignored.
    std::optional<std::string> TwoStage(std::string_view buf, std::size_t& pos) const
    {
        auto flags = Flags(buf, pos);
        if (!flags)
            return std::nullopt;
        // A block with no word flagged has no byte stage at all, so reading one would eat the next
        // block's bytes. The mask drops bit 7: 80 00 is a complete block of 56 zero bytes.
        bool any = false;
        for (auto f : *flags)
            any = any || (f & 0x7F);
        std::string words;
        if (any) {
            auto w = Stage(buf, pos);
            if (!w)
                return std::nullopt;
            words = *w;
        }
        std::string out;
        std::size_t at = 0;
        for (auto f : *flags)
            for (unsigned j = 0; j < 7; ++j) {
                if (!Bit(f, j)) {
                    out.append(4, '\0');
                    continue;
                }
                // The subtraction can't wrap, because at grows by 4 only after this check has
                // found 4 bytes left.
                if (words.size() - at < 4)
                    return std::nullopt;
                out.append(words, at, 4);
                at += 4;
            }
        return out;
    }
};

// Densities are percentages: a word is first chosen to hold data or stay zero, then each byte of a
// chosen word is rolled. Bytes that are set are 1 to 255, so density 100 leaves no zero byte. The
// last word may be cut short by length.
std::string RandomData(std::mt19937& rng, std::size_t length, unsigned wordDensity, unsigned byteDensity)
{
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; i += 4) {
        if (rng() % 100 >= wordDensity)
            continue;
        for (std::size_t b = i; b < i + 4 && b < length; ++b)
            if (rng() % 100 < byteDensity)
                out[b] = static_cast<char>(1 + rng() % 255);
    }
    return out;
}

// Random flag-like bytes: bit 7 mostly set, so that long runs and bad ends occur.
std::string RandomPacking(std::mt19937& rng, std::size_t length)
{
    std::string out(length, '\0');
    // Bit 7 ends up clear in about 1 byte of 16: the OR is left out once in 8, and about half of
    // those values are below 0x80.
    for (auto& c : out)
        c = static_cast<char>((rng() % 255) | (rng() % 8 ? 0x80 : 0));
    return out;
}

// The parameter says whether the vector path is on. The switch outlives a single test, so TearDown
// puts back the value SetUp got from SetVectorPath.
class ZeroFlagRunPaths : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { m_previous = zero_flag_run::SetVectorPath(GetParam()); }
    void TearDown() override { zero_flag_run::SetVectorPath(m_previous); }
    bool m_previous = true;
};

} // namespace

// The seed is fixed, so a trial number in a failure message points to the same data on the next
// run.
TEST_P(ZeroFlagRunPaths, ZeroFlagBlocksMatchTheModel)
{
    const Model model{true};
    std::mt19937 rng(77);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t length = rng() % 3000;
        const unsigned densities[] = {0, 3, 50, 97, 100};
        // The byte density skips the 0 entry, so all-zero data comes mainly from word density 0
        // and from very short lengths.
        const std::string data = RandomData(rng, length, densities[rng() % 5], densities[1 + rng() % 4]);
        // Two blocks back to back, then random bytes that may or may not decode.
        const std::string buffer = NS_COMPRESS::ZeroCompress(data) +
                                   NS_COMPRESS::ZeroCompress(data.substr(length / 2)) +
                                   RandomPacking(rng, rng() % 64);
        std::size_t pos = 0;
        std::size_t modelPos = 0;
        // The first two rounds normally read the written blocks and the other two try the random
        // tail. The loop stops at the end of the buffer because the two sides differ there: the
        // reader returns an empty block, the model a failure.
        for (int block = 0; block < 4 && pos < buffer.size(); ++block) {
            auto got = NS_COMPRESS::UnZeroCompress(buffer, &pos);
            auto want = model.TwoStage(buffer, modelPos);
            ASSERT_EQ(got.has_value(), want.has_value()) << trial << "/" << block;
            // After a refusal the cursors no longer agree, as the reader's stays put while the
            // model's has advanced, so nothing further can be compared.
            if (!got)
                break;
            ASSERT_EQ(*got, *want) << trial << "/" << block;
            ASSERT_EQ(pos, modelPos) << trial << "/" << block;
        }
    }
}

TEST_P(ZeroFlagRunPaths, RandomBytesDecodeAsTheModelSays)
{
    std::mt19937 rng(78);
    for (const bool highFirst : {true, false}) {
        const Model model{highFirst};
        for (int trial = 0; trial < 3000; ++trial) {
            const std::string buffer = RandomPacking(rng, rng() % 300);
            std::size_t modelPos = 0;
            auto want = model.TwoStage(buffer, modelPos);
            if (highFirst) {
                std::size_t pos = 0;
                auto got = NS_COMPRESS::UnZeroCompress(buffer, &pos);
                if (buffer.empty()) { // the end of a buffer reads as an empty block
                    ASSERT_TRUE(got && got->empty());
                    continue;
                }
                ASSERT_EQ(got.has_value(), want.has_value()) << trial;
                if (got) {
                    ASSERT_EQ(*got, *want) << trial;
                    ASSERT_EQ(pos, modelPos) << trial;
                }
                // The same bytes are read again as a lone byte stage, with fresh cursors for both
                // sides.
                std::size_t stagePos = 0;
                std::size_t modelStagePos = 0;
                auto stage = NS_COMPRESS::UnZeroCompress2(buffer, &stagePos);
                auto modelStage = model.Stage(buffer, modelStagePos);
                ASSERT_EQ(stage.has_value(), modelStage.has_value()) << trial;
                if (modelStage) {
                    ASSERT_EQ(*stage, *modelStage) << trial;
                    ASSERT_EQ(stagePos, modelStagePos) << trial;
                }
            } else {
                // The length is used when the words after it fit it; else the block is read from offset 0.
                std::string expected;
                bool done = false;
                if (buffer.size() >= 4) {
                    std::int32_t length = 0;
                    std::memcpy(&length, buffer.data(), 4);
                    std::size_t at = 4;
                    auto prefixed = model.TwoStage(buffer, at);
                    // The decoded size is a multiple of 28 and may exceed the length by at most
                    // 28. Length 30 fits a 56-byte block (26 over) but not an 84-byte one (54
                    // over). A negative length is ruled out before the casts to unsigned.
                    if (length >= 0 && prefixed && !prefixed->empty() &&
                        prefixed->size() >= static_cast<std::size_t>(length) &&
                        prefixed->size() - static_cast<std::size_t>(length) <= 28) {
                        expected = prefixed->substr(0, static_cast<std::size_t>(length));
                        done = true;
                    }
                }
                // UnCompress returns a plain string, so when neither reading works, expected stays
                // empty and stands for the failure.
                if (!done && want)
                    expected = *want;
                EXPECT_EQ(CMyCompress::UnCompress(buffer), expected) << trial;
                std::size_t modelStagePos = 0;
                auto modelStage = model.Stage(buffer, modelStagePos);
                EXPECT_EQ(CMyCompress::UnCompress2(buffer), modelStage ? *modelStage : std::string())
                    << trial;
            }
        }
    }
}

// The result must equal data exactly, without padding to 28 bytes, although most of these lengths
// are not multiples of 28.
TEST_P(ZeroFlagRunPaths, ZeroWordBlocksRoundTripAtEveryDensity)
{
    std::mt19937 rng(79);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t length = 1 + rng() % 4000;
        const std::string data = RandomData(rng, length, rng() % 101, rng() % 101);
        ASSERT_EQ(CMyCompress::UnCompress(CMyCompress::Compress(data)), data) << trial;
    }
}

// Runs each TEST_P above twice, with the vector path on and then off; the lambda names the runs so
// that a failure shows which path it came from.
INSTANTIATE_TEST_SUITE_P(ZeroFlagRun, ZeroFlagRunPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Vector" : "Scalar"; });
