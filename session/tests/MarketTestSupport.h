// What the tests of a service's market frames share: a market service whose
// basic snapshot the test fills, its entries, and a market of three pieces.
#pragma once

#include "foundation/core/ByteWriter.h"
#include "session/CLinkWait.h"
#include "session/tests/RecordTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace market_test {

using namespace wire;

inline MktSnapshotEntry Entry(std::int32_t time, float price)
{
    MktSnapshotEntry e;
    e.time = time;
    e.lastClose = 10.0f;
    e.open = 10.5f;
    e.high = 11.0f;
    e.low = 9.5f;
    e.newPrice = price;
    e.volume = 5e9;
    e.amount = 123456789012.0;
    e.bidPrice = {10.5f, 10.0f, 9.5f, 0, 0};
    e.bidVolume = {100, 200, 7, 0, 0};
    e.askPrice = {10.75f, 11.0f, 12.5f, 0, 0};
    e.askVolume = {300, 0, 0, 0, 0};
    e.tag_C = 12;
    e.tag_J = 12.0f;
    return e;
}

class CMarketKind : public CRecordingKind
{
public:
    using CRecordingKind::CRecordingKind;
    void GetMktBasicSnapshot() override
    {
        ++basics;
        m_mapSnapshot = basicEntries;
    }
    void GetMktUpdateSnapshot() override { ++updates; }
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override
    {
        requests.push_back({kind, value});
    }

    std::map<std::int32_t, MktSnapshotEntry> basicEntries;
    int basics = 0, updates = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> requests;

protected:
    // Its code table, once loaded, is a state it sends again.
    void ResendStates(int target) override
    {
        if (m_bCodeTableLoaded)
            SendStkInfoEx2({}, target);
        CRecordingKind::ResendStates(target);
    }
};

struct Market
{
    explicit Market(std::int32_t id, const std::string& label = "SH")
    {
        service = &s.Add<CMarketKind>(id, id);
        service->SetLabel(label);
        service->Start();
        s.h.clock.Advance(0);
    }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    // Gives the market `stocks` stocks from code 100000 on, each its snapshot
    // entry, and returns their codes in order.
    std::vector<std::int32_t> FillSnapshots(std::size_t stocks)
    {
        std::vector<std::int32_t> codes;
        for (std::size_t i = 0; i < stocks; ++i) {
            const auto code = static_cast<std::int32_t>(100000 + i);
            service->m_mapSnapshot[code] = Entry(kQuoteTime, 10.0f);
            codes.push_back(code);
        }
        return codes;
    }
    std::string Sent(std::size_t i) const { return s.h.host.messages.at(i).first; }
    std::vector<std::int64_t> Codes(const DecodedFrame& frame)
    {
        std::vector<std::int64_t> codes;
        for (const auto& record : frame.records)
            codes.push_back(record.Int("F"));
        return codes;
    }

    CServiceHarness s;
    CMarketKind* service = nullptr;
};

// Gives the market `stocks` stocks from code `first` on in its basic
// snapshot, and returns the market finance records of them.
inline std::string FillLargeMarket(Market& m, std::size_t stocks, std::int32_t first)
{
    std::string finance;
    for (std::size_t i = 0; i < stocks; ++i) {
        const auto code = static_cast<std::int32_t>(first + static_cast<std::int32_t>(i));
        m.service->basicEntries[code] = Entry(kQuoteTime, 10.0f);
        finance += ByteWriter().I32(code).I32(kQuoteTime).Take() + std::string(224, 'f');
    }
    return finance;
}

// A market of three pieces' stocks from code kLargeFirst on, and their finance.
constexpr std::size_t kLargeStocks = 2 * CLinkWait::kPieceStocks + 1;
constexpr std::int32_t kLargeFirst = 100000;
struct LargeMarket
{
    Market m{1};
    std::string finance = FillLargeMarket(m, kLargeStocks, kLargeFirst);
};

} // namespace market_test
