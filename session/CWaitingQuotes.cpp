/*
 * Keeps back a service's quote updates while the host link cannot take them and sends the newest
 * state later. The adding calls record what waits and pass through Begin, which asks the service's
 * CLinkWait for a wait and opens a congestion in the log at most once. Drain then sends in a fixed
 * order: the whole basic snapshot, its remaining pieces, the market's codes, the traced stocks.
 * What is left over asks for another wait; with nothing left, Finish closes the congestion.
 */
#include "session/CWaitingQuotes.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/IHostSender.h"
#include "session/CBaseService.h"
#include "session/CStkSnapshot.h"
#include "session/HostSend.h"
#include "session/SessionTools.h"

#include <algorithm>
#include <exception>

CWaitingQuotes::CWaitingQuotes(CBaseService& owner) : m_owner(owner) {}

// The service's stocks are gone before it (they leave the list as they go).
CWaitingQuotes::~CWaitingQuotes() = default;

CWaitingQuotes::CPlace::~CPlace()
{
    if (m_pList)
        m_pList->RemoveStock(*this);
}

void CWaitingQuotes::AddStock(CPlace& stock)
{
    if (stock.m_pList == this)
        return;
    TP_DEBUG_CHECK(stock.m_pList == nullptr);
    stock.m_pList = this;
    // Taken before the push, so it equals the slot the stock is about to get.
    stock.m_nIndex = m_stocks.size();
    m_stocks.push_back(&stock);
    Begin();
}

bool CWaitingQuotes::MarketMustWait() const
{
    // Waiting codes or snapshots hold a market frame back even on a clear link, so that no update
    // overtakes them; waiting traced stocks do not.
    return m_bBasicWaits || m_basicRestAfter || !m_codes.empty() || !m_owner.m_linkWait.Clear();
}

void CWaitingQuotes::AddMarketCode(std::int32_t code)
{
    m_codes.insert(code);
    Begin();
}

void CWaitingQuotes::AddMarketBasic()
{
    // Must come before the flag is set, since it clears m_bBasicWaits as well.
    ForgetMarketCodes();
    m_bBasicWaits = true;
    Begin();
}

void CWaitingQuotes::AddMarketBasicRest(std::int32_t after, std::size_t stocks)
{
    m_basicRestAfter = after;
    LOG_LINE(
        "service %d: the market's basic snapshot of %zu stocks goes in frames of %zu as the host link takes "
        "them",
        m_owner.m_nServiceID, stocks, CLinkWait::kPieceStocks);
    Begin();
}

void CWaitingQuotes::ForgetMarketCodes()
{
    m_bBasicWaits = false;
    m_basicRestAfter.reset();
    // The swap releases the set's memory, which clear() may keep.
    std::unordered_set<std::int32_t>().swap(m_codes);
}

void CWaitingQuotes::Begin()
{
    // Asked before the early returns, so an addition during an open congestion is also followed by
    // a wait.
    m_owner.m_linkWait.Wait();
    if (m_bCongestion)
        return;
    // Behind the pieces of a basic snapshot the market's updates wait their
    // turn: no congestion, unless the link is.
    if (!m_bMakingWhole && m_basicRestAfter && m_owner.m_linkWait.Clear())
        return;
    m_bCongestion = true;
    m_nSinceMs = SessionClock(m_owner.Context()).TickMs();
    // Drain also counts outside a congestion; the reset keeps those out of the closing line.
    m_nBroughtUpToDate = 0;
    if (m_bMakingWhole)
        LOG_LINE("service %d: a peer of the host link lost quote records: every traced stock's newest state "
                 "goes again",
                 m_owner.m_nServiceID);
    else
        LOG_LINE("service %d: the host link is congested: quote records wait, each stock keeping its newest",
                 m_owner.m_nServiceID);
}

void CWaitingQuotes::RemoveStock(CPlace& stock)
{
    const std::size_t index = stock.m_nIndex;
    TP_DEBUG_CHECK(index < m_stocks.size() && m_stocks[index] == &stock);
    // The last stock fills the gap, so removal costs the same at any place: of three stocks,
    // removing index 0 moves the one at 2 there and rewrites its index. If the stock is itself the
    // last, both assignments change nothing.
    m_stocks[index] = m_stocks.back();
    m_stocks[index]->m_nIndex = index;
    m_stocks.pop_back();
    stock.m_pList = nullptr;
}

void CWaitingQuotes::Drain()
{
    const CLinkWait& link = m_owner.m_linkWait;
    try {
        if (m_bBasicWaits && link.TakesPiece()) {
            // Cleared before the write, so that a new wait recorded during it is kept.
            m_bBasicWaits = false;
            m_owner.WriteMktBasicSnapshot();
            ++m_nBroughtUpToDate;
        }
        while (m_basicRestAfter && link.TakesPiece())
            m_basicRestAfter = m_owner.WriteMktBasicPiece(*m_basicRestAfter);
        if (!m_codes.empty() && !m_basicRestAfter && link.Clear())
            SendMarketCodes();
        while (!m_stocks.empty() && link.Clear()) {
            // One look at the link covers a whole burst: 130 stocks go as 64, 64 and 2. The burst
            // object ends with each round, before the link is asked again.
            HostPayload::CContextBurst burst(m_owner.Context());
            HostPayload::CDateClockCache dates;
            for (std::size_t n = 0; n < kStocksPerBurst && !m_stocks.empty(); ++n) {
                CPlace* stock = m_stocks.back();
                m_stocks.pop_back();
                // Unlisted before it sends, so that AddStock can list it again if a record has to
                // wait once more.
                stock->m_pList = nullptr;
                stock->m_stock.SendWaiting(burst.Host(), dates);
                ++m_nBroughtUpToDate;
            }
        }
    } catch (const std::exception& e) {
        // The exception ends this round only; the check below still asks for a wait for whatever
        // is on record.
        LOG_LINE("service %d: %s", m_owner.m_nServiceID, e.what());
    }
    if (WaitsForLink())
        m_owner.m_linkWait.Wait();
    else
        Finish();
}

bool CWaitingQuotes::WaitsForLink() const
{
    return !m_stocks.empty() || !m_codes.empty() || m_bBasicWaits || m_basicRestAfter;
}

void CWaitingQuotes::SendMarketCodes()
{
    // Sorted once for the whole round; what the link could not take yet waits
    // on, for the next (and all of it when a frame failed).
    std::vector<std::int32_t> codes(m_codes.begin(), m_codes.end());
    std::sort(codes.begin(), codes.end());
    std::vector<std::int32_t> frame;
    frame.reserve(std::min(codes.size(), kCodesPerFrame));
    std::size_t sent = 0;
    // With 2500 codes the frames hold 1000, 1000 and 500; if the link congests after the second,
    // the first 2000 are erased below and 500 stay.
    while (sent < codes.size() && m_owner.m_linkWait.Clear()) {
        const auto from = codes.begin() + static_cast<std::ptrdiff_t>(sent);
        const std::size_t count = std::min(codes.size() - sent, kCodesPerFrame);
        frame.assign(from, from + static_cast<std::ptrdiff_t>(count));
        m_owner.WriteMktSnapshot(frame, false);
        sent += count;
        m_nBroughtUpToDate += count;
    }
    if (sent == codes.size()) {
        m_codes.clear();
        return;
    }
    for (std::size_t i = 0; i < sent; ++i)
        m_codes.erase(codes[i]);
}

void CWaitingQuotes::Finish()
{
    std::vector<CPlace*>().swap(m_stocks);
    ForgetMarketCodes();
    // Pieces that went out on a clear link opened no congestion, so there is no line to close.
    if (!m_bCongestion)
        return;
    m_bCongestion = false;
    const std::int64_t lasted = SessionClock(m_owner.Context()).TickMs() - m_nSinceMs;
    LOG_LINE("service %d: the host link caught up after %lld ms: %zu stocks brought up to date",
             m_owner.m_nServiceID, static_cast<long long>(lasted), m_nBroughtUpToDate);
}
