// The market service of a market the external quote library serves (service
// ids 0x4000001 to 0x400FFFF, service type 8888; id = 0x4000000 + the market
// code, the label's first two characters with the first in the low byte). It
// asks no quote server: it connects the market through the shared link when it
// starts, queues the host's history and tick requests and hands them to the
// library one at a time, and turns the library's answers into host frames:
// code table (303/1), quotes (302/2), ticks (303/256) and bars (303/257-259).
// User-interface thread only.
#pragma once

#include "services/content/KelvanorTime.h"
#include "session/CBaseService.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class CDRQuoteLink;

// One request queued for the library.
struct KelvanorRequest
{
    std::int32_t code = 0;   // (stock index << 16) | market code
    std::int32_t kind = 0;   // DataKind 0xF000 ticks, 0xF001 one-minute, 0xF002 five-minute, 0xF003 day bars
    std::uint8_t single = 0; // 1: from SetTraceList / AddHistRequest / AddLinkedHistRequest; 0: from a list
    std::int32_t start = 0;  // seconds since 1970; 0 none

    bool operator==(const KelvanorRequest&) const = default;
};

class CKelvanorService final : public CBaseService
{
public:
    static constexpr std::int32_t kFirstServiceId = 0x4000001;
    static constexpr std::int32_t kLastServiceId = 0x400FFFF;
    static constexpr std::int32_t kKindTick = 0xF000;
    static constexpr std::int32_t kKindMin1 = 0xF001;
    static constexpr std::int32_t kKindMin5 = 0xF002;
    static constexpr std::int32_t kKindDay = 0xF003;
    // An unanswered request is finished after this long and the next one sent.
    static constexpr std::int64_t kDllRequestTimeoutMs = 30'000;

    // `link` null: the process's link; `zone` null: the machine's zone. Both
    // outlive the service.
    explicit CKelvanorService(SessionContext& context, CDRQuoteLink* link = nullptr,
                              const ILocalZone* zone = nullptr);
    ~CKelvanorService() override;

    // ---- the host's requests
    void SetTraceList(std::vector<std::int32_t>& codes, std::int32_t value) override;
    void AddHistRequest(std::int32_t code, std::int32_t kind, std::int32_t from) override;
    void AddLinkedHistRequest(std::int32_t code, std::int32_t kind, std::int32_t value) override;
    void SetTickRequest(std::int32_t /*code*/) override {}
    void SetMultiHistRequest(MultiHistMap codes, std::int32_t kind) override;
    void SetListRequest(std::vector<std::int32_t> values, std::int32_t code) override;

    void OnStart() override;
    void OnStop() override;

    // ---- the request queue
    // Hands the head to the library (finishing it at once when the library
    // takes no requests).
    void RequestData();
    // An answer of `period` for `code` arrived: when it answers the head, the
    // queue is cleaned and the next request sent.
    void FinishDllRequest(std::int32_t period, std::int32_t code);
    // Finishes a head that waited kDllRequestTimeoutMs for its answer.
    void CheckRequestTimeOut();

    // ---- the library's answers (sizes checked by the link)
    // The code-table body (from the market text on), `count` stocks.
    void OnRecvCodeTable(std::string_view body, std::int32_t count);
    // The quote block from the market code on, `count` records.
    void OnRecvQuotes(std::string_view block, std::int32_t count);
    void OnRecvTickData(std::string_view records, std::int32_t code, std::int32_t count);
    void OnRecvHisData(std::int32_t period, std::string_view records, std::int32_t code, std::int32_t count);

    // Price decimals by the market and the label's first two letters.
    int GetPriceDecimals(std::string_view label) const;
    std::uint16_t MarketCode() const { return static_cast<std::uint16_t>(m_nMarket); }

    // The market's time-zone hour: 8 until a code table says otherwise.
    std::int32_t m_nTimeZone = 8;
    std::deque<KelvanorRequest> m_queue; // the head is outstanding at the library

private:
    // Queues a request; false when its kind is not one the library serves.
    bool Queue(const KelvanorRequest& request);
    bool HeadIs(std::int32_t code, std::int32_t kind) const;
    void CleanBehindHead();
    void FinishHead();
    void SendToHost(const std::string& frame);
    // The injected link, else the process's.
    CDRQuoteLink& Link() const;

    CDRQuoteLink* m_injectedLink;
    CSystemZone m_machineZone;
    const ILocalZone* m_zone;
    std::int64_t m_nHeadSentMs = 0;
    bool m_bHeadSent = false;
    bool m_bRegistered = false;
    std::uint16_t m_nRegisteredMarket = 0;
};
