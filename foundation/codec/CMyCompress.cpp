// ZeroWordBlock: int32 length, word flags (bit 0 first), then the byte stage of the
// non-zero words. See CMyCompress.h.
#include "foundation/codec/CMyCompress.h"

#include "foundation/codec/CodecLimits.h"
#include "foundation/codec/ZeroFlagRun.h"
#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <optional>

namespace {

using zero_flag_run::BitOrder;
using zero_flag_run::kMore;
using zero_flag_run::kUnitsPerFlag;

const std::uint8_t* Bytes(std::string_view s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::uint8_t* Bytes(std::string& s)
{
    return reinterpret_cast<std::uint8_t*>(s.data());
}

// Flag bytes for `units` units: bit (i mod 7) of byte i / 7 set for each
// non-zero unit, bit 7 set on every byte but the last.
std::size_t FlagBytesFor(std::size_t units)
{
    return (units + kUnitsPerFlag - 1) / kUnitsPerFlag;
}

void MarkContinuations(std::uint8_t* flags, std::size_t count)
{
    for (std::size_t k = 0; k + 1 < count; ++k)
        flags[k] |= kMore;
}

// Whether an output of `size` bytes is within the readers' bound; logs the refusal.
bool WithinBound(std::size_t size, std::size_t input)
{
    if (size <= codec_limits::kMaxOutput)
        return true;
    LOG_LINE("zero-word block of %zu bytes refused: it would unpack to %zu bytes", input, size);
    return false;
}

// The byte stage at the start of `stage`, expanded to 7 bytes per flag byte;
// nothing when the flag run is not terminated, the data bytes run short or the
// output would pass the bound.
std::optional<std::string> ExpandByteStage(std::string_view stage)
{
    auto run = zero_flag_run::ScanRun(Bytes(stage), stage.size(), 0);
    if (!run.terminated || stage.size() - run.length < run.present)
        return std::nullopt;
    if (!WithinBound(run.length * kUnitsPerFlag, stage.size()))
        return std::nullopt;
    std::string out(run.length * kUnitsPerFlag, '\0');
    zero_flag_run::ExpandBytes(Bytes(stage), run.length, BitOrder::LowFirst, Bytes(stage) + run.length,
                               stage.size() - run.length, Bytes(out));
    return out;
}

// The words of a located ZeroWordBlock: 28 bytes per word-flag byte.
void ExpandWordStage(const zero_flag_run::TwoStage& stage, std::string& out)
{
    out.assign(stage.wordRun * kUnitsPerFlag * 4, '\0');
    zero_flag_run::ExpandTwoStage(stage, BitOrder::LowFirst, Bytes(out));
}

} // namespace

std::string CMyCompress::Compress(std::string_view data)
{
    std::string out;
    try {
        if (data.size() > static_cast<std::size_t>(INT32_MAX))
            return {};
        const std::size_t words = (data.size() + 3) / 4;
        const std::size_t flagCount = FlagBytesFor(words);
        out.assign(4 + flagCount, '\0');
        const auto length = static_cast<std::uint32_t>(data.size());
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);

        std::string present;
        present.reserve(data.size());
        auto* flags = Bytes(out) + 4;
        for (std::size_t i = 0; i < words; ++i) {
            char word[4] = {0, 0, 0, 0};
            const std::size_t at = i * 4;
            const std::size_t take = std::min<std::size_t>(4, data.size() - at);
            std::memcpy(word, data.data() + at, take);
            if ((word[0] | word[1] | word[2] | word[3]) == 0)
                continue;
            flags[i / kUnitsPerFlag] |= static_cast<std::uint8_t>(1u << (i % kUnitsPerFlag));
            present.append(word, 4);
        }
        MarkContinuations(flags, flagCount);
        out += Compress2(present);
    } catch (const std::exception& e) {
        LOG_ERROR("error CMyCompress::Compress(): %s", e.what());
    }
    return out;
}

std::string CMyCompress::Compress2(std::string_view bytes)
{
    std::string out;
    try {
        const std::size_t flagCount = FlagBytesFor(bytes.size());
        out.reserve(flagCount + bytes.size());
        out.assign(flagCount, '\0');
        auto* flags = Bytes(out);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != 0)
                flags[i / kUnitsPerFlag] |= static_cast<std::uint8_t>(1u << (i % kUnitsPerFlag));
        MarkContinuations(flags, flagCount);
        for (char c : bytes)
            if (c != 0)
                out.push_back(c);
    } catch (const std::exception& e) {
        LOG_ERROR("error CMyCompress::Compress2(): %s", e.what());
    }
    return out;
}

std::string CMyCompress::UnCompress(std::string_view block)
{
    std::string out;
    UnCompress(block, out);
    return out;
}

void CMyCompress::UnCompress(std::string_view block, std::string& out)
{
    UnCompress(block, out, nullptr);
}

void CMyCompress::UnCompress(std::string_view block, std::string& out, bool* pastBound)
{
    out.clear();
    if (pastBound)
        *pastBound = false;
    try {
        if (block.empty())
            return;
        // First reading: the 4-byte length, the word flags after it. The length
        // must account for the words within the last flag byte's 28 bytes, and
        // is checked against the flags before anything is allocated.
        zero_flag_run::TwoStage stage;
        if (block.size() >= 4) {
            ByteReader reader(block);
            const std::int32_t length = reader.I32();
            // The block of empty data (a length of 0 and nothing after it) is
            // empty data. Read without its length, as a block whose flags
            // miss its length is, its four zero bytes would be a flag byte of
            // seven zero words: 28 bytes, a zero record, for data that had none.
            if (length == 0 && block.size() == 4)
                return;
            const auto wanted = static_cast<std::size_t>(length);
            if (length >= 0 && zero_flag_run::LocateTwoStage(Bytes(block), block.size(), 4, stage)) {
                const std::size_t produced = stage.wordRun * kUnitsPerFlag * 4;
                if (produced >= wanted && produced - wanted <= 28 && produced > 0) {
                    // Its flags make just its length: a block with a length,
                    // whatever a reading without one would make of it.
                    if (!WithinBound(wanted, block.size())) {
                        if (pastBound)
                            *pastBound = true;
                        return;
                    }
                    ExpandWordStage(stage, out);
                    out.resize(wanted);
                    return;
                }
            }
        }
        // Second reading: no length, word flags from offset 0; 28 bytes per flag byte.
        if (!zero_flag_run::LocateTwoStage(Bytes(block), block.size(), 0, stage))
            return;
        if (!WithinBound(stage.wordRun * kUnitsPerFlag * 4, block.size())) {
            if (pastBound)
                *pastBound = true;
            return;
        }
        ExpandWordStage(stage, out);
    } catch (const std::exception& e) {
        out.clear();
        LOG_ERROR("error CMyCompress::UnCompress(): %s", e.what());
    }
}

std::string CMyCompress::UnCompress2(std::string_view stage)
{
    try {
        auto out = ExpandByteStage(stage);
        return out ? std::move(*out) : std::string();
    } catch (const std::exception& e) {
        LOG_ERROR("error CMyCompress::UnCompress2(): %s", e.what());
    }
    return {};
}
