#include "tools/hostsim/LeanReceipts.h"

#include "hostlink/HostMessages.h"
#include "tools/hostsim/HostFrameDecoder.h"

#include <cinttypes>

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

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
    const auto frame = DecodeHostFrame(message);
    if (!frame)
        return std::nullopt;
    ++m_frames;
    if (!frame->error.empty())
        ++m_errors;
    m_records += static_cast<std::int64_t>(frame->records.size());
    if (frame->kind != kHostFrameSnapshot || !m_file)
        return std::nullopt;
    for (const auto& record : frame->records) {
        if (!record.Has("F") || !record.Has("V"))
            continue;
        std::fprintf(m_file.get(), "%" PRId64 " %" PRId64 " %" PRId64 "\n", arrivalNs, record.Int("F"),
                     record.Int("V"));
        ++m_stamped;
    }
    if (!frame->head.Has("R"))
        return std::nullopt;
    return WholeMarket{frame->head.Int("M"), frame->records.size()};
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
