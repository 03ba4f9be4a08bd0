/*
 * Encodes values for the host link and builds record frames from them. The Append functions add a
 * tag letter, a length byte and the value to a string, while the Put functions write at fixed
 * offsets into an item that CRecordFrame has added. BeginFrame reuses one buffer per thread, so a
 * frame must be finished and sent before the same thread begins another. The head starts with
 * count 0, which Finish overwrites once the items are known.
 */
#include "session/HostPayload.h"

#include "hostlink/CWrenComm.h"
#include "hostlink/HostMessages.h"
#include "hostlink/MaskSplitInt.h"
#include "hostlink/PackedDecimal.h"
#include "platform/LocalTime.h"
#include "session/SessionPeers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace HostPayload {

namespace {

constexpr std::size_t kCountOffset = 36;
// The frame buffer keeps up to this much memory between frames.
constexpr std::size_t kKeptFrameBytes = 8u << 20;

// Appends the tag letter and length and returns where the value goes.
char* OpenTag(std::string& out, char tag, std::size_t length)
{
    const std::size_t at = out.size();
    // The resize may move the string's memory, so the returned pointer holds only until the next
    // append.
    out.resize(at + 2 + length);
    out[at] = tag;
    // The length has a single byte, so a value must stay within 255 bytes: seven volumes of 32
    // bytes (224) fit, eight (256) would be stored as 0.
    out[at + 1] = static_cast<char>(length);
    return out.data() + at + 2;
}

void PutPd(void* at, float value)
{
    PackedDecimal pd;
    PackedDecimal::FromFloat(&value, &pd);
    auto* bytes = static_cast<std::uint8_t*>(at);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>((pd.bits >> (8 * i)) & 0xFF);
}

std::int32_t ReadDigits(std::string_view text)
{
    std::int32_t value = 0;
    // Without leading digits, or on overflow, from_chars leaves the value at 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

std::int64_t SaturatingInt64(double value)
{
    // NaN needs its own test, since it fails both comparisons below and its cast to an integer
    // would be undefined.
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
    // Keeps the low bits instead of saturating at 32: 4294967301 gives 5 and 3000000000 gives
    // -1294967296. A value past the 64-bit range saturates first, so a huge positive one gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(SaturatingInt64(value) & 0xFFFFFFFF));
}

std::uint16_t Saturating16(std::uint32_t value)
{
    return value > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(value);
}

DateClock LocalDateClock(std::int64_t time)
{
    DateClock result;
    const std::string text = platform::FormatLocalTime("%Y%m%d %H%M%S", static_cast<std::time_t>(time));
    const auto blank = text.find(' ');
    if (blank == std::string::npos)
        return result;
    result.date = ReadDigits(std::string_view(text).substr(0, blank));
    // Read as a plain number, so leading zeros vanish: "093015" becomes 93015.
    result.clock = ReadDigits(std::string_view(text).substr(blank + 1));
    return result;
}

DateClock CDateClockCache::Get(std::int64_t time)
{
    // Only the last time is remembered, which pays off when successive records share it; m_valid
    // keeps an unfilled cache from matching.
    if (!m_valid || time != m_time) {
        m_value = LocalDateClock(time);
        m_time = time;
        m_valid = true;
    }
    return m_value;
}

void AppendM8Tag(std::string& out, char tag, std::uint8_t value)
{
    auto bytes = BitSplit8(value);
    std::memcpy(OpenTag(out, tag, bytes.size()), bytes.data(), bytes.size());
}

void AppendM16Tag(std::string& out, char tag, std::uint16_t value)
{
    PutBitPairSplit16(&value, OpenTag(out, tag, 16));
}

void AppendM32Tag(std::string& out, char tag, std::int32_t value)
{
    PutNibbleSplit(&value, OpenTag(out, tag, 32));
}

void AppendM64Tag(std::string& out, char tag, std::int64_t value)
{
    PutByteSplit64(&value, OpenTag(out, tag, 64));
}

void AppendPriceTag(std::string& out, char tag, float value)
{
    PutPd(OpenTag(out, tag, 4), value);
}

void AppendPricesTag(std::string& out, char tag, const float* values, std::size_t count)
{
    char* at = OpenTag(out, tag, 4 * count);
    for (std::size_t i = 0; i < count; ++i)
        PutPd(at + 4 * i, values[i]);
}

void AppendVolumesTag(std::string& out, char tag, const double* values, std::size_t count)
{
    char* at = OpenTag(out, tag, 32 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t volume = Low32(values[i]);
        PutNibbleSplit(&volume, at + 32 * i);
    }
}

void AppendJTag(std::string& out, float value)
{
    const auto whole = static_cast<std::uint32_t>(Low32(value));
    // 1500 survives the round trip and goes as an integer. 12.5 is cut to 12 and -3 turns into
    // 4294967293, so both differ and go as a price.
    if (static_cast<double>(whole) == static_cast<double>(value))
        AppendM32Tag(out, 'J', static_cast<std::int32_t>(whole));
    else
        AppendPriceTag(out, 'f', value);
}

void AppendTextTag(std::string& out, char tag, std::string_view text, std::size_t limit)
{
    text = text.substr(0, std::min(limit, text.size()));
    std::memcpy(OpenTag(out, tag, text.size()), text.data(), text.size());
}

std::string& BeginFrame(std::int32_t kind, std::int32_t subType, std::size_t payloadBytes)
{
    thread_local std::string frame;
    const std::size_t bytes = HostFrame::kHeadSize + payloadBytes;
    // Memory of an exceptionally big frame goes back once smaller ones follow.
    if (frame.capacity() > kKeptFrameBytes && bytes <= kKeptFrameBytes)
        std::string().swap(frame);
    frame.clear(); // keeps the memory
    // Reserved for the head and every announced item, so adding items up to that number does not
    // move earlier ones.
    frame.reserve(bytes);
    frame.append(HostFrame::Head(kind, subType, 0));
    return frame;
}

void SetFrameCount(std::string& frame, std::int32_t count)
{
    // A string shorter than the head has no count field and is left as it is.
    if (frame.size() >= HostFrame::kHeadSize)
        PutNibbleSplit(&count, frame.data() + kCountOffset);
}

CRecordFrame::CRecordFrame(std::int32_t subType, std::size_t itemSize, std::size_t maxItems)
    : m_frame(BeginFrame(kHostFrameRecords, subType, itemSize * maxItems)), m_itemSize(itemSize)
{}

std::uint8_t* CRecordFrame::AddItem()
{
    const std::size_t at = m_frame.size();
    // Zero-filled, so fields the caller does not write go out as zero.
    m_frame.resize(at + m_itemSize, '\0');
    ++m_count;
    return reinterpret_cast<std::uint8_t*>(m_frame.data() + at);
}

void CRecordFrame::AddIdentity(std::uint16_t market, std::int32_t code)
{
    // The identity counts as an ordinary item, so maxItems must include one for it.
    std::uint8_t* item = AddItem();
    PutM32(item, 0, -1);
    PutM16(item, 32, market);
    PutM32(item, 48, code);
}

void CRecordFrame::DropLastItem()
{
    if (m_count == 0)
        return;
    m_frame.resize(m_frame.size() - m_itemSize);
    --m_count;
}

std::string_view CRecordFrame::Finish()
{
    // The returned view points into the thread's buffer and ends with the next BeginFrame there.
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
    // Cleared first because the bytes are or-ed in, lowest first, as PutPrice wrote them.
    pd.bits = 0;
    for (int i = 0; i < 4; ++i)
        pd.bits |= static_cast<std::uint32_t>(item[offset + static_cast<std::size_t>(i)]) << (8 * i);
    return PackedDecimal::ToFloat(&pd);
}

namespace {

// The process's link to the host.
class CWrenCommSender final : public IHostSender
{
public:
    int Send(const void* data, int len, int target) override
    {
        return CWrenComm::GetInstance().Send(data, len, target);
    }
};

} // namespace

IHostSender& HostSenderOf(SessionContext& context)
{
    static CWrenCommSender link;
    // A sender set in the context takes precedence over the process's link.
    return context.host ? *context.host : link;
}

void SendFrame(SessionContext& context, std::string_view frame)
{
    HostSenderOf(context).Send(frame.data(), static_cast<int>(frame.size()), -1);
}

} // namespace HostPayload
