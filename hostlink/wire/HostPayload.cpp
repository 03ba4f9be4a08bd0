#include "hostlink/wire/HostPayload.h"

#include "foundation/log/Log.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"
#include "hostlink/wire/LinkPromise.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "hostlink/wire/StringRoom.h"
#include "platform/LocalTime.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace HostPayload {

namespace {

constexpr std::size_t kCountOffset = 36;
// A frame of this many bytes or more is built in memory of its own size
// (BeginFrame), which the link takes on with it.
constexpr std::size_t kOwnMemoryBytes = 64u << 10;
// Each frame a burst holds keeps up to this much memory between bursts.
constexpr std::size_t kKeptBurstFrameBytes = 64u << 10;

// The calling thread's frame buffer.
std::string& ThreadFrame()
{
    thread_local std::string frame;
    return frame;
}

#if TP_DEBUG_CHECKS_ON
// What the debug checks know of the thread's frame: how many frames were
// begun on the thread, and whether the last one is still the thread's (not
// handed over).
struct FrameState
{
    std::uint64_t generation = 0;
    bool open = false;
};

FrameState& ThreadFrameState()
{
    thread_local FrameState state;
    return state;
}
#endif

// A use of `frame` that writes it or hands it on: the thread's frame must
// still be the thread's.
inline void CheckInUse([[maybe_unused]] const std::string& frame)
{
#if TP_DEBUG_CHECKS_ON
    if (&frame == &ThreadFrame())
        TP_DEBUG_CHECK(ThreadFrameState().open);
#endif
}

// Appends the tag letter and length and returns where the value goes.
char* OpenTag(std::string& out, char tag, std::size_t length)
{
    CheckInUse(out);
    const std::size_t at = out.size();
    out.resize(at + 2 + length);
    out[at] = tag;
    out[at + 1] = static_cast<char>(length);
    return out.data() + at + 2;
}

std::int32_t ReadDigits(std::string_view text)
{
    std::int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

std::int64_t SaturatingInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact in double; every double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int32_t Low32(double value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(SaturatingInt64(value) & 0xFFFFFFFF));
}

std::uint16_t Saturating16(std::uint32_t value)
{
    return value > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(value);
}

namespace {

DateClock DateClockOfText(std::int64_t time)
{
    DateClock result;
    const std::string text = platform::FormatLocalTime("%Y%m%d %H%M%S", static_cast<std::time_t>(time));
    const auto blank = text.find(' ');
    if (blank == std::string::npos)
        return result;
    result.date = ReadDigits(std::string_view(text).substr(0, blank));
    result.clock = ReadDigits(std::string_view(text).substr(blank + 1));
    return result;
}

std::int32_t SecondsOfDay(const platform::LocalTimeFields& local)
{
    return local.hour * 3600 + local.minute * 60 + local.second;
}

std::int32_t ClockOfSeconds(std::int64_t seconds)
{
    return CDateClockCache::ClockOfSeconds(seconds);
}

// The local fields of a four-digit year, as the text "%Y%m%d %H%M%S" reads.
bool FourDigitYearFields(std::int64_t time, platform::LocalTimeFields& local)
{
    return platform::LocalFields(static_cast<std::time_t>(time), local) && local.year >= 0 &&
           local.year <= 9999;
}

} // namespace

DateClock LocalDateClock(std::int64_t time)
{
    platform::LocalTimeFields local;
    if (!FourDigitYearFields(time, local))
        return DateClockOfText(time);
    return DateClock{local.year * 10000 + local.month * 100 + local.day, ClockOfSeconds(SecondsOfDay(local))};
}

DateClock CDateClockCache::Convert(std::int64_t time)
{
    if (m_valid && time == m_time)
        return m_value;
    m_time = time;
    m_valid = true;
    for (const Day& day : m_days)
        if (day.valid && time >= day.start && time - day.start < kDaySeconds) {
            m_value = DateClock{day.date, ClockOfSeconds(time - day.start)};
            return m_value;
        }
    platform::LocalTimeFields local;
    if (!FourDigitYearFields(time, local)) {
        m_value = DateClockOfText(time);
        return m_value;
    }
    m_value =
        DateClock{local.year * 10000 + local.month * 100 + local.day, ClockOfSeconds(SecondsOfDay(local))};
    // A day is kept when it has 86,400 seconds under one offset (no change of
    // daylight-saving time inside it): its other times are then counted.
    const std::int64_t start = time - SecondsOfDay(local);
    platform::LocalTimeFields first, last;
    if (platform::LocalFields(static_cast<std::time_t>(start), first) &&
        platform::LocalFields(static_cast<std::time_t>(start + kDaySeconds - 1), last) &&
        first.utcOffset == local.utcOffset && last.utcOffset == local.utcOffset && SecondsOfDay(first) == 0 &&
        SecondsOfDay(last) == kDaySeconds - 1 && first.day == local.day && last.day == local.day) {
        m_days[1] = m_days[0];
        m_days[0] = Day{start, m_value.date, true};
    }
    return m_value;
}

using detail::PutPd;
using detail::TagHead;

char* WriteM8Tag(char* at, char tag, std::uint8_t value)
{
    const auto bytes = BitSplit8(value);
    char* to = TagHead(at, tag, bytes.size());
    std::memcpy(to, bytes.data(), bytes.size());
    return to + bytes.size();
}

char* WriteM16Tag(char* at, char tag, std::uint16_t value)
{
    char* to = TagHead(at, tag, 16);
    PutBitPairSplit16(&value, to);
    return to + 16;
}

namespace {

// Makes room for `most` bytes at the end, writes, and keeps what was written.
template <class Write> void AppendWritten(std::string& out, std::size_t most, Write write)
{
    CheckInUse(out);
    const std::size_t at = out.size();
    ResizeUnfilled(out, at + most);
    char* end = write(out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

} // namespace

void AppendM8Tag(std::string& out, char tag, std::uint8_t value)
{
    AppendWritten(out, 2 + 8, [&](char* at) { return WriteM8Tag(at, tag, value); });
}

void AppendM16Tag(std::string& out, char tag, std::uint16_t value)
{
    AppendWritten(out, 2 + 16, [&](char* at) { return WriteM16Tag(at, tag, value); });
}

void AppendM32Tag(std::string& out, char tag, std::int32_t value)
{
    AppendWritten(out, 2 + 32, [&](char* at) { return WriteM32Tag(at, tag, value); });
}

void AppendM64Tag(std::string& out, char tag, std::int64_t value)
{
    AppendWritten(out, 2 + 64, [&](char* at) { return WriteM64Tag(at, tag, value); });
}

void AppendPriceTag(std::string& out, char tag, float value)
{
    AppendWritten(out, 2 + 4, [&](char* at) { return WritePriceTag(at, tag, value); });
}

void AppendPricesTag(std::string& out, char tag, const float* values, std::size_t count)
{
    AppendWritten(out, 2 + 4 * count, [&](char* at) { return WritePricesTag(at, tag, values, count); });
}

void AppendVolumesTag(std::string& out, char tag, const double* values, std::size_t count)
{
    AppendWritten(out, 2 + 32 * count, [&](char* at) { return WriteVolumesTag(at, tag, values, count); });
}

void AppendJTag(std::string& out, float value)
{
    AppendWritten(out, 2 + 32, [&](char* at) { return WriteJTag(at, value); });
}

void AppendTextTag(std::string& out, char tag, std::string_view text, std::size_t limit)
{
    text = text.substr(0, std::min(limit, text.size()));
    std::memcpy(OpenTag(out, tag, text.size()), text.data(), text.size());
}

std::string& BeginFrame(std::int32_t kind, std::int32_t subType, std::size_t payloadBytes)
{
#if TP_DEBUG_CHECKS_ON
    FrameState& state = ThreadFrameState();
    ++state.generation;
    state.open = true;
#endif
    std::string& frame = ThreadFrame();
    const std::size_t bytes = HostFrame::kHeadSize + payloadBytes;
    // Memory that is short is made anew, exactly as long: a string's reserve
    // would double what it had, past what the link takes on with the frame
    // (link_promise::RoomFor), and the link would copy the frame out of it.
    // A large frame is built in memory the link takes on so (at most RoomFor
    // of the most it may hold): an earlier, larger frame's goes back. A small
    // one is built in whatever the buffer has, copied out of it for less than
    // memory made anew would cost, the buffer kept for the next large frame.
    if (frame.capacity() < bytes ||
        (bytes >= kOwnMemoryBytes && frame.capacity() > link_promise::RoomFor(bytes)))
        std::string().swap(frame);
    frame.clear(); // keeps the memory
    frame.reserve(bytes);
    HostFrame::AppendHead(frame, kind, subType, 0);
    return frame;
}

bool CutFrame(std::string_view frame, std::span<const QuoteEntry> entries, const std::vector<bool>& keep,
              std::string& out, std::vector<QuoteEntry>& kept)
{
    if (entries.empty() || keep.size() != entries.size() || entries.front().offset < HostFrame::kHeadSize)
        return false;
    std::size_t bytes = entries.front().offset;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t end = i + 1 < entries.size() ? entries[i + 1].offset : frame.size();
        if (end < entries[i].offset || end > frame.size())
            return false;
        if (keep[i])
            bytes += end - entries[i].offset;
    }
    out.clear();
    out.reserve(bytes);
    out.append(frame.substr(0, entries.front().offset));
    kept.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!keep[i])
            continue;
        const std::size_t end = i + 1 < entries.size() ? entries[i + 1].offset : frame.size();
        kept.push_back({entries[i].code, static_cast<std::uint32_t>(out.size())});
        out.append(frame.substr(entries[i].offset, end - entries[i].offset));
    }
    const auto count = static_cast<std::int32_t>(kept.size());
    PutNibbleSplit(&count, out.data() + kCountOffset);
    return true;
}

void SetFrameCount(std::string& frame, std::int32_t count)
{
    CheckInUse(frame);
    if (frame.size() >= HostFrame::kHeadSize)
        PutNibbleSplit(&count, frame.data() + kCountOffset);
}

#if TP_DEBUG_CHECKS_ON
CFrameCheck::CFrameCheck(const std::string& frame)
{
    if (&frame == &ThreadFrame()) {
        const FrameState& state = ThreadFrameState();
        TP_DEBUG_CHECK(state.open);
        m_generation = state.generation;
    }
}

void CFrameCheck::Check() const
{
    if (m_generation == 0)
        return;
    const FrameState& state = ThreadFrameState();
    // Another frame begun on the thread since this one would overwrite it.
    TP_DEBUG_CHECK(state.generation == m_generation);
    TP_DEBUG_CHECK(state.open);
}
#endif

char* CFrameWriter::Grow(std::size_t most)
{
    m_check.Check();
    // The frame takes all the memory it has (BeginFrame reserved what the
    // frame needs) or, past it, a stretch more; none of it is cleared.
    ResizeUnfilled(m_frame, std::max(m_end + std::max(most, kStretch), m_frame.capacity()));
    return m_frame.data() + m_end;
}

void CFrameWriter::Finish()
{
    m_check.Check();
    m_frame.resize(m_end);
}

CRecordFrame::CRecordFrame(std::int32_t subType, std::size_t itemSize, std::size_t maxItems)
    : m_frame(BeginFrame(kHostFrameRecords, subType, itemSize * maxItems)), m_itemSize(itemSize),
      m_check(m_frame)
{}

std::uint8_t* CRecordFrame::AddItem()
{
    m_check.Check();
    const std::size_t at = m_frame.size();
    m_frame.resize(at + m_itemSize, '\0');
    ++m_count;
    return reinterpret_cast<std::uint8_t*>(m_frame.data() + at);
}

void CRecordFrame::AddItems(std::string_view items)
{
    m_check.Check();
    const std::size_t n = m_itemSize == 0 ? 0 : items.size() / m_itemSize;
    m_frame.append(items.data(), n * m_itemSize);
    m_count += static_cast<std::int32_t>(n);
}

void CRecordFrame::AddItemBytes(const void* bytes)
{
    AddItems(std::string_view(static_cast<const char*>(bytes), m_itemSize));
}

void CRecordFrame::AddIdentity(std::uint16_t market, std::int32_t code)
{
    std::uint8_t* item = AddItem();
    PutM32(item, 0, -1);
    PutM16(item, 32, market);
    PutM32(item, 48, code);
}

void CRecordFrame::DropLastItem()
{
    m_check.Check();
    if (m_count == 0)
        return;
    m_frame.resize(m_frame.size() - m_itemSize);
    --m_count;
}

std::string& CRecordFrame::Finish()
{
    m_check.Check();
    SetFrameCount(m_frame, m_count);
    return m_frame;
}

void PutM16(std::uint8_t* item, std::size_t offset, std::uint16_t value)
{
    PutBitPairSplit16(&value, item + offset);
}

void PutM32(std::uint8_t* item, std::size_t offset, std::int32_t value)
{
    PutNibbleSplit(&value, item + offset);
}

void PutM64(std::uint8_t* item, std::size_t offset, std::int64_t value)
{
    PutByteSplit64(&value, item + offset);
}

void PutPrice(std::uint8_t* item, std::size_t offset, float value)
{
    PutPd(item + offset, value);
}

void PutInt32(std::uint8_t* item, std::size_t offset, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        item[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF);
}

float ReadPrice(const std::uint8_t* item, std::size_t offset)
{
    PackedDecimal pd;
    pd.bits = 0;
    for (int i = 0; i < 4; ++i)
        pd.bits |= static_cast<std::uint32_t>(item[offset + static_cast<std::size_t>(i)]) << (8 * i);
    return PackedDecimal::ToFloat(&pd);
}

// The frames a burst holds, each with the entries of a frame of many stocks:
// the thread's, their memory serving again from burst to burst as the frame
// buffer's does from frame to frame; taken by the thread's one open burst.
struct CFrameBurst::Room
{
    std::vector<HostMessage> frames = std::vector<HostMessage>(kFrames);
    std::vector<std::vector<QuoteEntry>> entries = std::vector<std::vector<QuoteEntry>>(kFrames);
    bool taken = false;
};

void SendFrame(IHostSender& host, std::string_view frame, HostPost post, int target)
{
    host.Send(HostMessage::Copy(frame, post, target));
}

void SendFrame(IHostSender& host, std::string& frame, HostPost post, int target)
{
    if (&frame != &ThreadFrame()) {
        SendFrame(host, std::string_view(frame), post, target);
        return;
    }
#if TP_DEBUG_CHECKS_ON
    // Handed over once: afterwards the frame is the link's.
    FrameState& state = ThreadFrameState();
    TP_DEBUG_CHECK(state.open);
    state.open = false;
#endif
    // The buffer goes to the link as it is; what the link leaves in its place
    // (memory of an earlier frame, or the frame itself) the next BeginFrame
    // starts again.
    HostMessage message = HostMessage::Own(std::move(frame), post, target);
    host.Send(message);
    frame = std::move(message.owned);
}

CFrameBurst::Room& CFrameBurst::ThreadRoom()
{
    thread_local Room room;
    return room;
}

CFrameBurst::CFrameBurst(IHostSender& host) : CForwardingHostSender(host), m_room(ThreadRoom())
{
    TP_DEBUG_CHECK(!m_room.taken);
    m_room.taken = true;
}

CFrameBurst::~CFrameBurst()
{
    try {
        Flush();
    } catch (const std::exception& e) {
        LOG_ERROR("frames of a burst not sent: %s", e.what());
    }
    m_room.taken = false;
}

int CFrameBurst::Send(std::span<HostMessage> messages)
{
    int sent = 0;
    for (HostMessage& message : messages) {
        // One for every peer that is not an answer joins the burst.
        if (message.target == kEveryPeer && message.post.kind != HostPostKind::kAnswer &&
            message.form != HostMessage::Form::kShare) {
            sent += Hold(message) ? 1 : 0;
            continue;
        }
        Flush();
        sent += Host().Send(message);
    }
    return sent;
}

bool CFrameBurst::Hold(HostMessage& message)
{
    HostMessage& held = m_room.frames[m_count];
    if (message.form == HostMessage::Form::kOwn && message.owned.capacity() <= kKeptBurstFrameBytes) {
        // Its poster gets the memory of an earlier frame.
        held.owned.swap(message.owned);
        message.owned.clear();
    } else {
        // A buffer bigger than the burst keeps stays with its poster (the
        // thread's frame buffer that also builds whole markets): the frame is
        // copied out of it.
        try {
            held.owned.assign(message.Bytes());
        } catch (const std::bad_alloc&) {
            LOG_ERROR("frame of %zu bytes not sent: out of memory", message.Bytes().size());
            return false;
        }
        if (message.form == HostMessage::Form::kOwn)
            message.owned.clear(); // its memory serves the poster's next frame
    }
    held.form = HostMessage::Form::kOwn;
    held.target = kEveryPeer;
    held.post = message.post;
    if (message.post.quote.scope == HostQuote::Scope::kStocks) {
        // Kept with the frame, as its bytes are, until the burst goes.
        std::vector<QuoteEntry>& entries = m_room.entries[m_count];
        try {
            entries.assign(message.post.quote.entries.begin(), message.post.quote.entries.end());
        } catch (const std::bad_alloc&) {
            entries.clear(); // the frame goes all the same, replacing nothing
            held.post.quote = {};
        }
        if (held.post.quote.scope == HostQuote::Scope::kStocks)
            held.post.quote.entries = entries;
    }
    if (++m_count == kFrames)
        Flush();
    return true;
}

void CFrameBurst::Flush()
{
    const std::size_t count = m_count;
    m_count = 0;
    if (count == 0)
        return;
    const auto frames = std::span<HostMessage>(m_room.frames).first(count);
    Host().Send(frames);
    // What the link gave back serves the next frames; memory of an
    // exceptionally big message is not kept for records.
    for (auto& frame : frames)
        if (frame.owned.capacity() > kKeptBurstFrameBytes)
            std::string().swap(frame.owned);
    for (auto& entries : std::span<std::vector<QuoteEntry>>(m_room.entries).first(count))
        if (entries.capacity() * sizeof(QuoteEntry) > kKeptBurstFrameBytes)
            std::vector<QuoteEntry>().swap(entries);
}

} // namespace HostPayload
