// Helpers of the request and receipt tests of the synchronising service: the
// service with its plain and segmented node requests recorded, a calendar at
// UTC+8 without daylight saving, and the record frames read back from the
// fake host by their layout (head words, mask-split words), so that expected
// bytes are written from the layouts and not by the senders under test.
#pragma once

#include "services/regional/tests/RegionalTestSupport.h"
#include "session/ServicePaths.h"
#include "testsupport/ScopedZone.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace regionaltest {

// A fixed calendar eight hours east of UTC (Taipei).
class CUtc8 final : public ILocalTimeProvider
{
public:
    std::int32_t LocalDate(std::int64_t utc) const override
    {
        using namespace std::chrono;
        const year_month_day ymd(floor<days>(sys_seconds(seconds(utc + 28800))));
        return static_cast<int>(ymd.year()) * 10000 +
               static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
               static_cast<int>(static_cast<unsigned>(ymd.day()));
    }
    std::int32_t StandardOffsetSeconds() const override { return 28800; }
};

// The UTC second of local midnight (UTC+8) of a date, worked by hand from days since 1970.
inline std::int32_t Midnight8(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    return static_cast<std::int32_t>(
        sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count() * 86400 - 28800);
}

// TZ pinned to UTC+8 for the frame dates (the host frames use the machine's zone).
class CTaipeiTz : public CScopedZone
{
public:
    CTaipeiTz() : CScopedZone("Asia/Taipei") {}
};

class CSync : public CRecorded<CTWServiceSync>
{
public:
    using CRecorded<CTWServiceSync>::CRecorded;
    using CTWServiceSync::m_nLinkedLow;
    using CTWServiceSync::m_nLinkedVersion;
    void RequestSegmented(const NodePath& path, std::int32_t version, std::int32_t sequence,
                          std::int32_t segment) override
    {
        requests.push_back(path.ToString() + " " + std::to_string(version) + " " + std::to_string(sequence) +
                           " seg " + std::to_string(segment));
    }
};

// A record frame as the host receives it.
struct RawFrame
{
    std::int32_t kind = 0;
    std::int32_t subType = 0;
    std::int32_t count = 0;
    std::string bytes; // the whole frame
    std::string_view Payload() const { return std::string_view(bytes).substr(72); }
};

inline std::uint32_t RawLe32(std::string_view data, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
    return v;
}

// A NibbleSplit of 32 bytes: the eight words ORed.
inline std::int32_t Unsplit32(std::string_view data, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 8; ++k)
        v |= RawLe32(data, at + 4 * k);
    return static_cast<std::int32_t>(v);
}

// A BitPairSplit16 of 16 bytes.
inline std::uint16_t Unsplit16(std::string_view data, std::size_t at)
{
    std::uint16_t v = 0;
    for (std::size_t k = 0; k < 8; ++k)
        v |= static_cast<std::uint16_t>(static_cast<unsigned char>(data[at + 2 * k]) |
                                        (static_cast<unsigned char>(data[at + 2 * k + 1]) << 8));
    return v;
}

inline float RawFloat(std::string_view data, std::size_t at)
{
    const std::uint32_t bits = RawLe32(data, at);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

class CSyncFixture : public CRegionalFixture
{
protected:
    static constexpr std::int32_t kA = (1 << 16) | 2330;
    static constexpr std::int32_t kB = (1 << 16) | 2317;

    CSync& Service(std::int32_t id,
                   std::vector<std::pair<std::int32_t, std::string>> stocks = {{kA, "2330"}, {kB, "2317"}})
    {
        auto& s = Make<CSync>(id);
        s.SetLocalTimeProvider(&utc8);
        s.m_bRunning = 1;
        s.m_nMarket = 0x5754;
        for (const auto& [key, label] : stocks) {
            s.m_mapStkInfo[key] = StkInfo{key, "", label, ""};
            s.m_mapLabelCode[label] = key;
        }
        return s;
    }

    // Stores the node's data under a version newer than any before; `recordSize` as the server gives it.
    void PutNew(const NodePath& path, const std::string& data, std::uint16_t recordSize = 0,
                std::int32_t sequence = 1)
    {
        store.SetDataByPath(path, ++m_version, sequence, NodeFlagInMemory,
                            static_cast<std::uint32_t>(recordSize) << 16, data, 0);
    }

    std::vector<RawFrame> Raw(std::int32_t subType = -1)
    {
        std::vector<RawFrame> out;
        for (const auto& [bytes, target] : h.host.messages) {
            if (bytes.size() < 72)
                continue;
            RawFrame f;
            f.kind = static_cast<std::int32_t>(RawLe32(bytes, 0));
            f.subType = Unsplit32(bytes, 4);
            f.count = Unsplit32(bytes, 36);
            f.bytes = bytes;
            if (subType < 0 || f.subType == subType)
                out.push_back(std::move(f));
        }
        return out;
    }

    CUtc8 utc8;
    CTaipeiTz tz;
    std::int32_t m_version = 100;
};

} // namespace regionaltest
