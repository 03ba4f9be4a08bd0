// ZeroFlagBlock: word flags (bit 6 first, bit 7 = more), then, when any word is
// non-zero, the byte stage of the non-zero words. See ZeroCompress.h.
#include "foundation/codec/ZeroCompress.h"

#include "foundation/codec/CodecLimits.h"
#include "foundation/codec/ZeroFlagRun.h"
#include "foundation/log/Log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

namespace {

using zero_flag_run::BitOrder;
using zero_flag_run::kMore;
using zero_flag_run::kUnitsPerFlag;

// One flag byte covers seven words, so it stands for 28 bytes of output.
constexpr std::size_t kWord = 4;

const std::uint8_t* Bytes(std::string_view s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::uint8_t* Bytes(std::string& s)
{
    return reinterpret_cast<std::uint8_t*>(s.data());
}

// Whether an output of `size` bytes is within the readers' bound; logs the refusal.
bool WithinBound(std::size_t size, std::size_t input)
{
    if (size <= codec_limits::kMaxOutput)
        return true;
    LOG_LINE("zero-flag block in %zu bytes refused: it would unpack to %zu bytes", input, size);
    return false;
}

// The byte stage at `pos`: its bytes (7 per flag byte) and the offset after the
// last data byte taken; nothing when the run is open or the data bytes run short.
std::optional<std::string> ByteStage(std::string_view buffer, std::size_t& pos)
{
    auto run = zero_flag_run::ScanRun(Bytes(buffer), buffer.size(), pos);
    // A run is terminated by a flag byte without the kMore bit; without one, the start of the data
    // bytes is unknown.
    if (!run.terminated)
        return std::nullopt;
    const std::size_t dataAt = pos + run.length;
    // Both checks come before the allocation, so a short input with a long flag run cannot make
    // the output grow past the bound.
    if (buffer.size() - dataAt < run.present || !WithinBound(run.length * kUnitsPerFlag, buffer.size()))
        return std::nullopt;
    std::string out(run.length * kUnitsPerFlag, '\0');
    zero_flag_run::ExpandBytes(Bytes(buffer) + pos, run.length, BitOrder::HighFirst, Bytes(buffer) + dataAt,
                               buffer.size() - dataAt, Bytes(out));
    // Moved only on success; a refused block leaves the caller's offset where it was.
    pos = dataAt + run.present;
    return out;
}

// The whole block at `pos`, within the readers' bound: its stages.
std::optional<zero_flag_run::TwoStage> Located(std::string_view buffer, std::size_t pos)
{
    zero_flag_run::TwoStage stage;
    // The size is computed only once the stages were located, since `stage` holds nothing usable
    // before that.
    if (!zero_flag_run::LocateTwoStage(Bytes(buffer), buffer.size(), pos, stage) ||
        !WithinBound(stage.wordRun * kUnitsPerFlag * kWord, buffer.size()))
        return std::nullopt;
    return stage;
}

// The block at `pos`; on success `pos` is the first byte after it.
std::optional<std::string> Block(std::string_view buffer, std::size_t& pos)
{
    const std::optional<zero_flag_run::TwoStage> located = Located(buffer, pos);
    if (!located)
        return std::nullopt;
    const zero_flag_run::TwoStage& stage = *located;
    // The size follows from the flag run alone, a multiple of 28 bytes. The original length is not
    // stored, so the output may end in zero bytes that the packed data never had.
    std::string out(stage.wordRun * kUnitsPerFlag * kWord, '\0');
    zero_flag_run::ExpandTwoStage(stage, BitOrder::HighFirst, Bytes(out));
    pos = stage.end;
    return out;
}

// Runs `fn` and turns a standard exception, such as a failed allocation of the output, into a
// logged empty optional, so callers see it like malformed input.
template <typename Fn> std::optional<std::string> Guarded(const char* name, Fn&& fn)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        LOG_ERROR("error NS_COMPRESS::%s(): %s", name, e.what());
    }
    return std::nullopt;
}

} // namespace

namespace NS_COMPRESS {

std::optional<std::string> UnZeroCompress(std::string_view buffer)
{
    std::size_t pos = 0;
    // The end position is dropped here, so bytes after the first block are ignored; the overload
    // with an offset pointer reads blocks that follow one another.
    return UnZeroCompress(buffer, &pos);
}

std::optional<std::string> UnZeroCompress(std::string_view buffer, std::size_t* offset)
{
    return Guarded("UnZeroCompress", [&]() -> std::optional<std::string> {
        if (!offset || *offset > buffer.size())
            return std::nullopt;
        // Having nothing left to read is a success with an empty string, distinct from the empty
        // optional for a bad offset or block.
        if (*offset == buffer.size())
            return std::string();
        return Block(buffer, *offset);
    });
}

std::optional<std::size_t> UnZeroCompressedSize(std::string_view buffer, std::size_t offset)
{
    if (offset > buffer.size())
        return std::nullopt;
    if (offset == buffer.size())
        return 0;
    // Goes through the same location and bound check as Block but expands nothing, so the size can
    // be learned without allocating the output.
    const std::optional<zero_flag_run::TwoStage> stage = Located(buffer, offset);
    if (!stage)
        return std::nullopt;
    return stage->wordRun * kUnitsPerFlag * kWord;
}

std::optional<std::string> UnZeroCompress2(std::string_view buffer, std::size_t offset)
{
    // Passes the address of the by-value parameter, so the caller's own offset does not move.
    return UnZeroCompress2(buffer, &offset);
}

std::optional<std::string> UnZeroCompress2(std::string_view buffer, std::size_t* offset)
{
    return Guarded("UnZeroCompress2", [&]() -> std::optional<std::string> {
        if (!offset || *offset > buffer.size())
            return std::nullopt;
        if (*offset == buffer.size())
            return std::string();
        // Reads a byte stage alone, with no word flags before it, so the output is a multiple of 7
        // bytes rather than 28.
        return ByteStage(buffer, *offset);
    });
}

// Packs in two passes: non-zero words are flagged and gathered, then the non-zero bytes among them
// are flagged and written. For 01 00 00 00 02 there are two words, the second padded, giving word
// flags 60. The eight gathered bytes need two flag bytes, C4 00, where C4 is 40 and 04 for bytes 0
// and 4 plus the more bit. The data 01 02 follows, so the result is 60 C4 00 01 02.
std::string ZeroCompress(std::string_view data)
{
    std::string out;
    try {
        if (data.empty())
            return out;
        const std::size_t words = (data.size() + kWord - 1) / kWord;
        const std::size_t wordFlags = (words + kUnitsPerFlag - 1) / kUnitsPerFlag;
        out.assign(wordFlags, '\0');
        std::string present;
        present.reserve(data.size());
        for (std::size_t i = 0; i < words; ++i) {
            char word[kWord] = {0, 0, 0, 0};
            const std::size_t at = i * kWord;
            // The last word may be partial; only the bytes that exist are copied and the rest stay
            // zero.
            std::memcpy(word, data.data() + at, std::min(kWord, data.size() - at));
            if ((word[0] | word[1] | word[2] | word[3]) == 0)
                continue;
            out[i / kUnitsPerFlag] =
                static_cast<char>(out[i / kUnitsPerFlag] | (0x40 >> (i % kUnitsPerFlag)));
            present.append(word, kWord);
        }
        // Each flag byte but the last is marked as continued. Writing k + 1 < wordFlags avoids
        // subtracting from an unsigned count.
        for (std::size_t k = 0; k + 1 < wordFlags; ++k)
            out[k] = static_cast<char>(out[k] | kMore);
        // With all words zero no byte stage is written: 28 zero bytes pack to a single 00.
        if (present.empty())
            return out;

        const std::size_t byteFlags = (present.size() + kUnitsPerFlag - 1) / kUnitsPerFlag;
        // Kept as an index, not a pointer, because the append that follows may move the string's
        // storage.
        const std::size_t stageAt = out.size();
        out.append(byteFlags, '\0');
        for (std::size_t i = 0; i < present.size(); ++i)
            if (present[i] != 0)
                out[stageAt + i / kUnitsPerFlag] =
                    static_cast<char>(out[stageAt + i / kUnitsPerFlag] | (0x40 >> (i % kUnitsPerFlag)));
        for (std::size_t k = 0; k + 1 < byteFlags; ++k)
            out[stageAt + k] = static_cast<char>(out[stageAt + k] | kMore);
        // Data bytes go out in the order their flags were set, which is how the reader pairs them
        // again.
        for (char c : present)
            if (c != 0)
                out.push_back(c);
    } catch (const std::exception& e) {
        LOG_ERROR("error NS_COMPRESS::ZeroCompress(): %s", e.what());
        // Drops a half-built block, so a failure returns the same empty string as empty input.
        out.clear();
    }
    return out;
}

} // namespace NS_COMPRESS
