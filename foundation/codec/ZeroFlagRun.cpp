// The expansion of zero-unit packings. Each flag byte becomes 7 units through a
// table that says, per 7-bit mask, which present unit every output unit takes;
// on x86 processors with SSSE3 the table drives a byte shuffle (one load, one
// shuffle, one store per group), elsewhere a branch-free scalar copy.
#include "foundation/codec/ZeroFlagRun.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#define TP_ZERO_RUN_SSSE3 1
#endif

namespace zero_flag_run {
namespace {

constexpr std::uint8_t kAbsent = 0x80; // a shuffle index with bit 7 set gives a zero byte

// Per 7-bit mask: for output unit j (0..7), its rank among the present units, or
// 7 (a slot that is always zero) when absent. Slot 7 is never present.
constexpr std::array<std::array<std::uint8_t, 8>, 128> kGather = [] {
    std::array<std::array<std::uint8_t, 8>, 128> table{};
    for (unsigned mask = 0; mask < 128; ++mask) {
        std::uint8_t rank = 0;
        for (unsigned j = 0; j < 8; ++j)
            table[mask][j] = (j < 7 && (mask & (1u << j))) ? rank++ : 7;
    }
    return table;
}();

template <std::size_t Unit>
Expanded ExpandScalar(const std::uint8_t* flags, std::size_t run, BitOrder order, const std::uint8_t* units,
                      std::size_t count, std::uint8_t* out)
{
    const std::size_t start = count;
    std::uint8_t window[8 * Unit] = {};
    std::size_t k = 0;
    for (; k < run; ++k, out += kUnitsPerFlag * Unit) {
        const unsigned mask = UnitMask(flags[k], order);
        if (kPresent[mask] > count)
            break;
        if (count > 0)
            std::memcpy(window, units, (count >= kUnitsPerFlag ? kUnitsPerFlag : count) * Unit);
        const auto& g = kGather[mask];
        std::memcpy(out + 0 * Unit, window + g[0] * Unit, Unit);
        std::memcpy(out + 1 * Unit, window + g[1] * Unit, Unit);
        std::memcpy(out + 2 * Unit, window + g[2] * Unit, Unit);
        std::memcpy(out + 3 * Unit, window + g[3] * Unit, Unit);
        std::memcpy(out + 4 * Unit, window + g[4] * Unit, Unit);
        std::memcpy(out + 5 * Unit, window + g[5] * Unit, Unit);
        std::memcpy(out + 6 * Unit, window + g[6] * Unit, Unit);
        const std::size_t taken = kPresent[mask];
        units += taken * Unit;
        count -= taken;
    }
    return {k, start - count};
}

#if TP_ZERO_RUN_SSSE3

// Shuffle controls: bytes of 7 one-byte units for a 7-bit mask.
alignas(16) constexpr auto kByteShuffle = [] {
    std::array<std::array<std::uint8_t, 16>, 128> table{};
    for (unsigned mask = 0; mask < 128; ++mask)
        for (unsigned j = 0; j < 16; ++j)
            table[mask][j] = j < 7 && kGather[mask][j] != 7 ? kGather[mask][j] : kAbsent;
    return table;
}();

// Shuffle controls: bytes of 4 four-byte units for a 4-bit mask.
alignas(16) constexpr auto kWordShuffle = [] {
    std::array<std::array<std::uint8_t, 16>, 16> table{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        unsigned rank = 0;
        for (unsigned j = 0; j < 4; ++j) {
            const bool present = mask & (1u << j);
            for (unsigned b = 0; b < 4; ++b)
                table[mask][4 * j + b] = present ? static_cast<std::uint8_t>(4 * rank + b) : kAbsent;
            rank += present ? 1 : 0;
        }
    }
    return table;
}();

// The controls above indexed by the flag byte's 7 unit bits as they stand, for
// one bit order, so the hot loops need no bit reversal.
template <BitOrder Order> struct OrderControls
{
    using Table = std::array<std::array<std::uint8_t, 16>, 128>;
    alignas(16) static constexpr Table bytes = [] {
        Table t{};
        for (unsigned f = 0; f < 128; ++f)
            t[f] = kByteShuffle[UnitMask(static_cast<std::uint8_t>(f), Order)];
        return t;
    }();
    alignas(16) static constexpr Table wordsLow = [] { // units 0-3
        Table t{};
        for (unsigned f = 0; f < 128; ++f)
            t[f] = kWordShuffle[UnitMask(static_cast<std::uint8_t>(f), Order) & 15];
        return t;
    }();
    alignas(16) static constexpr Table wordsHigh = [] { // units 4-6
        Table t{};
        for (unsigned f = 0; f < 128; ++f)
            t[f] = kWordShuffle[UnitMask(static_cast<std::uint8_t>(f), Order) >> 4];
        return t;
    }();
    static constexpr std::array<std::uint8_t, 128> lowPresent = [] {
        std::array<std::uint8_t, 128> t{};
        for (unsigned f = 0; f < 128; ++f)
            t[f] = kPresent[UnitMask(static_cast<std::uint8_t>(f), Order) & 15];
        return t;
    }();
};

std::atomic<bool> g_vectorEnabled{true};

bool HasSsse3()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has && g_vectorEnabled.load(std::memory_order_relaxed);
}

__m128i Control(const std::array<std::uint8_t, 16>& row)
{
    __m128i v;
    std::memcpy(&v, row.data(), 16);
    return v;
}

// Groups while 16 bytes can be loaded and an 8-byte store stays inside `out`;
// the scalar loop takes the rest. Returns the groups done and advances `units`.
// Roomy: `units` may be read 16 bytes past its last unit and `out` written one
// byte past its last group, so every group whose units are there is done here.
template <BitOrder Order, bool Roomy = false>
__attribute__((target("ssse3"))) std::size_t ExpandBytesSsse3(const std::uint8_t* flags, std::size_t run,
                                                              const std::uint8_t*& units, std::size_t& count,
                                                              std::uint8_t* out)
{
    const std::uint8_t* in = units;
    std::size_t left = count;
    std::size_t k = 0;
    for (; Roomy ? k < run && kPresent[flags[k] & kUnitBits] <= left : k + 1 < run && left >= 16; ++k) {
        const unsigned bits = flags[k] & kUnitBits;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 7 * k),
                         _mm_shuffle_epi8(v, Control(OrderControls<Order>::bytes[bits])));
        in += kPresent[bits];
        left -= kPresent[bits];
    }
    units = in;
    count = left;
    return k;
}

// Each group: words 0-3 from one shuffle, words 4-6 from a second; the second
// store of 16 bytes runs 4 bytes into the next group, so the last group is left
// to the scalar loop.
template <BitOrder Order>
__attribute__((target("ssse3"))) std::size_t ExpandWordsSsse3(const std::uint8_t* flags, std::size_t run,
                                                              const std::uint8_t*& units, std::size_t& count,
                                                              std::uint8_t* out)
{
    const std::uint8_t* in = units;
    std::size_t left = count;
    std::size_t k = 0;
    for (; k + 1 < run && left >= 8; ++k) {
        const unsigned bits = flags[k] & kUnitBits;
        std::uint8_t* group = out + 28 * k;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group),
                         _mm_shuffle_epi8(a, Control(OrderControls<Order>::wordsLow[bits])));
        const __m128i b = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(in + std::size_t{4} * OrderControls<Order>::lowPresent[bits]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group + 16),
                         _mm_shuffle_epi8(b, Control(OrderControls<Order>::wordsHigh[bits])));
        in += std::size_t{4} * kPresent[bits];
        left -= kPresent[bits];
    }
    units = in;
    count = left;
    return k;
}

#endif

Run ScanRunScalar(const std::uint8_t* data, std::size_t size, std::size_t pos, Run run)
{
    for (std::size_t i = pos; i < size; ++i) {
        const std::uint8_t flag = data[i];
        ++run.length;
        run.present += kPresent[flag & kUnitBits];
        if (!(flag & kMore)) {
            run.terminated = true;
            break;
        }
    }
    return run;
}

#if TP_ZERO_RUN_SSSE3
// 16 flag bytes at a time while all of them continue the run: their unit bits
// are counted with a nibble table and summed; the 16 bytes holding the end of
// the run (or the last bytes of the buffer) are left to the scalar loop.
__attribute__((target("ssse3"))) Run ScanRunSsse3(const std::uint8_t* data, std::size_t size, std::size_t pos)
{
    const __m128i nibbleBits = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const __m128i unitBits = _mm_set1_epi8(0x7F);
    __m128i sums = _mm_setzero_si128();
    std::size_t i = pos;
    for (; size - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        if (_mm_movemask_epi8(v) != 0xFFFF)
            break; // the run ends in these 16 bytes
        const __m128i bits = _mm_and_si128(v, unitBits);
        const __m128i low = _mm_shuffle_epi8(nibbleBits, _mm_and_si128(bits, lowNibble));
        const __m128i high = _mm_shuffle_epi8(nibbleBits, _mm_and_si128(_mm_srli_epi16(bits, 4), lowNibble));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_add_epi8(low, high), _mm_setzero_si128()));
    }
    Run run;
    run.length = i - pos;
    run.present = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                  static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    return ScanRunScalar(data, size, i, run);
}
#endif

} // namespace

bool SetVectorPath(bool enabled)
{
#if TP_ZERO_RUN_SSSE3
    return g_vectorEnabled.exchange(enabled);
#else
    (void)enabled;
    return false;
#endif
}

Run ScanRun(const std::uint8_t* data, std::size_t size, std::size_t pos)
{
#if TP_ZERO_RUN_SSSE3
    if (HasSsse3())
        return ScanRunSsse3(data, size, pos);
#endif
    return ScanRunScalar(data, size, pos, Run{});
}

namespace {

// ExpandBytes; Roomy as the vector path's: `units` readable 16 bytes past its
// `count`, `out` writable one byte past its `run` groups.
template <bool Roomy>
std::size_t ExpandBytesAs(const std::uint8_t* flags, std::size_t run, BitOrder order,
                          const std::uint8_t* units, std::size_t count, std::uint8_t* out)
{
    const std::size_t start = count;
    std::size_t done = 0;
#if TP_ZERO_RUN_SSSE3
    if (HasSsse3())
        done = order == BitOrder::LowFirst
                   ? ExpandBytesSsse3<BitOrder::LowFirst, Roomy>(flags, run, units, count, out)
                   : ExpandBytesSsse3<BitOrder::HighFirst, Roomy>(flags, run, units, count, out);
#endif
    const Expanded rest = ExpandScalar<1>(flags + done, run - done, order, units, count, out + 7 * done);
    return start - count + rest.units;
}

} // namespace

std::size_t ExpandBytes(const std::uint8_t* flags, std::size_t run, BitOrder order, const std::uint8_t* units,
                        std::size_t count, std::uint8_t* out)
{
    return ExpandBytesAs<false>(flags, run, order, units, count, out);
}

Expanded ExpandWords(const std::uint8_t* flags, std::size_t run, BitOrder order, const std::uint8_t* units,
                     std::size_t count, std::uint8_t* out)
{
    const std::size_t start = count;
    std::size_t done = 0;
#if TP_ZERO_RUN_SSSE3
    if (HasSsse3())
        done = order == BitOrder::LowFirst
                   ? ExpandWordsSsse3<BitOrder::LowFirst>(flags, run, units, count, out)
                   : ExpandWordsSsse3<BitOrder::HighFirst>(flags, run, units, count, out);
#endif
    const Expanded rest = ExpandScalar<4>(flags + done, run - done, order, units, count, out + 28 * done);
    return {done + rest.groups, start - count + rest.units};
}

bool LocateTwoStage(const std::uint8_t* buffer, std::size_t size, std::size_t pos, TwoStage& stage)
{
    const Run words = ScanRun(buffer, size, pos);
    if (!words.terminated)
        return false;
    stage = TwoStage{};
    stage.wordFlags = buffer + pos;
    stage.wordRun = words.length;
    stage.words = words.present;
    stage.end = pos + words.length;
    if (words.present == 0)
        return true; // all-zero data: no byte stage
    const Run bytes = ScanRun(buffer, size, stage.end);
    if (!bytes.terminated)
        return false;
    const std::size_t dataAt = stage.end + bytes.length;
    if (size - dataAt < bytes.present || bytes.length * kUnitsPerFlag / 4 < words.present)
        return false;
    stage.byteFlags = buffer + stage.end;
    stage.byteRun = bytes.length;
    stage.data = buffer + dataAt;
    stage.dataBytes = bytes.present;
    stage.end = dataAt + bytes.present;
    return true;
}

void ExpandTwoStage(const TwoStage& stage, BitOrder order, std::uint8_t* out)
{
    if (stage.words == 0) {
        std::memset(out, 0, stage.wordRun * kUnitsPerFlag * 4);
        return;
    }
    // The byte stage is decoded kPiece groups at a time into `piece`; the words
    // flagged are taken from it group by group, and the bytes of a word split
    // across two pieces are carried to the front (fewer than 28 bytes).
    constexpr std::size_t kPiece = 128;
    std::uint8_t piece[kPiece * kUnitsPerFlag + 32];
    std::size_t have = 0;
    std::size_t byteGroup = 0;
    std::size_t wordGroup = 0;
    const std::uint8_t* data = stage.data;
    std::size_t dataLeft = stage.dataBytes;
    // A small byte stage (a record's changes) is copied where the vector path
    // may read past it, so that its last groups need not go one unit at a time.
    constexpr std::size_t kRoomy = 512;
    std::uint8_t roomy[kRoomy + 16];
    const bool copied = dataLeft <= kRoomy;
    if (copied) {
        std::memcpy(roomy, data, dataLeft);
        std::memset(roomy + dataLeft, 0, 16);
        data = roomy;
    }
    while (wordGroup < stage.wordRun) {
        const std::size_t groups = std::min(kPiece, stage.byteRun - byteGroup);
        const std::size_t taken = copied ? ExpandBytesAs<true>(stage.byteFlags + byteGroup, groups, order,
                                                               data, dataLeft, piece + have)
                                         : ExpandBytesAs<false>(stage.byteFlags + byteGroup, groups, order,
                                                                data, dataLeft, piece + have);
        data += taken;
        dataLeft -= taken;
        have += groups * kUnitsPerFlag;
        byteGroup += groups;

        // As many word groups as the words in the piece cover.
        const Expanded words = ExpandWords(stage.wordFlags + wordGroup, stage.wordRun - wordGroup, order,
                                           piece, have / 4, out + 28 * wordGroup);
        if (words.groups == 0 && groups == 0)
            break; // cannot happen for a located packing; never loop for ever
        wordGroup += words.groups;
        const std::size_t used = words.units * 4;
        std::memmove(piece, piece + used, have - used);
        have -= used;
    }
    if (wordGroup < stage.wordRun)
        std::memset(out + 28 * wordGroup, 0, (stage.wordRun - wordGroup) * 28);
}

} // namespace zero_flag_run
