// The building blocks of the frames the record builders send to the host: the
// numeric conversions of the wire forms, the local date and clock of a quote
// time, tagged fields (SnapTag) and fixed-size record items, and the hand-over
// of a finished frame to the host link.
#pragma once

#include "foundation/core/DebugCheck.h"
#include "hostlink/wire/CForwardingHostSender.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace HostPayload {

// ---- numbers ------------------------------------------------------------------

// `value` truncated toward zero, saturated to the int64 range; NaN gives 0.
std::int64_t SaturatingInt64(double value);
// The low 32 bits of SaturatingInt64(value): what a 32-bit field carries of a
// float "truncated to 32 bits".
std::int32_t Low32(double value);
// A 32-bit count as the 16-bit field of a compact item holds it: saturated.
std::uint16_t Saturating16(std::uint32_t value);

// ---- local time -----------------------------------------------------------------

// yyyymmdd and hhmmss of a time in the computer's local time zone; date 0 and
// clock -10101 when the time cannot be converted.
struct DateClock
{
    std::int32_t date = 0;
    std::int32_t clock = -10101;
};
DateClock LocalDateClock(std::int64_t time);

// LocalDateClock with the last answer and its local day kept: a frame's
// records mostly share their time, nearly always their day.
class CDateClockCache
{
public:
    // Inline for a time in the newest kept day (a frame of bars asks once a bar).
    DateClock Get(std::int64_t time)
    {
        const Day& day = m_days[0];
        if (day.valid && time >= day.start && time - day.start < kDaySeconds)
            return DateClock{day.date, ClockOfSeconds(time - day.start)};
        return Convert(time);
    }

    // hhmmss of a count of seconds since midnight.
    static std::int32_t ClockOfSeconds(std::int64_t seconds)
    {
        return static_cast<std::int32_t>(seconds / 3600 * 10000 + seconds % 3600 / 60 * 100 + seconds % 60);
    }

private:
    static constexpr std::int64_t kDaySeconds = 86400;

    DateClock Convert(std::int64_t time);

    std::int64_t m_time = 0;
    DateClock m_value;
    bool m_valid = false;
    // The local days of the last two conversions that have one offset
    // throughout (a market over midnight mixes two); the newer first.
    struct Day
    {
        std::int64_t start = 0;
        std::int32_t date = 0;
        bool valid = false;
    };
    Day m_days[2];
};

// ---- tagged fields (SnapTag) ------------------------------------------------------

// Each appends the tag letter, the value's length and the value.
void AppendM8Tag(std::string& out, char tag, std::uint8_t value);
void AppendM16Tag(std::string& out, char tag, std::uint16_t value);
void AppendM32Tag(std::string& out, char tag, std::int32_t value);
void AppendM64Tag(std::string& out, char tag, std::int64_t value);
// A PackedDecimal of the float.
void AppendPriceTag(std::string& out, char tag, float value);
// `count` PackedDecimals.
void AppendPricesTag(std::string& out, char tag, const float* values, std::size_t count);
// `count` 32-byte MaskSplitInts of the volumes truncated to 32 bits.
void AppendVolumesTag(std::string& out, char tag, const double* values, std::size_t count);
// J with the M32 of the value when it is a whole number from 0 to 4294967295,
// otherwise f with its PackedDecimal.
void AppendJTag(std::string& out, float value);
// Text of at most `limit` bytes (no terminator); the length may be 0.
void AppendTextTag(std::string& out, char tag, std::string_view text, std::size_t limit);

// The same fields written at `at`, into room the caller made (a record's
// bytes at most, then cut to what was written); each returns where the next
// field goes. Records of many fields are written this way in one piece. (The
// fields of every quote are inline, below: a whole-market frame writes a
// dozen prices and volumes a stock.)
char* WriteM8Tag(char* at, char tag, std::uint8_t value);
char* WriteM16Tag(char* at, char tag, std::uint16_t value);
inline char* WriteM32Tag(char* at, char tag, std::int32_t value);
inline char* WriteM64Tag(char* at, char tag, std::int64_t value);
inline char* WritePriceTag(char* at, char tag, float value);
inline char* WritePricesTag(char* at, char tag, const float* values, std::size_t count);
inline char* WriteVolumesTag(char* at, char tag, const double* values, std::size_t count);
inline char* WriteJTag(char* at, float value);

// ---- frames -------------------------------------------------------------------------

// A frame head with count 0, with room for `payloadBytes` more, in the calling
// thread's frame buffer: the buffer keeps its memory from frame to frame (a
// whole market every tick needs no fresh memory) while a large frame's room
// is within what the link takes on with it (link_promise::RoomFor), else it
// is made anew, exactly as long, so that the link never copies a large frame
// for its memory; each BeginFrame on the thread starts it again (a frame
// begun before and not sent is dropped).
//
// One frame per thread at a time: a frame is finished and sent before the next
// begins, and once SendFrame has handed it over it is the link's. Debug and
// sanitized builds check it (TP_DEBUG_CHECK): the thread's frame counted, tagged
// or sent after it was handed over, and a CFrameWriter or CRecordFrame that
// writes on after another frame was begun on the thread, abort.
std::string& BeginFrame(std::int32_t kind, std::int32_t subType, std::size_t payloadBytes);
// Writes the count into a frame begun with BeginFrame.
void SetFrameCount(std::string& frame, std::int32_t count);

// Cuts a frame of many stocks (`entries` laying out where each stock's entry
// begins, in frame order) to the entries `keep` marks: `out` becomes its head
// (the bytes before the first entry) with the count of those entries, then
// each of them in order, and `kept` their places in `out`. False (nothing
// made) when the entries do not lie in the frame in order after its head.
bool CutFrame(std::string_view frame, std::span<const QuoteEntry> entries, const std::vector<bool>& keep,
              std::string& out, std::vector<QuoteEntry>& kept);

// Remembers which frame of the thread a writer writes, and checks at its uses
// that no other frame was begun on the thread since and that it was not handed
// over. Nothing in a release build; for any other string, nothing either.
class CFrameCheck
{
public:
#if TP_DEBUG_CHECKS_ON
    explicit CFrameCheck(const std::string& frame);
    void Check() const;

private:
    std::uint64_t m_generation = 0; // 0: not the thread's frame
#else
    explicit CFrameCheck(const std::string&) {}
    void Check() const {}
#endif
};

// Writes records into a frame one after the other, straight where they are
// sent: the frame is made as long as its memory (a stretch longer once that
// is used up; its memory grows as a string grows), each record is written
// where the one before ended, and Finish cuts the frame to what was written.
// The room is not cleared first (ResizeUnfilled): each byte of the frame is
// written once, by its record. The frame is not to be changed otherwise until
// Finish.
class CFrameWriter
{
public:
    explicit CFrameWriter(std::string& frame) : m_frame(frame), m_end(frame.size()), m_check(frame) {}
    CFrameWriter(const CFrameWriter&) = delete;
    CFrameWriter& operator=(const CFrameWriter&) = delete;

    // Room for a record of at most `most` bytes at the write position; valid
    // until the next Room.
    char* Room(std::size_t most)
    {
        if (m_frame.size() - m_end < most)
            return Grow(most);
        return m_frame.data() + m_end;
    }
    // The record written in the last Room ends at `end`: every byte from
    // the Room's start to `end` was written.
    void Wrote(const char* end) { m_end = static_cast<std::size_t>(end - m_frame.data()); }
    // Where the next record goes: its offset in the frame.
    std::size_t Position() const { return m_end; }
    // The frame with every record written.
    void Finish();

private:
    static constexpr std::size_t kStretch = 4u << 10;

    // Makes the frame longer by a stretch, with room for `most` bytes at the write position.
    char* Grow(std::size_t most);

    std::string& m_frame;
    std::size_t m_end; // where the next record goes
    [[no_unique_address]] CFrameCheck m_check;
};

// A record frame (kind 303) of fixed-size items.
class CRecordFrame
{
public:
    CRecordFrame(std::int32_t subType, std::size_t itemSize, std::size_t maxItems);

    // A zero-filled item at the end; its bytes stay valid until the next AddItem.
    std::uint8_t* AddItem();
    // Whole items already in the frame's item layout, copied in one piece
    // (a trailing part of an item is left out).
    void AddItems(std::string_view items);
    // An item of the item size, copied from `bytes`.
    void AddItemBytes(const void* bytes);
    // The identity item: M32 -1, M16 of the market code, M32 of the stock code.
    void AddIdentity(std::uint16_t market, std::int32_t code);
    // Drops the last item (one that turned out not to be sent).
    void DropLastItem();
    std::int32_t Count() const { return m_count; }
    // The frame with its count: the thread's frame buffer (SendFrame hands it
    // over without a copy).
    std::string& Finish();

private:
    std::string& m_frame;
    std::size_t m_itemSize;
    std::int32_t m_count = 0;
    [[no_unique_address]] CFrameCheck m_check;
};

// Item writers: each encodes at `item + offset`.
void PutM16(std::uint8_t* item, std::size_t offset, std::uint16_t value);
void PutM32(std::uint8_t* item, std::size_t offset, std::int32_t value);
void PutM64(std::uint8_t* item, std::size_t offset, std::int64_t value);
void PutPrice(std::uint8_t* item, std::size_t offset, float value);
void PutInt32(std::uint8_t* item, std::size_t offset, std::int32_t value);
float ReadPrice(const std::uint8_t* item, std::size_t offset);

// Hands the frame to `host` for `target` (every peer, or a peer's slot;
// dropped while the link is down), with the poster's word on what the frame is
// (HostPost): the word alone decides what its loss costs a peer. `host` may be
// an open burst (CFrameBurst), which the frame then joins or goes after.
void SendFrame(IHostSender& host, std::string_view frame, HostPost post, int target = kEveryPeer);
// The same for the frame of BeginFrame: its buffer is handed over without a
// copy where the link takes it, and the thread's frame buffer holds memory the
// link gave back (so the frame is gone afterwards: checked, see BeginFrame).
// Any other string is copied as by the overload above and stays as it is.
void SendFrame(IHostSender& host, std::string& frame, HostPost post, int target = kEveryPeer);

// The frames of one call that sends record after record, handed to the link
// together (kFrames at a time, the rest when the burst ends): the link queues
// them under one lock and wakes its send thread once, rather than at every
// frame. A sender in front of `host`, passed to what sends inside the call
// as its host: a message for every peer that is not an answer joins the
// burst, taken as the link takes it (a buffer its poster owns without a copy,
// the poster given memory of an earlier frame; any other copied); any other
// message goes to `host` at once, after what the burst holds, so that what
// is sent through it keeps its order; every other operation is `host`'s.
// Its frames' memory is the thread's, kept from burst to burst: one burst per
// thread at a time (checked as BeginFrame's rule). A poster's buffer with more
// memory than the burst keeps for a frame is copied from and stays with its
// poster: the thread's frame buffer, grown for a whole market, builds the
// next one in the memory it had.
class CFrameBurst final : public CForwardingHostSender
{
public:
    static constexpr std::size_t kFrames = 64;

    explicit CFrameBurst(IHostSender& host);
    ~CFrameBurst() override; // sends what is held
    CFrameBurst(const CFrameBurst&) = delete;
    CFrameBurst& operator=(const CFrameBurst&) = delete;

    // Each message held, or sent after what is held: how many were.
    int Send(std::span<HostMessage> messages) override;
    using IHostSender::Send;

    // Sends the frames held.
    void Flush();

private:
    struct Room;
    // The calling thread's room.
    static Room& ThreadRoom();

    // Holds `message` (its bytes taken or copied, its word kept with it):
    // false when it was dropped (no memory for its copy, told).
    bool Hold(HostMessage& message);

    Room& m_room;
    std::size_t m_count = 0;
};

// ---- the inline field writers --------------------------------------------------------

namespace detail {

// Writes the tag letter and length and returns where the value goes.
inline char* TagHead(char* at, char tag, std::size_t length)
{
    at[0] = tag;
    at[1] = static_cast<char>(length);
    return at + 2;
}

// The PackedDecimal of the float, its 4 bytes little-endian at `at`.
inline void PutPd(void* at, float value)
{
    PackedDecimal pd;
    PackedDecimal::FromFloat(&value, &pd);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &pd.bits, 4);
    } else {
        auto* bytes = static_cast<std::uint8_t*>(at);
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<std::uint8_t>((pd.bits >> (8 * i)) & 0xFF);
    }
}

// Low32 with the common case (any value an int64 holds) inline.
inline std::int32_t Low32Inline(double value)
{
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (value > -kLimit && value < kLimit)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(value)));
    return Low32(value);
}

} // namespace detail

inline char* WriteM32Tag(char* at, char tag, std::int32_t value)
{
    char* to = detail::TagHead(at, tag, 32);
    PutNibbleSplit(&value, to);
    return to + 32;
}

inline char* WriteM64Tag(char* at, char tag, std::int64_t value)
{
    char* to = detail::TagHead(at, tag, 64);
    PutByteSplit64(&value, to);
    return to + 64;
}

inline char* WritePriceTag(char* at, char tag, float value)
{
    char* to = detail::TagHead(at, tag, 4);
    detail::PutPd(to, value);
    return to + 4;
}

inline char* WritePricesTag(char* at, char tag, const float* values, std::size_t count)
{
    char* to = detail::TagHead(at, tag, 4 * count);
    for (std::size_t i = 0; i < count; ++i)
        detail::PutPd(to + 4 * i, values[i]);
    return to + 4 * count;
}

inline char* WriteVolumesTag(char* at, char tag, const double* values, std::size_t count)
{
    char* to = detail::TagHead(at, tag, 32 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t volume = detail::Low32Inline(values[i]);
        PutNibbleSplit(&volume, to + 32 * i);
    }
    return to + 32 * count;
}

inline char* WriteJTag(char* at, float value)
{
    const auto whole = static_cast<std::uint32_t>(detail::Low32Inline(value));
    if (static_cast<double>(whole) == static_cast<double>(value))
        return WriteM32Tag(at, 'J', static_cast<std::int32_t>(whole));
    return WritePriceTag(at, 'f', value);
}

} // namespace HostPayload
