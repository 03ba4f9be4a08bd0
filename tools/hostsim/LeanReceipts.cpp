#include "tools/hostsim/LeanReceipts.h"

#include "foundation/core/ByteReader.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"

#include <algorithm>
#include <cinttypes>
#include <span>
#include <utility>

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;
// The split forms of an int32 and of a uint16 in a tag or an item.
constexpr std::size_t kIntBytes = 32;
constexpr std::size_t kShortBytes = 16;
constexpr std::int32_t kFinanceSubType = 261;
// A finance frame's items: an identity item (-1, the market at byte 32, the
// code at 48) before the finance item of its stock.
constexpr std::size_t kFinanceItemBytes = 256;
constexpr std::size_t kIdentityMarketAt = 32;
constexpr std::size_t kIdentityCodeAt = 48;

std::span<const std::uint8_t> Bytes(std::string_view view)
{
    return std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
}

std::optional<std::int32_t> SplitInt(std::string_view bytes)
{
    return bytes.size() == kIntBytes ? JoinNibbleSplit(Bytes(bytes)) : std::nullopt;
}

std::optional<std::uint16_t> SplitShort(std::string_view bytes)
{
    return bytes.size() == kShortBytes ? JoinBitPairSplit16(Bytes(bytes)) : std::nullopt;
}

// The market and code of an identity item; nothing for another item.
std::optional<std::pair<std::int64_t, std::int32_t>> IdentityOf(std::string_view item)
{
    const auto mark = SplitInt(item.substr(0, kIntBytes));
    const auto market = SplitShort(item.substr(kIdentityMarketAt, kShortBytes));
    const auto code = SplitInt(item.substr(kIdentityCodeAt, kIntBytes));
    if (!mark || *mark != -1 || !market || !code)
        return std::nullopt;
    return std::pair<std::int64_t, std::int32_t>{*market, *code};
}

} // namespace

LeanReceipts::LeanReceipts(const std::string& path) : m_file(std::fopen(path.c_str(), "w"))
{
    if (m_file)
        std::setvbuf(m_file.get(), nullptr, _IOFBF, kBufferBytes);
}

LeanReceipts::~LeanReceipts()
{
    Flush();
}

std::optional<LeanReceipts::WholeMarket> LeanReceipts::Take(std::string_view message, std::int64_t arrivalNs)
{
    ++m_messages;
    const auto view = ParseHostFrame(message);
    if (!view)
        return std::nullopt;
    ++m_frames;
    if (view->kind == kHostFrameSnapshot)
        return TakeSnapshot(view->payload, arrivalNs);
    if (view->kind == kHostFrameRecords && view->subType == kHostSubTypeCodeTable)
        TakeCodeTable(view->payload);
    else if (view->kind == kHostFrameRecords && view->subType == kFinanceSubType)
        TakeFinance(view->payload, view->count);
    else
        m_records += std::max<std::int32_t>(view->count, 0); // read no further: nothing of it is reported
    return std::nullopt;
}

void LeanReceipts::TakeCodeTable(std::string_view payload)
{
    // The tags in order; a stock starts at each L, the head's M names the market.
    std::int64_t market = 0;
    std::size_t stocks = 0;
    ByteReader reader(payload);
    while (!reader.AtEnd()) {
        const char tag = static_cast<char>(reader.U8());
        const std::string_view value = reader.TakeView(reader.U8());
        if (!reader.Ok()) {
            ++m_errors;
            break;
        }
        if (tag == 'L')
            ++stocks;
        else if (tag == 'M' && stocks == 0)
            market = SplitShort(value).value_or(0);
    }
    m_records += static_cast<std::int64_t>(stocks);
    m_codeTable = WholeMarket{market, stocks};
}

void LeanReceipts::TakeFinance(std::string_view payload, std::int32_t count)
{
    if (count < 0 || payload.size() != static_cast<std::size_t>(count) * kFinanceItemBytes) {
        ++m_errors;
        return;
    }
    m_records += count;
    // Each identity item followed by its stock's finance item.
    std::optional<std::pair<std::int64_t, std::int32_t>> identity;
    for (std::size_t at = 0; at < payload.size(); at += kFinanceItemBytes) {
        auto next = IdentityOf(payload.substr(at, kFinanceItemBytes));
        if (identity && !next && m_finance[identity->first].insert(identity->second).second)
            m_financeGrew = identity->first;
        identity = next;
    }
}

std::optional<LeanReceipts::WholeMarket> LeanReceipts::TakeSnapshot(std::string_view payload,
                                                                    std::int64_t arrivalNs)
{
    // The tags in order; a record starts at each F. Only the code (F), the
    // volume (V) and, in the head, the market (M) and the whole-market mark
    // (R) are converted: the lean host reads what it stamps.
    const auto tags = ParseSnapTags(payload);
    if (!tags) {
        ++m_errors;
        return std::nullopt;
    }
    std::optional<WholeMarket> whole;
    std::int64_t market = 0;
    bool inHead = true, wholeMark = false, grew = false;
    std::unordered_set<std::int32_t>* loading = nullptr; // the market's stocks since its whole-market frame
    std::size_t records = 0;
    // The record's code and volume, when read.
    std::int32_t code = 0, volume = 0;
    bool haveCode = false, haveVolume = false;
    auto stamp = [&] {
        if (haveCode && haveVolume && m_file) {
            std::fprintf(m_file.get(), "%" PRId64 " %" PRId32 " %" PRId32 "\n", arrivalNs, code, volume);
            ++m_stamped;
        }
    };
    auto readInt = [](std::string_view bytes, std::int32_t& out) {
        const auto value = SplitInt(bytes);
        out = value.value_or(0);
        return value.has_value();
    };
    for (const auto& tag : *tags) {
        const std::string_view bytes = tag.value;
        if (tag.tag == 'F') {
            stamp();
            if (inHead)
                loading = LoadingOf(market, wholeMark);
            inHead = false;
            ++records;
            haveCode = readInt(bytes, code);
            haveVolume = false;
            if (!haveCode)
                ++m_errors;
            else if (loading && loading->insert(code).second)
                grew = true;
        } else if (tag.tag == 'V' && !inHead) {
            haveVolume = readInt(bytes, volume);
        } else if (inHead && tag.tag == 'M') {
            market = SplitShort(bytes).value_or(0);
        } else if (inHead && tag.tag == 'R') {
            wholeMark = true;
        }
    }
    stamp();
    m_records += static_cast<std::int64_t>(records);
    if (inHead)
        loading = LoadingOf(market, wholeMark); // a frame of no stock
    if (wholeMark || grew)
        whole = WholeMarket{market, loading ? loading->size() : records};
    return whole;
}

std::unordered_set<std::int32_t>* LeanReceipts::LoadingOf(std::int64_t market, bool wholeMark)
{
    if (wholeMark) {
        auto& stocks = m_wholeMarkets[market];
        stocks.clear();
        return &stocks;
    }
    const auto found = m_wholeMarkets.find(market);
    return found == m_wholeMarkets.end() ? nullptr : &found->second;
}

std::optional<LeanReceipts::WholeMarket> LeanReceipts::TakeFinanceGrown()
{
    if (!m_financeGrew)
        return std::nullopt;
    const std::int64_t market = *m_financeGrew;
    m_financeGrew.reset();
    return WholeMarket{market, m_finance[market].size()};
}

std::optional<LeanReceipts::WholeMarket> LeanReceipts::TakeCodeTable()
{
    return std::exchange(m_codeTable, std::nullopt);
}

void LeanReceipts::Flush()
{
    if (m_file)
        std::fflush(m_file.get());
}

std::string LeanReceipts::Summary() const
{
    return "lean: " + std::to_string(m_messages) + " messages, " + std::to_string(m_frames) + " frames (" +
           std::to_string(m_errors) + " not whole), " + std::to_string(m_records) + " records, " +
           std::to_string(m_stamped) + " stamped";
}
