#include "tools/hostsim/LeanReceipts.h"

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "tools/hostsim/HostFrameDecoder.h"

#include <cinttypes>
#include <span>
#include <utility>

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;
// The split forms of an int32 and of a uint16 in a tag.
constexpr std::size_t kIntBytes = 32;
constexpr std::size_t kShortBytes = 16;
constexpr std::int32_t kFinanceSubType = 261;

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
    if (view->kind != kHostFrameSnapshot) {
        // Rare beside the snapshots: decoded whole, as hostsim prints them.
        const auto frame = DecodeHostFrame(message);
        if (frame && !frame->error.empty())
            ++m_errors;
        m_records += frame ? static_cast<std::int64_t>(frame->records.size()) : 0;
        if (frame && frame->subType == kFinanceSubType)
            TakeFinance(*frame);
        if (frame && frame->subType == kHostSubTypeCodeTable)
            m_codeTable = WholeMarket{frame->head.Int("M"), frame->records.size()};
        return std::nullopt;
    }
    return TakeSnapshot(view->payload, arrivalNs);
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
    auto readInt = [](std::span<const std::uint8_t> bytes, std::int32_t& out) {
        const auto value = bytes.size() == kIntBytes ? JoinNibbleSplit(bytes) : std::nullopt;
        out = value.value_or(0);
        return value.has_value();
    };
    for (const auto& tag : *tags) {
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(tag.value.data()), tag.value.size());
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
            const auto id = bytes.size() == kShortBytes ? JoinBitPairSplit16(bytes) : std::nullopt;
            market = id.value_or(0);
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

void LeanReceipts::TakeFinance(const DecodedFrame& frame)
{
    const auto& records = frame.records;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        if (records[i].Text("item") != "identity" || records[i + 1].Text("item") != "finance")
            continue;
        const std::int64_t market = records[i].Int("market");
        if (m_finance[market].insert(static_cast<std::int32_t>(records[i].Int("code"))).second)
            m_financeGrew = market;
    }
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
